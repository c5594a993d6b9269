// vornix-make-mesh TRIANGLES OUTPUT.stl [grid|torus|cone|sphere]: writes a bumpy grid (the
// default), a torus, a closed cone or a UV sphere of about that many triangles as binary STL,
// for the rendering benchmarks. The torus is written facet by facet, without a mesh in memory,
// so that it can be as large as the disk; an OUTPUT ending in .3mf writes the torus as a 3MF
// package instead. The cone has TRIANGLES / 2 segments around its apex and around the centre
// of its base; the sphere has 8 rings and TRIANGLES / 14 segments around each pole (radii and
// height 1000 mm).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "bench_support.h"
#include "meshes.h"
#include "vornix/triangles/io/mesh_writer.h"
#include "vornix/triangles/stl_builder.h"

int main(int argc, char** argv) {
    std::string const kind = argc == 4 ? argv[3] : "grid";
    char* end = nullptr;
    auto const triangles = argc >= 3 ? std::strtoull(argv[1], &end, 10) : 0;
    bool const known = kind == "grid" || kind == "torus" || kind == "cone" || kind == "sphere";
    if ((argc != 3 && argc != 4) || !known || triangles == 0 || *end != '\0' ||
        (kind == "cone" && (triangles < 6 || triangles > 200000000)) ||
        (kind == "sphere" && (triangles < 42 || triangles > 700000000))) {
        std::fprintf(stderr, "usage: vornix-make-mesh TRIANGLES OUTPUT.stl|OUTPUT.3mf [grid|torus|cone|sphere]\n");
        return 2;
    }
    try {
        std::string_view const output(argv[2]);
        if (kind == "torus" && output.ends_with(".3mf")) {
            std::size_t const written = Vornix::Bench::WriteTorus3mf(Vornix::Bench::TorusOf(triangles), argv[2]);
            std::printf("%zu triangles written to %s\n", written, argv[2]);
            return 0;
        }
        if (kind == "torus") {
            std::size_t const written = Vornix::Bench::WriteTorusStl(Vornix::Bench::TorusOf(triangles), argv[2]);
            std::printf("%zu triangles written to %s\n", written, argv[2]);
            return 0;
        }
        if (kind == "cone" || kind == "sphere") {
            using Vornix::Triangles::KStlBuilder;
            constexpr int Size = 10000000;  // internal units: 1000 mm
            auto const mesh = Vornix::Tests::MakeMesh(
                [&](KStlBuilder& b) {
                    if (kind == "cone") {
                        Vornix::Tests::Fixtures::Cone(b, static_cast<int>(triangles / 2), Size, Size);
                    } else {
                        Vornix::Tests::Fixtures::Sphere(b, 8, static_cast<int>(triangles / 14), Size);
                    }
                },
                Vornix::Triangles::KStlHybridState::Compact);
            Vornix::Triangles::IO::WriteBinaryStl(*mesh, argv[2]);
            std::printf("%zu triangles written to %s\n", mesh->GetStlHybrid().GetNumTriangles(), argv[2]);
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
