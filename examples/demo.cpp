// The demo: makes the sample meshes and streams each through the library, printing what
// came out. Usage: vornix-demo [output folder]

#include <cstdio>
#include <vector>

#include "sample_meshes.h"
#include "vornix/rendering/mesh_utilities.h"
#include "vornix/rendering/vertex_sources.h"

using namespace Vornix::Rendering;

int main() {
    for (auto& sample : Vornix::Examples::MakeAllSamples()) {
        TriangleGeometryConfiguration configuration;
        configuration.useUniformColor = true;
        auto source = MakeTriangleVertexSource(*sample.mesh, configuration);
        std::vector<VertexPNC> chunk(3 * 4096);
        std::size_t vertices = 0;
        source->Reset();
        while (std::size_t const n = source->GetVertices(chunk.data(), chunk.size())) vertices += n;
        source->CleanUp();

        auto const box = source->GetBoundingBox();
        std::printf("%s: %s\n", sample.name.c_str(), sample.description.c_str());
        std::printf("  %zu triangles streamed, %zu points\n", vertices / 3,
                    sample.mesh->GetStlHybrid().GetNumberOfVertices());
        std::printf("  box (%.2f, %.2f, %.2f) to (%.2f, %.2f, %.2f) mm\n", box.min.x, box.min.y, box.min.z, box.max.x,
                    box.max.y, box.max.z);
        std::printf("  layout:");
        for (auto const& attribute : source->GetAttributes()) {
            if (attribute.name != nullptr) std::printf(" %s", attribute.name);
        }
        std::printf(" (%u bytes a vertex)\n", CalculateStrides(source->GetAttributes())[0]);
    }
    return 0;
}
