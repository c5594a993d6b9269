/*
 * Tests ReadMesh, ReadMeshWithReport and DetectFormat on STL, OBJ, PLY and 3MF input. Each test
 * composes the bytes or text of a file, writes it through a TempDir and reads it, often in both
 * hybrid states. It then checks counts, corners, surfaces, colours, textures, graphs, report
 * warnings or the exact error message. Binary STL fixtures are edited in place with Put at offsets
 * of that layout: an 80-byte header, the triangle count at byte 80, then 50-byte records from byte
 * 84, each a 12-byte normal, three 12-byte corners and a 2-byte attribute at offset 48. Messages
 * start with the file's path, then "line L, column C" for text or "byte B" for binary input.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "io_fixtures.h"
#include "vornix/common/internal_units.h"
#include "vornix/triangles/io/mesh_reader.h"
#include "vornix/triangles/io/mesh_writer.h"
#include "vornix/triangles/stl_builder.h"
#include "vornix/triangles/stl_graph.h"
#include "vornix/triangles/stl_texture.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Triangles;
using namespace Vornix::Triangles::IO;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The reader builds either state, and tests loop over both so each check holds in objects and
// compact form alike.
constexpr KStlHybridState BothStates[] = {KStlHybridState::Triangles, KStlHybridState::Compact};

// istreambuf_iterator skips no whitespace, so binary bodies come back byte for byte.
std::string ReadBytes(std::filesystem::path const& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

template <class T>
void Put(std::string& bytes, std::size_t at, T value) {
    // Overwrites sizeof value bytes at offset at, in the host's byte order; the string must
    // already reach at + sizeof value.
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// The corners of every triangle as vertex numbers of a file whose vertex k lies at x = k mm.
std::vector<std::array<long long, 3>> CornersByX(KStlBase& mesh) {
    std::vector<std::array<long long, 3>> corners;
    // Internal units per millimetre: the cube's 10 mm reads as XMax 100000, so x = 20000 rounds to
    // vertex 2.
    double const unit = Vornix::Common::KInternalUnits::Get();
    for (auto const& t : mesh.Triangles()) {
        std::array<long long, 3> c{};
        for (int k = 0; k < 3; ++k)
            c[static_cast<std::size_t>(k)] = std::llround(static_cast<double>(t.GetPoint(k).GetX()) / unit);
        corners.push_back(c);
    }
    return corners;
}

std::filesystem::path WriteCubeStl(TempDir const& dir, std::string const& name) {
    auto const cube = MakeCube();
    std::filesystem::path const file = dir.Path() / name;
    // The cube's binary STL: 84 + 12 × 50 = 684 bytes, the base that the byte-editing tests start
    // from.
    WriteBinaryStl(*cube, file);
    return file;
}

// ---- the cube in every format ----

struct CubeCase {
    std::string name;
    // Writes the cube into the given directory and returns its path; it runs again for each state,
    // rewriting the same name.
    std::function<std::filesystem::path(TempDir const&)> make;
    // What DetectFormat and the read report must both name for this file.
    FileFormat format;
};

std::vector<CubeCase> CubeCases() {
    return {
        {"ascii stl", [](TempDir const& d) { return d.Write("cube.stl", CubeAsciiStl()); }, FileFormat::StlAscii},
        {"ascii stl, CRLF", [](TempDir const& d) { return d.Write("cube_crlf.stl", CubeAsciiStl("\r\n")); },
         FileFormat::StlAscii},
        {"binary stl", [](TempDir const& d) { return WriteCubeStl(d, "cube_bin.stl"); }, FileFormat::StlBinary},
        {"obj", [](TempDir const& d) { return d.Write("cube.obj", CubeObj()); }, FileFormat::Obj},
        {"ascii ply", [](TempDir const& d) { return d.Write("cube.ply", CubeAsciiPly()); }, FileFormat::Ply},
        {"binary ply", [](TempDir const& d) { return d.Write("cube_bin.ply", CubeBinaryPly()); }, FileFormat::Ply},
        {"3mf",
         [](TempDir const& d) {
             auto const cube = MakeCube();
             // Like the binary STL, the 3MF package comes from the library's own writer rather
             // than from text composed here.
             Write3mf(*cube, d.Path() / "cube.3mf");
             return d.Path() / "cube.3mf";
         },
         FileFormat::ThreeMf},
    };
}

TEST(ReadMesh, TheCubeInEveryFormatIsEightPointsTwelveTrianglesOneSurface) {
    TempDir dir;
    auto const expected = MakeCube();
    // The builder's triangles are the reference every format must reproduce corner for corner.
    auto const expectedCorners = TriangleCorners(*expected);
    for (CubeCase const& c : CubeCases()) {
        for (KStlHybridState state : BothStates) {
            SCOPED_TRACE(c.name + (state == KStlHybridState::Compact ? ", compact" : ", objects"));
            // Made again for each state, so each read starts from a freshly written file.
            std::filesystem::path const file = c.make(dir);
            EXPECT_EQ(DetectFormat(file), c.format);
            ReadOptions options;
            options.state = state;
            ReadResult const result = ReadMeshWithReport(file, options);
            EXPECT_EQ(result.report.format, c.format);
            KStlBase& mesh = *result.mesh;
            // The mesh must end in the state the options asked for.
            EXPECT_EQ(mesh.GetStlHybrid().GetState(), state);
            EXPECT_EQ(mesh.GetStlHybrid().GetNumberOfVertices(), 8u);
            EXPECT_EQ(mesh.GetStlHybrid().GetNumTriangles(), 12u);
            ASSERT_EQ(mesh.GetNumberOfSurfaces(), 1u);
            EXPECT_EQ(mesh.GetSurface(0).GetNumberOfTriangles(), 12u);
            // Same triangles, same order, same corner order as the fan of each quad.
            EXPECT_EQ(TriangleCorners(mesh), expectedCorners);
            EXPECT_EQ(mesh.GetXMin(), 0);
            // 10 mm is 100000 internal units, the cube's far side.
            EXPECT_EQ(mesh.GetXMax(), 100000);
        }
    }
}

TEST(ReadMesh, WithoutWeldingEveryCornerOfAnStlIsAPointOfItsOwn) {
    TempDir dir;
    ReadOptions options;
    // Without welding, the binary STL's 12 triangles × 3 corners give 36 points, while the OBJ's
    // indices already share corners and still give 8.
    options.weld = false;
    auto const mesh = ReadMesh(WriteCubeStl(dir, "cube.stl"), options);
    EXPECT_EQ(mesh->GetStlHybrid().GetNumberOfVertices(), 36u);
    EXPECT_EQ(mesh->GetNumberOfSurfaces(), 1u);
    auto const obj = ReadMesh(dir.Write("cube.obj", CubeObj()), options);
    EXPECT_EQ(obj->GetStlHybrid().GetNumberOfVertices(), 8u);  // indexed formats keep their vertices
}

TEST(ReadMesh, ReportsProgressEndingAtOne) {
    struct Recorder : Vornix::Common::IProgressDelegate {
        std::vector<double> fractions;
        // Keeps each fraction in call order; the message argument is ignored.
        void Report(double fraction, char const*) override { fractions.push_back(fraction); }
    };
    TempDir dir;
    auto recorder = std::make_shared<Recorder>();
    ReadOptions options;
    options.progress = recorder;
    ReadMesh(WriteCubeStl(dir, "cube.stl"), options);
    ASSERT_FALSE(recorder->fractions.empty());
    // Compared exactly: the last report must be 1.0, not merely close to it.
    EXPECT_EQ(recorder->fractions.back(), 1.0);
}

// ---- STL ----

TEST(ReadStl, ABinaryFileWhoseHeaderStartsWithSolidIsBinary) {
    TempDir dir;
    std::string bytes = ReadBytes(WriteCubeStl(dir, "plain.stl"));
    // The first 25 header bytes now read like an ASCII STL's opening words, yet the file must
    // still be detected and read as binary, all 12 triangles.
    std::memcpy(bytes.data(), "solid cube facet endsolid", 25);
    auto const file = dir.Write("solid.stl", bytes);
    EXPECT_EQ(DetectFormat(file), FileFormat::StlBinary);
    auto const mesh = ReadMesh(file);
    EXPECT_EQ(mesh->GetStlHybrid().GetNumTriangles(), 12u);
}

TEST(ReadStl, ACountThatPromisesMoreThanTheFileHoldsIsAnError) {
    TempDir dir;
    std::string bytes = ReadBytes(WriteCubeStl(dir, "plain.stl"));
    // 84 + 3 × 50 = 234 bytes: header, count and three whole records.
    bytes.resize(84 + 3 * 50);
    Put<std::uint32_t>(bytes, 80, 1000);
    auto const file = dir.Write("lying.stl", bytes);
    // The error points at byte 84, where the records begin, and names both the promised and the
    // held counts.
    EXPECT_EQ(ReadError(file), file.string() + ": byte 84: binary STL promises 1000 triangles but holds 3");
}

TEST(ReadStl, ACountBelowWhatTheFileHoldsReadsTheCountAndAZeroCountReadsAll) {
    TempDir dir;
    std::string bytes = ReadBytes(WriteCubeStl(dir, "plain.stl"));
    // A count of 5, below the 12 records held, reads only the first 5; a count of 0 reads all 12
    // the file holds.
    Put<std::uint32_t>(bytes, 80, 5);
    EXPECT_EQ(ReadMesh(dir.Write("five.stl", bytes))->GetStlHybrid().GetNumTriangles(), 5u);
    Put<std::uint32_t>(bytes, 80, 0);
    EXPECT_EQ(ReadMesh(dir.Write("zero.stl", bytes))->GetStlHybrid().GetNumTriangles(), 12u);
}

TEST(ReadStl, EveryTruncationOfABinaryFileIsAnErrorNamingTheFile) {
    TempDir dir;
    std::string const bytes = ReadBytes(WriteCubeStl(dir, "plain.stl"));
    // Every prefix from empty to one byte short of 684 must give an error that names a byte.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        auto const file = dir.Write("cut.stl", bytes.substr(0, length));
        std::string const message = ReadError(file);
        EXPECT_THAT(message, StartsWith(file.string() + ": byte "));
    }
}

TEST(ReadStl, EveryTruncationOfAnAsciiFileBeforeEndsolidIsAnError) {
    TempDir dir;
    std::string const text = CubeAsciiStl();
    // rfind finds the closing "endsolid", so every prefix that stops before it is incomplete, the
    // empty one included.
    std::size_t const end = text.rfind("endsolid");
    for (std::size_t length = 0; length < end; ++length) {
        SCOPED_TRACE(length);
        auto const file = dir.Write("cut.stl", text.substr(0, length));
        EXPECT_THAT(ReadError(file), StartsWith(file.string() + ": ")) << text.substr(0, length);
    }
}

TEST(ReadStl, NonFiniteAndTooLargeCoordinatesAreErrorsAtTheirByte) {
    TempDir dir;
    std::string bytes = ReadBytes(WriteCubeStl(dir, "plain.stl"));
    std::string nan = bytes;
    // Record 1 starts at 84 + 50 = 134, its normal takes 12 bytes, so corner 0 starts at 146 and
    // its y at 150, the byte the message names.
    Put(nan, 84 + 50 + 12 + 4, std::numeric_limits<float>::quiet_NaN());  // triangle 1, corner 0, y
    auto const nanFile = dir.Write("nan.stl", nan);
    EXPECT_EQ(ReadError(nanFile), nanFile.string() + ": byte 150: coordinate is not finite");
    std::string big = bytes;
    // Byte 84 + 12 = 96 is triangle 0, corner 0, x; a billion millimetres does not fit a
    // coordinate, and only the start of the message is fixed.
    Put(big, 84 + 12, 1.0e9f);
    auto const bigFile = dir.Write("big.stl", big);
    EXPECT_THAT(ReadError(bigFile),
                StartsWith(bigFile.string() + ": byte 96: coordinate 1000000000.000000 mm does not fit"));
}

TEST(ReadStl, AsciiErrorsNameTheLine) {
    struct Case {
        std::string name;
        std::string text;
        std::string message;
    };
    std::vector<Case> const cases{
        {"not a number", "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 x\n",
         "line 4, column 12: expected a coordinate, found \"x\""},
        {"nan", "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 nan 0\n", "line 4: coordinate is not finite"},
        {"two vertices",
         "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nendloop\nendfacet\nendsolid a\n",
         "line 6: facet has 2 vertices, at least 3 needed"},
        {"no endsolid",
         "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n",
         "line 9: the file ends before \"endsolid\""},
        {"garbage", "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvortex 1 0 0\n",
         "line 5: expected \"vertex\" or \"endloop\", found \"vortex\""},
    };
    TempDir dir;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rewrites the same file, so the expected message carries that one path.
        auto const file = dir.Write("bad.stl", c.text);
        EXPECT_EQ(ReadError(file), file.string() + ": " + c.message);
    }
}

TEST(ReadStl, ShellsBecomeSurfacesAndDegenerateTrianglesStay) {
    KStlBuilder builder("two shells");
    // Shell 0: triangles 0 and 2 share an edge; shell 1: triangle 1 alone; triangle 3 is
    // degenerate (repeated corner) and touches shell 1.
    for (auto const& p : std::vector<std::array<double, 3>>{
             {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {6, 5, 5}, {5, 6, 5}, {1, 1, 0}}) {
        builder.AddPointMm(p[0], p[1], p[2]);
    }
    // Built without a surface, so any surfaces in the read mesh come from the read itself.
    builder.AddTriangle(0, 1, 2);
    builder.AddTriangle(3, 4, 5);
    builder.AddTriangle(1, 6, 2);
    builder.AddTriangle(3, 3, 4);
    auto const mesh = builder.Build();
    TempDir dir;
    WriteBinaryStl(*mesh, dir.Path() / "shells.stl");
    auto const read = ReadMesh(dir.Path() / "shells.stl");
    // The degenerate triangle 3 is kept: the read triangles match the built ones one for one.
    EXPECT_EQ(TriangleCorners(*read), TriangleCorners(*mesh));
    ASSERT_EQ(read->GetNumberOfSurfaces(), 2u);
    EXPECT_EQ(read->GetSurface(0).GetName(), "shell 0");
    // Surfaces are numbered in the order of their first triangle, which gives {0, 1, 0, 1}:
    // triangles 0 and 2 together, and the degenerate triangle 3 with triangle 1.
    EXPECT_EQ(TriangleSurfaces(*read), (std::vector<long long>{0, 1, 0, 1}));
}

TEST(ReadStl, HeaderConventionColoursUseTheHeaderDefault) {
    TempDir dir;
    std::string bytes = ReadBytes(WriteCubeStl(dir, "plain.stl"));
    // "COLOR=" followed by four bytes, here 200 100 50 255, sets the header's default colour.
    std::memcpy(bytes.data(), "COLOR=", 6);
    bytes[6] = static_cast<char>(200);
    bytes[7] = static_cast<char>(100);
    bytes[8] = static_cast<char>(50);
    bytes[9] = static_cast<char>(255);
    // Attribute 0x8000 on every record: bit 15 set selects the header default, which triangle 1
    // shows as (200, 100, 50).
    for (std::size_t t = 0; t < 12; ++t) Put<std::uint16_t>(bytes, 84 + 50 * t + 48, 0x8000);
    // Triangle 0's attribute 31 sets its five lowest bits and clears bit 15, so it carries its own
    // colour, read as full red.
    Put<std::uint16_t>(bytes, 84 + 48, static_cast<std::uint16_t>(31));  // own colour: red only
    auto const mesh = ReadMesh(dir.Write("header-colour.stl", bytes));
    auto const colors = TriangleColors(*mesh);
    EXPECT_EQ(colors[0], KStlColor(255, 0, 0));
    EXPECT_EQ(colors[1], KStlColor(200, 100, 50));
}

// Large enough that reading and welding run on two threads.
std::unique_ptr<KStlBase> MakeGrid(int n) {
    // (n + 1)² points in row order and 2n² triangles, two per cell; n = 250 gives 63001 points and
    // 125000 triangles.
    KStlBuilder builder("grid");
    for (int i = 0; i <= n; ++i) {
        // z takes 17 values from 0 to 0.016 mm, so neighbouring points differ in all three axes.
        for (int j = 0; j <= n; ++j) builder.AddPointMm(0.5 * i, 0.25 * j, 0.001 * ((i * 7 + j * 13) % 17));
    }
    // Row-major point number: at(1, 0) is n + 1.
    auto at = [n](int i, int j) { return static_cast<std::uint32_t>(i * (n + 1) + j); };
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            builder.AddTriangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            builder.AddTriangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    }
    return builder.Build();
}

TEST(ReadStl, ALargeFileReadsBackTriangleForTriangle) {
    auto const grid = MakeGrid(250);  // 125 000 triangles, 8 chunks
    TempDir dir;
    WriteBinaryStl(*grid, dir.Path() / "grid.stl");
    for (KStlHybridState state : BothStates) {
        ReadOptions options;
        options.state = state;
        auto const read = ReadMesh(dir.Path() / "grid.stl", options);
        // The grid's points are in row order, the read ones in order of first use.
        EXPECT_EQ(TriangleCorners(*read), TriangleCorners(*grid));
        // Welding must recover each of the 251 × 251 grid points exactly once.
        EXPECT_EQ(read->GetStlHybrid().GetNumberOfVertices(), 251u * 251u);
        EXPECT_EQ(read->GetNumberOfSurfaces(), 1u);
    }
}

// Corners that repeat exactly, lie one internal unit from a point seen before, or are new,
// across several chunks and beyond the welding table's first size: the points are exactly
// those of a map in order of first use, and the triangles index them alike.
TEST(ReadStl, WeldsExactlyAsAMapOfPointsInOrderOfFirstUse) {
    constexpr std::size_t numTriangles = 120000;
    double const unit = Vornix::Common::KInternalUnits::Get();
    std::mt19937 random(15);
    std::vector<std::array<Coordinate, 3>> seen;
    auto corner = [&]() -> std::array<Coordinate, 3> {
        // Kinds 0 to 5 (six in ten) repeat a seen point, 6 and 7 shift one axis of a seen point by
        // one internal unit, and 8 and 9 make a new point with each axis in [-1000000, 1000000];
        // the first corner is always new.
        auto const kind = random() % 10;
        if (seen.empty() || kind >= 8) {
            auto coordinate = [&] { return static_cast<Coordinate>(random() % 2000001) - 1000000; };
            seen.push_back({coordinate(), coordinate(), coordinate()});
            return seen.back();
        }
        std::array<Coordinate, 3> p = seen[random() % seen.size()];
        if (kind >= 6) p[random() % 3] += random() % 2 == 0 ? 1 : -1;  // a near miss on the grid
        return p;
    };
    std::string bytes(84 + 50 * numTriangles, '\0');
    Put<std::uint32_t>(bytes, 80, static_cast<std::uint32_t>(numTriangles));
    std::map<std::array<Coordinate, 3>, std::uint32_t> index;
    KStlMeshArrays expected;
    for (std::size_t t = 0; t < numTriangles; ++t) {
        for (std::size_t k = 0; k < 3; ++k) {
            std::array<Coordinate, 3> const p = corner();
            std::array<Coordinate, 3> read{};
            for (std::size_t d = 0; d < 3; ++d) {
                // Coordinates enter the file as float millimetres, as a binary STL holds them.
                auto const mm = static_cast<float>(p[d] / unit);
                Put(bytes, 84 + 50 * t + 12 + 12 * k + 4 * d, mm);
                // The key is what that float converts back to, not p, since float rounding can
                // move a near miss onto a seen point or away from it.
                read[d] = MillimetresToCoordinate(static_cast<double>(mm), "reference");
            }
            // try_emplace keeps the first number given to a point, so points are numbered in order
            // of first use and every repeat reuses it.
            auto const [at, added] = index.try_emplace(read, static_cast<std::uint32_t>(expected.points.size()));
            if (added) expected.points.push_back(read);
            // The first corner of each triangle opens that triangle's entry.
            if (k == 0) expected.triangles.emplace_back();
            expected.triangles.back()[k] = at->second;
        }
    }
    ASSERT_GT(expected.points.size(), numTriangles) << "more points than the reader reserves for";
    TempDir dir;
    auto const file = dir.Write("welding.stl", bytes);
    for (KStlHybridState state : BothStates) {
        SCOPED_TRACE(static_cast<int>(state));
        // Welding is asked for explicitly, with no progress delegate.
        KStlMeshArrays const read =
            ReadMesh(file, ReadOptions{.state = state, .weld = true, .progress = {}})->ExtractArrays();
        EXPECT_TRUE(read.points == expected.points);
        EXPECT_TRUE(read.triangles == expected.triangles);
    }
}

TEST(ReadStl, ABadCoordinateLateInALargeFileIsReportedAtItsByte) {
    auto const grid = MakeGrid(250);
    TempDir dir;
    WriteBinaryStl(*grid, dir.Path() / "grid.stl");
    std::string bytes = ReadBytes(dir.Path() / "grid.stl");
    // 84 + 50 × 100000 + 12 + 8 = 5000104, triangle 100000, corner 0, z: far past the first
    // chunks, yet the message must give this absolute byte.
    std::size_t const at = 84 + 50 * std::size_t{100000} + 12 + 8;  // triangle 100000, corner 0, z
    Put(bytes, at, std::numeric_limits<float>::infinity());
    auto const file = dir.Write("late.stl", bytes);
    EXPECT_EQ(ReadError(file), file.string() + ": byte " + std::to_string(at) + ": coordinate is not finite");
}

// ---- OBJ ----

TEST(ReadObj, GroupsPolygonsNegativeIndicesTexturesAndLines) {
    std::string const text =
        "mtllib a.mtl\n"
        "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 1.5 0\n"
        "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
        "vn 0 0 1\n"
        "o thing\n"
        "g first\n"
        "usemtl paint\n"
        "f 1/1/1 2/2/1 3/3/1 4/4/1\n"  // quad: two triangles with coordinates
        "g second\n"
        "f -2 -3 -1\n"  // 4 3 5, no coordinates
        "l 1 2 3\n"     // two segments of a graph "second"
        "g first\n"
        "f 1 2 2\n"  // degenerate, kept, back in the first group
        "s off\n";
    TempDir dir;
    ReadResult const result = ReadMeshWithReport(dir.Write("scene.obj", text));
    KStlBase& mesh = *result.mesh;
    EXPECT_EQ(result.report.lineSegments, 2u);
    ASSERT_EQ(mesh.GetStlHybrid().GetNumTriangles(), 4u);
    ASSERT_EQ(mesh.GetNumberOfSurfaces(), 2u);
    EXPECT_EQ(mesh.GetSurface(0).GetName(), "first");
    EXPECT_EQ(mesh.GetSurface(1).GetName(), "second");
    // The quad's two triangles and the degenerate face are in "first"; face 4 3 5 alone is in
    // "second".
    EXPECT_EQ(TriangleSurfaces(mesh), (std::vector<long long>{0, 0, 1, 0}));
    // One millimetre in internal units, as the cube's 10 mm = 100000 shows.
    Coordinate const u = 10000;
    auto const corners = TriangleCorners(mesh);
    // Triangle 1 is the quad's second fan triangle, 1 3 4.
    EXPECT_EQ(corners[1], (std::array<Coordinate, 9>{0, 0, 0, u, u, 0, 0, u, 0}));
    // Triangle 2 is 4 3 5: (0, 1), (1, 1) and (0.5, 1.5) mm.
    EXPECT_EQ(corners[2], (std::array<Coordinate, 9>{0, u, 0, u, u, 0, u / 2, 3 * u / 2, 0}));
    // Without its material library the material is unknown: its faces keep their coordinates
    // (v counted down from the image's top) in the texture "default", which has no image.
    ASSERT_EQ(mesh.GetNumberOfTextures(), 1u);
    KStlTexture& texture = mesh.GetTexture(0);
    EXPECT_EQ(texture.GetName(), "default");
    EXPECT_EQ(texture.GetImage(), nullptr);
    EXPECT_EQ(texture.GetImageName(), "");
    KStlTextureCoordinates c;
    // Triangle 1 uses vt 1, 3 and 4, that is (0, 0), (1, 1) and (0, 1); with v taken as 1 - v they
    // read (0, 1), (1, 0) and (0, 0).
    ASSERT_TRUE(texture.GetCoordinates(&mesh.Triangles()[1], c, true));
    EXPECT_EQ(c.u[0], 0.0f);
    EXPECT_EQ(c.v[0], 1.0f);
    EXPECT_EQ(c.u[1], 1.0f);
    EXPECT_EQ(c.v[1], 0.0f);
    EXPECT_EQ(c.u[2], 0.0f);
    EXPECT_EQ(c.v[2], 0.0f);
    // Triangle 2 came from a face without texture coordinates, so the texture holds nothing for
    // it.
    EXPECT_FALSE(texture.Contains(2));
    std::string const obj = (dir.Path() / "scene.obj").string();
    // The library's path is resolved beside the OBJ file.
    EXPECT_THAT(result.report.warnings,
                testing::ElementsAre(obj + ": line 1: material library not read: " + (dir.Path() / "a.mtl").string() +
                                         ": cannot open: No such file or directory",
                                     obj + ": line 14: material \"paint\" is not defined in a material library"));

    ASSERT_EQ(mesh.GetNumberOfGraphs(), 1u);
    KStlGraph const& graph = mesh.GetGraph(0);
    EXPECT_EQ(graph.GetName(), "second");
    ASSERT_EQ(graph.GetEdges().GetNumEdges(), 2u);
    auto const end = [](KStlGraph const& g, std::size_t e, int k) {
        // Endpoint k of edge e as a coordinate triple.
        KStlPoint const* p = g.GetEdges().GetEdge(e).GetVertex(k);
        return std::array<Coordinate, 3>{p->GetX(), p->GetY(), p->GetZ()};
    };
    EXPECT_EQ(end(graph, 0, 0), (std::array<Coordinate, 3>{0, 0, 0}));
    EXPECT_EQ(end(graph, 0, 1), (std::array<Coordinate, 3>{u, 0, 0}));
    EXPECT_EQ(end(graph, 1, 0), (std::array<Coordinate, 3>{u, 0, 0}));
    EXPECT_EQ(end(graph, 1, 1), (std::array<Coordinate, 3>{u, u, 0}));
    // The two segments share vertex 2 as one point object, not merely as equal coordinates.
    EXPECT_EQ(graph.GetEdges().GetEdge(0).GetVertex(1), graph.GetEdges().GetEdge(1).GetVertex(0)) << "welded";
}

TEST(ReadObj, CoordinatesRoundExactlyAsTheBuilderDoes) {
    // Halves of internal units (ties go to even), negative values and the 32-bit edges.
    std::vector<double> const values{0.00005,     0.00015,      -0.00025, 1.23456789, -7.00005,
                                     214748.3647, -214748.3648, 1e-9,     123.45675};
    std::string text;
    // std::to_string prints six decimals, so 0.00005 becomes "0.000050", 1.23456789 becomes
    // "1.234568" and 1e-9 becomes "0.000000".
    for (double v : values) text += "v " + std::to_string(v) + " 0 0\n";
    std::string faces;
    // Each face repeats one vertex three times, so every point is used, and without welding point
    // i is vertex i.
    for (std::size_t i = 0; i < values.size(); ++i)
        faces += "f " + std::to_string(i + 1) + " " + std::to_string(i + 1) + " " + std::to_string(i + 1) + "\n";
    TempDir dir;
    ReadOptions options;
    options.weld = false;
    auto const mesh = ReadMesh(dir.Write("round.obj", text + faces), options);
    ASSERT_EQ(mesh->Points().size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The reference parses the same text the file holds, then rounds it through
        // MillimetresToCoordinate.
        double const parsed = std::stod(std::to_string(values[i]));
        EXPECT_EQ(mesh->Points()[i].GetX(), MillimetresToCoordinate(parsed, "x")) << values[i];
    }
}

TEST(ReadObj, ABackslashContinuesALine) {
    TempDir dir;
    // The second vertex continues onto " 0"; the third ends in a backslash before CRLF and
    // continues onto the empty line; "f 1 2 3 4" spans three lines.
    std::string const text =
        "v 0 0 0\nv 1 0 \\\n 0\nv 2 1 0\\\r\n\nv 3 1 0\nf 1 2 \\\n  3\\\n 4\n"
        "# a comment \\\nf 1 2 3\nf 4 3 2\n";
    // Vertex k lies at x = k mm, so CornersByX gives 0-based vertex numbers: the quad gives {0, 1,
    // 2} and {0, 2, 3}, and f 4 3 2 gives {3, 2, 1}.
    ReadResult const result = ReadMeshWithReport(dir.Write("continued.obj", text));
    EXPECT_TRUE(result.report.warnings.empty());
    // The comment's continuation takes "f 1 2 3" into the comment.
    EXPECT_EQ(CornersByX(*result.mesh), (std::vector<std::array<long long, 3>>{{0, 1, 2}, {0, 2, 3}, {3, 2, 1}}));
}

// A face that refers to a texture coordinate or normal that is not there keeps its positions
// and is drawn untextured; the first such reference of each kind is warned about.
TEST(ReadObj, MissingTextureCoordinatesAndNormalsAreWarnedOnce) {
    TempDir dir;
    std::string const text =
        "v 0 0 0\nv 1 0 0\nv 2 1 0\nv 3 1 0\nvt 0 0\nvn 0 0 1\n"
        "f 1/1/1 2/2/1 3/1/1\nf 1/1/1 3/3/1 4/1/1\nf 1/1/2 2/1/1 4/1/9\n";
    ReadResult const result = ReadMeshWithReport(dir.Write("missing.obj", text));
    auto const obj = (dir.Path() / "missing.obj").string();
    EXPECT_THAT(
        result.report.warnings,
        testing::ElementsAre(obj + ": line 7: face refers to texture coordinate 2 of 1; the face is drawn "
                                   "without its texture (warned once)",
                             obj + ": line 9: face refers to normal 2 of 1; normals are not read (warned once)"));
    EXPECT_EQ(CornersByX(*result.mesh), (std::vector<std::array<long long, 3>>{{0, 1, 2}, {0, 2, 3}, {0, 1, 3}}));
    ASSERT_EQ(result.mesh->GetNumberOfTextures(), 1u);
    KStlTextureCoordinates c;
    auto const& texture = result.mesh->GetTexture(0);
    // The first two faces each had a missing coordinate and carry none; the third uses vt 1 at
    // every corner.
    EXPECT_FALSE(texture.GetCoordinates(&result.mesh->Triangles()[0], c, true));
    EXPECT_FALSE(texture.GetCoordinates(&result.mesh->Triangles()[1], c, true));
    EXPECT_TRUE(texture.GetCoordinates(&result.mesh->Triangles()[2], c, true))
        << "the third face has all its coordinates";
}

// Names of groups, objects and materials continue over a backslash like any other line, and a
// line element's missing texture coordinate is only warned about, as a face's is.
TEST(ReadObj, ContinuedNamesAndLinesWithMissingCoordinates) {
    TempDir dir;
    // The material's name holds a space; Kd 1 0 0 makes it red.
    dir.Write("joined.mtl", "newmtl red paint\nKd 1 0 0\n");
    std::string const text =
        "mtllib joined.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\n"
        "g outer \\\n  shell\nusemtl red \\\npaint\nf 1 2 3\n"
        "g rail\nl 1/1 2/5 3/7\n";
    ReadResult const result = ReadMeshWithReport(dir.Write("names.obj", text));
    auto const obj = (dir.Path() / "names.obj").string();
    EXPECT_THAT(result.report.warnings,
                testing::ElementsAre(obj + ": line 12: line element refers to texture coordinate 5 of 1; line "
                                           "elements carry no texture (warned once)"));
    KStlBase const& mesh = *result.mesh;
    ASSERT_EQ(mesh.GetNumberOfSurfaces(), 1u);
    EXPECT_EQ(mesh.GetSurface(0).GetName(), "outer shell");
    ASSERT_EQ(mesh.Triangles().size(), 1u);
    EXPECT_EQ(mesh.Triangles()[0].GetColor(), KStlColor(255, 0, 0)) << "the material's name was joined";
    ASSERT_EQ(mesh.GetNumberOfGraphs(), 1u);
    // Three points in one line element give two segments.
    EXPECT_EQ(mesh.GetGraph(0).GetEdges().GetNumEdges(), 2u);
}

TEST(ReadObj, ErrorsNameTheLine) {
    struct Case {
        std::string name;
        std::string text;
        std::string message;
    };
    std::string const square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n";
    std::vector<Case> const cases{
        {"vertex beyond", square + "f 1 2 3\n\n# note\nf 1 2 9\n", "line 12, column 7: face refers to vertex 9 of 8"},
        {"vertex zero", square + "f 0 1 2\n", "line 9, column 3: face refers to vertex 0 of 8"},
        {"negative beyond", square + "f -9 1 2\n", "line 9, column 3: face refers to vertex -9 of 8"},
        {"continued line", square + "f 1 2 \\\n3 x\n", "line 10, column 3: expected vertex, found \"x\""},
        {"two corners", square + "f 1 2\n", "line 9: face has 2 corners, at least 3 needed"},
        {"line beyond", square + "l 1 10\n", "line 9, column 5: line element refers to vertex 10 of 8"},
        {"bad number", "v 0 zero 0\n", "line 1, column 5: expected a coordinate, found \"zero\""},
        {"short vertex", "v 0 0\n", "line 1, column 6: expected a coordinate but the line ends"},
        {"infinite", "v 0 inf 0\n", "line 1: coordinate is not finite"},
        {"not obj", "v 0 0 0\nhello world\n", "line 2: \"hello\" is not an OBJ statement"},
    };
    TempDir dir;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const file = dir.Write("bad.obj", c.text);
        EXPECT_EQ(ReadError(file), file.string() + ": " + c.message);
    }
}

// ---- PLY ----

TEST(ReadPly, FaceColoursAndAgreeingVertexColoursLand) {
    // Three blocks: face colours, vertex colours that all agree, and vertex colours that differ.
    std::string const header =
        "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n";
    TempDir dir;
    {
        // Each face's list is followed by its red, green and blue bytes.
        std::string const text = header +
                                 "element face 2\nproperty list uchar uint vertex_indices\nproperty uchar red\n"
                                 "property uchar green\nproperty uchar blue\nend_header\n"
                                 "0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2 255 0 0\n3 0 2 3 0 0 255\n";
        auto const mesh = ReadMesh(dir.Write("faces.ply", text));
        EXPECT_EQ(TriangleColors(*mesh), (std::vector<KStlColor>{KStlColor(255, 0, 0), KStlColor(0, 0, 255)}));
    }
    std::string const vertexHeader =
        "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
        "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
        "element face 2\nproperty list uchar uint vertex_indices\nend_header\n";
    {
        // All four vertices share (9, 9, 9), so each triangle takes it and neither point colours
        // nor a mask are made.
        std::string const text =
            vertexHeader + "0 0 0 9 9 9\n1 0 0 9 9 9\n1 1 0 9 9 9\n0 1 0 9 9 9\n3 0 1 2\n3 0 2 3\n";
        ReadResult const result = ReadMeshWithReport(dir.Write("agree.ply", text));
        EXPECT_EQ(TriangleColors(*result.mesh), (std::vector<KStlColor>{KStlColor(9, 9, 9), KStlColor(9, 9, 9)}));
        EXPECT_EQ(result.report.pointColors, 0u);
        EXPECT_EQ(result.mesh->GetColorMasks().GetNumberOfPointColorMasks(), 0u);
    }
    {
        // Vertex 3 is (1, 2, 3), so the triangles stay uncoloured and all four vertex colours go
        // to points.
        std::string const text =
            vertexHeader + "0 0 0 9 9 9\n1 0 0 9 9 9\n1 1 0 9 9 9\n0 1 0 1 2 3\n3 0 1 2\n3 0 2 3\n";
        ReadResult const result = ReadMeshWithReport(dir.Write("differ.ply", text));
        EXPECT_EQ(TriangleColors(*result.mesh), std::vector<KStlColor>(2));
        EXPECT_EQ(result.report.pointColors, 4u);
    }
}

// Vertex colours that are not triangle colours land in a point colour mask, read by point in
// state 0 and by vertex index in state 1.
TEST(ReadPly, DifferingVertexColoursLandInAPointMask) {
    std::string const header =
        "ply\nformat ascii 1.0\nelement vertex 5\nproperty float x\nproperty float y\n"
        "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
        "element face 2\nproperty list uchar uint vertex_indices\n";
    struct Case {
        char const* name;
        std::string text;
        std::vector<KStlColor> triangleColours;
    };
    // Vertex 4 sits on vertex 0 with another colour: welding joins them, the first one wins.
    std::string const vertices = "0 0 0 255 0 0\n1 0 0 0 255 0\n1 1 0 0 0 255\n0 1 0 1 2 3\n0 0 0 50 50 50\n";
    // Without face colours the triangles stay uncoloured; with them each triangle takes its face's
    // colour, while the vertex colours still go to the mask.
    Case const cases[] = {
        {"vertex colours only", header + "end_header\n" + vertices + "3 0 1 2\n3 4 2 3\n", std::vector<KStlColor>(2)},
        {"face colours too",
         header + "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n" + vertices +
             "3 0 1 2 7 7 7\n3 4 2 3 8 8 8\n",
         {KStlColor(7, 7, 7), KStlColor(8, 8, 8)}},
    };
    TempDir dir;
    for (Case const& c : cases) {
        for (KStlHybridState state : BothStates) {
            SCOPED_TRACE(std::string(c.name) + (state == KStlHybridState::Compact ? ", compact" : ", objects"));
            ReadOptions options;
            options.state = state;
            ReadResult const result = ReadMeshWithReport(dir.Write("points.ply", c.text), options);
            KStlBase& mesh = *result.mesh;
            EXPECT_EQ(TriangleColors(mesh), c.triangleColours);
            // Five vertices are four after welding, so four point colours.
            EXPECT_EQ(result.report.pointColors, 4u);
            ASSERT_EQ(mesh.GetColorMasks().GetNumberOfPointColorMasks(), 1u);
            KStlColorMaskPoints const& mask = mesh.GetColorMasks().GetPointColorMask(0);
            EXPECT_STREQ(mask.GetMaskName(), "point colours");
            EXPECT_EQ(&mask.GetStl(), &mesh);
            ASSERT_EQ(mask.GetSize(), 4u);
            std::vector<KStlColor> const expected = {KStlColor(255, 0, 0), KStlColor(0, 255, 0), KStlColor(0, 0, 255),
                                                     KStlColor(1, 2, 3)};
            // The second triangle's corners: the welded vertex 4, then 2 and 3.
            std::vector<KStlColor> corners;
            // A compact mesh keys the mask by vertex index, an object mesh by point.
            if (KStlCompact const* compact = mesh.GetStlHybrid().GetStlCompact()) {
                for (int k = 0; k < 3; ++k) corners.push_back(mask.GetInfo(compact->GetTriangle(1).GetVertexIndex(k)));
            } else {
                for (int k = 0; k < 3; ++k) corners.push_back(mask.GetInfo(mesh.Triangles()[1].GetPoint(k)));
            }
            // Triangle 1 is 4 2 3, and vertex 4 became vertex 0, whose red won: hence expected[0],
            // expected[2] and expected[3].
            EXPECT_EQ(corners, (std::vector<KStlColor>{expected[0], expected[2], expected[3]}));
        }
    }
}

TEST(ReadPly, VertexTextureCoordinatesLandInATexture) {
    // s and t are read as the texture's u and v.
    std::string const text =
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "property float s\nproperty float t\nelement face 1\nproperty list uchar int vertex_indices\n"
        "end_header\n0 0 0 0 0\n1 0 0 1 0\n0 1 0 0 0.5\n3 0 1 2\n";
    TempDir dir;
    auto const mesh = ReadMesh(dir.Write("uv.ply", text));
    ASSERT_EQ(mesh->GetNumberOfTextures(), 1u);
    KStlTextureCoordinates c;
    ASSERT_TRUE(mesh->GetTexture(0).GetCoordinates(&mesh->Triangles()[0], c, true));
    EXPECT_EQ(c.u[1], 1.0f);
    EXPECT_EQ(c.v[0], 1.0f);  // counted down from the image's top
    EXPECT_EQ(c.v[2], 0.5f);
    EXPECT_EQ(mesh->GetTexture(0).GetName(), "default");
}

// Strips as range scans write them: -1 starts a new strip, every second triangle turned.
TEST(ReadPly, TriangleStripsWithRestartsBecomeTriangles) {
    std::string const header =
        "ply\nformat ascii 1.0\nelement vertex 5\nproperty float x\nproperty float y\nproperty float z\n"
        "element tristrips 1\nproperty list int int vertex_indices\nend_header\n"
        "0 0 0\n1 0 0\n2 1 0\n3 1 1\n4 2 0\n";
    TempDir dir;
    for (KStlHybridState const state : BothStates) {
        ReadOptions options;
        options.state = state;
        ReadResult const result =
            ReadMeshWithReport(dir.Write("strips.ply", header + "9 0 1 2 3 -1 4 0 1 -1\n"), options);
        EXPECT_TRUE(result.report.warnings.empty());
        EXPECT_EQ(result.mesh->GetStlHybrid().GetNumTriangles(), 3u);
        // CornersByX reads Triangles(); the corners are checked in the objects state only.
        if (state == KStlHybridState::Triangles) {
            EXPECT_EQ(CornersByX(*result.mesh),
                      (std::vector<std::array<long long, 3>>{{0, 1, 2}, {2, 1, 3}, {4, 0, 1}}));
        }
        ASSERT_EQ(result.mesh->GetNumberOfSurfaces(), 1u);
    }
    // In "4 0 1 2 5" the 5 is column 9; -2 is not the -1 restart, so it is out of range like 5.
    EXPECT_EQ(ReadError(dir.Write("bad.ply", header + "4 0 1 2 5\n")),
              (dir.Path() / "bad.ply").string() + ": line 15, column 9: triangle strip refers to vertex 5 of 5");
    EXPECT_EQ(ReadError(dir.Write("bad.ply", header + "4 0 1 2 -2\n")),
              (dir.Path() / "bad.ply").string() + ": line 15, column 9: triangle strip refers to vertex -2 of 5");
}

TEST(ReadPly, ElementsNotDrawnAreNamedInOneWarning) {
    std::string const text =
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 1\nproperty list uchar int vertex_indices\nelement edge 2\nproperty int vertex1\n"
        "property int vertex2\nelement material 1\nproperty uchar red\nend_header\n"
        "0 0 0\n1 0 0\n2 1 0\n3 0 1 2\n0 1\n1 2\n7\n";
    TempDir dir;
    ReadResult const result = ReadMeshWithReport(dir.Write("edges.ply", text));
    EXPECT_EQ(result.mesh->GetStlHybrid().GetNumTriangles(), 1u);
    EXPECT_THAT(result.report.warnings,
                testing::ElementsAre((dir.Path() / "edges.ply").string() +
                                     ": line 9: elements read past, not drawn: \"edge\" (2), \"material\" (1)"));
}

// Binary bodies name the byte where the offending value starts; an index that is no finite
// number in range is reported as the file has it.
TEST(ReadPly, BinaryErrorsNameTheByteOfTheValue) {
    std::string const header =
        "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
        "property float z\nelement face 1\nproperty list uchar float vertex_indices\nend_header\n";
    // Three vertices of 12 bytes: vertex 1 has x = 1 at byte 12, vertex 2 has y = 1 at byte 28.
    std::string vertices(36, '\0');
    Put(vertices, 12, 1.0f);
    Put(vertices, 28, 1.0f);
    struct Case {
        std::string name;
        float index;
        std::string what;
    };
    Case const cases[] = {
        {"beyond", 3.0f, "face refers to vertex 3 of 3"},
        {"negative", -1.0f, "face refers to vertex -1 of 3"},
        {"fraction", 1.5f, "face refers to vertex 1.5 of 3"},
        {"nan", std::numeric_limits<float>::quiet_NaN(), "face refers to vertex nan of 3"},
        {"huge", 1e30f, "face refers to vertex 1e+30 of 3"},
        {"infinite", std::numeric_limits<float>::infinity(), "face refers to vertex inf of 3"},
    };
    TempDir dir;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // 13 bytes: a uchar count, then three float indices at offsets 1, 5 and 9.
        std::string face(13, '\0');
        face[0] = 3;
        Put(face, 1, 0.0f);
        Put(face, 5, c.index);  // the second corner
        Put(face, 9, 2.0f);
        auto const file = dir.Write("bad.ply", header + vertices + face);
        // The message names the first byte of the second index and prints its value as the file
        // has it: 1.5, nan, 1e+30, inf.
        std::size_t const at = header.size() + vertices.size() + 5;
        EXPECT_EQ(ReadError(file), file.string() + ": byte " + std::to_string(at) + ": " + c.what);
    }
    std::string face(13, '\0');
    // A count of 2 is reported at the count's own byte, the face's first.
    face[0] = 2;
    auto const file = dir.Write("bad.ply", header + vertices + face);
    EXPECT_EQ(ReadError(file), file.string() + ": byte " + std::to_string(header.size() + vertices.size()) +
                                   ": face has 2 corners, at least 3 needed");
}

TEST(ReadPly, ErrorsNameTheLineOrByte) {
    struct Case {
        std::string name;
        std::string text;
        std::string message;
    };
    std::string const header =
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    std::vector<Case> const cases{
        {"index beyond", header + "0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n", "line 13, column 7: face refers to vertex 3 of 3"},
        {"lying count",
         "ply\nformat ascii 1.0\nelement vertex 4000000000\nproperty float x\nproperty float y\nproperty float "
         "z\nend_header\n0 0 0\n",
         "line 8, column 1: the header promises 4000000000 vertex elements, more than the rest of the file can hold"},
        {"truncated", header + "0 0 0\n1 0 0\n0 1 0\n3 0 1\n",
         "line 13, column 1: list of 3 items runs past the end of the file"},
        {"truncated in the last value", header + "0 0 0\n1 0 0\n0 1 0\n3 0 1 \n  ",
         "line 14: the file ends where a vertex index should be"},
        {"no magic", "plx\n", "line 1: a PLY file starts with \"ply\""},
        {"bad type", "ply\nformat ascii 1.0\nelement vertex 1\nproperty flot x\nend_header\n",
         "line 4: unknown property type \"flot\""},
        {"no z", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nend_header\n0 0\n",
         "line 3: the vertex element needs the properties x, y and z"},
        {"nan", header + "0 0 0\n1 nan 0\n0 1 0\n3 0 1 2\n", "line 11: coordinate is not finite"},
        {"more values than declared", header + "0 0 0\n1 0 0\n0 1 0 7\n3 0 1 2\n",
         "line 12, column 7: the line holds more values than the vertex element declares"},
        {"more corners than the count", header + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2 2\n",
         "line 13, column 9: the line holds more values than the face element declares"},
    };
    TempDir dir;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const file = dir.Write("bad.ply", c.text);
        EXPECT_EQ(ReadError(file), file.string() + ": " + c.message);
    }
}

TEST(ReadPly, EveryTruncationOfABinaryFileIsAnError) {
    TempDir dir;
    std::string const bytes = CubeBinaryPly();
    // Every prefix of the header and the 198-byte body must fail with a message that names the
    // file.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        auto const file = dir.Write("cut.ply", bytes.substr(0, length));
        EXPECT_THAT(ReadError(file), StartsWith(file.string() + ": "));
    }
    std::string lying = bytes;
    // The text keeps its length, so the header ends at the same byte but declares nine vertices,
    // and the body no longer fits it.
    lying.replace(lying.find("vertex 8"), 8, "vertex 9");
    auto const file = dir.Write("lying.ply", lying);
    EXPECT_THAT(ReadError(file), StartsWith(file.string() + ": byte "));
}

// ---- 3MF and unknown input ----

TEST(Read3mf, ACorruptPackageIsAnErrorNamingTheFile) {
    TempDir dir;
    auto const cube = MakeCube();
    Write3mf(*cube, dir.Path() / "cube.3mf");
    std::string const bytes = ReadBytes(dir.Path() / "cube.3mf");
    // Empty, 4 bytes, 100 bytes, half, and one byte short.
    for (std::size_t length : {std::size_t{0}, std::size_t{4}, std::size_t{100}, bytes.size() / 2, bytes.size() - 1}) {
        SCOPED_TRACE(length);
        auto const file = dir.Write("cut.3mf", bytes.substr(0, length));
        EXPECT_THAT(ReadError(file), StartsWith(file.string() + ": "));
    }
    std::string flipped = bytes;
    // XOR on every 97th byte from offset 200 alters the package throughout while its size stays.
    for (std::size_t i = 200; i < flipped.size(); i += 97) flipped[i] = static_cast<char>(flipped[i] ^ 0x5a);
    auto const file = dir.Write("flipped.3mf", flipped);
    EXPECT_THAT(ReadError(file), StartsWith(file.string() + ": "));
}

TEST(ReadMesh, UnknownFormatsAndMissingFilesAreErrors) {
    TempDir dir;
    auto const file = dir.Write("notes.txt", "just some words\n");
    EXPECT_EQ(DetectFormat(file), FileFormat::Unknown);
    // Detection finds no format, and the message lists the ones known.
    EXPECT_EQ(ReadError(file),
              file.string() + ": byte 0: not a mesh format this reader knows (binary or ASCII STL, OBJ, PLY, 3MF)");
    auto const missing = dir.Path() / "missing.stl";
    EXPECT_THAT(ReadError(missing), StartsWith(missing.string() + ": cannot open"));
    auto const empty = dir.Write("empty.stl", "");
    // An empty .stl file is reported against the binary STL header.
    EXPECT_EQ(ReadError(empty), empty.string() + ": byte 0: the file ends inside the 84-byte header of binary STL");
}

}  // namespace
}  // namespace Vornix::Tests
