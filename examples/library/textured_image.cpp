// A bitmap made in code, drawn on a mesh's texture: textured_image.png.
#include <cstdint>
#include <memory>

#include "vornix/common/image_bitmap.h"
#include "vornix/renderer/opengl/opengl_renderer.h"
#include "vornix/rendering/images.h"
#include "vornix/rendering/triangle_geometry.h"
#include "vornix/rendering/vertex_sources.h"
#include "vornix/triangles/stl_builder.h"
#include "vornix/triangles/stl_texture.h"

using namespace Vornix::Rendering;

int main() {
    // A square of two triangles, 10 mm wide, and a texture that maps the whole image onto it
    // (u to the right, v down the image's rows).
    Vornix::Triangles::KStlBuilder builder("label");
    auto const a = builder.AddPointMm(0, 0, 0), b = builder.AddPointMm(10, 0, 0);
    auto const c = builder.AddPointMm(10, 0, 10), d = builder.AddPointMm(0, 0, 10);
    builder.AddTriangle(a, b, c);
    builder.AddTriangle(a, c, d);
    std::shared_ptr<Vornix::Triangles::KStlBase> mesh = builder.Build();
    Vornix::Triangles::KStlTexture& texture = mesh->AddTexture("label");
    texture.AddTriangle(0, {.u = {0, 1, 1}, .v = {1, 1, 0}});
    texture.AddTriangle(1, {.u = {0, 1, 0}, .v = {1, 0, 0}});

    // A checkerboard of 8 x 8 squares, 0xAARRGGBB (or ImageBitmap::Load("label.png"), PNG or
    // JPEG; ImageError names a bad file).
    Vornix::Common::ImageBitmap bitmap(64, 64);
    for (std::size_t row = 0; row < 64; ++row)
        for (std::size_t column = 0; column < 64; ++column)
            bitmap.SetPixel(column, row, (row / 8 + column / 8) % 2 ? 0xff2060c0u : 0xfff0d020u);

    // The bitmap is borrowed: keep it alive and unchanged while the image may be drawn
    // (MakeStaticImage copies it at once instead).
    auto renderer = std::make_shared<OpenGL::OpenGLRenderer>(OpenGL::RendererOptions{.width = 320, .height = 240});
    auto textured = MakeTexturedGeometry(mesh->GetTexture(0), renderer);
    auto image = MakeImage(bitmap, renderer);

    OpenGL::FrameSettings frame;
    frame.camera = OpenGL::FitCamera(*MakeTexturedVertexSource(mesh->GetTexture(0), {}), {0.4f, -1.0f, 0.3f}, {0, 0, 1},
                                     renderer->GetAspect());
    renderer->BeginFrame(frame);
    // The image is bound for each draw through the style; white shows its colours as they are.
    renderer->Draw(*textured, {.color = Rgba{1, 1, 1, 1}, .texture = static_cast<std::uint32_t>(image->Describe())});
    renderer->EndFrame();
    renderer->WritePng("textured_image.png");
}
