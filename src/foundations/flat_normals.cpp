/*
 * Computes flat unit normals for a FlatNormalBatch, choosing at run time among an AVX2 path (four
 * triangles per step), an SSE2 path (two per step) on x86-64, and a UnitNormal loop elsewhere.
 * Each vector path first zeroes the tail up to whole lanes. It then widens the int32 coordinates
 * to double, takes edge vectors and their cross product, and finds the length as Hypot3 does, with
 * masks in place of branches. Where that length is not zero it divides by it, and it narrows the
 * result to float in normals.
 */
#include "foundations/detail/flat_normals.h"

#include <cstring>
#include <limits>

#include "foundations/detail/normals.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define VORNIX_FLAT_NORMALS_X86 1
#endif

namespace Vornix::Rendering::detail {
namespace {

// The triangles from `count` up to a whole number of `lanes` get zero coordinates, so that
// every lane computes from values that were written.
void ClearTail(FlatNormalBatch& batch, std::size_t count, std::size_t lanes) noexcept {
    // count rounded up to a multiple of lanes: count 5 with 4 lanes gives end 8, so triangles 5 to
    // 7 are zeroed.
    std::size_t const end = (count + lanes - 1) / lanes * lanes;
    for (auto& axis : batch.coordinates) {
        // Zeroed corners give a zero cross product, hence length 0 and a zero normal, so the extra
        // lanes compute only from written values.
        for (std::size_t i = count; i < end && i < FlatNormalBatch::Size; ++i) axis[i] = 0;
    }
}

#ifdef VORNIX_FLAT_NORMALS_X86

// The steps of UnitNormal and Hypot3, two triangles per step. Selections are made with masks
// where those take branches; neither touches the values chosen.
void ComputeSse2(FlatNormalBatch& batch, std::size_t count) noexcept {
    ClearTail(batch, count, 2);
    __m128d const signBit = _mm_set1_pd(-0.0);
    __m128d const one = _mm_set1_pd(1.0);
    __m128d const smallest = _mm_set1_pd(std::numeric_limits<double>::denorm_min());
    auto const load = [&batch](int row, std::size_t i) {
        // Reads the 8 bytes of two int32 at i and widens both to double exactly, as the
        // static_cast in Corner does.
        return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<__m128i const*>(&batch.coordinates[row][i])));
    };
    // Lanes where the mask is all ones take a, the others b.
    auto const select = [](__m128d mask, __m128d a, __m128d b) {
        return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
    };
    for (std::size_t i = 0; i < count; i += 2) {
        __m128d const x0 = load(0, i), y0 = load(1, i), z0 = load(2, i);
        __m128d const ax = _mm_sub_pd(load(3, i), x0), ay = _mm_sub_pd(load(4, i), y0), az = _mm_sub_pd(load(5, i), z0);
        __m128d const bx = _mm_sub_pd(load(6, i), x0), by = _mm_sub_pd(load(7, i), y0), bz = _mm_sub_pd(load(8, i), z0);
        __m128d const nx = _mm_sub_pd(_mm_mul_pd(ay, bz), _mm_mul_pd(az, by));
        __m128d const ny = _mm_sub_pd(_mm_mul_pd(az, bx), _mm_mul_pd(ax, bz));
        __m128d const nz = _mm_sub_pd(_mm_mul_pd(ax, by), _mm_mul_pd(ay, bx));
        __m128d const fx = _mm_andnot_pd(signBit, nx), fy = _mm_andnot_pd(signBit, ny), fz = _mm_andnot_pd(signBit, nz);
        // xLargest is Hypot3's test ax >= ay && ax >= az; yOverZ is its ay >= az.
        __m128d const xLargest = _mm_and_pd(_mm_cmpge_pd(fx, fy), _mm_cmpge_pd(fx, fz));
        __m128d const yOverZ = _mm_cmpge_pd(fy, fz);
        __m128d const m = select(xLargest, fx, select(yOverZ, fy, fz));
        // Where all three components are 0, s is denorm_min, so u and v are 0 rather than NaN and
        // the length comes out 0.
        __m128d const s = _mm_max_pd(m, smallest);
        // u is y when x is largest, else x; v is z unless z is largest, then y: Hypot3's 'other
        // two in component order'.
        __m128d const u = _mm_div_pd(select(xLargest, fy, fx), s);
        __m128d const v = _mm_div_pd(select(_mm_or_pd(xLargest, yOverZ), fz, fy), s);
        // (1 + u*u) + v*v in this order, then times m, as Hypot3 adds them; another order could
        // change the last bit.
        __m128d const length =
            _mm_mul_pd(m, _mm_sqrt_pd(_mm_add_pd(_mm_add_pd(one, _mm_mul_pd(u, u)), _mm_mul_pd(v, v))));
        // Lanes with length 0 keep the cross product unscaled, as UnitNormal returns it; their
        // division is computed but not chosen.
        __m128d const zero = _mm_cmpeq_pd(length, _mm_setzero_pd());
        __m128d const rx = select(zero, nx, _mm_div_pd(nx, length));
        __m128d const ry = select(zero, ny, _mm_div_pd(ny, length));
        __m128d const rz = select(zero, nz, _mm_div_pd(nz, length));
        // Narrows to two floats and writes only those 8 bytes, so normals of later triangles are
        // left alone.
        _mm_storel_pi(reinterpret_cast<__m64*>(&batch.normals[0][i]), _mm_cvtpd_ps(rx));
        _mm_storel_pi(reinterpret_cast<__m64*>(&batch.normals[1][i]), _mm_cvtpd_ps(ry));
        _mm_storel_pi(reinterpret_cast<__m64*>(&batch.normals[2][i]), _mm_cvtpd_ps(rz));
    }
}

__attribute__((target("avx2"))) inline __m256d LoadFour(FlatNormalBatch const& batch, int row, std::size_t i) noexcept {
    // An aligned load: rows are 256 bytes in an array aligned to 32, and i is a multiple of 4, so
    // each address is 16-byte aligned.
    return _mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<__m128i const*>(&batch.coordinates[row][i])));
}

// The same, four triangles per step. The target has no fused multiply-add, so products and
// sums are rounded one by one as above.
__attribute__((target("avx2"))) void ComputeAvx2(FlatNormalBatch& batch, std::size_t count) noexcept {
    ClearTail(batch, count, 4);
    __m256d const signBit = _mm256_set1_pd(-0.0);
    __m256d const one = _mm256_set1_pd(1.0);
    __m256d const smallest = _mm256_set1_pd(std::numeric_limits<double>::denorm_min());
    for (std::size_t i = 0; i < count; i += 4) {
        __m256d const x0 = LoadFour(batch, 0, i), y0 = LoadFour(batch, 1, i), z0 = LoadFour(batch, 2, i);
        __m256d const ax = _mm256_sub_pd(LoadFour(batch, 3, i), x0), ay = _mm256_sub_pd(LoadFour(batch, 4, i), y0),
                      az = _mm256_sub_pd(LoadFour(batch, 5, i), z0);
        __m256d const bx = _mm256_sub_pd(LoadFour(batch, 6, i), x0), by = _mm256_sub_pd(LoadFour(batch, 7, i), y0),
                      bz = _mm256_sub_pd(LoadFour(batch, 8, i), z0);
        __m256d const nx = _mm256_sub_pd(_mm256_mul_pd(ay, bz), _mm256_mul_pd(az, by));
        __m256d const ny = _mm256_sub_pd(_mm256_mul_pd(az, bx), _mm256_mul_pd(ax, bz));
        __m256d const nz = _mm256_sub_pd(_mm256_mul_pd(ax, by), _mm256_mul_pd(ay, bx));
        __m256d const fx = _mm256_andnot_pd(signBit, nx), fy = _mm256_andnot_pd(signBit, ny),
                      fz = _mm256_andnot_pd(signBit, nz);
        __m256d const xLargest = _mm256_and_pd(_mm256_cmp_pd(fx, fy, _CMP_GE_OQ), _mm256_cmp_pd(fx, fz, _CMP_GE_OQ));
        __m256d const yOverZ = _mm256_cmp_pd(fy, fz, _CMP_GE_OQ);
        // blendv takes its second operand where the mask is set.
        __m256d const m = _mm256_blendv_pd(_mm256_blendv_pd(fz, fy, yOverZ), fx, xLargest);
        __m256d const s = _mm256_max_pd(m, smallest);
        __m256d const u = _mm256_div_pd(_mm256_blendv_pd(fx, fy, xLargest), s);
        __m256d const v = _mm256_div_pd(_mm256_blendv_pd(fy, fz, _mm256_or_pd(xLargest, yOverZ)), s);
        __m256d const length = _mm256_mul_pd(
            m, _mm256_sqrt_pd(_mm256_add_pd(_mm256_add_pd(one, _mm256_mul_pd(u, u)), _mm256_mul_pd(v, v))));
        __m256d const zero = _mm256_cmp_pd(length, _mm256_setzero_pd(), _CMP_EQ_OQ);
        // Operands run the other way from select: nx is taken where the zero mask is set.
        __m256d const rx = _mm256_blendv_pd(_mm256_div_pd(nx, length), nx, zero);
        __m256d const ry = _mm256_blendv_pd(_mm256_div_pd(ny, length), ny, zero);
        __m256d const rz = _mm256_blendv_pd(_mm256_div_pd(nz, length), nz, zero);
        // Aligned store, valid for the same reason as the load in LoadFour; the tail lanes land
        // within Size because 64 is a multiple of 4.
        _mm_store_ps(&batch.normals[0][i], _mm256_cvtpd_ps(rx));
        _mm_store_ps(&batch.normals[1][i], _mm256_cvtpd_ps(ry));
        _mm_store_ps(&batch.normals[2][i], _mm256_cvtpd_ps(rz));
    }
}

#endif

// Without vectors: the normal of each triangle as the walks compute it.
[[maybe_unused]] void ComputeEach(FlatNormalBatch& batch, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        auto const corner = [&batch, i](int k) {
            return point<double, 3>{static_cast<double>(batch.coordinates[3 * k][i]),
                                    static_cast<double>(batch.coordinates[3 * k + 1][i]),
                                    static_cast<double>(batch.coordinates[3 * k + 2][i])};
        };
        // The scalar path stops at count, so it needs no cleared tail.
        auto const n = UnitNormal(corner(0), corner(1), corner(2));
        batch.normals[0][i] = n.x;
        batch.normals[1][i] = n.y;
        batch.normals[2][i] = n.z;
    }
}

}  // namespace

bool HasAvx2ForFlatNormals() noexcept {
#ifdef VORNIX_FLAT_NORMALS_X86
    // The processor is queried once, on the first call; later calls read the stored answer.
    static bool const avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

void ComputeFlatNormals(FlatNormalBatch& batch, std::size_t count, FlatNormalVectors vectors) noexcept {
#ifdef VORNIX_FLAT_NORMALS_X86
    // A request for AVX2 on a processor without it falls back to SSE2, which every x86-64
    // processor has.
    if (vectors == FlatNormalVectors::Avx2 && HasAvx2ForFlatNormals()) {
        ComputeAvx2(batch, count);
    } else {
        ComputeSse2(batch, count);
    }
#else
    (void)vectors;
    // Off x86-64 the choice of vectors has no effect.
    ComputeEach(batch, count);
#endif
}

void ComputeFlatNormals(FlatNormalBatch& batch, std::size_t count) noexcept {
    // The widest path the processor supports; the two paths give identical bits.
    ComputeFlatNormals(batch, count, HasAvx2ForFlatNormals() ? FlatNormalVectors::Avx2 : FlatNormalVectors::Sse2);
}

}  // namespace Vornix::Rendering::detail
