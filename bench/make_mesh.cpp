// vornix-make-mesh TRIANGLES OUTPUT.stl [grid|torus]: writes a bumpy grid (the default) or a
// torus of about that many triangles as binary STL, for the rendering benchmarks. The torus is
// written facet by facet, without a mesh in memory, so that it can be as large as the disk.
// An OUTPUT ending in .3mf writes the torus as a 3MF package instead.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

#include "bench_support.h"
#include "vornix/triangles/io/mesh_writer.h"

int main(int argc, char** argv) {
    bool const torus = argc == 4 && std::strcmp(argv[3], "torus") == 0;
    char* end = nullptr;
    auto const triangles = argc >= 3 ? std::strtoull(argv[1], &end, 10) : 0;
    if ((argc != 3 && !(argc == 4 && (torus || std::strcmp(argv[3], "grid") == 0))) || triangles == 0 || *end != '\0') {
        std::fprintf(stderr, "usage: vornix-make-mesh TRIANGLES OUTPUT.stl|OUTPUT.3mf [grid|torus]\n");
        return 2;
    }
    try {
        std::string_view const output(argv[2]);
        if (torus && output.ends_with(".3mf")) {
            std::size_t const written = Vornix::Bench::WriteTorus3mf(Vornix::Bench::TorusOf(triangles), argv[2]);
            std::printf("%zu triangles written to %s\n", written, argv[2]);
            return 0;
        }
        if (torus) {
            std::size_t const written = Vornix::Bench::WriteTorusStl(Vornix::Bench::TorusOf(triangles), argv[2]);
            std::printf("%zu triangles written to %s\n", written, argv[2]);
            return 0;
        }
        auto& mesh = Vornix::Bench::GridMesh(triangles, Vornix::Triangles::KStlHybridState::Compact);
        Vornix::Triangles::IO::WriteBinaryStl(mesh, argv[2]);
        std::printf("%zu triangles written to %s\n", mesh.GetStlHybrid().GetNumTriangles(), argv[2]);
        return 0;
    } catch (std::exception const& e) {
        std::fprintf(stderr, "vornix-make-mesh: %s\n", e.what());
        return 1;
    }
}
