// A mesh edited in place while a live geometry draws it; marked triangles drawn apart:
// mesh_edits.png.
#include <cstdint>
#include <memory>

#include "vornix/renderer/opengl/opengl_renderer.h"
#include "vornix/rendering/mesh_utilities.h"
#include "vornix/rendering/triangle_geometry.h"
#include "vornix/rendering/vertex_sources.h"
#include "vornix/triangles/stl_builder.h"

using namespace Vornix::Rendering;

int main() {
    // A square of two triangles, 10 mm wide, in one surface.
    Vornix::Triangles::KStlBuilder builder("square");
    auto const surface = builder.AddSurface("part");
    auto const a = builder.AddPointMm(0, 0, 0), b = builder.AddPointMm(10, 0, 0);
    auto const c = builder.AddPointMm(10, 10, 0), d = builder.AddPointMm(0, 10, 0);
    builder.AddTriangle(a, b, c, surface);
    builder.AddTriangle(a, c, d, surface);
    std::shared_ptr<Vornix::Triangles::KStlBase> mesh = builder.Build();

    auto renderer = std::make_shared<OpenGL::OpenGLRenderer>(OpenGL::RendererOptions{.width = 320, .height = 240});
    auto geometry = MakeTriangleGeometry(mesh, renderer);
    auto marked = MakeMarkedTriangleGeometry(mesh, renderer);

    // Edits, each in time of what it changes. A new point 10 mm above the square's far edge,
    // a triangle standing on it, marked; then the first triangle goes (the last takes index 0).
    using StlUtilities::Mm2IU;  // millimetres to the mesh's internal units
    std::uint32_t const p = mesh->AddPoint(Mm2IU(5), Mm2IU(10), Mm2IU(10));
    std::uint32_t const t = mesh->AddTriangle(d, c, p, &mesh->GetSurface(0));
    mesh->SetTriangleMarked(t, true);
    mesh->RemoveTriangle(0);
    geometry->Update();  // the live geometries read the mesh again
    marked->Update();

    OpenGL::FrameSettings frame;
    frame.camera =
        OpenGL::FitCamera(*MakeTriangleVertexSource(*mesh, {}), {1.0f, -1.3f, 0.9f}, {0, 0, 1}, renderer->GetAspect());
    renderer->BeginFrame(frame);
    // The marked triangles in red, first: the whole mesh drawn next does not cover them, since
    // a triangle drawn again at the same depth does not pass the depth test.
    renderer->Draw(*marked, {.color = Rgba{0.9f, 0.15f, 0.1f, 1.0f}});
    renderer->Draw(*geometry);
    renderer->EndFrame();
    renderer->WritePng("mesh_edits.png");
}
