// Chosen surfaces, each in a colour of its own: coloured_surfaces.png.
#include <memory>

#include "vornix/renderer/opengl/opengl_renderer.h"
#include "vornix/rendering/coloured_surfaces.h"
#include "vornix/rendering/vertex_sources.h"
#include "vornix/triangles/stl_builder.h"

using namespace Vornix::Rendering;

int main() {
    // Two tetrahedra side by side, a surface each.
    Vornix::Triangles::KStlBuilder builder("two parts");
    for (double x : {0.0, 15.0}) {
        auto const surface = builder.AddSurface();
        auto const a = builder.AddPointMm(x, 0, 0), b = builder.AddPointMm(x + 10, 0, 0);
        auto const c = builder.AddPointMm(x, 10, 0), d = builder.AddPointMm(x, 0, 10);
        builder.AddTriangle(a, c, b, surface);
        builder.AddTriangle(a, b, d, surface);
        builder.AddTriangle(a, d, c, surface);
        builder.AddTriangle(b, c, d, surface);
    }
    std::shared_ptr<Vornix::Triangles::KStlBase> mesh = builder.Build();

    // The object packs the surfaces into groups and rebuilds only the group of a surface that
    // is added, re-coloured or removed, on the next draw. The renderer is its ICoreFactory.
    auto renderer = std::make_shared<OpenGL::OpenGLRenderer>(OpenGL::RendererOptions{.width = 320, .height = 240});
    auto surfaces = CreateColoredSurfaceGeometry(renderer);
    surfaces->AddSurface(&mesh->GetSurface(0), {1.0f, 0.5f, 0.0f, 1.0f});
    surfaces->AddSurface(&mesh->GetSurface(1));  // the configuration's colour: red

    OpenGL::FrameSettings frame;
    frame.camera =
        OpenGL::FitCamera(*MakeTriangleVertexSource(*mesh, {}), {1.0f, -1.3f, 0.9f}, {0, 0, 1}, renderer->GetAspect());
    renderer->BeginFrame(frame);
    renderer->Draw(*surfaces);
    renderer->EndFrame();
    renderer->WritePng("coloured_surfaces.png");
}
