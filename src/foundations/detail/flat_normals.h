#pragma once

// Flat normals of triangles computed a batch at a time in vector registers, equal in every
// bit to UnitNormal (normals.h) of each triangle: the same operations in the same order, on
// two or four triangles at once. One triangle at a time, the normal's division, square root
// and divisions form a chain of long latencies that the walk over a mesh cannot hide.

#include <cstddef>
#include <cstdint>

#include "vornix/math/point.h"

namespace Vornix::Rendering::detail {

// Up to Size triangles' corner coordinates in, their unit normals out.
struct FlatNormalBatch {
    static constexpr std::size_t Size = 64;
    // Coordinate `axis` of corner k of triangle i: coordinates[3 * k + axis][i].
    alignas(32) std::int32_t coordinates[9][Size];
    // Component `axis` of the normal of triangle i: normals[axis][i].
    alignas(32) float normals[3][Size];

    template <class P>
    void Set(std::size_t i, P const& p0, P const& p1, P const& p2) noexcept {
        P const* const corners[3] = {&p0, &p1, &p2};
        for (int k = 0; k < 3; ++k) {
            coordinates[3 * k][i] = corners[k]->GetX();
            coordinates[3 * k + 1][i] = corners[k]->GetY();
            coordinates[3 * k + 2][i] = corners[k]->GetZ();
        }
    }
    Vornix::Math::point<float, 3> Normal(std::size_t i) const noexcept {
        return {normals[0][i], normals[1][i], normals[2][i]};
    }
};

// Fills normals[.][i] for i below `count` (at most Size); the coordinates of triangles from
// `count` on may be changed.
void ComputeFlatNormals(FlatNormalBatch& batch, std::size_t count) noexcept;

// Which vectors ComputeFlatNormals uses, for tests: the widest the processor has, unless a
// narrower one is asked for.
enum class FlatNormalVectors { Sse2, Avx2 };
void ComputeFlatNormals(FlatNormalBatch& batch, std::size_t count, FlatNormalVectors vectors) noexcept;
bool HasAvx2ForFlatNormals() noexcept;

}  // namespace Vornix::Rendering::detail
