/*
 * Tests the fixed-size point type. Sums, differences, scaling, dot and cross products are checked
 * at compile time. Length and normalisation are checked at run time, where normalisation must
 * match dividing by hand bit for bit and must return the given fallback whenever a vector has no
 * usable direction.
 */
#include "vornix/math/point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Vornix::Tests {
namespace {

using Vornix::Math::point;
using F3 = point<float, 3>;
using D3 = point<double, 3>;

// The arithmetic that needs no square root works at compile time.
static_assert(F3{1, 2, 3} + F3{4, 5, 6} == F3{5, 7, 9});
static_assert(F3{1, 2, 3} - F3{4, 6, 8} == F3{-3, -4, -5});
// -0.0 equals 0.0 under ==, so this holds whatever sign the negated zero has.
static_assert(-D3{1, -2, 0} == D3{-1, 2, -0.0});
static_assert(D3{1, 2, 3} * 2.0 == D3{2, 4, 6} && 2.0 * D3{1, 2, 3} == D3{2, 4, 6});
static_assert(D3{3, 6, 9} / 3.0 == D3{1, 2, 3});
// 4 - 10 + 18 = 12.
static_assert(dot(D3{1, 2, 3}, D3{4, -5, 6}) == 12.0);
static_assert(cross(D3{1, 0, 0}, D3{0, 1, 0}) == D3{0, 0, 1}, "right-handed");
static_assert(cross(D3{0, 1, 0}, D3{1, 0, 0}) == D3{0, 0, -1});
// 3*7 - 4*6 = -3, 4*5 - 2*7 = 6, 2*6 - 3*5 = -3.
static_assert(cross(D3{2, 3, 4}, D3{5, 6, 7}) == D3{-3, 6, -3});
static_assert([] {
    F3 p{1, 1, 1};
    p += F3{1, 2, 3};
    p -= F3{0, 1, 0};
    p *= 2.0f;
    // (1,1,1) becomes (2,3,4), then (2,2,4), then (4,4,8).
    return p == F3{4, 4, 8};
}());

TEST(Point, LengthIsTheEuclideanNorm) {
    // 9 + 16 + 144 = 169, whose root 13 is exact.
    EXPECT_EQ(length(D3{3, 4, 12}), 13.0);
    EXPECT_EQ(length(F3{0, 0, 0}), 0.0f);
    EXPECT_EQ(length(F3{-2, 0, 0}), 2.0f);
}

TEST(Point, NormalisedDividesByTheLength) {
    F3 const v{0.3f, -1.7f, 2.9f};
    float const l = std::sqrt(0.3f * 0.3f + -1.7f * -1.7f + 2.9f * 2.9f);
    EXPECT_EQ(normalised(v, F3{}), (F3{0.3f / l, -1.7f / l, 2.9f / l})) << "the same bits as dividing by hand";
    EXPECT_EQ(normalised(D3{0, 0, -5}, D3{}), (D3{0, 0, -1}));
}

TEST(Point, NormalisedGivesTheFallbackWhereThereIsNoDirection) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float huge = std::numeric_limits<float>::max();
    F3 const fallback{0, 0, 1};
    struct Case {
        char const* name;
        F3 v;
    };
    // Squaring huge overflows a float, and 1e-30 squared, 1e-60, is below the smallest float, so
    // these lengths are unusable although the vectors point somewhere.
    for (Case const& c : {Case{"zero", {0, 0, 0}}, Case{"negative zero", {-0.0f, 0, -0.0f}}, Case{"NaN", {nan, 1, 0}},
                          Case{"infinite", {inf, 0, 0}}, Case{"length overflows", {huge, huge, 0}},
                          Case{"length underflows", {1e-30f, 0, 0}}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalised(c.v, fallback), fallback);
    }
}

}  // namespace
}  // namespace Vornix::Tests
