// vornix-make-lattice BEAMS OUTPUT.3mf: writes the generated beam lattice of bench/lattice_mesh.h
// (at least that many beams) as a 3MF beam lattice, for bench/lattice_render_bench.sh.

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "lattice_mesh.h"
#include "vornix/triangles/io/mesh_writer.h"
#include "vornix/triangles/stl_graph.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vornix-make-lattice BEAMS OUTPUT.3mf\n");
        return 2;
    }
    try {
        auto const beams = std::strtoull(argv[1], nullptr, 10);
        auto mesh = Vornix::Bench::MakeLatticeMesh(beams, Vornix::Triangles::KStlHybridState::Triangles);
        Vornix::Triangles::IO::Write3mf(*mesh, argv[2]);
        std::printf("%zu beams written to %s\n", mesh->GetGraph(0).GetNumberOfEdges(), argv[2]);
        return 0;
    } catch (std::exception const& e) {
        std::fprintf(stderr, "vornix-make-lattice: %s\n", e.what());
        return 1;
    }
}
