// Vertices pulled from a vertex source by hand, then handed to a container of the renderer:
// vertex_source.png.
#include <cstdio>
#include <memory>
#include <vector>

#include "vornix/renderer/opengl/opengl_renderer.h"
#include "vornix/rendering/vertex_layouts.h"
#include "vornix/rendering/vertex_sources.h"
#include "vornix/triangles/stl_builder.h"

using namespace Vornix::Rendering;

int main() {
    // A square pyramid, 20 mm wide and 12 mm high, in one surface.
    Vornix::Triangles::KStlBuilder builder("pyramid");
    auto const surface = builder.AddSurface("pyramid");
    auto const a = builder.AddPointMm(0, 0, 0), b = builder.AddPointMm(20, 0, 0);
    auto const c = builder.AddPointMm(20, 20, 0), d = builder.AddPointMm(0, 20, 0);
    auto const top = builder.AddPointMm(10, 10, 12);
    for (auto [from, to] : {std::pair{a, b}, {b, c}, {c, d}, {d, a}}) builder.AddTriangle(from, to, top, surface);
    builder.AddTriangle(a, c, b, surface);
    builder.AddTriangle(a, d, c, surface);
    std::unique_ptr<Vornix::Triangles::KStlBase> mesh = builder.Build();

    // The default configuration streams VertexPN records of the visible triangles of visible
    // surfaces: positions in millimetres and normals smoothed within 15 degrees, three records
    // per triangle.
    auto source = MakeTriangleVertexSource(*mesh, {});
    auto renderer = std::make_shared<OpenGL::OpenGLRenderer>(OpenGL::RendererOptions{.width = 320, .height = 240});
    auto container = renderer->CreateContainer();
    std::vector<VertexPN> buffer(3 * 1024);
    std::size_t triangles = 0;
    source->Reset();
    while (std::size_t n = source->GetVertices(buffer.data(), buffer.size())) {
        container->AppendVertices(buffer.data(), n, VertexPN::Attributes());
        triangles += n / 3;
    }
    source->CleanUp();
    std::printf("%zu triangles streamed\n", triangles);

    OpenGL::FrameSettings frame;
    frame.camera = OpenGL::FitCamera(*source, {1.0f, -1.3f, 0.9f}, {0, 0, 1}, renderer->GetAspect());
    frame.surfaceColor = Rgba{0.85f, 0.6f, 0.25f, 1.0f};
    renderer->BeginFrame(frame);
    renderer->Draw(*container);
    renderer->EndFrame();
    renderer->WritePng("vertex_source.png");
}
