// The demo: makes the sample meshes, streams each through the library and renders it with
// the OpenGL renderer. Usage: vornix-demo [output folder, default "out"]

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

#include "sample_meshes.h"
#include "scene.h"
#include "vornix/rendering/images.h"
#include "vornix/rendering/mesh_utilities.h"
#include "vornix/rendering/triangle_geometry.h"
#include "vornix/rendering/vertex_sources.h"
#include "vornix/triangles/stl_graph.h"

using namespace Vornix::Rendering;

namespace {

// A textured mesh: the texture's triangles as live geometry with texture coordinates, the
// image made from the bitmap, bound to each draw through the style.
void RenderTextured(Vornix::Examples::TexturedSample const& textured,
                    std::shared_ptr<OpenGL::OpenGLRenderer> const& renderer, std::filesystem::path const& picture) {
    // Geometry for the globe's only texture, built through the same renderer that later draws it.
    auto geometry = MakeTexturedGeometry(textured.sample.mesh->GetTexture(0), renderer);
    // The image borrows textured.image; main keeps textured alive until this function has written
    // the picture.
    auto image = MakeImage(textured.image, renderer);
    image->SetName("tiles");
    OpenGL::FrameSettings frame;
    // Framed by the outline of the texture's triangles, as vornix-render frames a mesh.
    frame.camera = OpenGL::FitCamera(*MakeTexturedVertexSource(textured.sample.mesh->GetTexture(0), {}),
                                     {1.0f, -1.3f, 0.9f}, {0.0f, 0.0f, 1.0f}, renderer->GetAspect());
    frame.background = Rgba{1.0f, 1.0f, 1.0f, 1.0f};
    renderer->BeginFrame(frame);
    // White: the image's colours as they are, then lit.
    renderer->Draw(*geometry,
                   {.color = Rgba{1.0f, 1.0f, 1.0f, 1.0f}, .texture = static_cast<std::uint32_t>(image->Describe())});
    renderer->EndFrame();
    renderer->WritePng(picture.string());
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path const folder = argc > 1 ? argv[1] : "out";
    // Any std::exception from making the folder, building a mesh or rendering ends the run with a
    // message and exit code 1.
    try {
        std::filesystem::create_directories(folder);
        Vornix::Tools::SceneOptions options;
        options.width = 960;
        options.height = 720;
        // One renderer serves every sample and the globe, so every picture is 960 x 720.
        auto renderer = Vornix::Tools::MakeRenderer(options);
        for (auto& sample : Vornix::Examples::MakeAllSamples()) {
            // RenderMesh takes the mesh as a shared_ptr; sample.mesh is not used after this move.
            std::shared_ptr<Vornix::Triangles::KStlBase> mesh = std::move(sample.mesh);
            // Made only for the bounding box, which covers what the default configuration streams.
            auto source = MakeTriangleVertexSource(*mesh, TriangleGeometryConfiguration{});
            auto const box = source->GetBoundingBox();
            std::printf("%s: %s\n", sample.name.c_str(), sample.description.c_str());
            std::printf("  %zu triangles, %zu points, box (%.1f, %.1f, %.1f) to (%.1f, %.1f, %.1f) mm\n",
                        mesh->GetStlHybrid().GetNumTriangles(), mesh->GetStlHybrid().GetNumberOfVertices(), box.min.x,
                        box.min.y, box.min.z, box.max.x, box.max.y, box.max.z);
            // Only the beam lattice adds a graph; the other samples print no graph lines.
            for (std::size_t g = 0; g < mesh->GetNumberOfGraphs(); ++g) {
                std::printf("  graph \"%s\": %zu edges\n", mesh->GetGraph(g).GetName().c_str(),
                            mesh->GetGraph(g).GetNumberOfEdges());
            }
            std::filesystem::path const picture = folder / (sample.name + ".png");
            // A fresh copy per sample, so flags set for one sample do not carry over to the next.
            Vornix::Tools::SceneOptions sampleOptions = options;
            // Matched by name: renaming the sample in MakeOpenBlock would turn off its bad-edge
            // display.
            sampleOptions.badEdges = sample.name == "open-block";
            // Draws graphs as beams only when the mesh's graphs have thicknesses, as the lattice's
            // do.
            sampleOptions.graphBeams = Vornix::Tools::GraphsCarryThickness(*mesh);
            Vornix::Tools::RenderMesh(mesh, sampleOptions, renderer, picture);
            std::printf("  rendered to %s\n", picture.string().c_str());
        }
        // The globe needs its image as well as its mesh, so it is rendered apart from
        // MakeAllSamples.
        auto const textured = Vornix::Examples::MakeTexturedGlobe();
        std::filesystem::path const picture = folder / (textured.sample.name + ".png");
        std::printf("%s: %s\n  %zu triangles, a %zu x %zu image\n", textured.sample.name.c_str(),
                    textured.sample.description.c_str(), textured.sample.mesh->GetStlHybrid().GetNumTriangles(),
                    textured.image.GetWidth(), textured.image.GetHeight());
        RenderTextured(textured, renderer, picture);
        std::printf("  rendered to %s\n", picture.string().c_str());
        return 0;
    } catch (std::exception const& e) {
        std::fprintf(stderr, "vornix-demo: %s\n", e.what());
        return 1;
    }
}
