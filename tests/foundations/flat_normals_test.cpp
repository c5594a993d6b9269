#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "foundations/detail/flat_normals.h"
#include "foundations/detail/normals.h"

namespace Vornix::Tests {
namespace {

using Vornix::Math::point;
using Vornix::Rendering::detail::ComputeFlatNormals;
using Vornix::Rendering::detail::FlatNormalBatch;
using Vornix::Rendering::detail::FlatNormalVectors;
using Vornix::Rendering::detail::HasAvx2ForFlatNormals;
using Vornix::Rendering::detail::UnitNormal;

using Corners = std::array<std::int32_t, 9>;

constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();

point<float, 3> OneByOne(Corners const& c) {
    auto const corner = [&c](int k) {
        return point<double, 3>{static_cast<double>(c[3 * k]), static_cast<double>(c[3 * k + 1]),
                                static_cast<double>(c[3 * k + 2])};
    };
    return UnitNormal(corner(0), corner(1), corner(2));
}

std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Triangles whose normals take every branch of the one-by-one road: each axis the largest,
// ties between them, zero area (a point, a line), the ends of the coordinate range, and
// normals whose components differ by many orders of magnitude.
std::vector<Corners> HandPicked() {
    return {
        {0, 0, 0, 1, 0, 0, 0, 1, 0},                    // +z
        {0, 0, 0, 0, 1, 0, 1, 0, 0},                    // -z
        {0, 0, 0, 0, 1, 0, 0, 0, 1},                    // +x
        {0, 0, 0, 0, 0, 1, 1, 0, 0},                    // +y
        {0, 0, 0, 1, 1, 0, 0, 1, 1},                    // |x| = |y| = |z|
        {0, 0, 0, 1, -1, 0, 0, 0, 1},                   // |x| = |y|, z 0
        {0, 0, 0, 0, 1, -1, 1, 0, 0},                   // |y| = |z|
        {5, 5, 5, 5, 5, 5, 5, 5, 5},                    // a point
        {0, 0, 0, 1, 2, 3, 2, 4, 6},                    // a line
        {Min, Min, Min, Max, Min, Min, Min, Max, Max},  // the whole range
        {Max, Max, Max, Min, Max, Min, Max, Min, Min},
        {0, 0, 0, Max, 1, 0, 0, 1, Max},
        {0, 0, 0, 1000000000, 1, 0, 1, 1000000000, 1},
        {-7, 3, 11, 100000, -99999, 12, 5, 8, -1000000},
    };
}

std::vector<Corners> Random(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::int32_t> any(Min, Max);
    std::uniform_int_distribution<std::int32_t> near(-1000, 1000);
    std::vector<Corners> all(count);
    for (std::size_t t = 0; t < count; ++t) {
        // Half over the whole range, half small triangles far from the origin.
        bool const small = t % 2 == 1;
        std::int32_t const base = any(random) / 2;
        for (std::int32_t& c : all[t]) c = small ? base + near(random) : any(random);
    }
    return all;
}

// Every batch size from 1 to full, in both vector widths: the bits of the one-by-one road.
TEST(FlatNormalBatch, EqualsTheNormalsTriangleByTriangle) {
    std::vector<Corners> triangles = HandPicked();
    for (Corners const& c : Random(2000, 7)) triangles.push_back(c);
    std::vector<FlatNormalVectors> widths{FlatNormalVectors::Sse2};
    if (HasAvx2ForFlatNormals()) widths.push_back(FlatNormalVectors::Avx2);
    for (FlatNormalVectors const width : widths) {
        std::size_t first = 0;
        for (std::size_t size = 1; first < triangles.size(); size = size % FlatNormalBatch::Size + 1) {
            std::size_t const count = std::min(size, triangles.size() - first);
            FlatNormalBatch batch;
            // What lies beyond the count must not matter.
            for (auto& row : batch.coordinates) std::fill(std::begin(row), std::end(row), Max);
            for (std::size_t i = 0; i < count; ++i) {
                for (int r = 0; r < 9; ++r) batch.coordinates[r][i] = triangles[first + i][static_cast<std::size_t>(r)];
            }
            ComputeFlatNormals(batch, count, width);
            for (std::size_t i = 0; i < count; ++i) {
                point<float, 3> const expected = OneByOne(triangles[first + i]);
                point<float, 3> const got = batch.Normal(i);
                std::string const what = "triangle " + std::to_string(first + i) + ", batch of " +
                                         std::to_string(count) +
                                         (width == FlatNormalVectors::Avx2 ? ", avx2" : ", sse2");
                ASSERT_EQ(Bits(got.x), Bits(expected.x)) << what;
                ASSERT_EQ(Bits(got.y), Bits(expected.y)) << what;
                ASSERT_EQ(Bits(got.z), Bits(expected.z)) << what;
            }
            first += count;
        }
    }
}

}  // namespace
}  // namespace Vornix::Tests
