/*
 * Writes meshes as binary STL, binary PLY and 3MF, reads each file back with ReadMesh or
 * ReadMeshWithReport, and compares triangles, points, colours, surfaces and graphs with the mesh
 * that was written. MakeColouredMesh and MakeLatticeMesh build the test meshes through
 * KStlBuilder, mostly once per hybrid state, so that both the Triangles and the Compact layout
 * pass through the writers. DumpGraphs and CornerColours flatten graphs and corner colours into
 * plain values that compare with ==. ReadWithLib3mf reads a written package with lib3mf directly,
 * so one test can check that lib3mf and the reader agree on corners, colours and beams. Other
 * tests cover paths that cannot be written, which throw std::runtime_error naming the path.
 */
#include <Model/COM/NMR_DLLInterfaces.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <deque>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "io_fixtures.h"
#include "vornix/triangles/io/mesh_reader.h"
#include "vornix/triangles/io/mesh_writer.h"
#include "vornix/triangles/stl_builder.h"
#include "vornix/triangles/stl_graph.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Triangles;
using namespace Vornix::Triangles::IO;

// Two surfaces of two triangles each, first-use point order, coordinates below 2^23 units,
// colours of 5 bits per channel (what binary STL keeps), one triangle without a colour, one
// degenerate triangle.
std::unique_ptr<KStlBase> MakeColouredMesh(KStlHybridState state) {
    KStlBuilder builder("coloured");
    std::vector<std::array<double, 3>> const points{{0, 0, 0},       {12.3457, 0, 0},       {0, -7.0001, 0},
                                                    {1.5, 2.5, 3.5}, {-100.25, 50, 0.0001}, {20, 20, 20}};
    // Points go in the order the triangles first use them (0, 1, 2, then 3, 4, 5), so a reader
    // that numbers points by first use gives back the same indices and the point arrays compare
    // equal.
    for (auto const& p : points) builder.AddPointMm(p[0], p[1], p[2]);
    std::uint32_t const a = builder.AddSurface("front");
    std::uint32_t const b = builder.AddSurface("back");
    // Triangles are numbered 0 to 3 in the order of these calls; SetTriangleColor below refers to
    // those numbers.
    builder.AddTriangle(0, 1, 2, a);
    builder.AddTriangle(0, 2, 3, a);
    builder.AddTriangle(3, 4, 5, b);
    // Triangle 3 repeats point 4, so it has no area; the STL size and PLY face count below still
    // count it, so every writer keeps it.
    builder.AddTriangle(4, 4, 5, b);
    // Triangle 2 gets no colour; the PLY and 3MF tests check what each format makes of that.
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
        // Binary STL is an 80-byte header and a 4-byte triangle count, then 50 bytes a triangle
        // (normal and three corners as 12 four-byte floats, plus a 2-byte attribute): 84 + 4 * 50
        // = 284 bytes.
        EXPECT_EQ(std::filesystem::file_size(file), 84u + 4u * 50u);
        ReadOptions options;
        // The reader builds the same layout the mesh was written from, so the extracted arrays can
        // be compared directly.
        options.state = state;
        auto const read = ReadMesh(file, options);
        EXPECT_EQ(TriangleCorners(*read), TriangleCorners(*mesh));
        EXPECT_EQ(TriangleColors(*read), TriangleColors(*mesh));
        // STL stores every corner of every triangle anew (12 here); six vertices means the reader
        // joins repeated corners back into the six points.
        EXPECT_EQ(read->GetStlHybrid().GetNumberOfVertices(), 6u);
        KStlMeshArrays const original = mesh->ExtractArrays();
        KStlMeshArrays const again = read->ExtractArrays();
        // Equal point and triangle arrays hold only because the points were added in first-use
        // order.
        EXPECT_EQ(again.points, original.points);
        EXPECT_EQ(again.triangles, original.triangles);
    }
}

// The file's bytes.
std::string ReadText(std::filesystem::path const& file) {
    // Binary mode, so no newline translation alters the bytes compared.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// PLY keeps full 8-bit colours; a triangle without one reads back black (PLY has no "no
// colour"), and the file is exactly the header plus 12 bytes a vertex and 16 a face.
TEST(WriteBinaryPly, RoundTripGivesBackTheSameTrianglesAndColours) {
    TempDir dir;
    for (KStlHybridState state : {KStlHybridState::Triangles, KStlHybridState::Compact}) {
        // Labels any failure with the state being run.
        SCOPED_TRACE(state == KStlHybridState::Triangles ? "objects" : "compact");
        auto const mesh = MakeColouredMesh(state);
        std::filesystem::path const file = dir.Path() / "coloured.ply";
        WriteBinaryPly(*mesh, file);
        std::string const header =
            "ply\nformat binary_little_endian 1.0\ncomment written by Vornix.Triangles.IO\nelement vertex 6\n"
            "property float x\nproperty float y\nproperty float z\nelement face 4\n"
            "property list uchar int vertex_indices\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
            "end_header\n";
        // A vertex is three 4-byte floats, 12 bytes; a face is a 1-byte count, three 4-byte
        // indices and three 1-byte colours, 1 + 12 + 3 = 16 bytes.
        EXPECT_EQ(std::filesystem::file_size(file), header.size() + 6u * 12u + 4u * 16u);
        // The header is compared byte for byte, comment line included.
        EXPECT_EQ(ReadText(file).substr(0, header.size()), header);
        ReadOptions options;
        options.state = state;
        auto const read = ReadMesh(file, options);
        EXPECT_EQ(TriangleCorners(*read), TriangleCorners(*mesh));
        std::vector<KStlColor> expected = TriangleColors(*mesh);
        // Triangle 2 had no colour, so it is expected back as black.
        expected[2] = KStlColor(0, 0, 0);
        EXPECT_EQ(TriangleColors(*read), expected);
        KStlMeshArrays const original = mesh->ExtractArrays();
        KStlMeshArrays const again = read->ExtractArrays();
        EXPECT_EQ(again.points, original.points);
        EXPECT_EQ(again.triangles, original.triangles);
    }
}

TEST(WriteBinaryPly, WithoutColoursTheFacesHaveNone) {
    KStlBuilder builder("plain");
    // Points (i, i*i, -i): (0,0,0), (1,1,-1), (2,4,-2), (3,9,-3); no triangle gets a colour.
    for (int i = 0; i < 4; ++i) builder.AddPointMm(i, i * i, -i);
    builder.AddTriangle(0, 1, 2);
    builder.AddTriangle(0, 2, 3);
    auto const mesh = builder.Build();
    TempDir dir;
    WriteBinaryPly(*mesh, dir.Path() / "plain.ply");
    std::string const text = ReadText(dir.Path() / "plain.ply");
    // With no coloured triangle, the header has no colour properties at all.
    EXPECT_EQ(text.find("red"), std::string::npos);
    // 11 is the length of "end_header\n"; then 4 vertices of 12 bytes and 2 faces of 13 bytes, a
    // 1-byte count and three 4-byte indices, without colour bytes.
    EXPECT_EQ(text.size(), text.find("end_header\n") + 11u + 4u * 12u + 2u * 13u);
    auto const read = ReadMesh(dir.Path() / "plain.ply");
    EXPECT_EQ(TriangleCorners(*read), TriangleCorners(*mesh));
    EXPECT_EQ(TriangleColors(*read), TriangleColors(*mesh));
}

TEST(WriteBinaryPly, AFileThatCannotBeWrittenIsNamedAndNotLeftBehind) {
    auto const mesh = MakeColouredMesh(KStlHybridState::Triangles);
    TempDir dir;
    // The parent folder does not exist, so opening the file fails.
    std::filesystem::path const file = dir.Path() / "missing folder" / "x.ply";
    try {
        WriteBinaryPly(*mesh, file);
        // Reached only when the writer returned without throwing.
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& e) {
        // The message is the full path followed by ": cannot open for writing".
        EXPECT_EQ(std::string(e.what()), file.string() + ": cannot open for writing");
    }
    // No partial file may remain at the path after the failure.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(Write3mf, RoundTripGivesBackTheSameTrianglesColoursAndSurfaces) {
    TempDir dir;
    for (KStlHybridState state : {KStlHybridState::Triangles, KStlHybridState::Compact}) {
        // 3MF gives a triangle without a colour the default of its object (see the next test),
        // so here every triangle has one.
        auto mesh = MakeColouredMesh(state);
        // Colours are edited through the arrays: extract, give triangle 2 a colour, then Assign
        // them back in the same state.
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
        // Surfaces survive by order and name, as the two checks below spell out.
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
    // Triangles 2 and 3 share the surface "back", and triangle 3's green is the only colour there,
    // so uncoloured triangle 2 reads back with it.
    expected[2] = expected[3];
    EXPECT_EQ(TriangleColors(*read), expected);
}

TEST(Write3mf, TrianglesWithoutASurfaceGoToAnObjectOfTheirOwn) {
    KStlBuilder builder("loose");
    // Points (0,0,1), (1,1,1), (2,4,1); the one triangle is given no surface.
    for (int i = 0; i < 3; ++i) builder.AddPointMm(i, i * i, 1);
    builder.AddTriangle(0, 1, 2);
    auto const mesh = builder.Build();
    TempDir dir;
    Write3mf(*mesh, dir.Path() / "loose.3mf");
    auto const read = ReadMesh(dir.Path() / "loose.3mf");
    ASSERT_EQ(read->GetNumberOfSurfaces(), 1u);
    // Triangles without a surface come back in a surface named "unassigned".
    EXPECT_EQ(read->GetSurface(0).GetName(), "unassigned");
    EXPECT_EQ(TriangleCorners(*read), TriangleCorners(*mesh));
}

// Two squares "front" and "back"; corner colours on the front (one triangle's corners differ,
// the other's agree and it also has that triangle colour), a triangle colour on the back;
// beams on the front (radii differing per end, every cap kind) and a lattice "struts" of its
// own through a point no triangle uses. Points in first-use order, as reading numbers them.
std::unique_ptr<KStlBase> MakeLatticeMesh(KStlHybridState state) {
    KStlBuilder builder("lattice");
    std::uint32_t const front = builder.AddSurface("front");
    std::uint32_t const back = builder.AddSurface("back");
    // Points 0 to 3 are the unit square at z = 0 (front), points 4 to 7 the same square at z = 2
    // (back).
    for (double z : {0.0, 2.0}) {
        for (auto const& [x, y] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{1, 1}, std::pair{0, 1}})
            builder.AddPointMm(x, y, z);
    }
    // Point 8 is used by no triangle, only by the struts lattice.
    builder.AddPointMm(0.5, 0.5, 7);
    builder.AddTriangle(0, 1, 2, front);
    builder.AddTriangle(0, 2, 3, front);
    builder.AddTriangle(4, 5, 6, back);
    builder.AddTriangle(4, 6, 7, back);
    KStlColor const red(255, 0, 0), green(0, 255, 0), blue(0, 0, 255);
    // One triangle-point colour mask; its index is passed to every SetTrianglePointColors call.
    std::uint32_t const corners = builder.AddTrianglePointColorMask("corner colours");
    builder.SetTrianglePointColors(corners, 0, {red, green, blue});
    // Triangle 1's corners are all blue and its triangle colour is blue too: the case where
    // corners agree.
    builder.SetTrianglePointColors(corners, 1, {blue, blue, blue});
    builder.SetTriangleColor(1, blue);
    // The back triangles get a triangle colour and, below, corner colours that all match it.
    builder.SetTriangleColor(2, KStlColor(10, 20, 30));
    builder.SetTriangleColor(3, KStlColor(10, 20, 30));
    builder.SetTrianglePointColors(corners, 2, {KStlColor(10, 20, 30), KStlColor(10, 20, 30), KStlColor(10, 20, 30)});
    builder.SetTrianglePointColors(corners, 3, {KStlColor(10, 20, 30), KStlColor(10, 20, 30), KStlColor(10, 20, 30)});
    // This graph has the same name as the surface "front" and uses only front points 0 to 3.
    std::uint32_t const beams = builder.AddGraph("front");
    // Edge 0 joins points 0 and 3, edge 1 joins points 1 and 2.
    builder.AddGraphEdge(beams, 0, 3);
    builder.AddGraphEdge(beams, 1, 2);
    // Edge 0 has a different thickness at each end; edge 1 is given one value.
    builder.SetGraphEdgeThickness(beams, 0, KStlGraphEdgeThickness(1000, 3000));
    builder.SetGraphEdgeThickness(beams, 1, KStlGraphEdgeThickness(2000));
    // Between them the two edges use butt, hemisphere and sphere caps.
    builder.SetGraphEdgeCaps(beams, 0, KStlGraphEdgeCaps(KStlGraphEdgeCap::Butt, KStlGraphEdgeCap::Hemisphere));
    builder.SetGraphEdgeCaps(beams, 1, KStlGraphEdgeCaps(KStlGraphEdgeCap::Sphere, KStlGraphEdgeCap::Butt));
    builder.SetGraphDefaultThickness(beams, KStlGraphEdgeThickness(2000));
    std::uint32_t const struts = builder.AddGraph("struts");
    // Struts edges: 4 to 8 and 8 to 7, through the point no triangle uses.
    builder.AddGraphEdge(struts, 4, 8);
    builder.AddGraphEdge(struts, 8, 7);
    builder.SetGraphDefaultThickness(struts, KStlGraphEdgeThickness(500));
    // Only struts edge 1 gets a thickness of its own; edge 0 is left to the graph default of 500.
    builder.SetGraphEdgeThickness(struts, 1, KStlGraphEdgeThickness(600, 0));
    return builder.Build(state);
}

// Every graph as (name, per edge: end coordinates, thickness, caps with the default filled in).
struct GraphDump {
    std::string name;
    // Each edge's two ends as x, y, z of the first then x, y, z of the second.
    std::vector<std::array<Coordinate, 6>> ends;
    std::vector<KStlGraphEdgeThickness> thickness;
    std::vector<KStlGraphEdgeCaps> caps;
    KStlGraphEdgeThickness defaultThickness;
    // Defaulted ==, so whole dumps compare field by field in one EXPECT_EQ.
    friend bool operator==(GraphDump const&, GraphDump const&) = default;
};

std::vector<GraphDump> DumpGraphs(KStlBase& mesh) {
    KStlMeshArrays const arrays = mesh.ExtractArrays();
    // When the mesh has no element information, thickness and caps stay empty and defaultThickness
    // keeps its default value, so such graphs compare by name and ends only.
    auto* info = KStlBaseElementInfoStlDependency::GetDependency(mesh, false);
    std::vector<GraphDump> out;
    for (std::size_t g = 0; g < mesh.GetNumberOfGraphs(); ++g) {
        KStlGraph const& graph = mesh.GetGraph(g);
        GraphDump dump{graph.GetName(), {}, {}, {}, {}};
        for (std::size_t e = 0; e < graph.GetNumberOfEdges(); ++e) {
            // Edge ends are looked up through the extracted arrays' point indices, so the dump
            // holds coordinates and does not depend on point numbering.
            auto const& a = arrays.points[arrays.graphs[g].edges[e][0]];
            auto const& b = arrays.points[arrays.graphs[g].edges[e][1]];
            dump.ends.push_back({a[0], a[1], a[2], b[0], b[1], b[2]});
            if (info != nullptr) {
                dump.thickness.push_back(info->GetEdgeThickness(graph, e));
                dump.caps.push_back(info->GetEdgeCaps(graph, e, true));
            }
        }
        if (info != nullptr) dump.defaultThickness = info->GetDefaultEdgeThickness(graph);
        out.push_back(std::move(dump));
    }
    return out;
}

std::vector<KStlColorTrianglePoints> CornerColours(KStlBase& mesh) {
    std::vector<KStlColorTrianglePoints> out;
    KStlColorMasks const& masks = mesh.GetColorMasks();
    // Returns an empty list unless there is exactly one triangle-point mask, so meshes with none
    // or several compare as empty.
    if (masks.GetNumberOfTrianglePointColorMasks() != 1) return out;
    KStlColorMaskTrianglePoints const& mask = masks.GetTrianglePointColorMask(0);
    // One entry per triangle in the mask, in mask order.
    for (std::size_t t = 0; t < mask.GetSize(); ++t) out.push_back(mask.GetInfo(t));
    return out;
}

TEST(Write3mf, RoundTripGivesBackTheSameMeshColoursAndBeams) {
    TempDir dir;
    for (KStlHybridState state : {KStlHybridState::Triangles, KStlHybridState::Compact}) {
        SCOPED_TRACE(state == KStlHybridState::Compact ? "compact" : "objects");
        auto const mesh = MakeLatticeMesh(state);
        std::filesystem::path const file = dir.Path() / "lattice.3mf";
        Write3mf(*mesh, file);
        ReadOptions options;
        options.state = state;
        ReadResult const result = ReadMeshWithReport(file, options);
        KStlBase& read = *result.mesh;
        // Four beams: the two front edges and the two struts edges.
        EXPECT_EQ(result.report.beams, 4u);
        // One triangle-point colour mask is reported as read.
        EXPECT_EQ(result.report.cornerColors, 1u);
        EXPECT_EQ(TriangleCorners(read), TriangleCorners(*mesh));
        EXPECT_EQ(TriangleColors(read), TriangleColors(*mesh));
        EXPECT_EQ(CornerColours(read), CornerColours(*mesh));
        EXPECT_EQ(read.ExtractArrays().points, mesh->ExtractArrays().points);
        std::vector<GraphDump> const expected = DumpGraphs(*mesh);
        ASSERT_EQ(expected.size(), 2u);
        // Struts edge 0 has no thickness set; the dump shows the graph default 500 in its place.
        EXPECT_EQ(expected[1].thickness[0], KStlGraphEdgeThickness(500)) << "the default stands in";
        EXPECT_EQ(DumpGraphs(read), expected);
        // The lone lattice is an object without triangles, so no surface of that name.
        EXPECT_EQ(read.GetNumberOfSurfaces(), 2u);
    }
}

TEST(Write3mf, GraphsWithoutElementInformationAreNotWritten) {
    KStlBuilder builder("lines");
    for (int i = 0; i < 3; ++i) builder.AddPointMm(i, i * i, 1);
    builder.AddTriangle(0, 1, 2, builder.AddSurface("triangle"));
    // A graph with no thickness or caps set has no element information, so the writer drops it and
    // nothing is read back.
    builder.AddGraphEdge(builder.AddGraph("triangle"), 0, 2);
    auto const mesh = builder.Build();
    TempDir dir;
    Write3mf(*mesh, dir.Path() / "lines.3mf");
    ReadResult const result = ReadMeshWithReport(dir.Path() / "lines.3mf");
    EXPECT_EQ(result.report.beams, 0u);
    EXPECT_EQ(result.mesh->GetNumberOfGraphs(), 0u);
}

TEST(Write3mf, ASurfaceWithoutTrianglesIsWrittenAndReadsBackAsNothing) {
    KStlBuilder builder("empty surface");
    // The surface "empty" is added first and gets no triangles; only "triangle" comes back.
    builder.AddSurface("empty");
    for (int i = 0; i < 3; ++i) builder.AddPointMm(i, i * i, 1);
    builder.AddTriangle(0, 1, 2, builder.AddSurface("triangle"));
    auto const mesh = builder.Build();
    TempDir dir;
    Write3mf(*mesh, dir.Path() / "empty.3mf");
    auto const read = ReadMesh(dir.Path() / "empty.3mf");
    ASSERT_EQ(read->GetNumberOfSurfaces(), 1u);
    EXPECT_EQ(read->GetSurface(0).GetName(), "triangle");
    EXPECT_EQ(TriangleCorners(*read), TriangleCorners(*mesh));
}

// What lib3mf reads from a package our writer made, in the terms of our reader's mesh: the
// corners of every triangle in internal units (objects in build order), the colour of each
// triangle whose corners agree, and every beam as its ends and thicknesses.
struct Lib3mfView {
    std::vector<std::array<Coordinate, 9>> corners;
    // One entry per triangle: the colour when all three corners agree, a default KStlColor
    // otherwise or when the triangle has no colour.
    std::vector<KStlColor> colours;
    std::vector<std::array<Coordinate, 6>> beamEnds;
    // Per beam, twice each end's radius converted to units, so it compares with the reader's
    // per-end thickness.
    std::vector<KStlGraphEdgeThickness> beamThickness;
};

Lib3mfView ReadWithLib3mf(std::filesystem::path const& file) {
    Lib3mfView view;
    // A deque, so that the slots handed out stay where they are.
    std::deque<NMR::PLib3MFBase*> keep;
    // Releases every slot handed out by next when the function returns, whichever way it returns.
    struct Release {
        std::deque<NMR::PLib3MFBase*>& all;
        ~Release() {
            for (auto* p : all) NMR::lib3mf_release(p);
        }
    } release{keep};
    // Appends a null slot and returns its address, for lib3mf calls that hand back an object
    // through an out-parameter.
    auto next = [&]() -> NMR::PLib3MFBase** {
        keep.push_back(nullptr);
        return &keep.back();
    };
    NMR::PLib3MFBase** modelSlot = next();
    // EXPECT rather than ASSERT: ASSERT_* returns from the function, which only compiles in a
    // function returning void.
    EXPECT_EQ(NMR::lib3mf_createmodel(modelSlot), LIB3MF_OK);
    NMR::PLib3MFBase* model = *modelSlot;
    NMR::PLib3MFBase** reader = next();
    EXPECT_EQ(NMR::lib3mf_model_queryreader(model, "3mf", reader), LIB3MF_OK);
    EXPECT_EQ(NMR::lib3mf_reader_readfromfileutf8(*reader, file.c_str()), LIB3MF_OK);
    // Millimetres to internal units, 10000 to a millimetre, rounded to nearest: 12.3457 mm gives
    // 123457.
    auto units = [](double mm) { return static_cast<Coordinate>(std::nearbyint(mm * 10000.0)); };
    NMR::PLib3MFBase** items = next();
    EXPECT_EQ(NMR::lib3mf_model_getbuilditems(model, items), LIB3MF_OK);
    BOOL more = 0;
    // The iterator must be moved once before the first getcurrent; more stays false when there are
    // no build items.
    NMR::lib3mf_builditemiterator_movenext(*items, &more);
    while (more) {
        NMR::PLib3MFBase** item = next();
        NMR::lib3mf_builditemiterator_getcurrent(*items, item);
        NMR::PLib3MFBase** object = next();
        NMR::lib3mf_builditem_getobjectresource(*item, object);
        // got is reused as the returned-count out-parameter of every fetch below.
        DWORD numVertices = 0, numTriangles = 0, numBeams = 0, got = 0;
        NMR::lib3mf_meshobject_getvertexcount(*object, &numVertices);
        NMR::lib3mf_meshobject_gettrianglecount(*object, &numTriangles);
        std::vector<NMR::MODELMESHVERTEX> vertices(numVertices);
        std::vector<NMR::MODELMESHTRIANGLE> triangles(numTriangles);
        // Vertices and triangles are fetched only when their counts are nonzero.
        if (numVertices > 0) NMR::lib3mf_meshobject_getvertices(*object, vertices.data(), numVertices, &got);
        if (numTriangles > 0) NMR::lib3mf_meshobject_gettriangleindices(*object, triangles.data(), numTriangles, &got);
        // Coordinate d of vertex v, in internal units.
        auto at = [&](DWORD v, std::size_t d) { return units(vertices[v].m_fPosition[d]); };
        NMR::PLib3MFBase** properties = next();
        // A property handler is made only for objects with triangles; when none can be made every
        // triangle of the object counts as uncoloured.
        bool const coloured =
            numTriangles > 0 && NMR::lib3mf_meshobject_createpropertyhandler(*object, properties) == LIB3MF_OK;
        for (DWORD t = 0; t < numTriangles; ++t) {
            std::array<Coordinate, 9> c{};
            // k / 3 picks the corner and k % 3 the axis: k = 5 is the z of corner 1.
            for (std::size_t k = 0; k < 9; ++k) c[k] = at(triangles[t].m_nIndices[k / 3], k % 3);
            view.corners.push_back(c);
            NMR::eModelPropertyType type = NMR::MODELPROPERTYTYPE_NONE;
            NMR::MODELMESH_TRIANGLECOLOR_SRGB colour{};
            if (coloured && NMR::lib3mf_propertyhandler_getpropertytype(*properties, t, &type) == LIB3MF_OK &&
                type == NMR::MODELPROPERTYTYPE_COLOR &&
                NMR::lib3mf_propertyhandler_getcolor(*properties, t, &colour) == LIB3MF_OK) {
                auto const& k = colour.m_Colors;
                // Corners that differ give a default KStlColor, since only an agreeing set maps to
                // one triangle colour.
                bool const same = k[0].m_Red == k[1].m_Red && k[0].m_Red == k[2].m_Red &&
                                  k[0].m_Green == k[1].m_Green && k[0].m_Green == k[2].m_Green &&
                                  k[0].m_Blue == k[1].m_Blue && k[0].m_Blue == k[2].m_Blue;
                view.colours.push_back(same ? KStlColor(k[0].m_Red, k[0].m_Green, k[0].m_Blue) : KStlColor());
            } else {
                view.colours.emplace_back();
            }
        }
        // A failing beam count, or zero beams, skips the beam part for this object.
        if (NMR::lib3mf_meshobject_getbeamcount(*object, &numBeams) == LIB3MF_OK && numBeams > 0) {
            std::vector<NMR::MODELMESHBEAM> beams(numBeams);
            NMR::lib3mf_meshobject_getbeamindices(*object, beams.data(), numBeams, &got);
            for (NMR::MODELMESHBEAM const& b : beams) {
                std::array<Coordinate, 6> ends{};
                // Same layout as the corners: k = 4 is the y of the second end.
                for (std::size_t k = 0; k < 6; ++k) ends[k] = at(b.m_nIndices[k / 3], k % 3);
                view.beamEnds.push_back(ends);
                // lib3mf gives radii; a radius of 0.05 mm doubles to 0.1 mm, which converts to
                // 1000 units.
                view.beamThickness.emplace_back(units(2.0 * b.m_dRadius[0]), units(2.0 * b.m_dRadius[1]));
            }
        }
        // Advances to the next build item; more turns false after the last.
        NMR::lib3mf_builditemiterator_movenext(*items, &more);
    }
    return view;
}

// Every package the writer makes reads back the same through lib3mf and through our reader.
TEST(Write3mf, PackagesReadTheSameThroughLib3mfAndOurReader) {
    TempDir dir;
    std::vector<std::pair<std::string, std::unique_ptr<KStlBase>>> meshes;
    // All meshes are written in turn to the same file name, each overwriting the last.
    meshes.emplace_back("cube", MakeCube());
    meshes.emplace_back("coloured", MakeColouredMesh(KStlHybridState::Triangles));
    meshes.emplace_back("coloured, compact", MakeColouredMesh(KStlHybridState::Compact));
    meshes.emplace_back("lattice", MakeLatticeMesh(KStlHybridState::Triangles));
    for (auto& [name, mesh] : meshes) {
        SCOPED_TRACE(name);
        std::filesystem::path const file = dir.Path() / "both.3mf";
        Write3mf(*mesh, file);
        Lib3mfView const theirs = ReadWithLib3mf(file);
        ReadResult const ours = ReadMeshWithReport(file);
        // The reader reports no warnings on any package the writer made.
        EXPECT_THAT(ours.report.warnings, ::testing::ElementsAre());
        EXPECT_EQ(TriangleCorners(*ours.mesh), theirs.corners);
        EXPECT_EQ(TriangleColors(*ours.mesh), theirs.colours);
        KStlMeshArrays const arrays = ours.mesh->ExtractArrays();
        auto* info = KStlBaseElementInfoStlDependency::GetDependency(*ours.mesh, false);
        std::vector<std::array<Coordinate, 6>> ends;
        std::vector<KStlGraphEdgeThickness> thickness;
        for (std::size_t g = 0; g < ours.mesh->GetNumberOfGraphs(); ++g) {
            KStlGraph const& graph = ours.mesh->GetGraph(g);
            for (std::size_t e = 0; e < graph.GetNumberOfEdges(); ++e) {
                auto const& a = arrays.points[arrays.graphs[g].edges[e][0]];
                auto const& b = arrays.points[arrays.graphs[g].edges[e][1]];
                ends.push_back({a[0], a[1], a[2], b[0], b[1], b[2]});
                // Checked only where some graph has an edge, since a mesh without beams need not
                // have element information.
                ASSERT_NE(info, nullptr);
                thickness.push_back(info->GetEdgeThickness(graph, e));
            }
        }
        // Beams are compared in graph then edge order against lib3mf's order of build items and
        // beams.
        EXPECT_EQ(ends, theirs.beamEnds);
        EXPECT_EQ(thickness, theirs.beamThickness);
    }
}

TEST(WriteBinaryStl, AnUnwritablePathThrowsNamingIt) {
    auto const mesh = MakeColouredMesh(KStlHybridState::Triangles);
    // An absolute path under a folder that does not exist.
    std::filesystem::path const file = "/nonexistent-dir/x.stl";
    EXPECT_THROW(
        {
            try {
                WriteBinaryStl(*mesh, file);
            } catch (std::runtime_error const& e) {
                // Only the path and ": " are fixed; what follows is not checked.
                EXPECT_THAT(e.what(), ::testing::StartsWith(file.string() + ": "));
                throw;
            }
        },
        std::runtime_error);
}

}  // namespace
}  // namespace Vornix::Tests
