/*
 * Checks each vertex record type against the layout it reports: its size, the stride, each
 * attribute's name and format in field order, and empty entries after the last attribute. It also
 * checks where the colour bytes lie in a record and that arrays of records carry no padding.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vornix/rendering/vertex_layouts.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;

// One row per record type: its reported layout, its sizeof, and the (name, format) pairs expected
// at the front of the layout.
struct Expected {
    std::string name;
    VertexLayout layout;
    std::size_t size;
    std::vector<std::pair<std::string, std::uint32_t>> attributes;
};

TEST(VertexLayouts, NameEachFieldInOrderAndStrideToTheRecordSize) {
    std::vector<Expected> const cases{
        {"VertexP", VertexP::Attributes(), sizeof(VertexP), {{"position", 39}}},
        {"VertexPC", VertexPC::Attributes(), sizeof(VertexPC), {{"position", 39}, {"color", 6}}},
        {"VertexPN", VertexPN::Attributes(), sizeof(VertexPN), {{"position", 39}, {"normal", 39}}},
        {"VertexPNC", VertexPNC::Attributes(), sizeof(VertexPNC), {{"position", 39}, {"normal", 39}, {"color", 6}}},
        {"VertexPT", VertexPT::Attributes(), sizeof(VertexPT), {{"position", 39}, {"texcoord", 38}}},
        {"VertexPTC", VertexPTC::Attributes(), sizeof(VertexPTC), {{"position", 39}, {"texcoord", 38}, {"color", 6}}},
        {"VertexPNT", VertexPNT::Attributes(), sizeof(VertexPNT), {{"position", 39}, {"normal", 39}, {"texcoord", 38}}},
        {"VertexPNTC",
         VertexPNTC::Attributes(),
         sizeof(VertexPNTC),
         {{"position", 39}, {"normal", 39}, {"texcoord", 38}, {"color", 6}}},
    };
    // Sizes in the order of cases: 12 bytes of position, plus 12 for a normal, 8 for a texcoord
    // and 4 for a colour.
    std::vector<std::size_t> const sizes{12, 16, 24, 28, 20, 24, 32, 36};
    for (std::size_t c = 0; c < cases.size(); ++c) {
        auto const& e = cases[c];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.size, sizes[c]);
        EXPECT_EQ(CalculateStrides(e.layout)[0], sizes[c]);
        // Every entry of the layout is checked, not just the named ones: entries past the
        // attributes must have a null name and format 0, and all must be on stream 0 with zeroed
        // reserved fields.
        for (std::size_t i = 0; i < e.layout.size(); ++i) {
            AttributeDesc const& a = e.layout[i];
            if (i < e.attributes.size()) {
                ASSERT_NE(a.name, nullptr);
                EXPECT_EQ(a.name, e.attributes[i].first);
                EXPECT_EQ(a.format, e.attributes[i].second);
            } else {
                EXPECT_EQ(a.name, nullptr) << "entry " << i;
                EXPECT_EQ(a.format, 0u);
            }
            EXPECT_EQ(a.stream, 0u);
            EXPECT_EQ(a.reserved0 | a.reserved1 | a.reserved2, 0u);
        }
    }
}

TEST(VertexLayouts, ColourBytesLieInRgbaOrder) {
    VertexPNC record{};
    record.color = {255, 0, 0, 255};
    unsigned char bytes[sizeof record];
    std::memcpy(bytes, &record, sizeof record);
    // In VertexPNC the colour follows 12 bytes of position and 12 of normal, so red lands at byte
    // 24 and alpha at 27.
    EXPECT_EQ(bytes[24], 255);
    EXPECT_EQ(bytes[25], 0);
    EXPECT_EQ(bytes[26], 0);
    EXPECT_EQ(bytes[27], 255);
}

// Seven VertexPTC records must span exactly seven strides of 24 bytes.
TEST(VertexLayouts, ArraysOfRecordsHaveNoPadding) {
    std::vector<VertexPTC> records(7);
    EXPECT_EQ(reinterpret_cast<char const*>(records.data() + 7) - reinterpret_cast<char const*>(records.data()),
              7 * static_cast<std::ptrdiff_t>(CalculateStrides(VertexPTC::Attributes())[0]));
}

}  // namespace
}  // namespace Vornix::Tests
