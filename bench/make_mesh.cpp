// vornix-make-mesh TRIANGLES OUTPUT.stl: writes a bumpy grid of about that many triangles
// as binary STL, for the rendering benchmark.

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "bench_support.h"
#include "vornix/triangles/io/mesh_writer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vornix-make-mesh TRIANGLES OUTPUT.stl\n");
        return 2;
    }
    try {
        auto const triangles = std::strtoull(argv[1], nullptr, 10);
        auto& mesh = Vornix::Bench::GridMesh(triangles, Vornix::Triangles::KStlHybridState::Compact);
        Vornix::Triangles::IO::WriteBinaryStl(mesh, argv[2]);
        std::printf("%zu triangles written to %s\n", mesh.GetStlHybrid().GetNumTriangles(), argv[2]);
        return 0;
    } catch (std::exception const& e) {
        std::fprintf(stderr, "vornix-make-mesh: %s\n", e.what());
        return 1;
    }
}
