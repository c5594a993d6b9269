// vornix-view: an interactive viewer of mesh files.
//
//   vornix-view [FILE] [options]
//
// Opens STL, OBJ, PLY and 3MF (from the command line, the path field of the File panel with its
// recent files, or a file dropped on the window), reading on a worker thread while the window
// keeps drawing. The model turns, pans and zooms with the mouse; triangles are picked under the
// cursor and selected; surfaces are hidden and shown; marked triangles are deleted or flipped,
// with undo and redo; the mesh is saved as STL, PLY or 3MF. Keys and mouse: see Help below (and the
// README). Window size, display options and recent files are kept in
// $XDG_CONFIG_HOME/vornix-view/settings.ini (~/.config when unset).

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GL/glcorearb.h>
#include <GLFW/glfw3.h>

#include "camera_control.h"
#include "driver_pin.h"
#include "imgui.h"
#include "imgui_impl_glfw.h"
#include "imgui_impl_opengl3.h"
#include "mesh_edits.h"
#include "mesh_loader.h"
#include "picking.h"
#include "scene.h"
#include "viewer_scene.h"
#include "vornix/common/internal_units.h"
#include "vornix/common/progress.h"
#include "vornix/renderer/opengl/opengl_renderer.h"
#include "vornix/renderer/opengl/rgba_image.h"
#include "vornix/rendering/mesh_utilities.h"
#include "vornix/triangles/io/mesh_reader.h"
#include "vornix/triangles/stl_base.h"
#include "vornix/triangles/stl_border.h"

namespace {

using namespace Vornix::Tools;
using namespace Vornix::Tools::Viewer;
using Vornix::Rendering::OpenGL::OpenGLRenderer;
using Vornix::Triangles::KStlBase;

// Shown under the Help header of the main panel. The keys named here are handled in Key, and
// clicks and drags in Mouse and Click, so a change to either side should be made on both.
constexpr char const* HelpText =
    "Left drag: orbit    Right or middle drag: pan    Wheel: zoom at the cursor\n"
    "Click: select the triangle (Shift adds, Ctrl removes)    Alt+click: its surface\n"
    "B then drag: select by box (Shift adds, Ctrl removes)\n"
    "F: fit    0 iso, 1 front, 2 back, 3 left, 4 right, 5 top, 6 bottom    O: orthographic\n"
    "W: wireframe    E: bad edges    H: hide the surface under the cursor    Shift+H: show all\n"
    "Delete: delete the selection    I: flip it    Esc: clear it\n"
    "Ctrl+Z: undo    Ctrl+Y or Ctrl+Shift+Z: redo    P: screenshot    Q: quit";

// ---- settings in the XDG configuration folder ----

std::filesystem::path ConfigFile() {
    std::filesystem::path folder;
    // XDG_CONFIG_HOME counts only when it is an absolute path starting with '/'. Otherwise
    // HOME/.config is used. With neither, an empty path is returned, and LoadSettings and
    // SaveSettings then neither read nor write.
    if (char const* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        folder = xdg;
    } else if (char const* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        folder = std::filesystem::path(home) / ".config";
    } else {
        return {};
    }
    // For example, XDG_CONFIG_HOME=/tmp/c gives /tmp/c/vornix-view/settings.ini.
    return folder / "vornix-view" / "settings.ini";
}

// Everything kept between runs. The defaults here are what a missing file, or a file that cannot
// be read, gives.
struct Settings {
    int width = 1280;
    int height = 960;
    DisplayOptions display;
    bool orthographic = false;
    // Kept as the text of an up-axis choice. StartCamera turns it into an UpAxis and falls back to
    // Z when it does not parse.
    std::string upAxis = "z";
    // One entry per 'recent=' line, in file order. Loaded keeps the newest first, absolute and
    // normalised, and at most ten.
    std::vector<std::string> recent;
};

// Lines "key=value"; unknown keys and bad values are read past with a warning.
Settings LoadSettings(std::vector<std::string>& warnings) {
    Settings settings;
    std::filesystem::path const file = ConfigFile();
    if (file.empty()) return settings;
    std::ifstream in(file);
    if (!in) return settings;
    std::string line;
    // Every line read is counted, blank and comment lines included, so a warning names the line as
    // an editor shows it.
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        // A line without '=' makes the whole line the key and leaves the value empty. For example,
        // a bare 'width' reaches stoi(""), which throws, and the line is warned about as a bad
        // value.
        auto const equals = line.find('=');
        std::string const key = line.substr(0, equals);
        std::string const value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
        // Only the exact text '1' sets a flag. '0', 'true' or anything else clears it without a
        // warning, which matches SaveSettings writing bools through << as 1 and 0.
        auto const flag = [&](bool& target) { target = value == "1"; };
        // Each known key sets one field. Unknown values for normals and graphs fall back to Smooth
        // and Automatic, and an up axis that ParseUpAxis refuses falls back to z, all silently.
        // Only unknown keys and exceptions from stoi or stod are warned about.
        try {
            // Sizes are clamped, not refused: width=50 becomes 200 and height=99999 becomes 16384.
            if (key == "width")
                settings.width = std::clamp(std::stoi(value), 200, 16384);
            else if (key == "height")
                settings.height = std::clamp(std::stoi(value), 150, 16384);
            else if (key == "normals")
                settings.display.normals = value == "flat"     ? NormalMode::Flat
                                           : value == "cached" ? NormalMode::Cached
                                                               : NormalMode::Smooth;
            else if (key == "crease")
                settings.display.creaseDegrees = std::clamp(std::stod(value), 0.0, 180.0);
            else if (key == "fileColors")
                flag(settings.display.fileColors);
            else if (key == "surfaces")
                flag(settings.display.surfaces);
            else if (key == "wireframe")
                flag(settings.display.wireframe);
            else if (key == "badEdges")
                flag(settings.display.badEdges);
            else if (key == "graphs")
                settings.display.graphs = value == "none"    ? GraphMode::None
                                          : value == "lines" ? GraphMode::Lines
                                          : value == "tubes" ? GraphMode::Tubes
                                          : value == "beams" ? GraphMode::Beams
                                                             : GraphMode::Automatic;
            else if (key == "orthographic")
                flag(settings.orthographic);
            else if (key == "up")
                settings.upAxis = ParseUpAxis(value) ? value : "z";
            else if (key == "recent")
                settings.recent.push_back(value);
            else
                warnings.push_back(file.string() + ": line " + std::to_string(number) + ": unknown setting '" + key +
                                   "' read past");
        } catch (std::exception const&) {
            // The field keeps its default, or whatever an earlier line gave it, and reading goes
            // on with the next line.
            warnings.push_back(file.string() + ": line " + std::to_string(number) + ": bad value '" + value + "' for " +
                               key + " read past");
        }
    }
    // A missing file, or one that cannot be opened, gives the defaults without any warning;
    // warnings come only from lines that were actually read.
    return settings;
}

// Writes every field as key=value in the form LoadSettings reads back, then one 'recent=' line per
// file. Failures are appended to warnings rather than thrown.
void SaveSettings(Settings const& settings, std::vector<std::string>& warnings) {
    std::filesystem::path const file = ConfigFile();
    if (file.empty()) return;
    std::error_code error;
    // The error from create_directories is not looked at here. A folder that cannot be made shows
    // up as the stream failing below.
    std::filesystem::create_directories(file.parent_path(), error);
    // Written beside and renamed, so that a crash never leaves half a file.
    std::filesystem::path const temporary = file.string() + ".new";
    {
        // The stream is closed at the end of this scope, before the rename below.
        std::ofstream out(temporary);
        auto const& d = settings.display;
        // Bools go out as 1 and 0, the only text that flag() in LoadSettings reads as true.
        out << "# vornix-view settings\n"
            << "width=" << settings.width << "\nheight=" << settings.height << "\nnormals="
            << (d.normals == NormalMode::Flat     ? "flat"
                : d.normals == NormalMode::Cached ? "cached"
                                                  : "smooth")
            << "\ncrease=" << d.creaseDegrees << "\nfileColors=" << d.fileColors << "\nsurfaces=" << d.surfaces
            << "\nwireframe=" << d.wireframe << "\nbadEdges=" << d.badEdges << "\ngraphs="
            << (d.graphs == GraphMode::None    ? "none"
                : d.graphs == GraphMode::Lines ? "lines"
                : d.graphs == GraphMode::Tubes ? "tubes"
                : d.graphs == GraphMode::Beams ? "beams"
                                               : "automatic")
            << "\northographic=" << settings.orthographic << "\nup=" << settings.upAxis << "\n";
        // Written in the vector's order, so the newest file is still first when read back.
        for (std::string const& path : settings.recent) out << "recent=" << path << "\n";
        // When writing failed, the old settings file is left as it was and no rename is tried.
        if (!out) {
            warnings.push_back(file.string() + ": cannot be written");
            return;
        }
    }
    // The error_code form reports a failure instead of throwing; the old file is replaced only
    // when this rename succeeds.
    std::filesystem::rename(temporary, file, error);
    if (error) warnings.push_back(file.string() + ": cannot be written: " + error.message());
}

// The resident memory from the VmRSS line of /proc/self/status, in KiB, or 0 when the file or the
// line is missing. InfoPanel reads it on every frame in which the Information header is open.
std::size_t ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Whether two cameras show the same view (the near and far planes follow the rest).
bool SameView(Vornix::Rendering::OpenGL::Camera const& a, Vornix::Rendering::OpenGL::Camera const& b) {
    // The view matrices are compared exactly, as floats, so any change however small counts as a
    // move and restarts the MotionClock in Frame.
    return Vornix::Rendering::OpenGL::ViewMatrix(a) == Vornix::Rendering::OpenGL::ViewMatrix(b) &&
           a.orthographic == b.orthographic && a.orthographicHeight == b.orthographicHeight &&
           a.fieldOfViewDegrees == b.fieldOfViewDegrees;
}

// ---- the application ----

class App {
public:
    // `loader` may already read the file given at start (see main).
    App(GLFWwindow* window, Settings settings, std::filesystem::path screenshotFolder, MeshLoader& loader)
        : m_window(window),
          m_settings(std::move(settings)),
          m_screenshotFolder(std::move(screenshotFolder)),
          m_loader(loader) {
        // On high-density screens the framebuffer can be larger than the window. The renderer and
        // the camera work in framebuffer pixels, and a size of 0 from a minimised window is raised
        // to 1.
        int width = 0, height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        // Built on the context that main made current before constructing App.
        m_renderer = std::make_shared<OpenGLRenderer>(
            Vornix::Rendering::OpenGL::CurrentContext{},
            Vornix::Rendering::OpenGL::RendererOptions{.width = static_cast<std::uint32_t>(std::max(width, 1)),
                                                       .height = static_cast<std::uint32_t>(std::max(height, 1))});
        // This is the same starting camera main handed to the loader, so a file opened at start is
        // framed for this viewport.
        m_camera = StartCamera(m_settings, width, height);
    }

    // The camera of the settings, for a viewport of the given size: what a load frames.
    static CameraControl StartCamera(Settings const& settings, int width, int height) {
        CameraControl camera;
        camera.SetViewport(static_cast<float>(std::max(width, 1)), static_cast<float>(std::max(height, 1)));
        // An up-axis text that does not parse gives Z, the same default Settings holds.
        camera.SetUpAxis(ParseUpAxis(settings.upAxis).value_or(UpAxis::Z));
        camera.SetOrthographic(settings.orthographic);
        return camera;
    }

    // The log shown in the Messages panel. main also scans it in --screenshot mode. Entries
    // starting with 'error:' or 'warning:' are coloured and counted by Panels.
    std::vector<std::string>& Messages() { return m_messages; }
    Settings& GetSettings() { return m_settings; }

    // The file of the command line, whose read main started before the window was made.
    void OpeningAtStart(std::string const& path) {
        // Only records the file. main already started its read through the loader, so Start is not
        // called again. The flag folds the main panel the first time it is shown.
        m_startedWithFile = true;
        std::snprintf(m_pathField, sizeof m_pathField, "%s", path.c_str());
        m_messages.push_back("opening " + path);
    }

    void Open(std::string const& path) {
        m_messages.push_back("opening " + path);
        // A new read starts while the current mesh stays on screen. The loader gets the camera
        // without its model; Loaded takes the framed camera back with TakeModel.
        m_loader.Start(path, m_camera.WithoutModel());
    }

    // One pass of the loop: events are polled by the caller.
    void Frame() {
        auto const frameStart = std::chrono::steady_clock::now();
        // A finished read is taken first, so this frame already draws and picks against the new
        // mesh.
        if (auto done = m_loader.Take()) Loaded(std::move(*done));
        int width = 0, height = 0;
        glfwGetFramebufferSize(m_window, &width, &height);
        // A zero size, as from a minimised window, keeps the renderer and viewport at their last
        // size.
        if (width > 0 && height > 0) {
            m_renderer->Resize(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
            m_camera.SetViewport(static_cast<float>(width), static_cast<float>(height));
        }
        // ImGui's frame has to begin before Mouse, Keys and Panels, which all call ImGui. Its draw
        // data is made by Render but drawn only after the scene, so the panels end up on top.
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        // The camera is taken before any input is handled, so a change made by the mouse, the keys
        // or the panels is seen below.
        auto const viewBefore = m_camera.GetCamera();
        Mouse();
        Keys();
        Panels();
        ImGui::Render();
        // Any turn, pan, zoom or jump of the camera: the stand-in is drawn until it rests.
        auto const now = std::chrono::steady_clock::now();
        if (!SameView(viewBefore, m_camera.GetCamera())) m_motion.Moved(now);

        // A new history revision means an edit, a selection, an undo or a redo has happened. The
        // shape revision tells whether the triangles themselves changed.
        if (m_scene && m_history && m_history->GetRevision() != m_seenRevision) {
            // A change of the selection alone leaves the stand-in, the surfaces and picking.
            bool const marksOnly = m_history->GetShapeRevision() == m_seenShapeRevision;
            m_seenRevision = m_history->GetRevision();
            m_seenShapeRevision = m_history->GetShapeRevision();
            m_scene->MeshChanged(marksOnly);
            // Only a change of shape marks the picker stale; it is rebuilt lazily in Picker on the
            // next pick.
            if (!marksOnly) m_pickerStale = true;
        }
        if (m_scene) m_scene->PollStandIn();
        if (m_scene && width > 0 && height > 0) {
            // The second argument is whether MotionClock still counts the camera as moving at this
            // moment.
            m_scene->Draw(m_camera.GetCamera(), m_motion.IsMoving(now));
        } else {
            // With no mesh, or a zero-sized framebuffer, only the default framebuffer is cleared
            // to a light grey, so the panels still draw on a clean background.
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glViewport(0, 0, width, height);
            glClearColor(0.93f, 0.94f, 0.96f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        }
        // The picture without the panels: what vornix-render would write.
        if (m_screenshotWanted && m_scene) {
            // The flag is cleared before writing, so a failing write is tried once and not on
            // every frame. The request waits for a scene, so a screenshot asked for while reading
            // is taken on the first frame that has one.
            m_screenshotWanted = false;
            // Taken after the scene is drawn and before the ImGui draw data, so the picture holds
            // no panels.
            WriteScreenshot();
        }
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(m_window);
        // Measured from the start of the frame through the buffer swap, so with a swap interval of
        // 1 it includes the wait for the display.
        m_frameSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - frameStart).count();
    }

    // True while a read runs or a mouse button is held. main then polls instead of waiting, so
    // progress and drags update on every frame.
    bool Busy() const { return m_loader.IsBusy() || m_dragging; }

    // How long the loop may wait for input when not busy: until the camera rests (the full
    // mesh is drawn then), a little while the stand-in is being made, else a while.
    double IdleSeconds() const {
        auto const now = std::chrono::steady_clock::now();
        // While the camera settles, the loop sleeps until MotionClock says it rests, plus 1 ms so
        // the frame that wakes is past the rest time. For example, a rest 0.2 s from now gives a
        // wait of 0.201 s.
        if (auto const rest = m_motion.RestsAt(now)) return std::chrono::duration<double>(*rest - now).count() + 0.001;
        // When nothing is settling, the wait is 50 ms while the scene's pending work is being
        // made, so PollStandIn picks up the result soon, and a quarter second otherwise.
        if (m_scene && m_scene->GetStandIn().IsPending()) return 0.05;
        return 0.25;
    }

    // Writes a screenshot of the next frame to `file` (a path of its own instead of the folder).
    void ScreenshotTo(std::filesystem::path file) {
        // Used once by WriteScreenshot. When the path is empty there, a numbered file in the
        // screenshot folder is chosen instead.
        m_screenshotFile = std::move(file);
        m_screenshotWanted = true;
    }
    bool HasMesh() const { return m_scene != nullptr; }
    bool ScreenshotPending() const { return m_screenshotWanted; }

private:
    // Warnings are logged whatever the outcome. An error or an empty mesh leaves the current scene
    // untouched. A usable mesh replaces the scene, history, camera, picker and bad-edge count
    // together, then updates the recent files and the settings file.
    void Loaded(LoadedMesh loaded) {
        auto& result = loaded.read;
        std::string const& error = loaded.error;
        // The path of the read that just finished, as the loader kept it.
        std::string const path = m_loader.Path();
        for (std::string const& warning : result.report.warnings) m_messages.push_back("warning: " + warning);
        if (!error.empty() || !result.mesh) {
            m_messages.push_back("error: " + (error.empty() ? path + ": nothing read" : error));
            return;
        }
        // A file with no triangles, such as points or graphs only, is refused here, and the
        // previous model stays on screen.
        if (result.mesh->GetStlHybrid().GetNumTriangles() == 0) {
            m_messages.push_back("error: " + path + ": holds no triangles; nothing to draw");
            return;
        }
        // The old scene goes first: its geometry belongs to the old mesh.
        m_scene.reset();
        // The history was built from *m_mesh, so it is dropped before m_mesh is replaced.
        m_history.reset();
        // Held in a shared_ptr because the scene is given the same pointer.
        m_mesh = std::shared_ptr<KStlBase>(std::move(result.mesh));
        m_history = std::make_unique<EditHistory>(*m_mesh);
        // The seen revisions start at the new history's, so Frame does not treat the load itself
        // as an edit.
        m_seenRevision = m_history->GetRevision();
        m_seenShapeRevision = m_history->GetShapeRevision();
        m_scene = std::make_unique<ViewerScene>(m_mesh, m_renderer, m_settings.display);
        // The stand-in's worker copies the mesh: no edit until it is done.
        m_history->SetBeforeChange([scene = m_scene.get()] { scene->BeforeMeshChange(); });
        m_path = path;
        // Framed on the loader's worker, from the iso view.
        m_camera.TakeModel(std::move(loaded.camera));
        // The picker is rebuilt for the new mesh on the first pick.
        m_pickerStale = true;
        // A count taken on the old mesh is dropped, and InfoPanel offers the button again.
        m_badEdgeCount.reset();
        auto& recent = m_settings.recent;
        // Stored absolute and normalised, so 'a/../m.stl' and 'm.stl' opened from the same folder
        // become one entry. The old entry is removed before the new one goes to the front, and at
        // most ten are kept.
        std::string const absolute = std::filesystem::absolute(path).lexically_normal().string();
        recent.erase(std::remove(recent.begin(), recent.end(), absolute), recent.end());
        recent.insert(recent.begin(), absolute);
        if (recent.size() > 10) recent.resize(10);
        // Saved at once, so the recent list survives a crash; any write failure goes to the
        // Messages panel.
        SaveSettings(m_settings, m_messages);
        m_messages.push_back("opened " + path + ": " + std::to_string(m_mesh->GetStlHybrid().GetNumTriangles()) +
                             " triangles");
        // The title names the file only, without its folder.
        glfwSetWindowTitle(m_window, ("vornix-view - " + std::filesystem::path(path).filename().string()).c_str());
    }

    // The picker over the whole mesh is built only when a pick needs it, so a run of edits costs
    // one build at the next hover or click, not one per edit.
    TrianglePicker& Picker() {
        if (m_pickerStale) {
            m_picker.Build(*m_mesh);
            m_pickerStale = false;
        }
        return m_picker;
    }

    std::optional<Hit> PickAt(double x, double y) {
        if (!m_scene) return std::nullopt;
        // The cursor arrives in window coordinates, while the camera's rays are in framebuffer
        // pixels.
        auto const [sx, sy] = WindowToFramebuffer(x, y);
        return Picker().Pick(m_camera.RayAt(sx, sy));
    }

    std::pair<float, float> WindowToFramebuffer(double x, double y) const {
        int ww = 1, wh = 1, fw = 1, fh = 1;
        glfwGetWindowSize(m_window, &ww, &wh);
        glfwGetFramebufferSize(m_window, &fw, &fh);
        // For example, a window 1000 wide over a framebuffer 2000 wide maps x = 300 to 600. Sizes
        // of 0 are treated as 1, so there is no division by zero.
        return {static_cast<float>(x * fw / std::max(ww, 1)), static_cast<float>(y * fh / std::max(wh, 1))};
    }

    // Consumes the button events ButtonPressed queued since the last frame, then updates hover,
    // zoom, orbit, pan, box selection and click selection from those events and from the current
    // cursor.
    void Mouse() {
        ImGuiIO const& io = ImGui::GetIO();
        double x = 0, y = 0;
        glfwGetCursorPos(m_window, &x, &y);
        std::vector<ButtonEvent> events;
        // Swapped out, so events that arrive while this frame runs go to the next one, and the
        // queue is emptied even when there is no scene.
        events.swap(m_buttons);
        // Without a scene the queued clicks are dropped, but the position is kept, so the first
        // frame with a mesh sees no jump.
        if (!m_scene) {
            m_lastX = x;
            m_lastY = y;
            return;
        }
        // A hover pick is made only when the cursor moved and is not over a panel; a still cursor
        // keeps its last hit.
        if (!io.WantCaptureMouse && (x != m_lastX || y != m_lastY)) m_hover = PickAt(x, y);
        if (!io.WantCaptureMouse && io.MouseWheel != 0.0f) {
            auto const [sx, sy] = WindowToFramebuffer(x, y);
            // Each wheel notch scales by 0.85. One notch one way gives 0.85, the other way 1/0.85
            // (about 1.18), and two notches 0.7225.
            m_camera.ZoomAt(sx, sy, std::pow(0.85f, io.MouseWheel));
        }
        // Presses and releases in the order they came, each at its own place: a click or a
        // drag whose press and release fall into one frame still counts.
        auto drag = [&](double toX, double toY) {
            // Deltas are taken from where the last drag step ended, in window coordinates.
            float const dx = static_cast<float>(toX - m_dragX), dy = static_cast<float>(toY - m_dragY);
            // A left drag orbits only once the press has moved more than 3 pixels, so a shaky
            // click does not turn the model. In box mode the left drag draws the rectangle
            // instead.
            if (m_leftDown && m_moved && !m_boxMode) m_camera.Orbit(dx, dy);
            // Panning follows any held non-left button.
            if (m_panDown) m_camera.Pan(dx, dy);
            m_dragX = toX;
            m_dragY = toY;
        };
        for (ButtonEvent const& event : events) {
            bool const left = event.button == GLFW_MOUSE_BUTTON_LEFT;
            // The move test runs before each event, at that event's position. A press and release
            // 2 px apart count as a click; 3 px across and 4 px down is 5 px, a drag, even within
            // one frame.
            if (m_leftDown) m_moved = m_moved || std::hypot(event.x - m_pressX, event.y - m_pressY) > 3.0;
            // Brings the camera along to this event's position before the press or release takes
            // effect, so motion up to the event is not lost.
            drag(event.x, event.y);
            if (event.action == GLFW_PRESS) {
                // A press over a panel is ignored. Its left release then finds m_leftDown false
                // and does nothing.
                if (event.overPanel) continue;
                if (left) {
                    m_leftDown = true;
                    // Each left press restarts the move test from its own position.
                    m_moved = false;
                    m_pressX = event.x;
                    m_pressY = event.y;
                } else {
                    // Any button other than the left one pans: right, middle or an extra button.
                    m_panDown = true;
                }
            } else if (left && m_leftDown) {
                m_leftDown = false;
                if (m_boxMode && m_moved) {
                    auto const [x0, y0] = WindowToFramebuffer(m_pressX, m_pressY);
                    auto const [x1, y1] = WindowToFramebuffer(event.x, event.y);
                    // Both corners are taken to framebuffer pixels. The modifiers are those held
                    // at the release, not at the press.
                    m_history->Select(Picker().InsideBox(m_camera, x0, y0, x1, y1), ModeOf(event.mods));
                    // Box mode lasts for one box; B has to be pressed again for the next one.
                    m_boxMode = false;
                } else if (!m_moved) {
                    Click(event.x, event.y, event.mods);
                }
            } else if (!left) {
                // Any non-left release ends panning, even while another non-left button is still
                // held.
                m_panDown = false;
            }
        }
        // After the queued events, the current cursor carries the drag on, so a held button keeps
        // working without new events.
        if (m_leftDown) m_moved = m_moved || std::hypot(x - m_pressX, y - m_pressY) > 3.0;
        drag(x, y);
        // Drawn in window coordinates on ImGui's foreground list, above the panels.
        if (m_leftDown && m_moved && m_boxMode)
            ImGui::GetForegroundDrawList()->AddRect(ImVec2(static_cast<float>(m_pressX), static_cast<float>(m_pressY)),
                                                    ImVec2(static_cast<float>(x), static_cast<float>(y)),
                                                    IM_COL32(255, 140, 25, 255), 0.0f, 0, 2.0f);
        // Feeds Busy, so main polls without waiting while a button is held.
        m_dragging = m_leftDown || m_panDown;
        m_lastX = x;
        m_lastY = y;
    }

    // Ctrl wins over Shift, so Ctrl+Shift subtracts; with neither, the selection is replaced.
    static SelectMode ModeOf(int mods) {
        return (mods & GLFW_MOD_CONTROL) != 0 ? SelectMode::Subtract
               : (mods & GLFW_MOD_SHIFT) != 0 ? SelectMode::Add
                                              : SelectMode::Replace;
    }

    void Click(double x, double y, int mods) {
        auto const hit = PickAt(x, y);
        SelectMode const mode = ModeOf(mods);
        // A click on empty space clears the selection only in Replace mode; Shift or Ctrl clicks
        // on nothing change nothing.
        if (!hit) {
            if (mode == SelectMode::Replace) m_history->ClearSelection();
            return;
        }
        // With Alt the whole surface of the hit triangle is selected. A triangle in no surface
        // falls back to selecting itself alone.
        if ((mods & GLFW_MOD_ALT) != 0 && hit->surface != Vornix::Triangles::KStlMeshArrays::NoSurface) {
            m_history->SelectSurface(hit->surface, mode);
        } else {
            // A one-element array, so a single triangle goes through the same Select as a box.
            std::uint32_t const one[] = {hit->triangle};
            m_history->Select(one, mode);
        }
    }

    // The settings copy and the scene are kept equal. The settings file itself is written only on
    // a load and at exit.
    void SetDisplay(DisplayOptions const& display) {
        m_settings.display = display;
        if (m_scene) m_scene->SetOptions(display);
    }

    void Keys() {
        std::vector<std::pair<int, int>> keys;
        keys.swap(m_keys);
        // Typing into a field of the panels is not a command.
        if (ImGui::GetIO().WantCaptureKeyboard) return;
        for (auto const& [key, mods] : keys) Key(key, mods);
    }

    void Key(int key, int mods) {
        bool const ctrl = (mods & GLFW_MOD_CONTROL) != 0;
        bool const shift = (mods & GLFW_MOD_SHIFT) != 0;
        // Q works without a mesh; every other key below needs one.
        if (key == GLFW_KEY_Q) glfwSetWindowShouldClose(m_window, GLFW_TRUE);
        if (!m_scene) return;
        static std::map<int, char const*> const views{
            {GLFW_KEY_0, "iso"},   {GLFW_KEY_1, "front"}, {GLFW_KEY_2, "back"},  {GLFW_KEY_3, "left"},
            {GLFW_KEY_4, "right"}, {GLFW_KEY_5, "top"},   {GLFW_KEY_6, "bottom"}};
        // The view keys also reach the switch below, where 0 to 6 match no case.
        if (auto const view = views.find(key); view != views.end()) m_camera.SetView(view->second);
        // A copy is edited and applied through SetDisplay, so the settings and the scene change
        // together.
        DisplayOptions display = m_settings.display;
        switch (key) {
            case GLFW_KEY_F:
                m_camera.Fit();
                break;
            case GLFW_KEY_O:
                // The new state is taken from the camera, then written to both the settings and
                // the camera.
                m_settings.orthographic = !m_camera.IsOrthographic();
                m_camera.SetOrthographic(m_settings.orthographic);
                break;
            case GLFW_KEY_W:
                display.wireframe = !display.wireframe;
                SetDisplay(display);
                break;
            case GLFW_KEY_E:
                display.badEdges = !display.badEdges;
                SetDisplay(display);
                break;
            case GLFW_KEY_B:
                m_boxMode = true;
                break;
            case GLFW_KEY_ESCAPE:
                m_boxMode = false;
                m_history->ClearSelection();
                break;
            case GLFW_KEY_DELETE:
                // Deletions and flips act on the marked triangles through the history, so both can
                // be undone. The count returned is logged.
                Report("deleted", m_history->DeleteMarked());
                break;
            case GLFW_KEY_I:
                Report("flipped", m_history->FlipMarked());
                break;
            case GLFW_KEY_H:
                // Shift+H makes every surface visible through the history. H alone hides the
                // surface under the cursor, taken from the last hover pick.
                if (shift) {
                    for (std::uint32_t s = 0; s < m_mesh->GetNumberOfSurfaces(); ++s)
                        m_history->SetSurfaceVisible(s, true);
                } else if (m_hover && m_hover->surface != Vornix::Triangles::KStlMeshArrays::NoSurface) {
                    m_history->SetSurfaceVisible(m_hover->surface, false);
                }
                break;
            case GLFW_KEY_Z:
                // Ctrl+Shift is tested first, since a plain Ctrl test would also match it.
                if (ctrl && shift)
                    m_history->Redo();
                else if (ctrl)
                    m_history->Undo();
                break;
            case GLFW_KEY_Y:
                if (ctrl) m_history->Redo();
                break;
            case GLFW_KEY_P:
                // With no path from ScreenshotTo, the next frame writes a numbered file in the
                // screenshot folder.
                m_screenshotWanted = true;
                break;
            default:
                break;
        }
    }

public:
    // From GLFW's callbacks, before ImGui's backend sees them.
    void KeyEvent(int key, int action, int mods) {
        // Only presses are queued; repeats and releases are dropped, so a held key acts once.
        if (action == GLFW_PRESS) m_keys.emplace_back(key, mods);
    }
    void ButtonPressed(int button, int action, int mods) {
        double x = 0, y = 0;
        glfwGetCursorPos(m_window, &x, &y);
        // Whether the press lands on a panel: ImGui knows it from the last frame.
        bool const overPanel = ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().WantCaptureMouse;
        // The cursor is read inside the callback, so each queued event keeps the place where it
        // happened.
        m_buttons.push_back({button, action, mods, x, y, overPanel});
    }

private:
    // One mouse press or release as GLFW reported it, with its position in window coordinates.
    struct ButtonEvent {
        int button;
        int action;
        int mods;
        double x;
        double y;
        bool overPanel;
    };
    // Filled by the GLFW callbacks between frames and emptied by Mouse and Keys.
    std::vector<ButtonEvent> m_buttons;
    std::vector<std::pair<int, int>> m_keys;
    bool m_panDown = false;
    // Whether the current left press has left its 3-pixel circle; this decides between a click and
    // a drag.
    bool m_moved = false;
    // Where the last orbit or pan step ended. It is updated at every event and frame, so a new
    // drag starts from its press position.
    double m_dragX = 0, m_dragY = 0;

    void Report(char const* what, std::size_t count) {
        m_messages.push_back(std::string(what) + " " + std::to_string(count) + " triangles");
    }

    // A path from ScreenshotTo is used once and cleared. Otherwise the first number whose file
    // does not yet exist is taken: with vornix-view-1.png and vornix-view-2.png present, the first
    // shot writes vornix-view-3.png. The counter persists, so later shots keep counting up.
    void WriteScreenshot() {
        std::filesystem::path file = m_screenshotFile;
        m_screenshotFile.clear();
        if (file.empty()) {
            std::error_code error;
            // Its error is not checked; a folder that cannot be made shows up as WritePng's error.
            std::filesystem::create_directories(m_screenshotFolder, error);
            do {
                file = m_screenshotFolder / ("vornix-view-" + std::to_string(++m_screenshotNumber) + ".png");
            } while (std::filesystem::exists(file));
        }
        // A failure becomes an 'error:' message; with --screenshot, main finds it and exits with
        // status 1.
        try {
            m_renderer->WritePng(file.string());
            m_messages.push_back("wrote " + file.string());
        } catch (std::exception const& e) {
            m_messages.push_back(std::string("error: screenshot: ") + e.what());
        }
    }

    void Panels() {
        ImGui::SetNextWindowPos(ImVec2(8, 8), ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSize(ImVec2(330, 0), ImGuiCond_FirstUseEver);
        // Started with a file the panel starts folded, out of the model's way; without one it
        // opens, with the path field.
        ImGui::SetNextWindowCollapsed(m_startedWithFile, ImGuiCond_FirstUseEver);
        // The main panel's sections are drawn in this order and only while the panel is not
        // folded.
        if (ImGui::Begin("vornix-view")) {
            FilePanel();
            DisplayPanel();
            EditPanel();
            InfoPanel();
            if (ImGui::CollapsingHeader("Help")) ImGui::TextUnformatted(HelpText);
        }
        ImGui::End();
        // The Reading window is centred and shown only while the loader is busy.
        if (m_loader.IsBusy()) {
            ImGui::SetNextWindowPos(ImVec2(ImGui::GetIO().DisplaySize.x * 0.5f, ImGui::GetIO().DisplaySize.y * 0.5f),
                                    ImGuiCond_Always, ImVec2(0.5f, 0.5f));
            ImGui::Begin("Reading", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse);
            ImGui::TextUnformatted(m_loader.Path().c_str());
            ImGui::ProgressBar(static_cast<float>(m_loader.Fraction()), ImVec2(300, 0));
            if (ImGui::Button("Cancel")) m_loader.Cancel();
            ImGui::End();
        }
        // A new warning or error opens the panel once; the user may fold it again.
        std::size_t const problems =
            static_cast<std::size_t>(std::count_if(m_messages.begin(), m_messages.end(), [](std::string const& m) {
                // Messages are told apart only by these prefixes, the same ones coloured below.
                return m.rfind("error:", 0) == 0 || m.rfind("warning:", 0) == 0;
            }));
        ImGui::SetNextWindowPos(ImVec2(8, ImGui::GetIO().DisplaySize.y - 160), ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSize(ImVec2(520, 150), ImGuiCond_FirstUseEver);
        // Messages are only ever appended, so the count only grows, and each new problem forces
        // the panel open once. On later frames ImGuiCond_FirstUseEver lets the user's folding
        // stand.
        if (problems > m_problemsShown) {
            ImGui::SetNextWindowCollapsed(false, ImGuiCond_Always);
            m_problemsShown = problems;
        } else {
            ImGui::SetNextWindowCollapsed(true, ImGuiCond_FirstUseEver);
        }
        if (ImGui::Begin("Messages")) {
            for (std::string const& message : m_messages) {
                bool const error = message.rfind("error:", 0) == 0;
                bool const warning = message.rfind("warning:", 0) == 0;
                if (error || warning)
                    ImGui::PushStyleColor(ImGuiCol_Text,
                                          error ? IM_COL32(220, 40, 40, 255) : IM_COL32(200, 130, 0, 255));
                ImGui::TextWrapped("%s", message.c_str());
                // Popped only when a colour was pushed above, so the style stack stays balanced.
                if (error || warning) ImGui::PopStyleColor();
            }
            // Follows new lines only when already scrolled to the bottom, so reading older lines
            // is not interrupted.
            if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
        }
        ImGui::End();
    }

    void FilePanel() {
        if (!ImGui::CollapsingHeader("File", ImGuiTreeNodeFlags_DefaultOpen)) return;
        // With EnterReturnsTrue this is true only on Enter, not on each edit.
        bool const entered =
            ImGui::InputText("##path", m_pathField, sizeof m_pathField, ImGuiInputTextFlags_EnterReturnsTrue);
        ImGui::SameLine();
        // Enter or the button opens the file; an empty field does nothing.
        if ((ImGui::Button("Open") || entered) && m_pathField[0] != '\0') Open(m_pathField);
        // Choosing a recent file also fills the path field, so it can be edited and opened again.
        if (!m_settings.recent.empty() && ImGui::BeginCombo("Recent", nullptr, ImGuiComboFlags_NoPreview)) {
            for (std::string const& path : m_settings.recent)
                if (ImGui::Selectable(path.c_str())) {
                    std::snprintf(m_pathField, sizeof m_pathField, "%s", path.c_str());
                    Open(path);
                }
            ImGui::EndCombo();
        }
        // Saving and screenshots need a loaded mesh.
        if (!m_scene) return;
        ImGui::InputText("##save", m_saveField, sizeof m_saveField);
        ImGui::SameLine();
        if (ImGui::Button("Save as") && m_saveField[0] != '\0') {
            try {
                // Saves the mesh as edited so far. Errors arrive as exceptions and are logged.
                SaveMesh(*m_mesh, m_saveField);
                m_messages.push_back(std::string("saved ") + m_saveField);
            } catch (std::exception const& e) {
                m_messages.push_back(std::string("error: ") + e.what());
            }
        }
        if (ImGui::Button("Screenshot")) m_screenshotWanted = true;
    }

    // Works on a copy. The widgets edit the copy, which is applied at the end only if it differs,
    // so there is at most one SetDisplay per frame.
    void DisplayPanel() {
        if (!ImGui::CollapsingHeader("Display")) return;
        DisplayOptions display = m_settings.display;
        // The radio buttons work on the enum's integer values, so they must stay distinct.
        int normals = static_cast<int>(display.normals);
        ImGui::RadioButton("flat", &normals, static_cast<int>(NormalMode::Flat));
        ImGui::SameLine();
        ImGui::RadioButton("smooth", &normals, static_cast<int>(NormalMode::Smooth));
        ImGui::SameLine();
        ImGui::RadioButton("cached", &normals, static_cast<int>(NormalMode::Cached));
        display.normals = static_cast<NormalMode>(normals);
        // Written back only when the slider changes, so the double setting is not rounded through
        // float on frames where it is left alone.
        float crease = static_cast<float>(display.creaseDegrees);
        if (ImGui::SliderFloat("crease", &crease, 0.0f, 180.0f, "%.0f deg")) display.creaseDegrees = crease;
        ImGui::Checkbox("file colours", &display.fileColors);
        float color[3] = {display.surfaceColor.GetRed(), display.surfaceColor.GetGreen(),
                          display.surfaceColor.GetBlue()};
        if (ImGui::ColorEdit3("colour", color)) display.surfaceColor = {color[0], color[1], color[2], 1.0f};
        ImGui::Checkbox("surfaces in colours", &display.surfaces);
        ImGui::Checkbox("wireframe", &display.wireframe);
        ImGui::SameLine();
        ImGui::Checkbox("bad edges", &display.badEdges);
        int graphs = static_cast<int>(display.graphs);
        // The order of the items has to follow GraphMode's values, since the index is cast
        // straight to the enum.
        ImGui::Combo("graphs", &graphs, "none\0lines\0tubes\0beams\0automatic\0");
        display.graphs = static_cast<GraphMode>(graphs);
        if (!(display == m_settings.display)) SetDisplay(display);
        // Projection belongs to the camera and the settings, not to DisplayOptions.
        bool orthographic = m_camera.IsOrthographic();
        if (ImGui::Checkbox("orthographic", &orthographic)) {
            m_settings.orthographic = orthographic;
            m_camera.SetOrthographic(orthographic);
        }
        // The same six names that are saved as 'up='.
        static char const* const axes[] = {"x", "y", "z", "-x", "-y", "-z"};
        if (ImGui::BeginCombo("up axis", m_settings.upAxis.c_str())) {
            for (char const* axis : axes)
                if (ImGui::Selectable(axis, m_settings.upAxis == axis)) {
                    m_settings.upAxis = axis;
                    m_camera.SetUpAxis(*ParseUpAxis(axis));
                }
            ImGui::EndCombo();
        }
        // A line break follows right and bottom, giving iso to right on one row, top and bottom on
        // the next, and the fit button below them.
        for (char const* view : {"iso", "front", "back", "left", "right", "top", "bottom"}) {
            if (ImGui::Button(view)) m_camera.SetView(view);
            if (std::strcmp(view, "right") != 0 && std::strcmp(view, "bottom") != 0) ImGui::SameLine();
        }
        if (ImGui::Button("fit (F)")) m_camera.Fit();
    }

    void EditPanel() {
        if (!m_scene || !ImGui::CollapsingHeader("Selection and edits")) return;
        // Read from the mesh's marks directly.
        ImGui::Text("%zu triangles selected", m_mesh->GetNumberOfMarkedTriangles());
        if (ImGui::Button("Delete")) Report("deleted", m_history->DeleteMarked());
        ImGui::SameLine();
        if (ImGui::Button("Flip")) Report("flipped", m_history->FlipMarked());
        ImGui::SameLine();
        if (ImGui::Button("Clear")) m_history->ClearSelection();
        ImGui::SameLine();
        if (ImGui::Button("Box (B)")) m_boxMode = true;
        // Each BeginDisabled is paired with EndDisabled, so the buttons are greyed while there is
        // nothing to undo or redo.
        ImGui::BeginDisabled(!m_history->CanUndo());
        if (ImGui::Button("Undo")) m_history->Undo();
        ImGui::EndDisabled();
        ImGui::SameLine();
        ImGui::BeginDisabled(!m_history->CanRedo());
        if (ImGui::Button("Redo")) m_history->Redo();
        ImGui::EndDisabled();
        ImGui::SameLine();
        ImGui::TextDisabled("%s", m_history->CanUndo() ? m_history->UndoName().c_str() : "");
        // PushID makes the widget ids unique per row, since every row reuses the same labels.
        for (std::uint32_t s = 0; s < m_mesh->GetNumberOfSurfaces(); ++s) {
            auto const& surface = m_mesh->GetSurface(s);
            bool visible = surface.GetVisible();
            ImGui::PushID(static_cast<int>(s));
            if (ImGui::Checkbox("##visible", &visible)) m_history->SetSurfaceVisible(s, visible);
            ImGui::SameLine();
            // Its colour while surfaces are shown in colours.
            Vornix::Common::Color const given = m_scene->GetSurfaceColor(s);
            float color[3] = {given.GetRed(), given.GetGreen(), given.GetBlue()};
            // The colour goes straight to the scene, not through the history, so it cannot be
            // undone and is not in the settings file.
            if (ImGui::ColorEdit3("##colour", color, ImGuiColorEditFlags_NoInputs))
                m_scene->SetSurfaceColor(s, {color[0], color[1], color[2], 1.0f});
            ImGui::SameLine();
            // The modifiers are read from ImGui at the moment of the click and mapped to the flags
            // ModeOf expects.
            if (ImGui::SmallButton("select"))
                m_history->SelectSurface(s, ModeOf(ImGui::GetIO().KeyCtrl    ? GLFW_MOD_CONTROL
                                                   : ImGui::GetIO().KeyShift ? GLFW_MOD_SHIFT
                                                                             : 0));
            ImGui::SameLine();
            ImGui::Text("%s (%zu)", surface.GetName().empty() ? "unnamed" : surface.GetName().c_str(),
                        surface.GetNumberOfTriangles());
            ImGui::PopID();
        }
    }

    void InfoPanel() {
        if (!ImGui::CollapsingHeader("Information", ImGuiTreeNodeFlags_DefaultOpen)) return;
        if (m_scene) {
            ImGui::Text("%s", m_path.c_str());
            ImGui::Text("%zu triangles, %zu points, %zu surfaces", m_mesh->GetStlHybrid().GetNumTriangles(),
                        m_mesh->GetStlHybrid().GetNumberOfVertices(), m_mesh->GetNumberOfSurfaces());
            // Counting bad edges happens on request and is tied to the mesh revision; after any
            // edit the button comes back instead of a stale count.
            if (!m_badEdgeCount || m_badEdgeRevision != m_mesh->GetRevision()) {
                if (ImGui::SmallButton("count bad edges")) {
                    std::size_t count = 0;
                    // A null border gives a count of 0.
                    if (auto* border = m_mesh->GetBorderBadEdges(true)) count = CountEdges(*border);
                    m_badEdgeCount = count;
                    m_badEdgeRevision = m_mesh->GetRevision();
                }
            } else {
                ImGui::Text("%zu bad edges", *m_badEdgeCount);
            }
            // Recomputed on every frame while the panel is open.
            auto const box = Vornix::Rendering::StlUtilities::GetStlBoundingBoxFloat(*m_mesh, false);
            ImGui::Text("box %.3f x %.3f x %.3f mm", box.max.x - box.min.x, box.max.y - box.min.y,
                        box.max.z - box.min.z);
            ImGui::Text("from (%.3f, %.3f, %.3f) mm", box.min.x, box.min.y, box.min.z);
            auto const& standIn = m_scene->GetStandIn();
            if (standIn.GetMesh())
                ImGui::Text("while moving: a stand-in of %zu triangles",
                            standIn.GetMesh()->GetStlHybrid().GetNumTriangles());
            else if (standIn.IsPending())
                ImGui::TextUnformatted("while moving: stand-in in the making");
            // The last hover pick, which is updated only when the cursor moves.
            if (m_hover) {
                std::string surface = "no surface";
                if (m_hover->surface != Vornix::Triangles::KStlMeshArrays::NoSurface) {
                    auto const& name = m_mesh->GetSurface(m_hover->surface).GetName();
                    surface = "surface " + std::to_string(m_hover->surface) + (name.empty() ? "" : " \"" + name + "\"");
                }
                ImGui::Text("under the cursor: triangle %u, %s", m_hover->triangle, surface.c_str());
            }
        }
        // Read from /proc on every frame while this section is open.
        ImGui::Text("memory %.1f MiB, frame %.1f ms", static_cast<double>(ResidentKiB()) / 1024.0,
                    m_frameSeconds * 1e3);
        ImGui::TextUnformatted(m_renderer->GetDescription());
    }

    static std::size_t CountEdges(Vornix::Triangles::KStlSurfaceBorder const& border) { return border.GetNumEdges(); }

    GLFWwindow* m_window;
    Settings m_settings;
    std::filesystem::path m_screenshotFolder;
    std::filesystem::path m_screenshotFile;
    int m_screenshotNumber = 0;
    bool m_screenshotWanted = false;
    std::shared_ptr<OpenGLRenderer> m_renderer;
    CameraControl m_camera;
    // Owned by main and outlives the App. The read of the start file may already be running when
    // App is built.
    MeshLoader& m_loader;
    std::string m_path;
    std::shared_ptr<KStlBase> m_mesh;
    std::unique_ptr<EditHistory> m_history;
    std::unique_ptr<ViewerScene> m_scene;
    std::uint64_t m_seenRevision = 0;
    std::uint64_t m_seenShapeRevision = 0;
    TrianglePicker m_picker;
    // Starts stale, so the first pick after any load builds the picker.
    bool m_pickerStale = true;
    std::optional<Hit> m_hover;
    std::optional<std::size_t> m_badEdgeCount;
    std::uint64_t m_badEdgeRevision = 0;
    std::vector<std::string> m_messages;
    // How many problem messages have already opened the Messages panel.
    std::size_t m_problemsShown = 0;
    // Fixed-size buffers for ImGui's InputText; snprintf truncates longer paths to fit.
    char m_pathField[1024] = {};
    char m_saveField[1024] = {};
    double m_lastX = 0, m_lastY = 0, m_pressX = 0, m_pressY = 0;
    bool m_leftDown = false;
    bool m_dragging = false;
    // Set by B or the Box button and cleared after one box, or by Esc.
    bool m_boxMode = false;
    bool m_startedWithFile = false;
    double m_frameSeconds = 0.0;
    MotionClock m_motion;
};

}  // namespace

namespace {

// Set only while main's App is alive. The callbacks check it, so events before construction or
// after teardown are dropped.
App* g_app = nullptr;

// Only the first dropped file is opened; a warning counts the rest.
void OnDrop(GLFWwindow*, int count, char const** paths) {
    if (g_app != nullptr && count > 0) g_app->Open(paths[0]);
    if (g_app != nullptr && count > 1)
        g_app->Messages().push_back("warning: " + std::to_string(count - 1) + " more dropped files left unopened");
}

// The scancode is ignored; keys are matched by GLFW key code.
void OnKey(GLFWwindow*, int key, int, int action, int mods) {
    if (g_app != nullptr) g_app->KeyEvent(key, action, mods);
}

void OnMouseButton(GLFWwindow*, int button, int action, int mods) {
    if (g_app != nullptr) g_app->ButtonPressed(button, action, mods);
}

void OnGlfwError(int code, char const* description) {
    std::fprintf(stderr, "vornix-view: GLFW error 0x%X: %s\n", static_cast<unsigned>(code), description);
}

}  // namespace

// The order of setup matters: settings are loaded and --size applied first, the file read starts
// before the window so reading overlaps the making of the context, our GLFW callbacks go in before
// ImGui's backend, and App lives in an inner scope so it is destroyed before the ImGui backends
// and the window.
int main(int argc, char** argv) {
    CLI::App cli{"Views a mesh file (STL, OBJ, PLY, 3MF) interactively."};
    std::string file;
    std::string size;
    std::string screenshot;
    // P and the Screenshot button write here; --screenshot names its own file instead.
    std::string screenshotFolder = ".";
    bool software = false;
    cli.add_option("file", file, "Mesh file to open");
    cli.add_option("-s,--size", size, "Window size WIDTHxHEIGHT (by default the last one)");
    cli.add_option("--screenshot", screenshot,
                   "Open FILE, write the first frame's picture (without panels) to this PNG and quit");
    cli.add_option("--screenshot-folder", screenshotFolder, "Where P and the Screenshot button write")
        ->capture_default_str();
    cli.add_flag("--software", software, "Mesa's software rasterizer even where a GPU driver is installed");
    try {
        cli.parse(argc, argv);
    } catch (CLI::ParseError const& e) {
        return cli.exit(e) == 0 ? 0 : 2;
    }
    // A screenshot needs a mesh to draw, so it is refused before any window is made.
    if (!screenshot.empty() && file.empty()) {
        std::fprintf(stderr, "vornix-view: --screenshot needs a FILE to open\n");
        return 2;
    }
    std::vector<std::string> warnings;
    // Warnings are kept until App exists, then shown in its Messages panel.
    Settings settings = LoadSettings(warnings);
    if (!size.empty()) {
        unsigned width = 0, height = 0;
        char tail = 0;
        // The trailing %c rejects extra text: '800x600' gives 2 conversions, '800x600px' gives 3
        // and is refused.
        if (std::sscanf(size.c_str(), "%ux%u%c", &width, &height, &tail) != 2 || width == 0 || height == 0 ||
            width > 16384 || height > 16384) {
            std::fprintf(stderr, "vornix-view: --size: '%s' is not WIDTHxHEIGHT between 1 and 16384\n", size.c_str());
            return 2;
        }
        settings.width = static_cast<int>(width);
        settings.height = static_cast<int>(height);
    }
    if (software) Vornix::Rendering::OpenGL::UseSoftwareRasterizer();
    // The file is read (and the camera framed on it) on a worker while the window, its context
    // and the renderer's programs are made.
    MeshLoader loader;
    // Started before glfwInit. The camera that frames the file is built for the settings' size,
    // the same size the window is created with.
    if (!file.empty()) loader.Start(file, App::StartCamera(settings, settings.width, settings.height));
    glfwSetErrorCallback(OnGlfwError);
    if (glfwInit() != GLFW_TRUE) {
        std::fprintf(stderr, "vornix-view: no window system (is DISPLAY set?)\n");
        return 1;
    }
    // Asks for an OpenGL 4.5 core context, matching the '#version 450 core' passed to ImGui below.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_ALPHA_BITS, 8);
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    GLFWwindow* window = glfwCreateWindow(settings.width, settings.height, "vornix-view", nullptr, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "vornix-view: no window with an OpenGL 4.5 core context\n");
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    // Swaps wait for the display, which caps the frame rate during polling.
    glfwSwapInterval(1);
    PinOpenGlDriversForLeakChecks();
    int status = 0;
    {
        IMGUI_CHECKVERSION();
        ImGui::CreateContext();
        // ImGui's own ini file is off, so panel placement is not kept between runs; only the
        // settings file above persists.
        ImGui::GetIO().IniFilename = nullptr;
        ImGui::StyleColorsLight();
        // Ours first: ImGui's backend chains to the callbacks installed before it.
        glfwSetKeyCallback(window, OnKey);
        // Installed before ImGui_ImplGlfw_InitForOpenGL with install_callbacks set to true, so the
        // backend chains to these.
        glfwSetMouseButtonCallback(window, OnMouseButton);
        ImGui_ImplGlfw_InitForOpenGL(window, true);
        ImGui_ImplOpenGL3_Init("#version 450 core");
        try {
            // Lives in this try block, so it is destroyed before the ImGui backends and the
            // window.
            App app(window, settings, screenshotFolder, loader);
            g_app = &app;
            // Set only after g_app points at the App.
            glfwSetDropCallback(window, OnDrop);
            for (std::string const& warning : warnings) app.Messages().push_back("warning: " + warning);
            if (!file.empty()) app.OpeningAtStart(file);
            if (!screenshot.empty()) app.ScreenshotTo(screenshot);
            while (!glfwWindowShouldClose(window)) {
                // Idle: wait for input instead of drawing the same frame again.
                if (app.Busy() || app.ScreenshotPending())
                    glfwPollEvents();
                else
                    glfwWaitEventsTimeout(app.IdleSeconds());
                // Every pass draws one frame, after either polling or waiting for input.
                app.Frame();
                // In screenshot mode the loop ends at the first 'error:' message with status 1,
                // printing the errors and warnings to standard error, or once a mesh is shown and
                // the picture has been written.
                if (!screenshot.empty()) {
                    bool const failed = std::any_of(app.Messages().begin(), app.Messages().end(),
                                                    [](std::string const& m) { return m.rfind("error:", 0) == 0; });
                    if (failed) {
                        for (std::string const& m : app.Messages())
                            if (m.rfind("error:", 0) == 0 || m.rfind("warning:", 0) == 0)
                                std::fprintf(stderr, "vornix-view: %s\n", m.c_str());
                        status = 1;
                        break;
                    }
                    // The pending flag is set from the start and cleared only by a frame that has
                    // a scene, so the mesh check keeps the loop waiting for the read.
                    if (app.HasMesh() && !app.ScreenshotPending()) break;
                }
            }
            int width = 0, height = 0;
            glfwGetWindowSize(window, &width, &height);
            // The window size is saved only in interactive runs, so a --screenshot run leaves the
            // settings file as it was.
            if (screenshot.empty() && width > 0 && height > 0) {
                app.GetSettings().width = width;
                app.GetSettings().height = height;
                std::vector<std::string> saveWarnings;
                SaveSettings(app.GetSettings(), saveWarnings);
                for (std::string const& w : saveWarnings) std::fprintf(stderr, "vornix-view: warning: %s\n", w.c_str());
            }
            // Cleared before app goes out of scope, so late callbacks find no App.
            g_app = nullptr;
        } catch (std::exception const& e) {
            g_app = nullptr;
            std::fprintf(stderr, "vornix-view: %s\n", e.what());
            status = 1;
        }
        // ImGui is shut down after App is gone and before the window and GLFW go.
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
    }
    glfwDestroyWindow(window);
    glfwTerminate();
    return status;
}
