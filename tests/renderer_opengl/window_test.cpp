// The renderer in a context that the application made: a GLFW window on a virtual display that
// the test starts itself. The same scene must give the same pixels there as headless.

#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver_pin.h"
#include "test_sources.h"
#include "virtual_display.h"

namespace Vornix::Tests::OpenGL {
namespace {

// Initialised at namespace scope, so the software rasterizer is chosen during static
// initialisation, before any test makes its first EGL call.
bool const softwareForced = ForceSoftwareRenderer();

// A lit box corner in perspective, a vertex-coloured triangle, a half-transparent one, and wide
// and thin lines: the scene takes every program of the renderer but the beams'.
RgbaImage DrawScene(OpenGLRenderer& renderer) {
    std::vector<TestVertex> faces;
    // Each quad is two triangles, a b c and a c d, sharing the diagonal a c. All six vertices
    // carry the face's normal and red level, so the top (200), front (120) and right (40) faces
    // come out in different colours.
    auto quad = [&](Vector3 a, Vector3 b, Vector3 c, Vector3 d, Vector3 normal, std::uint8_t red) {
        for (Vector3 const& p : {a, b, c, a, c, d}) {
            TestVertex vertex;
            vertex.position = p;
            vertex.normal = normal;
            vertex.color[0] = red;
            vertex.color[1] = 180;
            vertex.color[2] = 90;
            faces.push_back(vertex);
        }
    };
    quad({0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0, 0, 1}, 200);
    quad({0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {0, -1, 0}, 120);
    quad({1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}, {1, 0, 0}, 40);
    RecordSource box(MakeLayout(true, false, true), faces);
    auto boxGeometry = renderer.CreateDynamicGeometry(0);
    // The no-op deleter lets the geometry hold the stack-local source without owning it.
    // boxGeometry is declared after box, so it is destroyed first and never reads a dead source.
    boxGeometry->SetVertexSource(std::shared_ptr<IVertexSource>(&box, [](IVertexSource*) {}));

    std::vector<TestVertex> glass(3);
    glass[0].position = {-0.5f, -0.2f, 0.5f};
    glass[1].position = {1.4f, -0.3f, 1.3f};
    glass[2].position = {0.3f, 1.2f, 0.2f};
    for (TestVertex& vertex : glass) {
        vertex.color[0] = 30;
        vertex.color[1] = 60;
        vertex.color[2] = 240;
        vertex.color[3] = 128;
    }
    RecordSource glassSource(MakeLayout(false, false, true), glass);
    // Passed by reference, unlike the box's source, which the dynamic geometry keeps through a
    // shared pointer.
    auto glassGeometry = renderer.CreateStaticGeometry(glassSource, 0);

    std::vector<TestVertex> edges(4);
    edges[0].position = {0, 0, 1};
    edges[1].position = {1, 1, 1};
    edges[2].position = {0, 1, 0};
    edges[3].position = {1, 1, 0};
    auto const lineLayout = MakeLayout(false, false, false);
    // Positions only, 12 bytes a record and 48 in all. The wide line takes records 0 and 1,
    // (0,0,1) to (1,1,1); the thin one starts at byte 24, records 2 and 3, (0,1,0) to (1,1,0).
    auto const lineBytes = Pack(lineLayout, edges);
    auto wide = renderer.CreateWideLineContainer(true, 0);
    wide->AppendVertices(lineBytes.data(), 2, lineLayout);
    auto thin = renderer.CreateContainer();
    thin->AppendVertices(lineBytes.data() + lineBytes.size() / 2, 2, lineLayout);

    FrameSettings frame;
    // The camera is fitted to the unit cube at the renderer's current aspect, so the same call
    // frames the scene at any size. That is what lets a resized window be compared with a headless
    // renderer of the new size.
    frame.camera = FitCamera({{0, 0, 0}, {1, 1, 1}}, {1.0f, -1.3f, 0.9f}, {0, 0, 1}, renderer.GetAspect());
    frame.background = {0.9f, 0.95f, 1.0f, 1.0f};
    frame.lineWidth = 3.0f;
    renderer.BeginFrame(frame);
    renderer.Draw(*boxGeometry);
    renderer.Draw(*wide, {.color = Rgba{0.8f, 0.2f, 0.4f, 1.0f}});
    renderer.Draw(*thin, {.primitive = Primitive::Lines});
    // The half-transparent triangle (alpha 128) is drawn last, after everything it may cover.
    renderer.Draw(*glassGeometry, {.lit = false});
    renderer.EndFrame();
    return renderer.ReadPixels();
}

// The picture of a renderer of its own, on a thread of its own: an EGL context and the window's
// GLX context cannot take turns on one thread.
RgbaImage DrawHeadless(std::uint32_t width, std::uint32_t height) {
    RgbaImage image;
    std::string failure;
    // The worker catches std::exception itself, because an exception leaving a std::thread's
    // function ends the process. Its message is thrown again on the test's thread after join.
    std::thread worker([&] {
        try {
            OpenGLRenderer renderer({.width = width, .height = height});
            image = DrawScene(renderer);
        } catch (std::exception const& e) {
            failure = e.what();
        }
    });
    // image and failure are captured by reference, so they are read only after join.
    worker.join();
    if (!failure.empty()) throw std::runtime_error(failure);
    return image;
}

// Where two pictures differ: the count of differing pixels and the first of them.
std::string Differences(RgbaImage const& a, RgbaImage const& b) {
    // Different sizes are reported before the pixel loop, which indexes both images with a's size.
    if (a.width != b.width || a.height != b.height)
        return "sizes " + std::to_string(a.width) + "x" + std::to_string(a.height) + " and " + std::to_string(b.width) +
               "x" + std::to_string(b.height);
    std::size_t count = 0;
    std::string first;
    for (std::uint32_t row = 0; row < a.height; ++row)
        for (std::uint32_t column = 0; column < a.width; ++column) {
            Pixel const p = At(a, column, row);
            Pixel const q = At(b, column, row);
            if (p == q) continue;
            // Counts every differing pixel but describes only the first.
            if (count++ == 0)
                first = " first at column " + std::to_string(column) + ", row " + std::to_string(row) + ": " +
                        std::to_string(p.red) + "," + std::to_string(p.green) + "," + std::to_string(p.blue) + "," +
                        std::to_string(p.alpha) + " against " + std::to_string(q.red) + "," + std::to_string(q.green) +
                        "," + std::to_string(q.blue) + "," + std::to_string(q.alpha);
        }
    // An empty string means equal pictures, so tests compare with an empty string and gtest prints
    // the description when they differ.
    return count == 0 ? std::string() : std::to_string(count) + " pixels differ;" + first;
}

class WindowRenderer : public ::testing::Test {
protected:
    void SetUp() override {
        // The virtual display is started before glfwInit, and TearDown stops it only after
        // glfwTerminate.
        display = std::make_unique<VirtualDisplay>(800, 600);
        ASSERT_EQ(glfwInit(), GLFW_TRUE) << "GLFW cannot open " << display->Name();
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        glfwWindowHint(GLFW_ALPHA_BITS, 8);
        glfwWindowHint(GLFW_DEPTH_BITS, 24);
        window = glfwCreateWindow(160, 120, "window test", nullptr, nullptr);
        ASSERT_NE(window, nullptr) << "no OpenGL 4.5 core window on " << display->Name();
        // Made current here because CurrentContext renderers draw into whatever context is current
        // on the constructing thread.
        glfwMakeContextCurrent(window);
        Vornix::Tools::Viewer::PinOpenGlDriversForLeakChecks();
    }
    void TearDown() override {
        if (window != nullptr) glfwDestroyWindow(window);
        glfwTerminate();
        display.reset();
    }

    // Asks for the framebuffer in pixels rather than the window size, since the two can differ and
    // the renderer is given the drawable's pixel size.
    std::pair<std::uint32_t, std::uint32_t> FramebufferSize() {
        int width = 0;
        int height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    }

    std::unique_ptr<VirtualDisplay> display;
    GLFWwindow* window = nullptr;
};

// Vertex records in the renderer's own memory (where the window's context offers that) or in
// the driver's: the picture headless.
TEST_F(WindowRenderer, SameSceneGivesTheSamePixelsAsHeadless) {
    auto const [width, height] = FramebufferSize();
    RgbaImage const headless = DrawHeadless(width, height);
    // Both settings are tried. Whether a pinned request was met is only recorded as a property,
    // but a renderer that was not asked must never use pinned memory.
    for (bool const pinned : {true, false}) {
        OpenGLRenderer renderer(CurrentContext{}, {.width = width, .height = height, .pinnedMemory = pinned});
        SCOPED_TRACE(renderer.UsesPinnedMemory() ? "buffers in the renderer's memory" : "buffers of the driver");
        if (pinned) RecordProperty("pinned_memory", renderer.UsesPinnedMemory() ? "yes" : "no");
        EXPECT_TRUE(pinned || !renderer.UsesPinnedMemory());
        EXPECT_TRUE(renderer.DrawsIntoCurrentContext());
        // llvmpipe is Mesa's software rasterizer, so this checks that the choice made at static
        // initialisation also reached the window's context.
        EXPECT_NE(std::string(renderer.GetDescription()).find("llvmpipe"), std::string::npos)
            << renderer.GetDescription();
        RgbaImage const drawn = DrawScene(renderer);
        glfwSwapBuffers(window);
        EXPECT_EQ(Differences(drawn, headless), "");
    }
}

TEST_F(WindowRenderer, FollowsTheWindowSizeFromFrameToFrame) {
    auto const [width, height] = FramebufferSize();
    OpenGLRenderer renderer(CurrentContext{}, {.width = width, .height = height});
    DrawScene(renderer);
    glfwSwapBuffers(window);
    glfwSetWindowSize(window, 230, 90);
    // The server takes its time to resize; wait until the framebuffer has the new size.
    for (int i = 0; i < 200 && FramebufferSize() != std::pair<std::uint32_t, std::uint32_t>{230, 90}; ++i)
        glfwWaitEventsTimeout(0.01);
    // The loop above waits at most 200 x 10 ms, two seconds; these asserts stop the test if the
    // new size still has not arrived.
    auto const [newWidth, newHeight] = FramebufferSize();
    ASSERT_EQ(newWidth, 230u);
    ASSERT_EQ(newHeight, 90u);
    // The renderer is told the new size explicitly. Afterwards its aspect is 230 / 90, about 2.56,
    // and DrawScene's camera fits that.
    renderer.Resize(newWidth, newHeight);
    EXPECT_FLOAT_EQ(renderer.GetAspect(), 230.0f / 90.0f);
    RgbaImage const drawn = DrawScene(renderer);
    EXPECT_EQ(Differences(drawn, DrawHeadless(newWidth, newHeight)), "");
}

TEST_F(WindowRenderer, StateTheApplicationLeftDoesNotChangeTheFrame) {
    auto const [width, height] = FramebufferSize();
    OpenGLRenderer renderer(CurrentContext{}, {.width = width, .height = height});
    // What a panel library or the application's own drawing may leave behind.
    glEnable(GL_SCISSOR_TEST);
    // Each setting below would change the picture if the renderer kept it: the 5 x 5 scissor would
    // clip nearly everything, and the colour mask would drop green and alpha.
    glScissor(0, 0, 5, 5);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glDepthFunc(GL_GREATER);
    glDepthMask(GL_FALSE);
    glBlendEquation(GL_FUNC_SUBTRACT);
    glViewport(3, 3, 20, 20);
    // These alter how pixels are read back. With a row length of 999, rows would be spaced 999
    // pixels apart instead of the image's width, unless the renderer sets its own pack state.
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    glPixelStorei(GL_PACK_ROW_LENGTH, 999);
    RgbaImage const drawn = DrawScene(renderer);
    // The headless renderer's context is touched by nothing else, so any leftover state that leaks
    // into the frame shows up as differing pixels.
    EXPECT_EQ(Differences(drawn, DrawHeadless(width, height)), "");
}

TEST_F(WindowRenderer, NeedsACurrentContext) {
    // No context is current on this thread, so construction must fail with exactly this message.
    glfwMakeContextCurrent(nullptr);
    try {
        OpenGLRenderer renderer(CurrentContext{}, {.width = 16, .height = 16});
        FAIL() << "a renderer without a current context";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "OpenGL renderer: no OpenGL context is current on this thread to draw into");
    }
}

TEST_F(WindowRenderer, OldContextVersionsAreRefused) {
    // Clears SetUp's hints (the 4.5 version, forward compatibility and buffer bits) before asking
    // for 3.3.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* old = glfwCreateWindow(32, 32, "3.3", nullptr, nullptr);
    ASSERT_NE(old, nullptr);
    glfwMakeContextCurrent(old);
    GLint major = 0;
    GLint minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // Mesa may give a newer context than asked for; then it is accepted.
    bool const refused = major < 4 || (major == 4 && minor < 5);
    try {
        OpenGLRenderer renderer(CurrentContext{}, {.width = 32, .height = 32});
        EXPECT_FALSE(refused);
    } catch (std::runtime_error const& e) {
        EXPECT_TRUE(refused) << e.what();
        EXPECT_NE(std::string(e.what()).find("needs an OpenGL 4.5 core profile context"), std::string::npos)
            << e.what();
    }
    // The test's window is made current again before old is destroyed, so TearDown still finds a
    // live context.
    glfwMakeContextCurrent(window);
    glfwDestroyWindow(old);
}

TEST_F(WindowRenderer, SamplesAndBadSizesAreRefused) {
    // Multisampling is refused as invalid_argument, distinct from the runtime_error of a zero
    // size.
    EXPECT_THROW(OpenGLRenderer(CurrentContext{}, {.width = 16, .height = 16, .samples = 4}), std::invalid_argument);
    EXPECT_THROW(OpenGLRenderer(CurrentContext{}, {.width = 0, .height = 16}), std::runtime_error);
    OpenGLRenderer renderer(CurrentContext{}, {.width = 16, .height = 16});
    // A failed Resize leaves the previous 16 x 16 size in place.
    EXPECT_THROW(renderer.Resize(16, 0), std::runtime_error);
    EXPECT_EQ(renderer.GetWidth(), 16u);
    EXPECT_EQ(renderer.GetHeight(), 16u);
}

}  // namespace
}  // namespace Vornix::Tests::OpenGL
