#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "foundations/detail/fan_sums.h"
#include "foundations/detail/normals.h"

namespace Vornix::Tests {
namespace {

using Vornix::Math::point;
using namespace Vornix::Rendering::detail;

// What AllWithinAngleOfEach must answer: every ordered pair, each normal with itself too,
// tested as the corner-by-corner sum tests it.
bool PairByPair(std::vector<point<float, 3>> const& normals, double cosAngle) {
    for (auto const& a : normals) {
        for (auto const& b : normals) {
            if (!WithinAngle(a, b, cosAngle)) return false;
        }
    }
    return true;
}

point<float, 3> SumOf(std::vector<point<float, 3>> const& normals) {
    point<float, 3> sum{0.0f, 0.0f, 0.0f};
    for (auto const& n : normals) Add(sum, n);
    return sum;
}

bool Answer(std::vector<point<float, 3>> const& normals, double cosAngle) {
    return AllWithinAngleOfEach(normals.data(), static_cast<std::uint32_t>(normals.size()), SumOf(normals), cosAngle);
}

point<float, 3> Unit(double x, double y, double z) {
    double const l = std::sqrt(x * x + y * y + z * z);
    return {static_cast<float>(x / l), static_cast<float>(y / l), static_cast<float>(z / l)};
}

TEST(AllWithinAngleOfEach, DecidesLikeThePairs) {
    auto const up = Unit(0, 0, 1);
    auto const tilted = Unit(0, 0.2, 1);
    double const pairCos = static_cast<double>(Dot(up, tilted));  // the pair lies exactly at this border
    double const nan = std::numeric_limits<double>::quiet_NaN();
    float const fnan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::string name;
        std::vector<point<float, 3>> normals;
        double cosAngle;
        bool expected;
    };
    std::vector<Case> const cases{
        {"one normal", {up}, std::cos(0.1), true},
        {"copies of one normal", {up, up, up, up}, std::cos(0.01), true},
        {"a smooth fan", {up, tilted, Unit(0.1, 0, 1), Unit(-0.1, -0.1, 1)}, std::cos(0.5), true},
        {"one normal beyond the angle", {up, tilted, Unit(1, 0, 1)}, std::cos(0.5), false},
        {"a pair exactly at the angle is not within it", {up, tilted}, pairCos, false},
        {"a pair just inside the angle", {up, tilted}, std::nextafter(pairCos, -2.0), true},
        {"opposite normals at 179 degrees", {up, Unit(0, 0, -1)}, std::cos(179.0 * std::numbers::pi / 180.0), false},
        {"three normals 120 degrees apart, angle 130",
         {Unit(1, 0, 0), Unit(-0.5, 0.8660254, 0), Unit(-0.5, -0.8660254, 0)},
         std::cos(130.0 * std::numbers::pi / 180.0),
         true},
        // A degenerate triangle's zero normal lies within an angle over 90 degrees of anything,
        // itself included, and within none below.
        {"zero normal, angle 60", {up, {0.0f, 0.0f, 0.0f}}, std::cos(std::numbers::pi / 3.0), false},
        {"zero normal, angle 120", {up, {0.0f, 0.0f, 0.0f}}, std::cos(2.0 * std::numbers::pi / 3.0), true},
        {"a normal not of unit length", {up, {0.0f, 0.1f, 3.0f}}, std::cos(0.5), true},
        {"a NaN normal", {up, {fnan, 0.0f, 1.0f}}, std::cos(0.5), false},
        {"a NaN angle", {up, tilted}, nan, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(PairByPair(c.normals, c.cosAngle), c.expected) << "the case itself is wrong";
        EXPECT_EQ(Answer(c.normals, c.cosAngle), c.expected);
    }
}

// Fans of the normals of real triangles around a point, spread from a fraction of a degree to
// far beyond the angle, at angles drawn at random and at the exact cosines of their own pairs.
TEST(AllWithinAngleOfEach, AgreesWithThePairsOnRandomFans) {
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> sizes(1, 47);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::size_t yes = 0, no = 0, boxed = 0;
    for (int round = 0; round < 20000; ++round) {
        int const size = sizes(random);
        double const spread = std::pow(10.0, 3.0 * unit(random) - 1.0);  // 0.0001 .. 10 of the rim's radius
        std::vector<point<float, 3>> normals;
        for (int j = 0; j < size; ++j) {
            double const a0 = 2.0 * std::numbers::pi * j / size, a1 = 2.0 * std::numbers::pi * (j + 1) / size;
            point<double, 3> const centre{0.0, 0.0, 0.0};
            point<double, 3> const p{std::round(1e6 * std::cos(a0)), std::round(1e6 * std::sin(a0)),
                                     std::round(1e6 * spread * unit(random))};
            point<double, 3> const q{std::round(1e6 * std::cos(a1)), std::round(1e6 * std::sin(a1)),
                                     std::round(1e6 * spread * unit(random))};
            normals.push_back(UnitNormal(centre, p, q));
        }
        std::vector<double> angles{std::cos(std::numbers::pi * (unit(random) + 1.0) / 2.0)};
        auto const& a = normals[random() % normals.size()];
        auto const& b = normals[random() % normals.size()];
        double const border = static_cast<double>(Dot(a, b));
        angles.insert(angles.end(), {border, std::nextafter(border, -2.0), std::nextafter(border, 2.0)});
        FlatNormalBox box(normals[0]);
        for (auto const& n : normals) box.Take(n);
        for (double const cosAngle : angles) {
            bool const expected = PairByPair(normals, cosAngle);
            (expected ? yes : no) += 1;
            ASSERT_EQ(Answer(normals, cosAngle), expected) << "round " << round << ", cos " << cosAngle;
            // The box may leave a fan to the pairs, never accept one they reject.
            if (box.AllWithinAngle(cosAngle)) {
                ASSERT_TRUE(expected) << "box, round " << round << ", cos " << cosAngle;
                ++boxed;
            }
        }
    }
    // Both answers are well represented, so the border was crossed many times.
    EXPECT_GT(yes, 10000u);
    EXPECT_GT(no, 10000u);
    // The box settles most smooth fans by itself.
    EXPECT_GT(boxed, yes / 4);
}

// The box of flat normals is sound only for normals that are unit within float rounding or
// exactly zero: what UnitNormal gives for any triangle of 32-bit coordinates, slivers and
// degenerate ones included.
TEST(FlatNormalBox, TakesNormalsThatAreUnitOrZero) {
    std::mt19937 random(7);
    constexpr double Far = 2147483647.0;
    std::uniform_real_distribution<double> anywhere(-Far - 1.0, Far);
    std::uniform_int_distribution<int> small(-3, 3);
    auto check = [](point<double, 3> const& a, point<double, 3> const& b, point<double, 3> const& c) {
        auto const n = UnitNormal(a, b, c);
        double const squared = double{n.x} * n.x + double{n.y} * n.y + double{n.z} * n.z;
        if (squared != 0.0) {
            ASSERT_LE(std::fabs(squared - 1.0), 2e-7) << a.x << " " << b.y << " " << c.z;
        } else {
            ASSERT_TRUE(n.x == 0.0f && n.y == 0.0f && n.z == 0.0f);
        }
    };
    for (int round = 0; round < 100000; ++round) {
        point<double, 3> const a{std::round(anywhere(random)), std::round(anywhere(random)),
                                 std::round(anywhere(random))};
        point<double, 3> const b{std::round(anywhere(random)), std::round(anywhere(random)),
                                 std::round(anywhere(random))};
        check(a, b, {std::round(anywhere(random)), std::round(anywhere(random)), std::round(anywhere(random))});
        // Slivers and points: a few units from a line or from each other, far out.
        point<double, 3> const d{a.x + small(random), a.y + small(random), a.z + small(random)};
        check(a, d, {a.x + 2.0 * (d.x - a.x) + small(random), a.y + 2.0 * (d.y - a.y), a.z + 2.0 * (d.z - a.z)});
        check(a, a, d);
    }
}

// Where the box says yes the pairs say yes; a zero normal (a degenerate triangle's) keeps it
// from saying yes at any angle, since the pairs reject it.
TEST(FlatNormalBox, LeavesToThePairsWhatItCannotSettle) {
    auto const up = Unit(0, 0, 1);
    auto const zero = point<float, 3>{0.0f, 0.0f, 0.0f};
    struct Case {
        std::string name;
        std::vector<point<float, 3>> normals;
        double cosAngle;
        bool settled;
    };
    std::vector<Case> const cases{
        {"one normal", {up}, std::cos(0.1), true},
        {"a smooth fan", {up, Unit(0, 0.01, 1), Unit(0.01, 0, 1), Unit(-0.01, -0.01, 1)}, std::cos(0.1), true},
        {"a fan wider than the angle", {up, Unit(0, 0.2, 1)}, std::cos(0.1), false},
        {"with a zero normal", {up, zero, up}, std::cos(2.0), false},
        {"zero normals only", {zero, zero}, std::cos(2.0), false},
        {"across the origin", {Unit(1, 0, 0), Unit(-1, 0, 0)}, -1.0, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FlatNormalBox box(c.normals[0]);
        for (auto const& n : c.normals) box.Take(n);
        EXPECT_EQ(box.AllWithinAngle(c.cosAngle), c.settled);
        if (c.settled) {
            EXPECT_TRUE(PairByPair(c.normals, c.cosAngle));
        }
    }
}

}  // namespace
}  // namespace Vornix::Tests
