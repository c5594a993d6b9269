/*
 * Builds the example meshes through KStlBuilder and hands each back as a SampleMesh with a name, a
 * description and the built mesh. MakeOrganicShape and MakeColouredTorus share
 * AddParametricSurface, which samples a function on a grid and stitches it into triangles, while
 * MakeOpenBlock and MakeBeamLattice place their points by hand and look them up in maps, so that
 * shared points are added once. MakeAllSamples returns the four in a fixed order.
 * MakeTexturedGlobe is kept apart because it also adds a texture and fills a bitmap for it.
 */
#include "sample_meshes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <tuple>

#include "vornix/common/internal_units.h"
#include "vornix/triangles/stl_builder.h"
#include "vornix/triangles/stl_graph.h"
#include "vornix/triangles/stl_texture.h"

namespace Vornix::Examples {
namespace {

using Vornix::Triangles::KStlBuilder;
using Vornix::Triangles::KStlColor;
constexpr double Pi = std::numbers::pi;

// A point in millimetres, as passed to AddPointMm.
struct Vec3 {
    double x, y, z;
};

// A closed surface given by a function of (u, v) in [0, 1]^2, periodic in u, with poles at
// v = 0 and v = 1 when `poles` is set, otherwise periodic in v as well (a torus).
void AddParametricSurface(KStlBuilder& builder, std::uint32_t surface, int nu, int nv, bool poles,
                          std::function<Vec3(double, double)> const& at,
                          std::function<KStlColor(double, double)> const& colour = {}) {
    // Point indices row by row: rows of nu points each, one row per value of v, pole points
    // excluded.
    std::vector<std::uint32_t> grid;
    // With poles the rows are the inner latitudes v = (j + 1) / nv; for nv = 140 that is 139 rows,
    // from 1/140 to 139/140. Without poles there are nv rows from v = 0 to (nv - 1) / nv, since v
    // = 1 would repeat v = 0.
    int const rows = poles ? nv - 1 : nv;
    for (int j = 0; j < rows; ++j) {
        double const v = poles ? double(j + 1) / nv : double(j) / nv;
        for (int i = 0; i < nu; ++i) {
            Vec3 const p = at(double(i) / nu, v);
            grid.push_back(builder.AddPointMm(p.x, p.y, p.z));
        }
    }
    // Wraps i by nu and j by rows, so i + 1 == nu closes the seam in u and, on a torus, j + 1 ==
    // rows closes the tube back onto row 0.
    auto index = [&](int i, int j) { return grid[static_cast<std::size_t>((j % rows) * nu + (i % nu))]; };
    // Both triangles of a quad are coloured from the quad's centre (u, v), so a quad reads as one
    // colour.
    auto add = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, double u, double v) {
        std::uint32_t const t = builder.AddTriangle(a, b, c, surface);
        if (colour) builder.SetTriangleColor(t, colour(u, v));
    };
    // With poles the last row has no band after it and the caps close the ends; without poles
    // every row has a band, the last one wrapping to row 0.
    int const bands = poles ? rows - 1 : rows;
    for (int j = 0; j < bands; ++j) {
        for (int i = 0; i < nu; ++i) {
            double const u = (i + 0.5) / nu, v = (j + 0.5) / nv;
            add(index(i, j), index(i + 1, j), index(i + 1, j + 1), u, v);
            add(index(i, j), index(i + 1, j + 1), index(i, j + 1), u, v);
        }
    }
    // Each pole gets a fan of nu triangles to the first or last row; u is 0 for the pole point,
    // which only works when at gives the same point for every u there.
    if (poles) {
        Vec3 const north = at(0.0, 0.0);
        Vec3 const south = at(0.0, 1.0);
        std::uint32_t const n = builder.AddPointMm(north.x, north.y, north.z);
        std::uint32_t const s = builder.AddPointMm(south.x, south.y, south.z);
        for (int i = 0; i < nu; ++i) {
            // The south fan takes its row corners in the opposite order, so both caps keep the
            // winding of the bands.
            add(n, index(i + 1, 0), index(i, 0), (i + 0.5) / nu, 0.0);
            add(s, index(i, rows - 1), index(i + 1, rows - 1), (i + 0.5) / nu, 1.0);
        }
    }
}

}  // namespace

SampleMesh MakeOpenBlock() {
    KStlBuilder builder("open block");
    std::uint32_t const surface = builder.AddSurface("block");
    double const size[3] = {60.0, 40.0, 20.0};
    double const cell = 4.0;
    // Six faces, each a grid of 4 mm squares; the top face leaves out a window in its middle.
    // Faces share their edge points, so the block is closed except at the window.
    std::map<std::tuple<long, long, long>, std::uint32_t> points;
    auto point = [&](double x, double y, double z) {
        // Keys in thousandths of a millimetre, so a corner reached from two faces, e.g. x = 60 as
        // size * na / na, maps to one point and the faces join.
        auto key = std::make_tuple(std::lround(x * 1000), std::lround(y * 1000), std::lround(z * 1000));
        // The point is added to the builder only the first time its key is seen.
        auto [it, added] = points.try_emplace(key, 0);
        if (added) it->second = builder.AddPointMm(x, y, z);
        return it->second;
    };
    struct Face {
        int normalAxis;
        bool positive;
    };
    for (Face const face :
         {Face{0, false}, Face{0, true}, Face{1, false}, Face{1, true}, Face{2, false}, Face{2, true}}) {
        // The two in-plane axes, taken cyclically: for normal z, a is x and b is y, so a cross b
        // points along the normal.
        int const a = (face.normalAxis + 1) % 3, b = (face.normalAxis + 2) % 3;
        // Cells per side: x 60 / 4 = 15, y 40 / 4 = 10, z 20 / 4 = 5.
        int const na = static_cast<int>(size[a] / cell), nb = static_cast<int>(size[b] / cell);
        for (int i = 0; i < na; ++i) {
            for (int j = 0; j < nb; ++j) {
                bool const top = face.normalAxis == 2 && face.positive;
                // On the top face (na = 15, nb = 10) this skips i in [5, 10) and j in [2, 7), a
                // window of 5 x 5 cells: x 20 to 40 mm, y 8 to 28 mm.
                if (top && i >= na / 3 && i < 2 * na / 3 && j >= nb / 4 && j < 3 * nb / 4) continue;
                auto corner = [&](int di, int dj) {
                    double p[3];
                    p[face.normalAxis] = face.positive ? size[face.normalAxis] : 0.0;
                    p[a] = size[a] * (i + di) / na;
                    p[b] = size[b] * (j + dj) / nb;
                    return point(p[0], p[1], p[2]);
                };
                std::uint32_t const c00 = corner(0, 0), c10 = corner(1, 0), c11 = corner(1, 1), c01 = corner(0, 1);
                // Counter-clockwise about +normal on the far face, reversed on the near face, so
                // every triangle faces outward.
                if (face.positive) {
                    builder.AddTriangle(c00, c10, c11, surface);
                    builder.AddTriangle(c00, c11, c01, surface);
                } else {
                    builder.AddTriangle(c00, c11, c10, surface);
                    builder.AddTriangle(c00, c01, c11, surface);
                }
            }
        }
    }
    return {"open-block", "a block with an opening in its top face (bad edges around it)", builder.Build()};
}

SampleMesh MakeOrganicShape() {
    KStlBuilder builder("organic shape");
    std::uint32_t const surface = builder.AddSurface("blob");
    // 139 rows of 280 points plus two poles; 138 bands of 560 triangles plus two fans of 280 make
    // 77840 triangles.
    AddParametricSurface(builder, surface, 280, 140, true, [](double u, double v) {
        double const phi = 2 * Pi * u, theta = Pi * v;
        // The radius swings by 18% and 8% around 25 mm, so it stays between about 18.5 and 31.5
        // mm.
        double const r = 25.0 * (1.0 + 0.18 * std::sin(3 * phi) * std::sin(4 * theta) + 0.08 * std::cos(5 * theta));
        return Vec3{r * std::sin(theta) * std::cos(phi), r * std::sin(theta) * std::sin(phi), r * std::cos(theta)};
    });
    return {"organic", "a smooth lumpy closed surface", builder.Build()};
}

SampleMesh MakeColouredTorus() {
    KStlBuilder builder("coloured torus");
    std::uint32_t const surface = builder.AddSurface("torus");
    AddParametricSurface(
        builder, surface, 160, 48, false,
        [](double u, double v) {
            double const phi = 2 * Pi * u, theta = 2 * Pi * v;
            // A ring of 30 mm radius with a 10 mm tube; 160 x 48 quads give 15360 triangles.
            double const r = 30.0 + 10.0 * std::cos(theta);
            return Vec3{r * std::cos(phi), r * std::sin(phi), 10.0 * std::sin(theta)};
        },
        [](double u, double) {
            // A hue wheel around the ring.
            double const h = 6.0 * u;
            // Sector of the hue wheel; u is a cell centre, so h lies below 6, and the % 6 keeps
            // sector in range at h = 6. For u = 0.25, h = 1.5, sector 1, f = 0.5 and rgb (0.5, 1,
            // 0).
            int const sector = static_cast<int>(h) % 6;
            double const f = h - std::floor(h);
            // Maps 0 to 1 onto 40 to 255, so no channel falls below 40.
            auto byte = [](double c) { return static_cast<std::uint8_t>(std::lround(40 + 215 * c)); };
            double rgb[6][3] = {{1, f, 0}, {1 - f, 1, 0}, {0, 1, f}, {0, 1 - f, 1}, {f, 0, 1}, {1, 0, 1 - f}};
            return KStlColor(byte(rgb[sector][0]), byte(rgb[sector][1]), byte(rgb[sector][2]));
        });
    return {"coloured-torus", "a torus coloured triangle by triangle", builder.Build()};
}

SampleMesh MakeBeamLattice() {
    KStlBuilder builder("beam lattice");
    std::uint32_t const graph = builder.AddGraph("lattice");
    int const cells[3] = {4, 3, 2};
    double const cell = 10.0;
    // Thicknesses are stored in internal units, so millimetres are scaled by the units per
    // millimetre.
    double const unitsPerMm = Vornix::Common::KInternalUnits::Get();
    auto const thickness = [unitsPerMm](double mm) { return static_cast<std::int32_t>(std::lround(mm * unitsPerMm)); };
    using Vornix::Triangles::KStlGraphEdgeCap;
    using Vornix::Triangles::KStlGraphEdgeCaps;
    using Vornix::Triangles::KStlGraphEdgeThickness;
    // Corner nodes of the cells, joined along x, y and z by struts with butt ends and a ball
    // at every node.
    std::map<std::tuple<int, int, int>, std::uint32_t> corners;
    // 5 x 4 x 3 = 60 nodes, 10 mm apart.
    for (int z = 0; z <= cells[2]; ++z)
        for (int y = 0; y <= cells[1]; ++y)
            for (int x = 0; x <= cells[0]; ++x) corners[{x, y, z}] = builder.AddPointMm(x * cell, y * cell, z * cell);
    // Each node joins only its +x, +y and +z neighbours, so every strut is added once: 48 along x,
    // 45 along y and 40 along z, 133 in all.
    for (auto const& [key, point] : corners) {
        auto const [x, y, z] = key;
        int const next[3][3] = {{x + 1, y, z}, {x, y + 1, z}, {x, y, z + 1}};
        for (auto const& n : next) {
            auto it = corners.find({n[0], n[1], n[2]});
            if (it == corners.end()) continue;
            std::uint32_t const edge = builder.AddGraphEdge(graph, point, it->second);
            builder.SetGraphEdgeThickness(graph, edge, KStlGraphEdgeThickness(thickness(1.2)));
            builder.SetGraphEdgeCaps(graph, edge, KStlGraphEdgeCaps(KStlGraphEdgeCap::Sphere, KStlGraphEdgeCap::Butt));
        }
    }
    // A node in every cell's centre with tapered struts to its eight corners: thin at the
    // centre, thick at the corners, rounded at both ends.
    for (int z = 0; z < cells[2]; ++z)
        for (int y = 0; y < cells[1]; ++y)
            for (int x = 0; x < cells[0]; ++x) {
                std::uint32_t const centre = builder.AddPointMm((x + 0.5) * cell, (y + 0.5) * cell, (z + 0.5) * cell);
                for (int k = 0; k < 8; ++k) {
                    // The bits of k choose the offset along x, y and z: k = 5 gives (x + 1, y, z +
                    // 1). Every key was filled above, so operator[] adds no node.
                    std::uint32_t const corner = corners[{x + (k & 1), y + ((k >> 1) & 1), z + ((k >> 2) & 1)}];
                    std::uint32_t const edge = builder.AddGraphEdge(graph, centre, corner);
                    // 24 cells with 8 struts each add 192 tapered struts.
                    builder.SetGraphEdgeThickness(graph, edge, KStlGraphEdgeThickness(thickness(1.2), thickness(2.0)));
                    builder.SetGraphEdgeCaps(
                        graph, edge, KStlGraphEdgeCaps(KStlGraphEdgeCap::Hemisphere, KStlGraphEdgeCap::Hemisphere));
                }
            }
    return {"beam-lattice", "a body-centred cubic beam lattice of tapered struts", builder.Build()};
}

// The demo renders and prints the samples in this order.
std::vector<SampleMesh> MakeAllSamples() {
    std::vector<SampleMesh> samples;
    samples.push_back(MakeOpenBlock());
    samples.push_back(MakeOrganicShape());
    samples.push_back(MakeColouredTorus());
    samples.push_back(MakeBeamLattice());
    return samples;
}

TexturedSample MakeTexturedGlobe() {
    KStlBuilder builder("textured globe");
    std::uint32_t const surface = builder.AddSurface("globe");
    int const nu = 96, nv = 48;
    double const radius = 25.0;
    // Point (i, j): longitude i / nu, latitude from the south pole (j = 0) to the north (j = nv).
    // Points are shared (a closed mesh, smooth across the seam); texture coordinates belong to
    // the triangles' corners, so the seam and the poles need no points of their own.
    std::vector<std::uint32_t> points;
    // Inner rings only; theta = Pi * (1 - j / nv) runs from near the south pole (theta near Pi, z
    // near -radius) towards the north.
    for (int j = 1; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            double const phi = 2.0 * Pi * i / nu, theta = Pi * (1.0 - double(j) / nv);
            points.push_back(builder.AddPointMm(radius * std::sin(theta) * std::cos(phi),
                                                radius * std::sin(theta) * std::sin(phi), radius * std::cos(theta)));
        }
    std::uint32_t const south = builder.AddPointMm(0, 0, -radius), north = builder.AddPointMm(0, 0, radius);
    auto point = [&](int i, int j) {
        if (j == 0) return south;
        if (j == nv) return north;
        // i % nu makes i == nu reuse the point of i == 0, so the mesh closes at the seam while the
        // texture can still use u = 1.
        return points[static_cast<std::size_t>((j - 1) * nu + i % nu)];
    };
    struct Corner {
        int i, j;
    };
    std::vector<std::array<Corner, 3>> corners;
    // Two triangles per cell, minus the one that would collapse at each pole: 2 * 96 * 47 = 9024
    // triangles.
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            // Outward: counter-clockwise seen from outside. Degenerate triangles at the poles are
            // left out.
            if (j > 0) corners.push_back({Corner{i, j}, Corner{i + 1, j}, Corner{i + 1, j + 1}});
            if (j < nv - 1) corners.push_back({Corner{i, j}, Corner{i + 1, j + 1}, Corner{i, j + 1}});
        }
    // Triangles are added in the order of corners, so triangle t is corners[t]; the texture loop
    // below depends on this.
    for (auto const& c : corners)
        builder.AddTriangle(point(c[0].i, c[0].j), point(c[1].i, c[1].j), point(c[2].i, c[2].j), surface);
    // The image starts empty and is filled below, once the mesh's texture is set.
    TexturedSample textured{{"textured-globe", "a globe wrapped in an image made in code", builder.Build()}, {}};
    Vornix::Triangles::KStlTexture& texture = textured.sample.mesh->AddTexture("tiles");
    for (std::size_t t = 0; t < corners.size(); ++t) {
        Vornix::Triangles::KStlTextureCoordinates coordinates;
        for (std::size_t k = 0; k < 3; ++k) {
            // u = i / nu reaches 1 at i == nu, so seam triangles span 95/96 to 1 instead of
            // wrapping back to 0; v = j / nv is 0 at the south pole.
            coordinates.u[k] = static_cast<float>(double(corners[t][k].i) / nu);
            coordinates.v[k] = static_cast<float>(double(corners[t][k].j) / nv);
        }
        texture.AddTriangle(static_cast<std::uint32_t>(t), coordinates);
    }

    // 12 x 6 tiles of 64 x 64 pixels, warm and cool in turn, shaded from the south (row 0) to the
    // north, with dark lines between them.
    std::size_t const tile = 64, columns = 12, rows = 6;
    Vornix::Common::ImageBitmap& image = textured.image;
    image = Vornix::Common::ImageBitmap(tile * columns, tile * rows);
    for (std::size_t y = 0; y < image.GetHeight(); ++y)
        for (std::size_t x = 0; x < image.GetWidth(); ++x) {
            // Row 0 holds v near 0, the south pole, so rows darken from green towards the south.
            double const towardsNorth = (double(y) + 0.5) / double(image.GetHeight());
            // Tiles alternate warm and cool along both axes, like a checkerboard.
            bool const warm = (x / tile + y / tile) % 2 == 0;
            double red = warm ? 0.95 : 0.15, green = warm ? 0.55 + 0.3 * towardsNorth : 0.45 + 0.3 * towardsNorth,
                   blue = warm ? 0.2 : 0.85;
            std::size_t const dx = x % tile, dy = y % tile;
            // A 3-pixel dark line along the first rows and columns of each tile, which separates
            // it from its neighbours.
            if (dx < 3 || dy < 3) red = green = blue = 0.12;
            auto byte = [](double c) {
                return static_cast<std::uint32_t>(std::lround(255.0 * std::clamp(c, 0.0, 1.0)));
            };
            // Opaque alpha, then red, green and blue, as 0xAARRGGBB.
            image.SetPixel(x, y, 0xFF000000u | byte(red) << 16 | byte(green) << 8 | byte(blue));
        }
    return textured;
}

}  // namespace Vornix::Examples
