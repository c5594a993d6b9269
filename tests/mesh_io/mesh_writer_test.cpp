#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io_fixtures.h"
#include "vornix/triangles/io/mesh_reader.h"
#include "vornix/triangles/io/mesh_writer.h"
#include "vornix/triangles/stl_builder.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Triangles;
using namespace Vornix::Triangles::IO;

// Two surfaces of two triangles each, first-use point order, coordinates below 2^23 units,
// colours of 5 bits per channel (what binary STL keeps), one triangle without a colour, one
// degenerate triangle.
std::unique_ptr<KStlBase> MakeColouredMesh(KStlHybridState state) {
    KStlBuilder builder("coloured");
    std::vector<std::array<double, 3>> const points{{0, 0, 0},          {12.3457, 0, 0},   {0, -7.0001, 0}, {1.5, 2.5, 3.5},
                                                    {-100.25, 50, 0.0001}, {20, 20, 20}};
    for (auto const& p : points) builder.AddPointMm(p[0], p[1], p[2]);
    std::uint32_t const a = builder.AddSurface("front");
    std::uint32_t const b = builder.AddSurface("back");
    builder.AddTriangle(0, 1, 2, a);
    builder.AddTriangle(0, 2, 3, a);
    builder.AddTriangle(3, 4, 5, b);
    builder.AddTriangle(4, 4, 5, b);
    builder.SetTriangleColor(0, KStlColor(255, 0, 132));
    builder.SetTriangleColor(1, KStlColor(8, 16, 255));
    builder.SetTriangleColor(3, KStlColor(0, 255, 0));
    return builder.Build(state);
}

TEST(WriteBinaryStl, RoundTripGivesBackTheSameTrianglesAndColours) {
    TempDir dir;
    for (KStlHybridState state : {KStlHybridState::Triangles, KStlHybridState::Compact}) {
        auto const mesh = MakeColouredMesh(state);
        std::filesystem::path const file = dir.Path() / "coloured.stl";
        WriteBinaryStl(*mesh, file);
        EXPECT_EQ(std::filesystem::file_size(file), 84u + 4u * 50u);
        ReadOptions options;
        options.state = state;
        auto const read = ReadMesh(file, options);
        EXPECT_EQ(TriangleCorners(*read), TriangleCorners(*mesh));
        EXPECT_EQ(TriangleColors(*read), TriangleColors(*mesh));
        EXPECT_EQ(read->GetStlHybrid().GetNumberOfVertices(), 6u);
        KStlMeshArrays const original = mesh->ExtractArrays();
        KStlMeshArrays const again = read->ExtractArrays();
        EXPECT_EQ(again.points, original.points);
        EXPECT_EQ(again.triangles, original.triangles);
    }
}

TEST(Write3mf, RoundTripGivesBackTheSameTrianglesColoursAndSurfaces) {
    TempDir dir;
    for (KStlHybridState state : {KStlHybridState::Triangles, KStlHybridState::Compact}) {
        // 3MF gives a triangle without a colour the default of its object (see the next test),
        // so here every triangle has one.
        auto mesh = MakeColouredMesh(state);
        KStlMeshArrays arrays = mesh->ExtractArrays();
        arrays.triangleColors[2] = KStlColor(1, 2, 3);
        mesh->Assign(std::move(arrays), state);
        std::filesystem::path const file = dir.Path() / "coloured.3mf";
        Write3mf(*mesh, file);
        ReadOptions options;
        options.state = state;
        auto const read = ReadMesh(file, options);
        EXPECT_EQ(TriangleCorners(*read), TriangleCorners(*mesh));
        EXPECT_EQ(TriangleColors(*read), TriangleColors(*mesh));
        EXPECT_EQ(TriangleSurfaces(*read), TriangleSurfaces(*mesh));
        ASSERT_EQ(read->GetNumberOfSurfaces(), 2u);
        EXPECT_EQ(read->GetSurface(0).GetName(), "front");
        EXPECT_EQ(read->GetSurface(1).GetName(), "back");
        EXPECT_EQ(read->ExtractArrays().points, mesh->ExtractArrays().points);
    }
}

TEST(Write3mf, ATriangleWithoutAColourTakesTheFirstColourOfItsObject) {
    TempDir dir;
    auto const mesh = MakeColouredMesh(KStlHybridState::Triangles);
    Write3mf(*mesh, dir.Path() / "partly.3mf");
    auto const read = ReadMesh(dir.Path() / "partly.3mf");
    std::vector<KStlColor> expected = TriangleColors(*mesh);
    expected[2] = expected[3];
    EXPECT_EQ(TriangleColors(*read), expected);
}

TEST(Write3mf, TrianglesWithoutASurfaceGoToAnObjectOfTheirOwn) {
    KStlBuilder builder("loose");
    for (int i = 0; i < 3; ++i) builder.AddPointMm(i, i * i, 1);
    builder.AddTriangle(0, 1, 2);
    auto const mesh = builder.Build();
    TempDir dir;
    Write3mf(*mesh, dir.Path() / "loose.3mf");
    auto const read = ReadMesh(dir.Path() / "loose.3mf");
    ASSERT_EQ(read->GetNumberOfSurfaces(), 1u);
    EXPECT_EQ(read->GetSurface(0).GetName(), "unassigned");
    EXPECT_EQ(TriangleCorners(*read), TriangleCorners(*mesh));
}

TEST(WriteBinaryStl, AnUnwritablePathThrowsNamingIt) {
    auto const mesh = MakeColouredMesh(KStlHybridState::Triangles);
    std::filesystem::path const file = "/nonexistent-dir/x.stl";
    EXPECT_THROW(
        {
            try {
                WriteBinaryStl(*mesh, file);
            } catch (std::runtime_error const& e) {
                EXPECT_THAT(e.what(), ::testing::StartsWith(file.string() + ": "));
                throw;
            }
        },
        std::runtime_error);
}

}  // namespace
}  // namespace Vornix::Tests
