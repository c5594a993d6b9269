// Reads an STL file, draws it with the library and the OpenGL renderer, writes a PNG, reads
// the PNG back and checks its pixels: the model in the middle, the background at the edges.
//   consumer INPUT.stl OUTPUT.png
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>

#include "vornix/common/image_bitmap.h"
#include "vornix/renderer/opengl/opengl_renderer.h"
#include "vornix/rendering/triangle_geometry.h"
#include "vornix/rendering/vertex_sources.h"
#include "vornix/triangles/io/mesh_reader.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: consumer INPUT.stl OUTPUT.png\n");
        return 2;
    }
    try {
        using namespace Vornix::Rendering;
        std::shared_ptr<Vornix::Triangles::KStlBase> mesh = Vornix::Triangles::IO::ReadMesh(argv[1]);
        OpenGL::UseSoftwareRasterizer();
        auto renderer = std::make_shared<OpenGL::OpenGLRenderer>(OpenGL::RendererOptions{.width = 64, .height = 48});
        auto geometry = MakeTriangleGeometry(mesh, renderer);
        OpenGL::FrameSettings frame;
        frame.camera =
            OpenGL::FitCamera(*MakeTriangleVertexSource(*mesh, {}), {1, -1, 1}, {0, 0, 1}, renderer->GetAspect());
        frame.background = Rgba{0.0f, 0.0f, 0.0f, 1.0f};
        frame.surfaceColor = Rgba{1.0f, 0.5f, 0.0f, 1.0f};
        renderer->BeginFrame(frame);
        renderer->Draw(*geometry);
        renderer->EndFrame();
        renderer->WritePng(argv[2]);

        auto const picture = Vornix::Common::ImageBitmap::Load(argv[2]);
        if (picture.GetWidth() != 64 || picture.GetHeight() != 48) {
            std::fprintf(stderr, "consumer: %s is %zux%zu, not 64x48\n", argv[2], picture.GetWidth(),
                         picture.GetHeight());
            return 1;
        }
        // 0xAARRGGBB: red above green above blue in a lit orange, black at the corners.
        std::uint32_t const middle = picture.GetPixel(32, 24), corner = picture.GetPixel(0, 0);
        std::uint32_t const red = (middle >> 16) & 0xff, green = (middle >> 8) & 0xff, blue = middle & 0xff;
        if (!(red > green && green > blue && red > 64) || (corner & 0xffffff) != 0) {
            std::fprintf(stderr, "consumer: %s: middle pixel %08x, corner %08x\n", argv[2], middle, corner);
            return 1;
        }
        std::printf("consumer: %s drawn to %s: middle pixel %08x\n", argv[1], argv[2], middle);
        return 0;
    } catch (std::exception const& e) {
        std::fprintf(stderr, "consumer: %s\n", e.what());
        return 1;
    }
}
