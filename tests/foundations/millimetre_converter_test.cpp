#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "foundations/detail/millimetre_converter.h"

namespace Vornix::Tests {
namespace {

using Vornix::Rendering::detail::MillimetreConverter;
using Vornix::Triangles::Coordinate;

// The multiplication must never change a single float: compare with the division over
// dense runs (including the ends of the 32-bit range) and random values, for scales whose
// reciprocals are inexact.
TEST(MillimetreConverter, AgreesWithTheDivisionEverywhere) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<Coordinate> anyCoordinate(std::numeric_limits<Coordinate>::min(),
                                                            std::numeric_limits<Coordinate>::max());
    for (double scale : {10000.0, 1000.0, 3.0, 7.0, 0.3, 25.4, 1e-3, 123456.789, 1e30, 1e-20, 4.9e-324}) {
        SCOPED_TRACE(scale);
        MillimetreConverter const convert(scale);
        int mismatches = 0;
        auto check = [&](Coordinate v) { mismatches += convert(v) != static_cast<float>(v / scale) ? 1 : 0; };
        for (Coordinate v = -300000; v <= 300000; ++v) check(v);
        for (Coordinate v = std::numeric_limits<Coordinate>::max() - 100000; v < std::numeric_limits<Coordinate>::max();
             ++v) {
            check(v);
        }
        for (Coordinate v = std::numeric_limits<Coordinate>::min(); v < std::numeric_limits<Coordinate>::min() + 100000;
             ++v) {
            check(v);
        }
        for (int i = 0; i < 2000000; ++i) check(anyCoordinate(random));
        EXPECT_EQ(mismatches, 0);
    }
}

// Runs converted in place in vector registers, with every width the processor has: each float is
// what operator() gives, over the same values as above, values that lie exactly halfway between
// two floats (odd integers above 2^24 at a scale of 1), and every length and misaligned start,
// so that each tail and each group that falls back to the division is taken.
TEST(MillimetreConverter, ConvertsRunsInPlaceAsOneByOne) {
    using Vectors = MillimetreConverter::Vectors;
    std::mt19937 random(4242);
    std::uniform_int_distribution<Coordinate> anyCoordinate(std::numeric_limits<Coordinate>::min(),
                                                            std::numeric_limits<Coordinate>::max());
    std::vector<Coordinate> values;
    for (Coordinate v = -20000; v <= 20000; ++v) values.push_back(v);
    for (Coordinate v = 0; v < 2000; ++v) values.push_back(std::numeric_limits<Coordinate>::max() - v);
    for (Coordinate v = 0; v < 2000; ++v) values.push_back(std::numeric_limits<Coordinate>::min() + v);
    for (Coordinate v = (1 << 24) + 1; v < (1 << 24) + 4001; v += 2) values.push_back(v);
    for (int i = 0; i < 200000; ++i) values.push_back(anyCoordinate(random));

    std::vector<Vectors> widths{Vectors::None};
    for (Vectors v : {Vectors::Sse2, Vectors::Avx2, Vectors::Avx512}) {
        if (v <= MillimetreConverter::WidestVectors()) widths.push_back(v);
    }
    for (double scale : {10000.0, 1.0, 3.0, 25.4, 0.3, 123456.789, 1e30, 4.9e-324}) {
        MillimetreConverter const convert(scale);
        for (Vectors vectors : widths) {
            SCOPED_TRACE(::testing::Message() << "scale " << scale << ", vectors " << static_cast<int>(vectors));
            std::vector<Coordinate> data = values;
            convert.ConvertInPlace(data.data(), data.size(), vectors);
            std::size_t mismatches = 0;
            for (std::size_t i = 0; i < values.size(); ++i) {
                float f;
                std::memcpy(&f, &data[i], sizeof f);
                mismatches +=
                    std::bit_cast<std::uint32_t>(f) != std::bit_cast<std::uint32_t>(convert(values[i])) ? 1 : 0;
            }
            EXPECT_EQ(mismatches, 0u);

            // Short runs at every byte offset: nothing before or after the run is touched.
            for (std::size_t length = 0; length <= 40; ++length) {
                for (std::size_t offset = 0; offset < 4; ++offset) {
                    std::vector<unsigned char> bytes(4 * length + 8, 0xab);
                    std::memcpy(bytes.data() + offset, values.data() + 20000 - length, 4 * length);
                    convert.ConvertInPlace(bytes.data() + offset, length, vectors);
                    for (std::size_t i = 0; i < offset; ++i) ASSERT_EQ(bytes[i], 0xab);
                    for (std::size_t i = 0; i < length; ++i) {
                        float f;
                        std::memcpy(&f, bytes.data() + offset + 4 * i, sizeof f);
                        ASSERT_EQ(f, convert(values[20000 - length + i])) << "length " << length << ", at " << i;
                    }
                    for (std::size_t i = offset + 4 * length; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0xab);
                }
            }
        }
    }
}

// The two facts the shortcut rests on.
TEST(MillimetreConverter, ProductLiesWithinThreeUnitsOfTheQuotient) {
    std::mt19937 random(777);
    std::uniform_int_distribution<Coordinate> anyCoordinate(std::numeric_limits<Coordinate>::min(),
                                                            std::numeric_limits<Coordinate>::max());
    for (double scale : {10000.0, 3.0, 0.3, 25.4, 123456.789, 1e30, 1e-20}) {
        SCOPED_TRACE(scale);
        double const reciprocal = 1.0 / scale;
        std::int64_t worst = 0;
        for (int i = 0; i < 1000000; ++i) {
            Coordinate const v = anyCoordinate(random);
            if (v == 0) continue;
            auto const a = std::bit_cast<std::int64_t>(v * reciprocal);
            auto const b = std::bit_cast<std::int64_t>(v / scale);
            worst = std::max(worst, a > b ? a - b : b - a);
        }
        EXPECT_LE(worst, 3);
    }
}

TEST(MillimetreConverter, FlagsTheBandAroundEveryHalfwayPointBetweenFloats) {
    for (float f : {1.0f, 3.14159f, 12345.678f, -0.001f, 2.0e9f, 1.5e-30f}) {
        SCOPED_TRACE(f);
        double const halfway =
            (static_cast<double>(f) + static_cast<double>(std::nextafter(f, std::numeric_limits<float>::infinity()))) /
            2.0;
        for (int k = -12; k <= 12; ++k) {
            double d = halfway;
            for (int i = 0; i < std::abs(k); ++i) d = std::nextafter(d, k < 0 ? -1e308 : 1e308);
            EXPECT_EQ(MillimetreConverter::NearHalfway(d), std::abs(k) <= 8) << "k = " << k;
        }
    }
}

}  // namespace
}  // namespace Vornix::Tests
