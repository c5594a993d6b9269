// vornix-view as a person uses it: on a virtual display that the test starts, with mouse and keys
// from xdotool. The program's screenshots of each step stay in the test's output folder.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "meshes.h"
#include "virtual_display.h"
#include "vornix/renderer/opengl/rgba_image.h"
#include "vornix/triangles/io/mesh_writer.h"
#include "vornix/triangles/stl_builder.h"

namespace Vornix::Tests {
namespace {

namespace fs = std::filesystem;
using Vornix::Rendering::OpenGL::RgbaImage;

// Two cubes apart: two shells of the STL file, so two surfaces.
void TwoCubes(KStlBuilder& b) {
    Fixtures::Cube(b, 10000);
    auto const s = b.AddSurface("small");
    std::uint32_t p[8];
    for (int i = 0; i < 8; ++i)
        p[i] = b.AddPoint(14000 + (i & 1) * 6000, 2000 + ((i >> 1) & 1) * 6000, ((i >> 2) & 1) * 6000);
    int const faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (auto const& f : faces) {
        b.AddTriangle(p[f[0]], p[f[1]], p[f[2]], s);
        b.AddTriangle(p[f[0]], p[f[2]], p[f[3]], s);
    }
}

int Shell(std::string const& command) { return std::system(command.c_str()); }

std::string Quote(fs::path const& path) { return "'" + path.string() + "'"; }

// The viewer on the display, stopped (Q, then a signal if it does not) when the test ends.
class Viewer {
public:
    Viewer(fs::path const& model, fs::path const& shots, fs::path const& config) {
        m_pid = fork();
        if (m_pid == 0) {
            setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            execl(VORNIX_VIEW_BINARY, VORNIX_VIEW_BINARY, model.c_str(), "--size", "320x240", "--software",
                  "--screenshot-folder", shots.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Viewer() { Quit(); }
    // Q, and the exit code; -1 when it had to be killed.
    int Quit() {
        if (m_pid < 0) return m_exitCode;
        Shell("xdotool key q 2> /dev/null");
        for (int i = 0; i < 200; ++i) {
            if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_exitCode = WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
                return m_exitCode;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
        m_pid = -1;
        return m_exitCode;
    }
    bool Running() { return waitpid(m_pid, &m_status, WNOHANG) == 0; }

private:
    pid_t m_pid = -1;
    int m_status = 0;
    int m_exitCode = -1;
};

struct Counts {
    std::size_t background = 0;  // white
    std::size_t selected = 0;    // orange
    std::size_t grey = 0;        // the model's plain surfaces
};

Counts Count(RgbaImage const& image) {
    Counts counts;
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        int const r = image.pixels[i], g = image.pixels[i + 1], b = image.pixels[i + 2];
        if (r == 255 && g == 255 && b == 255)
            ++counts.background;
        else if (r > g + 40 && g > b + 40)
            ++counts.selected;
        else if (std::abs(r - b) < 30 && std::abs(g - b) < 30)
            ++counts.grey;
    }
    return counts;
}

std::array<int, 3> At(RgbaImage const& image, std::uint32_t x, std::uint32_t y) {
    auto const* p = image.At(x, y);
    return {p[0], p[1], p[2]};
}

class ViewerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::path(VORNIX_VIEW_TEST_OUTPUT) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(folder / "config");
        auto const mesh = MakeMesh(TwoCubes, KStlHybridState::Triangles);
        Vornix::Triangles::IO::WriteBinaryStl(*mesh, folder / "two-cubes.stl");
    }

    // Presses P and waits for the viewer's next screenshot, named after the step.
    RgbaImage Shot(std::string const& step) {
        fs::path const next = folder / ("vornix-view-" + std::to_string(++shots) + ".png");
        Shell("xdotool key p");
        // The viewer writes the PNG in place: read it once it is whole.
        for (int i = 0; i < 300; ++i) {
            if (fs::exists(next)) {
                try {
                    RgbaImage image = Vornix::Rendering::OpenGL::ReadPng(next.string());
                    fs::path const named = folder / (std::to_string(shots) + "-" + step + ".png");
                    fs::rename(next, named);
                    return image;
                } catch (std::exception const&) {
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("no screenshot of step " + step);
    }

    fs::path folder;
    int shots = 0;
};

TEST_F(ViewerWindow, OpenOrbitPickDeleteUndo) {
    VirtualDisplay display(800, 600);
    Viewer viewer(folder / "two-cubes.stl", folder, folder / "config");
    ASSERT_EQ(
        Shell("timeout 30 xdotool search --sync --name '^vornix-view - two-cubes.stl$' > " + Quote(folder / "window")),
        0)
        << "no window";
    ASSERT_EQ(Shell("xdotool windowfocus --sync $(cat " + Quote(folder / "window") + ") mousemove 5 230"), 0);

    // Opened: the picture vornix-render draws of the file at the same size, exactly.
    RgbaImage const opened = Shot("opened");
    ASSERT_EQ(Shell(std::string(VORNIX_RENDER_BINARY) + " " + Quote(folder / "two-cubes.stl") + " -o " +
                    Quote(folder / "vornix-render.png") + " --size 320x240 --samples 0 -q"),
              0);
    RgbaImage const reference = Vornix::Rendering::OpenGL::ReadPng((folder / "vornix-render.png").string());
    EXPECT_TRUE(opened.pixels == reference.pixels) << "the viewer's picture differs from vornix-render's";
    Counts const atStart = Count(opened);
    EXPECT_GT(atStart.grey, 10000u);
    EXPECT_EQ(atStart.selected, 0u);

    // Orbit: a left drag turns the model; it stays in the picture.
    ASSERT_EQ(Shell("xdotool mousemove 100 200 mousedown 1 mousemove 120 200 sleep 0.1 mousemove 160 205 mouseup 1"),
              0);
    RgbaImage const orbited = Shot("orbited");
    std::size_t changed = 0;
    for (std::size_t i = 0; i < opened.pixels.size(); ++i) changed += opened.pixels[i] != orbited.pixels[i];
    EXPECT_GT(changed, 2000u);
    EXPECT_GT(Count(orbited).grey, 10000u);

    // Alt+click on the small cube selects its surface: drawn orange, the large cube stays grey.
    ASSERT_EQ(Shell("xdotool mousemove 255 120 keydown alt click 1 keyup alt"), 0);
    RgbaImage const picked = Shot("picked");
    Counts const selected = Count(picked);
    EXPECT_GT(selected.selected, 3000u);
    EXPECT_GT(selected.grey, 8000u);
    auto const under = At(picked, 255, 120);
    EXPECT_GT(under[0], under[2] + 80) << "no selection colour under the cursor";

    // Delete: the small cube is gone, the background shows where it was.
    ASSERT_EQ(Shell("xdotool key Delete"), 0);
    RgbaImage const deleted = Shot("deleted");
    Counts const after = Count(deleted);
    EXPECT_EQ(after.selected, 0u);
    EXPECT_EQ(At(deleted, 255, 120), (std::array<int, 3>{255, 255, 255}));
    EXPECT_GT(after.background, selected.background + 3000u);

    // Undo: the cube is back, still selected: the same picture as before the deletion.
    ASSERT_EQ(Shell("xdotool key ctrl+z"), 0);
    RgbaImage const undone = Shot("undone");
    EXPECT_TRUE(undone.pixels == picked.pixels) << "undo does not give back the picture before the deletion";
    EXPECT_TRUE(viewer.Running());
    EXPECT_EQ(viewer.Quit(), 0);
    // The window's size and the file are kept for the next start.
    std::ifstream settings(folder / "config" / "vornix-view" / "settings.ini");
    std::string text((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("width=320\nheight=240\n"), std::string::npos) << text;
    EXPECT_NE(text.find("recent=" + (folder / "two-cubes.stl").string() + "\n"), std::string::npos) << text;
}

TEST_F(ViewerWindow, BadFileIsAnErrorNotACrash) {
    VirtualDisplay display(800, 600);
    fs::path const bad = folder / "garbage.stl";
    { std::ofstream(bad) << "solid nonsense\nfacet normal 0 0 1\nouter loop\nvertex 1 2\n"; }
    int const status = Shell(std::string(VORNIX_VIEW_BINARY) + " " + Quote(bad) + " --screenshot " +
                             Quote(folder / "x.png") + " --size 160x120 --software 2> " + Quote(folder / "errors"));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream errors(folder / "errors");
    std::string text((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("vornix-view: error: " + bad.string()), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(folder / "x.png"));
}

}  // namespace
}  // namespace Vornix::Tests
