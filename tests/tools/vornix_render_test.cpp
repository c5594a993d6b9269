/*
 * Runs the vornix-render program through the shell on models written into a folder per process,
 * then reads back the PNG it wrote and checks its size, chosen pixels, the exit code and the text
 * on standard error. RunRender builds each command, sends standard error to a file and returns the
 * exit code with that text. The fixture writes a sphere STL in SetUp that many tests reuse, and
 * removes the whole folder in TearDown. Tests name files through Path so they reach the shell
 * quoted, and the texture tests for OBJ and 3MF share one quadrant image and one check of its four
 * quarters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "meshes.h"
#include "vornix/common/image_bitmap.h"
#include "vornix/renderer/opengl/rgba_image.h"
#include "vornix/triangles/io/mesh_writer.h"
#include "zip_packages.h"

namespace Vornix::Tests {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The result of one run: exitCode stays -1 unless the shell's status shows a normal exit, and
// errors holds all of standard error.
struct Outcome {
    int exitCode = -1;
    std::string errors;
};

// Runs vornix-render with the arguments (each quoted), capturing standard error.
Outcome RunRender(std::string const& arguments) {
    // The process id in the name keeps two test processes running at once from writing the same
    // error file; the file is removed once it has been read.
    fs::path const errors = fs::temp_directory_path() / ("vornix-render-test-" + std::to_string(::getpid()) + ".err");
    // A sanitized build of the program carries the project's leak suppressions itself.
    std::string const command =
        std::string("'") + VORNIX_RENDER_BINARY + "' " + arguments + " 2> '" + errors.string() + "'";
    // std::system goes through the shell, so every argument must already be quoted; the status it
    // returns is a wait status, decoded below.
    int const status = std::system(command.c_str());
    Outcome outcome;
    // WEXITSTATUS only means something after a normal exit; a run ended by a signal gives -1,
    // which no case expects, so a crash fails every exit-code check.
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(errors);
    // Reading up to a NUL character takes the whole file as one string; an empty error file leaves
    // errors empty, which the checks for quiet runs compare against "".
    std::getline(in, outcome.errors, '\0');
    fs::remove(errors);
    return outcome;
}

class VornixRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One folder per process id, shared by all tests in the process and cleared by TearDown
        // after each one.
        folder = fs::temp_directory_path() / ("vornix-render-test-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        // The sphere is built in the triangle state and written as binary STL, so every test has a
        // ready model named sphere.stl.
        auto mesh = MakeMesh([](KStlBuilder& b) { Fixtures::Sphere(b, 24, 48, 20000); }, KStlHybridState::Triangles);
        Vornix::Triangles::IO::WriteBinaryStl(*mesh, folder / "sphere.stl");
    }
    void TearDown() override { fs::remove_all(folder); }
    // Single quotes let the shell keep spaces in the temporary path as part of one argument.
    std::string Path(char const* name) const { return "'" + (folder / name).string() + "'"; }

    fs::path folder;
};

TEST_F(VornixRenderTest, WritesAPictureOfTheModel) {
    // The same file is drawn once in each normals mode; SCOPED_TRACE labels any failure with the
    // mode.
    for (char const* normals : {"flat", "smooth", "cached"}) {
        SCOPED_TRACE(normals);
        Outcome const outcome = RunRender(Path("sphere.stl") + " -o " + Path("sphere.png") +
                                          " --size 64x48 --samples 0 -q --normals " + normals);
        ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
        auto const image = Vornix::Rendering::OpenGL::ReadPng((folder / "sphere.png").string());
        ASSERT_EQ(image.width, 64u);
        ASSERT_EQ(image.height, 48u);
        // In a 64x48 picture (32, 24) is the centre; a red value below 250 there means the sphere
        // covers it, while the corner keeps the white background at 255.
        auto const* corner = image.At(0, 0);
        auto const* middle = image.At(32, 24);
        EXPECT_EQ(corner[0], 255) << "white background";
        EXPECT_LT(middle[0], 250) << "the sphere fills the middle";
    }
}

// A square whose corners are red, green, blue and yellow, seen from above.
TEST_F(VornixRenderTest, ColoursOfTheFilesPointsReachThePicture) {
    // An ASCII PLY file with a colour on each point: red at the origin, green at (10, 0), blue at
    // (10, 10), yellow at (0, 10); two triangles cover the square.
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
    // Seen from the top, with y going up the picture, the origin lands bottom left; the thresholds
    // leave room for shading and for colours blended between corners.
    auto const* nearRed = image.At(18, 37);   // the corner at the origin: bottom left
    auto const* nearBlue = image.At(46, 10);  // the opposite corner: top right
    EXPECT_GT(nearRed[0], 180);
    EXPECT_LT(nearRed[2], 80);
    EXPECT_GT(nearBlue[2], 180);
    EXPECT_LT(nearBlue[0], 80);
}

// Line elements of an OBJ file drawn as tubes and as lines: both leave coloured pixels; without
// graphs nothing is left to draw.
TEST_F(VornixRenderTest, GraphsDrawAsTubesOrLines) {
    // A closed line around the square and one diagonal, with no faces, so only graph edges are
    // there to draw.
    std::ofstream(folder / "frame.obj") << "v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\nl 1 2 3 4 1\nl 1 3\n";
    // Counts pixels whose blue exceeds red by more than 60, the test's sign that an edge was
    // drawn; each run overwrites frame.png.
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
    fs::remove(folder / "frame.png");
    // With --graphs none the file keeps nothing to draw, so the run must fail before writing; the
    // PNG was removed first, so its absence shows that nothing was written.
    Outcome const none = RunRender(Path("frame.obj") + " -o " + Path("frame.png") + " -q --graphs none");
    EXPECT_EQ(none.exitCode, 1) << "nothing left to draw";
    EXPECT_FALSE(fs::exists(folder / "frame.png"));
}

// Two OBJ groups side by side, seen from above: with --surfaces the left one is drawn
// orange-red and the right one violet-blue (the first two surface colours), in both states
// of the mesh (cached normals read the file into the compact store); without, both alike.
TEST_F(VornixRenderTest, SurfacesDrawEachInAColourOfItsOwn) {
    // Two unit quads in separate groups, x from 0 to 10 and from 12 to 22, with a gap of 2 between
    // them.
    std::ofstream(folder / "groups.obj") << "v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\n"
                                            "v 12 0 0\nv 22 0 0\nv 22 10 0\nv 12 10 0\n"
                                            "g left\nf 1 2 3 4\ng right\nf 5 6 7 8\n";
    struct Case {
        std::string arguments;
        bool coloured;
    };
    // The last case passes no extra arguments, so both groups must come out in the same plain
    // colour.
    Case const cases[] = {{"--surfaces --normals flat", true}, {"--surfaces --normals cached", true}, {"", false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome const outcome = RunRender(Path("groups.obj") + " -o " + Path("groups.png") +
                                          " --size 96x48 --samples 0 -q --view top --ortho " + c.arguments);
        ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
        auto const image = Vornix::Rendering::OpenGL::ReadPng((folder / "groups.png").string());
        auto const* left = image.At(30, 24);
        auto const* right = image.At(66, 24);
        if (c.coloured) {
            EXPECT_GT(left[0], left[2] + 60) << "red over blue";
            EXPECT_GT(right[2], right[0] + 60) << "blue over red";
        } else {
            EXPECT_NEAR(left[0], left[2], 30) << "the plain bluish grey";
            for (int k = 0; k < 3; ++k) EXPECT_EQ(left[k], right[k]) << "both alike";
        }
    }
}

// A 3MF package of a square textured with an image kept in it (the part left out when
// `image` is empty), seen from above as the OBJ square is.
void WriteTexturedPackage(fs::path const& file, std::vector<std::uint8_t> const& image) {
    // The texture group lists four coordinates at the square's corners in order, and each
    // triangle's p1..p3 pick the coordinates of its own three points.
    std::string const model =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" "
        "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
        "xmlns:m=\"http://schemas.microsoft.com/3dmanufacturing/material/2015/02\"><resources>"
        "<m:texture2d id=\"1\" path=\"/3D/Textures/quadrants.png\" contenttype=\"image/png\"/>"
        "<m:texture2dgroup id=\"2\" texid=\"1\"><m:tex2coord u=\"0\" v=\"0\"/><m:tex2coord u=\"1\" v=\"0\"/>"
        "<m:tex2coord u=\"1\" v=\"1\"/><m:tex2coord u=\"0\" v=\"1\"/></m:texture2dgroup>"
        "<object id=\"3\" type=\"model\" pid=\"2\" pindex=\"0\"><mesh><vertices><vertex x=\"0\" y=\"0\" "
        "z=\"0\"/><vertex x=\"10\" "
        "y=\"0\" z=\"0\"/><vertex x=\"10\" y=\"10\" z=\"0\"/><vertex x=\"0\" y=\"10\" z=\"0\"/></vertices>"
        "<triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\" pid=\"2\" p1=\"0\" p2=\"1\" p3=\"2\"/><triangle "
        "v1=\"0\" v2=\"2\" v3=\"3\" pid=\"2\" p1=\"0\" p2=\"2\" p3=\"3\"/></triangles></mesh></object>"
        "</resources><build><item objectid=\"3\"/></build></model>";
    // Content types, the root relationships naming the model, and the model itself go in every
    // package.
    Parts parts{{"[Content_Types].xml", ContentTypesXml(true)},
                {"_rels/.rels", RelationshipsXml({"/3D/3dmodel.model"})},
                {"3D/3dmodel.model", model}};
    // The model's relationships and the image go in only together, so an empty image gives a
    // package whose model still names a texture that is not inside it.
    if (!image.empty()) {
        parts.emplace_back("3D/_rels/3dmodel.model.rels",
                           RelationshipsXml({"/3D/Textures/quadrants.png"}, TextureRelationship, 1));
        parts.emplace_back("3D/Textures/quadrants.png", std::string(image.begin(), image.end()));
    }
    WriteZip(file, parts);
}

// Four quarters: red and green over blue and yellow.
Vornix::Common::ImageBitmap Quadrants() {
    // An 8x8 bitmap: colours[y / 4][x / 4] splits it into 4x4 quarters, e.g. pixel (6, 2) takes
    // colours[0][1], the top-right quarter.
    Vornix::Common::ImageBitmap quadrants(8, 8);
    std::uint32_t const colours[2][2] = {{0xFFFF0000u, 0xFF00FF00u}, {0xFF0000FFu, 0xFFFFFF00u}};
    for (std::size_t y = 0; y < 8; ++y) {
        for (std::size_t x = 0; x < 8; ++x) quadrants.SetPixel(x, y, colours[y / 4][x / 4]);
    }
    return quadrants;
}

// Each quarter of a square seen from above shows its quadrant's colour.
void ExpectQuadrants(Vornix::Rendering::OpenGL::RgbaImage const& image) {
    struct Quarter {
        char const* name;
        std::uint32_t x, y;
        bool red, green, blue;
    };
    // Each quarter expects each channel above 150 or not; yellow is red and green high with blue
    // low. The sample points sit in the same places as in the PLY test.
    for (Quarter const q :
         {Quarter{"top left", 18, 10, true, false, false}, Quarter{"top right", 46, 10, false, true, false},
          Quarter{"bottom left", 18, 37, false, false, true}, Quarter{"bottom right", 46, 37, true, true, false}}) {
        SCOPED_TRACE(q.name);
        auto const* p = image.At(q.x, q.y);
        // Failures print the channel's actual value to show how far it missed.
        EXPECT_EQ(p[0] > 150, q.red) << int(p[0]);
        EXPECT_EQ(p[1] > 150, q.green) << int(p[1]);
        EXPECT_EQ(p[2] > 150, q.blue) << int(p[2]);
    }
}

// A square seen from above whose material's image has four coloured quadrants: each quarter of
// the square shows its quadrant's colour, the image's top at the picture's top (OBJ counts v
// up from the image's bottom). Without the image the square is drawn plain, with a warning.
TEST_F(VornixRenderTest, TexturesOfAnObjMaterialReachThePicture) {
    fs::create_directories(folder / "maps");
    // The image sits in a subfolder and the MTL file names it by a relative path, so it must be
    // found relative to the MTL file.
    Vornix::Common::WritePng(Quadrants(), folder / "maps" / "quadrants.png");
    std::ofstream(folder / "square.mtl") << "newmtl paint\nKd 0.8 0.8 0.8\nmap_Kd -s 1 1 maps/quadrants.png\n";
    std::ofstream(folder / "square.obj") << "mtllib square.mtl\nv 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\n"
                                            "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nusemtl paint\nf 1/1 2/2 3/3 4/4\n";
    // Returns the picture together with standard error; `more` is appended straight after --view
    // top, so it starts with a space.
    auto render = [&](std::string const& more = "") {
        Outcome const outcome = RunRender(Path("square.obj") + " -o " + Path("square.png") +
                                          " --size 64x48 --samples 0 -q --view top" + more);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
        return std::pair(Vornix::Rendering::OpenGL::ReadPng((folder / "square.png").string()), outcome.errors);
    };
    // With the image in place the run must print nothing.
    auto const [image, errors] = render();
    EXPECT_EQ(errors, "");
    ExpectQuadrants(image);

    // Without the file's colours the square is drawn plain too, and quietly.
    auto const [untextured, quiet] = render(" --no-colors");
    EXPECT_EQ(quiet, "");
    auto const* grey = untextured.At(46, 10);
    EXPECT_NEAR(grey[0], grey[1], 12) << "not the texture's green";

    fs::remove(folder / "maps" / "quadrants.png");
    auto const [plain, warning] = render();
    EXPECT_THAT(warning,
                HasSubstr("vornix-render: warning: " + (folder / "square.mtl").string() +
                          ": line 3: texture image not loaded: " + (folder / "maps" / "quadrants.png").string()));
    auto const* p = plain.At(18, 10);
    // Kd is 0.8 in every channel, so red and blue stay close and below white.
    EXPECT_NEAR(p[0], p[2], 12) << "the material's grey Kd";
    EXPECT_LT(p[0], 250) << "the square is drawn";
}

TEST_F(VornixRenderTest, TexturesOfA3mfPackageReachThePicture) {
    // Drawn in both normals modes; the package is rewritten each time, and the run must exit
    // cleanly and print nothing.
    for (char const* normals : {"smooth", "cached"}) {
        SCOPED_TRACE(normals);
        WriteTexturedPackage(folder / "square.3mf", Vornix::Common::EncodePng(Quadrants()));
        Outcome const outcome = RunRender(Path("square.3mf") + " -o " + Path("square.png") +
                                          " --size 64x48 --samples 0 -q --view top --normals " + normals);
        ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
        EXPECT_EQ(outcome.errors, "");
        ExpectQuadrants(Vornix::Rendering::OpenGL::ReadPng((folder / "square.png").string()));
    }

    // The package without its image: drawn plain, and the image named in a warning.
    WriteTexturedPackage(folder / "square.3mf", {});
    Outcome const outcome =
        RunRender(Path("square.3mf") + " -o " + Path("square.png") + " --size 64x48 --samples 0 -q --view top");
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
    // The warning names the package, the texture's id from the model XML and the image's path
    // inside the package.
    EXPECT_THAT(outcome.errors, HasSubstr("vornix-render: warning: " + (folder / "square.3mf").string() +
                                          ": texture 1: texture image not loaded: /3D/Textures/quadrants.png"));
    auto const plain = Vornix::Rendering::OpenGL::ReadPng((folder / "square.png").string());
    auto const* p = plain.At(18, 10);
    EXPECT_NEAR(p[0], p[2], 30) << "grey, the square drawn without its texture";
    EXPECT_LT(p[0], 250);
}

// A 3MF beam lattice (a graph whose edges carry thickness) draws as solid beams by default,
// and as thin lines when asked.
TEST_F(VornixRenderTest, BeamLatticesDrawAsBeamsByDefault) {
    // A graph with two edges meeting at p1, in an L shape, each given a thickness of 6000, so it
    // can be drawn as beams.
    auto mesh = MakeMesh(
        [](KStlBuilder& b) {
            auto const g = b.AddGraph("lattice");
            auto const p0 = b.AddPoint(0, 0, 0), p1 = b.AddPoint(40000, 0, 0), p2 = b.AddPoint(40000, 30000, 0);
            b.SetGraphEdgeThickness(g, b.AddGraphEdge(g, p0, p1), Vornix::Triangles::KStlGraphEdgeThickness(6000));
            b.SetGraphEdgeThickness(g, b.AddGraphEdge(g, p1, p2), Vornix::Triangles::KStlGraphEdgeThickness(6000));
        },
        KStlHybridState::Triangles);
    Vornix::Triangles::IO::Write3mf(*mesh, folder / "lattice.3mf");
    // Counts pixels with red below 250, that is pixels not white, as the area the lattice covers.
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
    // The default must match --graphs beams exactly, pixel count for pixel count.
    EXPECT_EQ(covered(" --graphs beams"), byDefault);
    int const lines = covered(" --graphs lines");
    EXPECT_GT(lines, 20);
    // Beams must cover more than three times as many pixels as thin lines.
    EXPECT_GT(byDefault, 3 * lines) << "beams are 6 mm thick";
    // The cached normals mode must cover the same pixels as the default.
    EXPECT_EQ(covered(" --graphs beams --normals cached"), byDefault) << "a mesh in the compact state";
    // Without its graphs the lattice leaves nothing to draw: an error, not a blank picture.
    fs::remove(folder / "lattice.png");
    // Without its graphs the lattice has nothing left to draw, so the run fails, and the PNG
    // removed above must not come back.
    Outcome const none = RunRender(Path("lattice.3mf") + " -o " + Path("lattice.png") + " -q --graphs none");
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_THAT(none.errors, HasSubstr("holds no triangles, only lines, which --graphs none leaves out"));
    EXPECT_FALSE(fs::exists(folder / "lattice.png"));
}

// Generated samples: a house (a box with a ridge roof, 20 x 10 x 13 mm, up along z) and a
// mast (a tall thin box with a wide foot), written with their up axis along z and along y.
// Drawn with the matching --up, each stands upright: the same picture as its z-up form, and
// the same as the reference kept with the tests. The picture is framed: the model's outline
// is centred and, but for a small margin, fills the frame on its tighter side.
TEST_F(VornixRenderTest, ModelsStandUprightAndFillTheFrame) {
    using Vertex = std::array<double, 3>;
    // Faces use OBJ numbering, starting at 1.
    struct Sample {
        char const* name;
        std::vector<Vertex> vertices;
        std::vector<std::array<int, 3>> faces;
    };
    // Twelve triangles over the eight points in box's order: 1 to 4 the bottom, 5 to 8 the top.
    std::vector<std::array<int, 3>> const boxFaces{{1, 3, 2}, {1, 4, 3}, {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6},
                                                   {3, 4, 8}, {3, 8, 7}, {4, 1, 5}, {4, 5, 8}, {5, 6, 7}, {5, 7, 8}};
    // The house drops the last two triangles, the flat top 5-6-7 and 5-7-8, and closes the top
    // with roof faces up to the ridge points 9 and 10.
    std::vector<std::array<int, 3>> houseFaces(boxFaces.begin(), boxFaces.end() - 2);
    for (std::array<int, 3> const& f :
         std::vector<std::array<int, 3>>{{5, 6, 10}, {5, 10, 9}, {7, 8, 9}, {7, 9, 10}, {6, 7, 10}, {8, 5, 9}})
        houseFaces.push_back(f);
    // The mast is two boxes: the second box's faces are the same shifted by 8, onto its points 9
    // to 16.
    std::vector<std::array<int, 3>> mastFaces = boxFaces;
    for (std::array<int, 3> const& f : boxFaces) mastFaces.push_back({f[0] + 8, f[1] + 8, f[2] + 8});
    auto box = [](double x0, double y0, double z0, double x1, double y1, double z1) {
        return std::vector<Vertex>{{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                                   {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    };
    // Walls 20 x 10 x 8 with a ridge along x at height 13, halfway across y.
    std::vector<Vertex> house = box(0, 0, 0, 20, 10, 8);
    house.push_back({0, 5, 13});
    house.push_back({20, 5, 13});
    // A 12 x 12 foot 2 high and a 2 x 2 shaft from z 2 up to 40.
    std::vector<Vertex> mast = box(-6, -6, 0, 6, 6, 2);
    for (Vertex const& v : box(-1, -1, 2, 1, 1, 40)) mast.push_back(v);
    Sample const samples[] = {{"house", house, houseFaces}, {"mast", mast, mastFaces}};
    // From z up to the other axis: (x, y, z) -> (x, z, -y) for y; (x, y, z) -> (y, z, x) for x.
    auto write = [&](Sample const& sample, std::string const& up) {
        std::string const name = std::string(sample.name) + "_" + up + ".obj";
        std::ofstream out(folder / name);
        for (Vertex const& v : sample.vertices) {
            // For "y" a point becomes (x, z, -y); for "x" it becomes (z, x, y). The ridge point
            // (0, 5, 13) is thus written as (0, 13, -5) and as (13, 0, 5).
            Vertex const w = up == "y" ? Vertex{v[0], v[2], -v[1]} : up == "x" ? Vertex{v[2], v[0], v[1]} : v;
            out << "v " << w[0] << " " << w[1] << " " << w[2] << "\n";
        }
        // Faces stay as they are; only the coordinates move.
        for (auto const& f : sample.faces) out << "f " << f[0] << " " << f[1] << " " << f[2] << "\n";
        return name;
    };
    for (Sample const& sample : samples) {
        SCOPED_TRACE(sample.name);
        std::vector<Vornix::Rendering::OpenGL::RgbaImage> pictures;
        // Three files per sample, with z first, so pictures[0] is the z-up form the others are
        // compared against.
        for (std::string const up : {"z", "y", "x"}) {
            std::string const file = write(sample, up);
            Outcome const outcome = RunRender(Path(file.c_str()) + " -o " + Path("upright.png") +
                                              " --size 96x72 --samples 0 -q --up " + up);
            ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
            pictures.push_back(Vornix::Rendering::OpenGL::ReadPng((folder / "upright.png").string()));
        }
        auto const& picture = pictures[0];
        for (std::size_t k = 1; k < pictures.size(); ++k) {
            // The match must be exact, pixel for pixel.
            EXPECT_TRUE(pictures[k].pixels == picture.pixels) << "up axis " << (k == 1 ? "y" : "x") << " as z";
        }
        // The outline: columns and rows that hold a pixel other than the white background.
        std::uint32_t left = picture.width, right = 0, top = picture.height, bottom = 0;
        for (std::uint32_t y = 0; y < picture.height; ++y) {
            for (std::uint32_t x = 0; x < picture.width; ++x) {
                auto const* p = picture.At(x, y);
                if (p[0] == 255 && p[1] == 255 && p[2] == 255) continue;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        // Without any coloured pixel, left stays at the width and right at 0; this stops the
        // margin checks from running on such a picture.
        ASSERT_LT(left, right);
        // The right and bottom margins count from the last column or row, width - 1 - right.
        int const marginX[2] = {static_cast<int>(left), static_cast<int>(picture.width - 1 - right)};
        int const marginY[2] = {static_cast<int>(top), static_cast<int>(picture.height - 1 - bottom)};
        // Left and right margins may differ by at most one pixel, as may top and bottom.
        EXPECT_NEAR(marginX[0], marginX[1], 1) << "centred across";
        EXPECT_NEAR(marginY[0], marginY[1], 1) << "centred up and down";
        // The bounding box is framed: a model that fills its box less (the mast's top) leaves a
        // wider margin.
        double const fill =
            std::max(double(right - left + 1) / picture.width, double(bottom - top + 1) / picture.height);
        EXPECT_GE(fill, 0.85) << "filling the frame on its tighter side";
        // Each side keeps at least one pixel of background.
        EXPECT_GE(std::min(std::min(marginX[0], marginX[1]), std::min(marginY[0], marginY[1])), 1) << "with a margin";

        std::string const reference = std::string(VORNIX_TOOLS_TEST_DATA) + "/" + sample.name + ".png";
        // With VORNIX_UPDATE_REFERENCE=1 the picture becomes the new reference and the comparison
        // is skipped.
        char const* update = std::getenv("VORNIX_UPDATE_REFERENCE");
        if (update != nullptr && std::string(update) == "1") {
            Vornix::Rendering::OpenGL::WritePng(picture, reference);
            continue;
        }
        // Without a reference the sample fails and the message says how to make one.
        ASSERT_TRUE(fs::exists(reference)) << reference << " is missing; run once with VORNIX_UPDATE_REFERENCE=1";
        auto const expected = Vornix::Rendering::OpenGL::ReadPng(reference);
        EXPECT_TRUE(expected.width == picture.width && expected.height == picture.height &&
                    expected.pixels == picture.pixels)
            << "the picture differs from " << reference;
    }
}

// Each case gives one message and an exit code: 2 for bad command-line arguments, 1 for a file
// that cannot be read, drawn or written, or for the time limit.
TEST_F(VornixRenderTest, BadInputEndsWithOneLineAndAnExitCode) {
    std::ofstream(folder / "garbage.stl") << "this is not a mesh";
    std::ofstream(folder / "points.ply")
        << "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
           "end_header\n0 0 0\n1 1 1\n";
    // An OBJ file with nothing but a comment.
    std::ofstream(folder / "empty.obj") << "# nothing here\n";
    std::ofstream(folder / "lines.obj") << "v 0 0 0\nv 1 0 0\nl 1 2\n";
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
        {"only points", Path("points.ply") + " -o " + Path("x.png"), 1,
         "points.ply: holds only points (2), no triangles; nothing to draw"},
        {"no triangles", Path("empty.obj") + " -o " + Path("x.png"), 1,
         "empty.obj: holds no triangles; nothing to draw"},
        {"lines not drawn", Path("lines.obj") + " -o " + Path("x.png") + " --graphs none", 1,
         "lines.obj: holds no triangles, only lines, which --graphs none leaves out; nothing to draw"},
        {"unwritable output", Path("sphere.stl") + " -o /nonexistent-folder/x.png --size 8x8", 1,
         "/nonexistent-folder/x.png"},
        {"thumbnail and size", Path("sphere.stl") + " -o " + Path("x.png") + " --thumbnail 64 --size 8x8", 2,
         "--thumbnail: takes the place of --size"},
        {"thumbnail too large", Path("sphere.stl") + " -o " + Path("x.png") + " --thumbnail 5000", 2, "--thumbnail"},
        {"time limit", Path("sphere.stl") + " -o " + Path("x.png") + " --thumbnail 64 --time-limit 0.001", 1,
         "sphere.stl: gave up after the time limit of 0.001 s (--time-limit)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each message is matched as a part of standard error, so the full path around it may
        // vary.
        Outcome const outcome = RunRender(c.arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_THAT(outcome.errors, HasSubstr(c.message));
        // No case may leave x.png behind, whatever step failed.
        EXPECT_FALSE(fs::exists(folder / "x.png"));
    }
    // Nothing half-written stays behind.
    for (auto const& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();
}

TEST_F(VornixRenderTest, ThumbnailsAreSquareAndMayBeTransparent) {
    // A thumbnail run without -q must still print nothing.
    Outcome const plain = RunRender(Path("sphere.stl") + " -o " + Path("thumb.png") + " --thumbnail 96");
    ASSERT_EQ(plain.exitCode, 0) << plain.errors;
    EXPECT_EQ(plain.errors, "");  // quiet
    Vornix::Rendering::OpenGL::RgbaImage const square =
        Vornix::Rendering::OpenGL::ReadPng((folder / "thumb.png").string());
    EXPECT_EQ(square.width, 96u);
    EXPECT_EQ(square.height, 96u);
    // Without --transparent the background is opaque.
    EXPECT_EQ(square.At(0, 0)[3], 255);

    Outcome const clear = RunRender(Path("sphere.stl") + " -o " + Path("clear.png") + " --thumbnail 96 --transparent");
    ASSERT_EQ(clear.exitCode, 0) << clear.errors;
    Vornix::Rendering::OpenGL::RgbaImage const transparent =
        Vornix::Rendering::OpenGL::ReadPng((folder / "clear.png").string());
    // With --transparent the corner's alpha is 0 and the centre, covered by the sphere, stays
    // opaque.
    EXPECT_EQ(transparent.At(0, 0)[3], 0);      // the background
    EXPECT_EQ(transparent.At(48, 48)[3], 255);  // the sphere
    // The same picture but for the background's alpha.
    std::size_t differing = 0;
    // Compares only the three colour bytes of each pixel; fewer than a tenth may differ, for 96 x
    // 96 that is at most 921 pixels.
    for (std::size_t i = 0; i < square.pixels.size(); i += 4)
        differing += std::memcmp(&square.pixels[i], &transparent.pixels[i], 3) != 0;
    EXPECT_LT(differing, square.pixels.size() / 4 / 10);
}

TEST_F(VornixRenderTest, TheThumbnailerEntryMakesAThumbnail) {
    // Reads the whole file into one string, up to a NUL character.
    auto const read = [](fs::path const& file) {
        std::ifstream in(file);
        std::string text;
        std::getline(in, text, '\0');
        return text;
    };
    // Finds "\nkey=", so a key on the file's first line is not found; start skips the newline and
    // the '=', e.g. key Exec gives at + 6. A missing key gives an empty string.
    auto const value = [](std::string const& text, std::string const& key) {
        auto const at = text.find("\n" + key + "=");
        if (at == std::string::npos) return std::string();
        auto const start = at + key.size() + 2;
        return text.substr(start, text.find('\n', start) - start);
    };
    std::string const thumbnailer = read(fs::path(VORNIX_DESKTOP_FILES) / "vornix-render.thumbnailer");
    std::string const viewer = read(fs::path(VORNIX_DESKTOP_FILES) / "vornix-view.desktop");
    // Both are offered for the same files: STL, 3MF, OBJ and PLY.
    std::string const types = value(thumbnailer, "MimeType");
    // The viewer and the thumbnailer must list the same types, and each of the four formats must
    // be among them.
    EXPECT_EQ(types, value(viewer, "MimeType"));
    for (char const* type : {"model/stl;", "model/3mf;", "model/obj;", "model/x-ply;"})
        EXPECT_THAT(types, HasSubstr(type));
    EXPECT_EQ(value(viewer, "Exec"), "vornix-view %f");

    // The command as a file manager runs it: %i the input, %o the output, %s the size.
    std::string command = value(thumbnailer, "Exec");
    // rfind at position 0 only matches at the start, so this checks that the command begins with
    // the program's name.
    ASSERT_EQ(command.rfind("vornix-render ", 0), 0u) << command;
    command = command.substr(std::string("vornix-render ").size());
    // Replaces only the first occurrence; the ASSERT inside the lambda records the failure and
    // returns only from the lambda, not from the test.
    auto const replace = [&](std::string const& field, std::string const& by) {
        auto const at = command.find(field);
        ASSERT_NE(at, std::string::npos) << field;
        command.replace(at, field.size(), by);
    };
    replace("%i", Path("sphere.stl"));
    replace("%o", Path("thumbnail.png"));
    replace("%s", "128");
    // The rest of the entry's command, with the fields filled in, becomes the arguments to the
    // program built here.
    Outcome const outcome = RunRender(command);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
    auto const image = Vornix::Rendering::OpenGL::ReadPng((folder / "thumbnail.png").string());
    EXPECT_EQ(image.width, 128u);
    EXPECT_EQ(image.height, 128u);
    // The corner must be transparent, so the entry's command has to ask for a transparent
    // background.
    EXPECT_EQ(image.At(0, 0)[3], 0);
}

}  // namespace
}  // namespace Vornix::Tests
