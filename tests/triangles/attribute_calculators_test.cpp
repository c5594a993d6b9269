/*
 * Checks that the colour and texture-coordinate calculators fill each vertex from its triangle's
 * own attribute or from the calculator's default. Each source pairs a vertex calculator, whose
 * second slot sets the attribute, with a walk over the triangles. ReadAll drains the source, three
 * vertices per triangle, and every test runs once per hybrid state.
 */
#include <gtest/gtest.h>

#include "meshes.h"
#include "triangles/attribute_calculators.h"
#include "vertex_reading.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;

using ColourSource = CustomTriangleSource<
    CustomVertexCalculator<VertexPC, StlTrianglePosition<1>, StlTriangleColor, NullVertexCalculator, NullVertexCalculator>,
    PartTriangleSource<AnyTriangleSelector, AnySurfaceSelector>>;
using TextureSource = CustomTriangleSource<CustomVertexCalculator<VertexPT, StlTrianglePosition<1>, StlTriangleTextureCoordinate,
                                                                  NullVertexCalculator, NullVertexCalculator>,
                                           TextureTriangleSource<AnyTriangleSelector>>;

class AttributeTest : public ::testing::TestWithParam<KStlHybridState> {};

// Triangle 1 of the strip is coloured (10, 20, 30); the others have no colour.
TEST_P(AttributeTest, OwnColoursWinAndAreOpaqueOthersTakeTheDefault) {
    KStlBuilder builder;
    Fixtures::FiveTriangleStrip(builder);
    builder.SetTriangleColor(1, Vornix::Triangles::KStlColor(10, 20, 30));
    auto mesh = builder.Build(GetParam());
    // Only the colour slot is filled, and its default {0, 0, 255, 128} applies wherever the mesh
    // gives no colour.
    ColourSource source({{}, StlTriangleColor({0, 0, 255, 128}), {}, {}}, ColourSource::Walk(*mesh));
    auto const vertices = ReadAll<VertexPC>(source);
    ASSERT_EQ(vertices.size(), 15u);
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        // i / 3 is the triangle index, so vertices 3 to 5 take the own colour, with alpha 255 even
        // though the default's alpha is 128.
        EXPECT_EQ(vertices[i].color, i / 3 == 1 ? (ColorRgba8{10, 20, 30, 255}) : (ColorRgba8{0, 0, 255, 128})) << i;
    }
}

TEST_P(AttributeTest, WithoutAnyColourEveryTriangleTakesTheDefault) {
    auto mesh = MakeMesh(Fixtures::FiveTriangleStrip, GetParam());
    // With no colour mask at all, the default must come through unchanged, alpha 4 included.
    ASSERT_EQ(mesh->GetColorMasks().GetMainTriangleColorMask(), nullptr);
    ColourSource source({{}, StlTriangleColor({1, 2, 3, 4}), {}, {}}, ColourSource::Walk(*mesh));
    for (auto const& v : ReadAll<VertexPC>(source)) EXPECT_EQ(v.color, (ColorRgba8{1, 2, 3, 4}));
}

TEST_P(AttributeTest, TextureCoordinatesOrTheDefaults) {
    auto mesh = MakeMesh(Fixtures::FiveTriangleStrip, GetParam());
    auto& texture = mesh->AddTexture("decal");
    Vornix::Triangles::KStlTextureCoordinates coordinates;
    coordinates.u[0] = 0.1f, coordinates.u[1] = 0.2f, coordinates.u[2] = 0.3f;
    coordinates.v[0] = 0.4f, coordinates.v[1] = 0.5f, coordinates.v[2] = 0.6f;
    texture.AddTriangle(2, coordinates);
    // Triangle 4 joins the texture without coordinates, so its corners are expected to get (0, 0),
    // (1, 0) and (0, 1).
    texture.AddTriangle(4);
    TextureSource source({{}, StlTriangleTextureCoordinate(texture), {}, {}}, TextureSource::Walk(texture));
    auto const vertices = ReadAll<VertexPT>(source);
    // The walk covers only the texture's two triangles, not the strip's five, so 2 x 3 = 6
    // vertices.
    ASSERT_EQ(vertices.size(), 6u);
    EXPECT_EQ(vertices[0].texcoord, (TexCoord{0.1f, 0.4f}));
    EXPECT_EQ(vertices[1].texcoord, (TexCoord{0.2f, 0.5f}));
    EXPECT_EQ(vertices[2].texcoord, (TexCoord{0.3f, 0.6f}));
    EXPECT_EQ(vertices[3].texcoord, (TexCoord{0.0f, 0.0f}));
    EXPECT_EQ(vertices[4].texcoord, (TexCoord{1.0f, 0.0f}));
    EXPECT_EQ(vertices[5].texcoord, (TexCoord{0.0f, 1.0f}));
    EXPECT_EQ(vertices[3].position.x, 400.0f) << "triangle 4 of the strip";
}

INSTANTIATE_TEST_SUITE_P(States, AttributeTest, ::testing::ValuesIn(BothStates()), StateParamName());

}  // namespace
}  // namespace Vornix::Tests
