/*
 * Checks four small renderer helpers, one per test: summing vertex-layout attributes into
 * per-stream strides, telling the empty float bounding box from a real one, copying a colour into
 * an Rgba, and the byte getters of Color.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vornix/renderer/renderer.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;

TEST(CalculateStrides, SumsTheAttributesOfEachStreamUpToTheFirstEmptyEntry) {
    VertexLayout layout{};
    layout[0] = {"position", 0, FormatFloat3};
    layout[1] = {"color", 1, FormatRgba8};
    layout[2] = {"texcoord", 0, FormatFloat2};
    layout[3] = {"normal", 3, FormatFloat3};
    layout[5] = {"ignored", 0, FormatFloat3};  // after the end of the list
    // Stream 0 holds position and texcoord, 12 + 8 = 20; stream 1 holds color, 4; stream 2 holds
    // nothing, 0; stream 3 holds normal, 12; the entry at index 5 follows the empty index 4, so it
    // is not counted.
    EXPECT_EQ(CalculateStrides(layout), (std::array<unsigned, 4>{20, 4, 0, 12}));
    EXPECT_EQ(CalculateStrides(VertexLayout{}), (std::array<unsigned, 4>{0, 0, 0, 0}));
}

TEST(IsInitialized, TellsTheEmptyFloatBoxFromARealOne) {
    Vornix::Math::boundingbox<float, 3> const empty{{3.4028235e38f, 3.4028235e38f, 3.4028235e38f},
                                                    {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f}};
    EXPECT_FALSE(IsInitialized(empty));
    EXPECT_TRUE(IsInitialized(Vornix::Math::boundingbox<float, 3>{{1, 1, 1}, {1, 1, 1}}));
}

TEST(ToRgba, KeepsTheFourChannels) {
    Rgba const c = ToRgba(Vornix::Common::Color(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(c.red, 0.1f);
    EXPECT_EQ(c.green, 0.2f);
    EXPECT_EQ(c.blue, 0.3f);
    EXPECT_EQ(c.alpha, 0.4f);
}

TEST(Color, ByteGettersClampAndRound) {
    Vornix::Common::Color const c(1.5f, -0.5f, 0.5f, 1.0f);
    EXPECT_EQ(c.GetRedByte(), 255);
    EXPECT_EQ(c.GetGreenByte(), 0);
    // 0.5 × 255 = 127.5 rounds up to 128, while 1.5 and -0.5 clamp to 255 and 0.
    EXPECT_EQ(c.GetBlueByte(), 128);
    EXPECT_EQ(c.GetAlphaByte(), 255);
    // A NaN channel must give 0, not an undefined conversion.
    EXPECT_EQ(Vornix::Common::Color(std::nanf(""), 0, 0, 0).GetRedByte(), 0);
}

}  // namespace
}  // namespace Vornix::Tests
