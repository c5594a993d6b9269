#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "meshes.h"
#include "vornix/renderer/opengl/rgba_image.h"
#include "vornix/triangles/io/mesh_writer.h"

namespace Vornix::Tests {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

struct Outcome {
    int exitCode = -1;
    std::string errors;
};

// Runs vornix-render with the arguments (each quoted), capturing standard error.
Outcome RunRender(std::string const& arguments) {
    fs::path const errors = fs::temp_directory_path() / ("vornix-render-test-" + std::to_string(::getpid()) + ".err");
    // Under the leak checker, what lib3mf leaves behind in libzip is not reported (lsan.supp).
    std::string const command = std::string("LSAN_OPTIONS=suppressions='") + VORNIX_LSAN_SUPPRESSIONS + "' '" +
                                VORNIX_RENDER_BINARY + "' " + arguments + " 2> '" + errors.string() + "'";
    int const status = std::system(command.c_str());
    Outcome outcome;
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(errors);
    std::getline(in, outcome.errors, '\0');
    fs::remove(errors);
    return outcome;
}

class VornixRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("vornix-render-test-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        auto mesh = MakeMesh([](KStlBuilder& b) { Fixtures::Sphere(b, 24, 48, 20000); }, KStlHybridState::Triangles);
        Vornix::Triangles::IO::WriteBinaryStl(*mesh, folder / "sphere.stl");
    }
    void TearDown() override { fs::remove_all(folder); }
    std::string Path(char const* name) const { return "'" + (folder / name).string() + "'"; }

    fs::path folder;
};

TEST_F(VornixRenderTest, WritesAPictureOfTheModel) {
    for (char const* normals : {"flat", "smooth", "cached"}) {
        SCOPED_TRACE(normals);
        Outcome const outcome =
            RunRender(Path("sphere.stl") + " -o " + Path("sphere.png") + " --size 64x48 --samples 0 -q --normals " + normals);
        ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
        auto const image = Vornix::Rendering::OpenGL::ReadPng((folder / "sphere.png").string());
        ASSERT_EQ(image.width, 64u);
        ASSERT_EQ(image.height, 48u);
        auto const* corner = image.At(0, 0);
        auto const* middle = image.At(32, 24);
        EXPECT_EQ(corner[0], 255) << "white background";
        EXPECT_LT(middle[0], 250) << "the sphere fills the middle";
    }
}

// A square whose corners are red, green, blue and yellow, seen from above.
TEST_F(VornixRenderTest, ColoursOfTheFilesPointsReachThePicture) {
    std::ofstream(folder / "square.ply") << "ply\nformat ascii 1.0\nelement vertex 4\n"
                                             "property float x\nproperty float y\nproperty float z\n"
                                             "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                                             "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
                                             "0 0 0 255 0 0\n10 0 0 0 255 0\n10 10 0 0 0 255\n0 10 0 255 255 0\n"
                                             "3 0 1 2\n3 0 2 3\n";
    Outcome const outcome =
        RunRender(Path("square.ply") + " -o " + Path("square.png") + " --size 64x48 --samples 0 -q --view top");
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
    auto const image = Vornix::Rendering::OpenGL::ReadPng((folder / "square.png").string());
    auto const* nearRed = image.At(18, 37);    // the corner at the origin: bottom left
    auto const* nearBlue = image.At(46, 10);   // the opposite corner: top right
    EXPECT_GT(nearRed[0], 180);
    EXPECT_LT(nearRed[2], 80);
    EXPECT_GT(nearBlue[2], 180);
    EXPECT_LT(nearBlue[0], 80);
}

// Line elements of an OBJ file drawn as tubes and as lines: both leave coloured pixels, and
// none of them without graphs.
TEST_F(VornixRenderTest, GraphsDrawAsTubesOrLines) {
    std::ofstream(folder / "frame.obj") << "v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\nl 1 2 3 4 1\nl 1 3\n";
    auto bluish = [&](char const* style) {
        Outcome const outcome = RunRender(Path("frame.obj") + " -o " + Path("frame.png") +
                                          " --size 64x48 --samples 0 -q --view top --graphs " + style);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
        auto const image = Vornix::Rendering::OpenGL::ReadPng((folder / "frame.png").string());
        int count = 0;
        for (std::uint32_t y = 0; y < image.height; ++y) {
            for (std::uint32_t x = 0; x < image.width; ++x) {
                auto const* p = image.At(x, y);
                count += p[2] > p[0] + 60 ? 1 : 0;
            }
        }
        return count;
    };
    int const tubes = bluish("tubes");
    int const lines = bluish("lines");
    EXPECT_GT(lines, 20);
    EXPECT_GT(tubes, 20);
    EXPECT_EQ(bluish("none"), 0);
}

// A 3MF beam lattice (a graph whose edges carry thickness) draws as solid beams by default,
// and as thin lines when asked.
TEST_F(VornixRenderTest, BeamLatticesDrawAsBeamsByDefault) {
    auto mesh = MakeMesh(
        [](KStlBuilder& b) {
            auto const g = b.AddGraph("lattice");
            auto const p0 = b.AddPoint(0, 0, 0), p1 = b.AddPoint(40000, 0, 0), p2 = b.AddPoint(40000, 30000, 0);
            b.SetGraphEdgeThickness(g, b.AddGraphEdge(g, p0, p1), Vornix::Triangles::KStlGraphEdgeThickness(6000));
            b.SetGraphEdgeThickness(g, b.AddGraphEdge(g, p1, p2), Vornix::Triangles::KStlGraphEdgeThickness(6000));
        },
        KStlHybridState::Triangles);
    Vornix::Triangles::IO::Write3mf(*mesh, folder / "lattice.3mf");
    auto covered = [&](std::string const& arguments) {
        Outcome const outcome = RunRender(Path("lattice.3mf") + " -o " + Path("lattice.png") +
                                          " --size 64x48 --samples 0 -q --view top" + arguments);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
        auto const image = Vornix::Rendering::OpenGL::ReadPng((folder / "lattice.png").string());
        int count = 0;
        for (std::uint32_t y = 0; y < image.height; ++y)
            for (std::uint32_t x = 0; x < image.width; ++x) count += image.At(x, y)[0] < 250 ? 1 : 0;
        return count;
    };
    int const byDefault = covered("");
    EXPECT_EQ(covered(" --graphs beams"), byDefault);
    int const lines = covered(" --graphs lines");
    EXPECT_GT(lines, 20);
    EXPECT_GT(byDefault, 3 * lines) << "beams are 6 mm thick";
    EXPECT_EQ(covered(" --graphs none"), 0);
    EXPECT_EQ(covered(" --graphs beams --normals cached"), byDefault) << "a mesh in the compact state";
}

TEST_F(VornixRenderTest, BadInputEndsWithOneLineAndAnExitCode) {
    std::ofstream(folder / "garbage.stl") << "this is not a mesh";
    struct Case {
        std::string name;
        std::string arguments;
        int exitCode;
        std::string message;
    };
    Case const cases[] = {
        {"missing file", Path("missing.stl") + " -o " + Path("x.png"), 1, "missing.stl"},
        {"unknown format", Path("garbage.stl") + " -o " + Path("x.png"), 1, "garbage.stl"},
        {"no output", Path("sphere.stl"), 2, "--output"},
        {"bad size", Path("sphere.stl") + " -o " + Path("x.png") + " --size 0x10", 2, "--size"},
        {"bad view", Path("sphere.stl") + " -o " + Path("x.png") + " --view sideways", 2, "--view"},
        {"bad normals", Path("sphere.stl") + " -o " + Path("x.png") + " --normals shiny", 2, "--normals"},
        {"bad graphs", Path("sphere.stl") + " -o " + Path("x.png") + " --graphs ribbons", 2, "--graphs"},
        {"bad colour", Path("sphere.stl") + " -o " + Path("x.png") + " --color red", 2, "red"},
        {"unwritable output", Path("sphere.stl") + " -o /nonexistent-folder/x.png --size 8x8", 1, "/nonexistent-folder/x.png"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome const outcome = RunRender(c.arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_THAT(outcome.errors, HasSubstr(c.message));
        EXPECT_FALSE(fs::exists(folder / "x.png"));
    }
}

}  // namespace
}  // namespace Vornix::Tests
