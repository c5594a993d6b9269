// A mesh made in code, drawn through a live triangle geometry: live_geometry.png.
#include <memory>

#include "vornix/renderer/opengl/opengl_renderer.h"
#include "vornix/rendering/triangle_geometry.h"
#include "vornix/rendering/vertex_sources.h"
#include "vornix/triangles/stl_builder.h"

using namespace Vornix::Rendering;

int main() {
    // A tetrahedron, 10 mm along each axis, in one surface.
    Vornix::Triangles::KStlBuilder builder("my mesh");
    auto const surface = builder.AddSurface("part");
    auto const a = builder.AddPointMm(0, 0, 0), b = builder.AddPointMm(10, 0, 0);
    auto const c = builder.AddPointMm(0, 10, 0), d = builder.AddPointMm(0, 0, 10);
    builder.AddTriangle(a, c, b, surface);
    builder.AddTriangle(a, b, d, surface);
    builder.AddTriangle(a, d, c, surface);
    builder.AddTriangle(b, c, d, surface);
    std::shared_ptr<Vornix::Triangles::KStlBase> mesh = builder.Build();

    // A headless renderer (no display needed), and a live geometry for it: smooth normals
    // within 15 degrees, visible triangles, here in one colour.
    auto renderer = std::make_shared<OpenGL::OpenGLRenderer>(OpenGL::RendererOptions{.width = 320, .height = 240});
    auto geometry = MakeTriangleGeometry(mesh, renderer);
    geometry->SetUniformColor(true, Vornix::Common::Color(0.2f, 0.5f, 0.9f, 1.0f));

    // The camera frames the model's outline as seen from the side asked (here from the front
    // right, above), centred, with a small margin.
    OpenGL::FrameSettings frame;
    auto const outline = MakeTriangleVertexSource(*mesh, {});
    frame.camera = OpenGL::FitCamera(*outline, {1.0f, -1.3f, 0.9f}, {0, 0, 1}, renderer->GetAspect());
    renderer->BeginFrame(frame);
    renderer->Draw(*geometry);
    renderer->EndFrame();
    renderer->WritePng("live_geometry.png");
}
