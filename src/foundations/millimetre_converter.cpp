#include "foundations/detail/millimetre_converter.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORNIX_CONVERTER_X86 1
#endif

namespace Vornix::Rendering::detail {
namespace {

using Vornix::Triangles::Coordinate;

// One coordinate, as operator() converts it.
void ConvertOne(MillimetreConverter const& convert, unsigned char* at) noexcept {
    Coordinate value;
    std::memcpy(&value, at, sizeof value);
    float const f = convert(value);
    std::memcpy(at, &f, sizeof f);
}

void ConvertEach(MillimetreConverter const& convert, unsigned char* at, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) ConvertOne(convert, at + 4 * i);
}

#ifdef VORNIX_CONVERTER_X86

// The products' dropped bits all lie in the low 32 bits of each double, so the halfway test of
// NearHalfway runs on 32-bit lanes: (low & mask) - (Halfway - Margin) in [0, 2 Margin], as a
// signed comparison since the difference lies within +-2^28 + Margin.
constexpr int DroppedMask = (1 << 29) - 1;
constexpr int BandStart = (1 << 28) - 8;
constexpr int BandWidth = 16;

// Four coordinates per step: two pairs of doubles.
std::size_t ConvertSse2(double reciprocal, unsigned char* at, std::size_t count) noexcept {
    __m128d const r = _mm_set1_pd(reciprocal);
    __m128i const mask = _mm_set1_epi32(DroppedMask);
    __m128i const start = _mm_set1_epi32(BandStart);
    __m128i const below = _mm_set1_epi32(-1);
    __m128i const above = _mm_set1_epi32(BandWidth + 1);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        unsigned char* const p = at + 4 * i;
        __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
        __m128d const lo = _mm_mul_pd(_mm_cvtepi32_pd(v), r);
        __m128d const hi = _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(v, 0xee)), r);
        __m128i const low = _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(lo), _mm_castpd_ps(hi), 0x88));
        __m128i const d = _mm_sub_epi32(_mm_and_si128(low, mask), start);
        __m128i const near = _mm_and_si128(_mm_cmpgt_epi32(d, below), _mm_cmplt_epi32(d, above));
        if (_mm_movemask_epi8(near) != 0) return i;
        _mm_storeu_ps(reinterpret_cast<float*>(p), _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
    }
    return i;
}

// Eight coordinates per step: two quadruples of doubles.
__attribute__((target("avx2"))) std::size_t ConvertAvx2(double reciprocal, unsigned char* at,
                                                        std::size_t count) noexcept {
    __m256d const r = _mm256_set1_pd(reciprocal);
    __m256i const mask = _mm256_set1_epi32(DroppedMask);
    __m256i const start = _mm256_set1_epi32(BandStart);
    __m256i const below = _mm256_set1_epi32(-1);
    __m256i const above = _mm256_set1_epi32(BandWidth + 1);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        unsigned char* const p = at + 4 * i;
        __m256d const lo = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<__m128i const*>(p))), r);
        __m256d const hi =
            _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<__m128i const*>(p + 16))), r);
        // The low halves of the eight doubles, in some order: only whether any is near counts.
        __m256i const low = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castpd_ps(lo), _mm256_castpd_ps(hi), 0x88));
        __m256i const d = _mm256_sub_epi32(_mm256_and_si256(low, mask), start);
        __m256i const near = _mm256_and_si256(_mm256_cmpgt_epi32(d, below), _mm256_cmpgt_epi32(above, d));
        if (!_mm256_testz_si256(near, near)) return i;
        _mm256_storeu_ps(reinterpret_cast<float*>(p), _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo)));
    }
    return i;
}

// GCC 12 takes the undefined source of its own conversion intrinsic for an uninitialised value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Sixteen coordinates per step: two octuples of doubles, tested as 64-bit lanes.
__attribute__((target("avx512f"))) std::size_t ConvertAvx512(double reciprocal, unsigned char* at,
                                                             std::size_t count) noexcept {
    __m512d const r = _mm512_set1_pd(reciprocal);
    __m512i const mask = _mm512_set1_epi64(DroppedMask);
    __m512i const start = _mm512_set1_epi64(BandStart);
    __m512i const width = _mm512_set1_epi64(BandWidth);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        unsigned char* const p = at + 4 * i;
        __m512d const lo =
            _mm512_mul_pd(_mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(p))), r);
        __m512d const hi =
            _mm512_mul_pd(_mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<__m256i const*>(p + 32))), r);
        __m512i const dl = _mm512_sub_epi64(_mm512_and_si512(_mm512_castpd_si512(lo), mask), start);
        __m512i const dh = _mm512_sub_epi64(_mm512_and_si512(_mm512_castpd_si512(hi), mask), start);
        if ((_mm512_cmple_epu64_mask(dl, width) | _mm512_cmple_epu64_mask(dh, width)) != 0) return i;
        _mm256_storeu_ps(reinterpret_cast<float*>(p), _mm512_cvtpd_ps(lo));
        _mm256_storeu_ps(reinterpret_cast<float*>(p + 32), _mm512_cvtpd_ps(hi));
    }
    return i;
}

#pragma GCC diagnostic pop

#endif

}  // namespace

MillimetreConverter::Vectors MillimetreConverter::WidestVectors() noexcept {
#ifdef VORNIX_CONVERTER_X86
    static Vectors const widest = __builtin_cpu_supports("avx512f") ? Vectors::Avx512
                                  : __builtin_cpu_supports("avx2")  ? Vectors::Avx2
                                                                    : Vectors::Sse2;
    return widest;
#else
    return Vectors::None;
#endif
}

void MillimetreConverter::ConvertInPlace(void* data, std::size_t count, Vectors vectors) const noexcept {
    auto* at = static_cast<unsigned char*>(data);
#ifdef VORNIX_CONVERTER_X86
    vectors = std::min(vectors, WidestVectors());
    if (m_multiply && vectors != Vectors::None) {
        // A vector step stops before a group with a value near a halfway point; that group
        // takes the scalar road, which divides where it must, and the vectors go on after it.
        while (count != 0) {
            std::size_t const done = vectors == Vectors::Avx512 ? ConvertAvx512(m_reciprocal, at, count)
                                     : vectors == Vectors::Avx2 ? ConvertAvx2(m_reciprocal, at, count)
                                                                : ConvertSse2(m_reciprocal, at, count);
            at += 4 * done;
            count -= done;
            std::size_t const group = vectors == Vectors::Avx512 ? 16 : vectors == Vectors::Avx2 ? 8 : 4;
            std::size_t const scalar = std::min(count, group);
            ConvertEach(*this, at, scalar);
            at += 4 * scalar;
            count -= scalar;
        }
        return;
    }
#else
    (void)vectors;
#endif
    ConvertEach(*this, at, count);
}

}  // namespace Vornix::Rendering::detail
