// 3MF composite materials and multi-properties, which lib3mf 1.8 cannot write: packages are
// put together here from their XML. The object's default property is red (base material 0),
// as triangles with properties need one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io_fixtures.h"
#include "vornix/triangles/io/mesh_reader.h"
#include "vornix/triangles/stl_base.h"
#include "zip_packages.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Triangles;
using namespace Vornix::Triangles::IO;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A package whose model holds `resources` and one object of two triangles (attributes of each
// given), placed once.
void WritePackage(std::filesystem::path const& file, std::string const& resources, std::string const& objectAttributes,
                  std::string const& first, std::string const& second) {
    std::string const model =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" "
        "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
        "xmlns:m=\"http://schemas.microsoft.com/3dmanufacturing/material/2015/02\"><resources>" +
        resources + "<object id=\"20\" type=\"model\" " + objectAttributes +
        "><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"1\" "
        "z=\"0\"/><vertex x=\"1\" y=\"1\" z=\"0\"/></vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\" " +
        first + "/><triangle v1=\"1\" v2=\"3\" v3=\"2\" " + second +
        "/></triangles></mesh></object></resources><build><item objectid=\"20\"/></build></model>";
    // Content types, a root relationship to the model part, and the model stored under
    // `3D/model.model`, the name the reader quotes in errors.
    WriteZip(file, {{"[Content_Types].xml", ContentTypesXml()},
                    {"_rels/.rels", RelationshipsXml({"/3D/model.model"})},
                    {"3D/model.model", model}});
}

// Object default: base group 1, index 0 (red).
std::string const Red = "pid=\"1\" pindex=\"0\"";
// Indices 0 red, 1 blue, 2 yellow, 3 white.
std::string const Bases =
    "<basematerials id=\"1\"><base name=\"red\" displaycolor=\"#FF0000\"/><base name=\"blue\" "
    "displaycolor=\"#0000FF\"/><base name=\"yellow\" displaycolor=\"#FFFF00\"/><base name=\"white\" "
    "displaycolor=\"#FFFFFF\"/></basematerials>";
// Index 0 is green with alpha 0x80 = 128, index 1 opaque cyan.
std::string const Colours =
    "<m:colorgroup id=\"2\"><m:color color=\"#00FF0080\"/><m:color color=\"#00FFFF\"/></m:colorgroup>";
// Mixes bases 0 and 1: 0.5/0.5 gives (128,0,128); 0.25/0.75 gives red 63.75 → 64 and blue 191.25 →
// 191; 0/0 counts as equal shares.
std::string const Composites =
    "<m:compositematerials id=\"3\" matid=\"1\" matindices=\"0 1\"><m:composite values=\"0.5 0.5\"/><m:composite "
    "values=\"0.25 0.75\"/><m:composite values=\"0 0\"/></m:compositematerials>";
// Group 4 mixes a base under a colour: red under half-alpha green gives red 255 × 127/255 = 127
// and green 128; group 5 multiplies yellow (255,255,0) by cyan (0,255,255) into (0,255,0).
std::string const Multi =
    "<m:multiproperties id=\"4\" pids=\"1 2\" blendmethods=\"mix\"><m:multi pindices=\"0 0\"/><m:multi pindices=\"3 "
    "0\"/></m:multiproperties>"
    "<m:multiproperties id=\"5\" pids=\"1 2\" blendmethods=\"multiply\"><m:multi pindices=\"2 "
    "1\"/></m:multiproperties>";

TEST(Read3mfMixed, CompositesAndMultiPropertiesLandAsTheirColoursCombined) {
    KStlColor const purple(128, 0, 128);         // red and blue half and half
    KStlColor const mostlyBlue(64, 0, 191);      // shares 1 and 3 scaled to 0.25 and 0.75
    KStlColor const redUnderGreen(127, 128, 0);  // green of alpha 128/255 mixed over red
    KStlColor const whiteUnderGreen(127, 255, 127);
    KStlColor const green(0, 255, 0);  // yellow times cyan
    struct Case {
        std::string name;
        std::string object;  // attributes of the object
        std::string first;   // of its first triangle
        KStlColor firstColour;
        std::vector<std::string> warnings;  // parts of the warnings
    };
    // A triangle without `pid` takes the object's group, with its own `p1` if given, else the
    // object's `pindex`.
    Case const cases[] = {
        {"composite", Red, "pid=\"3\" p1=\"0\"", purple, {}},
        {"composite shares", Red, "pid=\"3\" p1=\"1\"", mostlyBlue, {}},
        {"multi-properties mixed", Red, "pid=\"4\" p1=\"0\"", redUnderGreen, {}},
        {"multi-properties mixed, white under", Red, "pid=\"4\" p1=\"1\" p2=\"1\" p3=\"1\"", whiteUnderGreen, {}},
        {"multi-properties multiplied", Red, "pid=\"5\" p1=\"0\"", green, {}},
        {"object's property", "pid=\"3\" pindex=\"1\"", "", mostlyBlue, {}},
        {"the object's group with the triangle's index", "pid=\"3\" pindex=\"1\"", "p1=\"0\"", purple, {}},
        // Shares that add up to 0 count as equal shares.
        {"composite without shares", Red, "pid=\"3\" p1=\"2\"", purple, {}},
        {"base material by the object's default", Red, "", KStlColor(255, 0, 0), {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::path const file = dir.Path() / "mixed.3mf";
        // The second triangle is always base 1, blue.
        WritePackage(file, Bases + Colours + Composites + Multi, c.object, c.first, "pid=\"1\" p1=\"1\"");
        ReadResult const result = ReadMeshWithReport(file);
        ASSERT_TRUE(result.mesh);
        // No case expects a warning, so each read must give none.
        EXPECT_EQ(result.report.warnings.size(), c.warnings.size());
        for (std::size_t k = 0; k < c.warnings.size() && k < result.report.warnings.size(); ++k) {
            EXPECT_THAT(result.report.warnings[k], HasSubstr(file.string() + ": " + c.warnings[k]));
        }
        // The second triangle's base material stays.
        EXPECT_EQ(TriangleColors(*result.mesh), (std::vector<KStlColor>{c.firstColour, KStlColor(0, 0, 255)}));
        // Every corner here has one mixture, so no corner mask is made.
        EXPECT_EQ(result.mesh->GetColorMasks().GetNumberOfTrianglePointColorMasks(), 0u);
    }
    // An index beyond its group is refused, not read past.
    TempDir dir;
    std::filesystem::path const file = dir.Path() / "beyond.3mf";
    // Group 4 has two entries, so index 7 is out of range.
    WritePackage(file, Bases + Colours + Composites + Multi, Red, "pid=\"4\" p1=\"7\"", "pid=\"1\" p1=\"1\"");
    try {
        ReadMesh(file);
        ADD_FAILURE() << "no error";
    } catch (KStlDataError const& e) {
        EXPECT_THAT(std::string(e.what()),
                    HasSubstr(file.string() + ": 3D/model.model: line 2: object 20, triangle 0: p1 7 is beyond"));
    }
}

// Corners of different mixtures land in the corner colour mask, in both states.
TEST(Read3mfMixed, CornersOfDifferentMixturesLandAsCornerColours) {
    // The same package must give the same corner mask in both storage states.
    for (KStlHybridState const state : {KStlHybridState::Triangles, KStlHybridState::Compact}) {
        TempDir dir;
        std::filesystem::path const file = dir.Path() / "corners.3mf";
        // The first triangle's corners take composites 0, 1, 0; the second gives only `p1`, so all
        // its corners take multi 4 entry 1.
        WritePackage(file, Bases + Colours + Composites + Multi, Red, "pid=\"3\" p1=\"0\" p2=\"1\" p3=\"0\"",
                     "pid=\"4\" p1=\"1\"");
        ReadResult const result = ReadMeshWithReport(file, ReadOptions{.state = state, .weld = true, .progress = {}});
        EXPECT_THAT(result.report.warnings, ElementsAre());
        EXPECT_EQ(result.report.cornerColors, 1u);
        ASSERT_EQ(result.mesh->GetColorMasks().GetNumberOfTrianglePointColorMasks(), 1u);
        auto const& mask = result.mesh->GetColorMasks().GetTrianglePointColorMask(0);
        KStlColor const purple(128, 0, 128);
        KStlColor const mostlyBlue(64, 0, 191);
        KStlColor const whiteUnderGreen(127, 255, 127);
        EXPECT_EQ(mask.GetInfo(0), KStlColorTrianglePoints(purple, mostlyBlue, purple));
        EXPECT_EQ(mask.GetInfo(1), KStlColorTrianglePoints(whiteUnderGreen, whiteUnderGreen, whiteUnderGreen));
        // The first triangle has no single colour, the second its one mixture.
        EXPECT_EQ(TriangleColors(*result.mesh), (std::vector<KStlColor>{{}, whiteUnderGreen}));
    }
}

// A texture layer has no single colour: the other layers give it, and a warning says so.
TEST(Read3mfMixed, ATextureLayerIsDrawnAsTheOtherLayers) {
    TempDir dir;
    std::filesystem::path const file = dir.Path() / "layers.3mf";
    // Entry 0 of group 7 layers yellow (base 2) with a texture coordinate; only the base gives its
    // colour.
    std::string const texture =
        "<m:texture2d id=\"9\" path=\"/3D/Textures/t.png\" contenttype=\"image/png\"/>"
        "<m:texture2dgroup id=\"6\" texid=\"9\"><m:tex2coord u=\"0\" v=\"0\"/></m:texture2dgroup>"
        "<m:multiproperties id=\"7\" pids=\"1 6\"><m:multi pindices=\"2 0\"/></m:multiproperties>";
    WritePackage(file, Bases + texture, Red, "pid=\"7\" p1=\"0\"", "pid=\"1\" p1=\"1\"");
    ReadResult const result = ReadMeshWithReport(file);
    ASSERT_TRUE(result.mesh);
    EXPECT_THAT(result.report.warnings,
                ElementsAre(file.string() + ": multi-properties 7: texture layers are drawn as the colours of the "
                                            "other layers"));
    // Yellow alone, since the texture layer adds nothing.
    EXPECT_EQ(TriangleColors(*result.mesh)[0], KStlColor(255, 255, 0));
}

}  // namespace
}  // namespace Vornix::Tests
