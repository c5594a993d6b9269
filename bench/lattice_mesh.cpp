/*
 * Builds the benchmark lattice through KStlBuilder: the n³ grid points first, then one graph whose
 * edges join each node to its +x, +y and +z neighbours, each with a tapered thickness and rotating
 * caps, built in the requested state.
 */
#include "lattice_mesh.h"

#include <cmath>
#include <cstdint>

#include "vornix/common/internal_units.h"
#include "vornix/triangles/stl_builder.h"
#include "vornix/triangles/stl_graph.h"

namespace Vornix::Bench {

std::unique_ptr<Vornix::Triangles::KStlBase> MakeLatticeMesh(std::size_t beams,
                                                             Vornix::Triangles::KStlHybridState state) {
    using namespace Vornix::Triangles;
    // Smallest n with 3 n² (n − 1) ≥ beams: for 1000000, n = 69 gives 971244 and n = 70 gives
    // 1014300, so n = 70.
    int n = 2;
    while (3 * std::size_t(n) * std::size_t(n) * std::size_t(n - 1) < beams) ++n;
    double const unit = Vornix::Common::KInternalUnits::Get();
    // Millimetres to rounded internal coordinates, using the scale KInternalUnits reports.
    auto const iu = [unit](double mm) { return static_cast<Coordinate>(std::lround(mm * unit)); };
    KStlBuilder builder("generated lattice");
    builder.Reserve(std::size_t(n) * n * n, 0);
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) builder.AddPoint(iu(x), iu(y), iu(z));
    // x varies fastest, matching the order in which the points were added.
    auto const index = [n](int x, int y, int z) { return static_cast<std::uint32_t>(x + n * (y + n * z)); };
    std::uint32_t const graph = builder.AddGraph("lattice");
    KStlGraphEdgeCap const caps[3] = {KStlGraphEdgeCap::Sphere, KStlGraphEdgeCap::Butt, KStlGraphEdgeCap::Hemisphere};
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                for (int axis = 0; axis < 3; ++axis) {
                    int const to[3] = {x + (axis == 0), y + (axis == 1), z + (axis == 2)};
                    // Only the forward neighbour is joined and nodes on the far face skip it, so
                    // each beam is added once.
                    if (to[0] >= n || to[1] >= n || to[2] >= n) continue;
                    std::uint32_t const edge = builder.AddGraphEdge(graph, index(x, y, z), index(to[0], to[1], to[2]));
                    builder.SetGraphEdgeThickness(graph, edge, KStlGraphEdgeThickness(iu(0.2), iu(0.14)));
                    // Caps rotate with the edge index, so neighbouring edges get different start
                    // and end caps.
                    builder.SetGraphEdgeCaps(graph, edge, KStlGraphEdgeCaps(caps[edge % 3], caps[(edge + 1) % 3]));
                }
    return builder.Build(state);
}

}  // namespace Vornix::Bench
