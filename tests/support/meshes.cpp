/*
 * Builds the tiny meshes declared in meshes.h and reads them back. MakeMesh runs a fixture against
 * a fresh builder and builds it in the requested state, and TriangleCorners reads the corners back
 * through whichever store the mesh ended up in. Each fixture only adds points, surfaces,
 * triangles, graphs and curves to a builder. Several fixtures refer to points by their position in
 * the order added, counted from zero, so they expect an empty builder. CubeWithGraphs and
 * SquareWithCurves also depend on the points of the fixture they call coming first.
 */
#include "meshes.h"

#include <cmath>
#include <numbers>

namespace Vornix::Tests {

std::unique_ptr<KStlBase> MakeMesh(MeshFixture const& fixture, KStlHybridState state) {
    // A new builder on every call, so the point indices of each fixture start at 0.
    KStlBuilder builder("test fixture");
    fixture(builder);
    return builder.Build(state);
}

// Reads the compact store when GetStlCompact returns one, and otherwise the triangle objects. Both
// paths put corner k's x, y and z at 3k, 3k + 1 and 3k + 2, so corner 1's y lands in c[4]; results
// from the two states compare directly.
std::vector<std::array<Vornix::Triangles::Coordinate, 9>> TriangleCorners(KStlBase& mesh) {
    std::vector<std::array<Vornix::Triangles::Coordinate, 9>> out;
    if (Vornix::Triangles::KStlCompact const* compact = mesh.GetStlHybrid().GetStlCompact()) {
        for (std::size_t t = 0; t < compact->GetNumTriangles(); ++t) {
            auto const triangle = compact->GetTriangle(t);
            std::array<Vornix::Triangles::Coordinate, 9> c{};
            for (int k = 0; k < 3; ++k) {
                c[static_cast<std::size_t>(3 * k)] = triangle.GetVertex(k).GetX();
                c[static_cast<std::size_t>(3 * k + 1)] = triangle.GetVertex(k).GetY();
                c[static_cast<std::size_t>(3 * k + 2)] = triangle.GetVertex(k).GetZ();
            }
            out.push_back(c);
        }
        return out;
    }
    for (Vornix::Triangles::KStlTriangle const& triangle : mesh.Triangles()) {
        std::array<Vornix::Triangles::Coordinate, 9> c{};
        for (int k = 0; k < 3; ++k) {
            c[static_cast<std::size_t>(3 * k)] = triangle.GetPoint(k).GetX();
            c[static_cast<std::size_t>(3 * k + 1)] = triangle.GetPoint(k).GetY();
            c[static_cast<std::size_t>(3 * k + 2)] = triangle.GetPoint(k).GetZ();
        }
        out.push_back(c);
    }
    return out;
}

// Any state other than Triangles is named "Compact".
std::string StateName(KStlHybridState state) { return state == KStlHybridState::Triangles ? "Objects" : "Compact"; }

namespace Fixtures {

void Empty(KStlBuilder&) {}

void UnitTriangle(KStlBuilder& b) {
    auto const s = b.AddSurface("triangle");
    b.AddTriangle(b.AddPoint(0, 0, 0), b.AddPoint(1, 0, 0), b.AddPoint(0, 1, 0), s);
}

void FiveTriangleStrip(KStlBuilder& b) {
    auto const s = b.AddSurface("strip");
    for (int i = 0; i < 5; ++i) {
        auto const p0 = b.AddPoint(i * 100, 0, 0);
        auto const p1 = b.AddPoint(i * 100 + 100, 0, 0);
        auto const p2 = b.AddPoint(i * 100, 100, 0);
        b.AddTriangle(p0, p1, p2, s);
    }
}

void Cube(KStlBuilder& b, int size) {
    auto const s = b.AddSurface("cube");
    std::uint32_t p[8];
    // Point i takes its coordinates from its bits (bit 0 x, bit 1 y, bit 2 z): for size 1000,
    // point 5 (binary 101) is (1000, 0, 1000), and point 7 is the far corner.
    for (int i = 0; i < 8; ++i) p[i] = b.AddPoint((i & 1) * size, ((i >> 1) & 1) * size, ((i >> 2) & 1) * size);
    // Each face as two triangles, counter-clockwise seen from outside.
    int const faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    // Each quad (a, b, c, d) is split along a-c into (a, b, c) and (a, c, d); face {0, 2, 3, 1}
    // gives 0-2-3 and 0-3-1, and six faces give twelve triangles.
    for (auto const& f : faces) {
        b.AddTriangle(p[f[0]], p[f[1]], p[f[2]], s);
        b.AddTriangle(p[f[0]], p[f[2]], p[f[3]], s);
    }
}

void MixedSurfaces(KStlBuilder& b) {
    auto const s0 = b.AddSurface("visible", true);
    auto const s1 = b.AddSurface("hidden", false);
    // Added only to take the third surface index; no triangle is put in it.
    b.AddSurface("empty", true);
    auto const s3 = b.AddSurface("last", true);
    auto triangle = [&](int x, std::uint32_t surface) {
        return b.AddTriangle(b.AddPoint(x, 0, 0), b.AddPoint(x + 10, 0, 0), b.AddPoint(x, 10, 0), surface);
    };
    triangle(0, s0);
    triangle(100, s1);
    triangle(200, KStlBuilder::NoSurface);
    auto const t3 = triangle(300, s3);
    b.SetTriangleVisible(t3, false);
    // Marks by triangle index: the first two triangles added, at x = 0 and x = 100.
    b.SetTriangleMarked(0, true);
    b.SetTriangleMarked(1, true);
}

void Degenerate(KStlBuilder& b) {
    auto const s = b.AddSurface("degenerate");
    auto const p = b.AddPoint(5, 5, 5);
    b.AddTriangle(p, p, p, s);
    // The three corners lie on the line x = y = z, so this triangle has no area although its
    // points differ.
    b.AddTriangle(b.AddPoint(0, 0, 0), b.AddPoint(10, 10, 10), b.AddPoint(20, 20, 20), s);
}

void RightAngle(KStlBuilder& b) {
    auto const s = b.AddSurface("right angle");
    auto const a = b.AddPoint(0, 0, 0);
    auto const c = b.AddPoint(1000, 0, 0);
    b.AddTriangle(a, c, b.AddPoint(0, 1000, 0), s);
    // The shared points are given in the opposite order (c, a after a, c), so the two triangles
    // run their common edge in opposite directions.
    b.AddTriangle(c, a, b.AddPoint(0, 0, 1000), s);
}

void Sphere(KStlBuilder& b, int rings, int segments, int radius) {
    auto const s = b.AddSurface("sphere");
    auto const north = b.AddPoint(0, 0, radius);
    std::vector<std::uint32_t> ring;
    // Only the inner rings 1 .. rings - 1 get points, the poles are added apart; theta = pi r /
    // rings, so rings = 4 gives 45, 90 and 135 degrees. Coordinates are rounded to whole internal
    // units.
    for (int r = 1; r < rings; ++r) {
        double const theta = std::numbers::pi * r / rings;
        for (int k = 0; k < segments; ++k) {
            double const phi = 2.0 * std::numbers::pi * k / segments;
            ring.push_back(b.AddPoint(static_cast<int>(std::lround(radius * std::sin(theta) * std::cos(phi))),
                                      static_cast<int>(std::lround(radius * std::sin(theta) * std::sin(phi))),
                                      static_cast<int>(std::lround(radius * std::cos(theta)))));
        }
    }
    auto const south = b.AddPoint(0, 0, -radius);
    // k % segments wraps the last segment's neighbour k + 1 back to the ring's first point; r
    // counts rings from 1.
    auto at = [&](int r, int k) { return ring[static_cast<std::size_t>((r - 1) * segments + (k % segments))]; };
    for (int k = 0; k < segments; ++k) b.AddTriangle(north, at(1, k), at(1, k + 1), s);
    // Each band between rings r and r + 1 is split into two triangles per segment.
    for (int r = 1; r + 1 < rings; ++r) {
        for (int k = 0; k < segments; ++k) {
            b.AddTriangle(at(r, k), at(r + 1, k), at(r + 1, k + 1), s);
            b.AddTriangle(at(r, k), at(r + 1, k + 1), at(r, k + 1), s);
        }
    }
    // The corners are in reverse order (k + 1, then k) so the south cap keeps the north cap's
    // winding.
    for (int k = 0; k < segments; ++k) b.AddTriangle(south, at(rings - 1, k + 1), at(rings - 1, k), s);
}

void Cone(KStlBuilder& b, int segments, int radius, int height) {
    // segments + 2 points (apex, base centre, rim) and 2 segments triangles, exactly what is added
    // below.
    b.Reserve(static_cast<std::size_t>(segments) + 2, 2 * static_cast<std::size_t>(segments));
    auto const s = b.AddSurface("cone");
    auto const apex = b.AddPoint(0, 0, height);
    auto const centre = b.AddPoint(0, 0, 0);
    std::vector<std::uint32_t> rim;
    rim.reserve(static_cast<std::size_t>(segments));
    for (int k = 0; k < segments; ++k) {
        double const phi = 2.0 * std::numbers::pi * k / segments;
        rim.push_back(b.AddPoint(static_cast<int>(std::lround(radius * std::cos(phi))),
                                 static_cast<int>(std::lround(radius * std::sin(phi))), 0));
    }
    for (int k = 0; k < segments; ++k) {
        auto const here = rim[static_cast<std::size_t>(k)];
        auto const next = rim[static_cast<std::size_t>((k + 1) % segments)];
        b.AddTriangle(apex, here, next, s);
        // next and here are swapped against the side triangle, so the base faces the other way.
        b.AddTriangle(centre, next, here, s);
    }
}

void Grid(KStlBuilder& b, int n) {
    // (n + 1)^2 points and 2 n^2 triangles, as added below.
    b.Reserve(static_cast<std::size_t>(n + 1) * (n + 1), 2 * static_cast<std::size_t>(n) * n);
    auto const s = b.AddSurface("grid");
    for (int y = 0; y <= n; ++y) {
        for (int x = 0; x <= n; ++x) {
            // Heights stay within plus or minus 500; static_cast truncates toward zero.
            double const z = 500.0 * std::sin(x * 0.05) * std::cos(y * 0.05);
            b.AddPoint(x * 100, y * 100, static_cast<int>(z));
        }
    }
    // Row-major position of point (x, y), valid because the points are added row by row from index
    // 0: for n = 2, (1, 1) is point 4.
    auto index = [n](int x, int y) { return static_cast<std::uint32_t>(y * (n + 1) + x); };
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            b.AddTriangle(index(x, y), index(x + 1, y), index(x + 1, y + 1), s);
            b.AddTriangle(index(x, y), index(x + 1, y + 1), index(x, y + 1), s);
        }
    }
}

void WavyHalves(KStlBuilder& b, int n, int cell, double amplitude, double fx, double fy) {
    std::uint32_t const surfaces[2] = {b.AddSurface("left"), b.AddSurface("right")};
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            b.AddPoint(cell * x, cell * y,
                       static_cast<int>(std::lround(amplitude * std::sin(x * fx) * std::cos(y * fy))));
    auto index = [n](int x, int y) { return static_cast<std::uint32_t>(y * (n + 1) + x); };
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Chooses the surface by column: for n = 5, n / 2 is 2, so columns 0 and 1 are "left"
            // and 2 to 4 "right".
            std::uint32_t const s = surfaces[x < n / 2 ? 0 : 1];
            b.AddTriangle(index(x, y), index(x + 1, y), index(x + 1, y + 1), s);
            b.AddTriangle(index(x, y), index(x + 1, y + 1), index(x, y + 1), s);
        }
    }
}

namespace {

enum class CubeDefect { Hole, Fin, Flipped };

// Cube's points and faces, shifted along x, with one defect.
void DefectiveCube(KStlBuilder& b, CubeDefect defect, int shift) {
    auto const s = b.AddSurface("cube");
    std::uint32_t p[8];
    for (int i = 0; i < 8; ++i) p[i] = b.AddPoint(shift + (i & 1) * 1000, ((i >> 1) & 1) * 1000, ((i >> 2) & 1) * 1000);
    int const faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (std::size_t f = 0; f < 6; ++f) {
        auto const& q = faces[f];
        // Only face 0 varies: Fin keeps its first triangle, Flipped adds it with its last two
        // corners swapped, and Hole leaves it out.
        if (f != 0 || defect == CubeDefect::Fin) {
            b.AddTriangle(p[q[0]], p[q[1]], p[q[2]], s);
        } else if (defect == CubeDefect::Flipped) {
            b.AddTriangle(p[q[0]], p[q[2]], p[q[1]], s);
        }
        // The second triangle of every face is added whatever the defect.
        b.AddTriangle(p[q[0]], p[q[2]], p[q[3]], s);
    }
    // The fin's extra point lies at y = -1000, outside the cube, and shares the cube's edge 0-1.
    if (defect == CubeDefect::Fin) b.AddTriangle(p[0], p[1], b.AddPoint(shift + 500, -1000, 0), s);
}

}  // namespace

void CubeWithHole(KStlBuilder& b) { DefectiveCube(b, CubeDefect::Hole, 0); }
void CubeWithFin(KStlBuilder& b) { DefectiveCube(b, CubeDefect::Fin, 0); }
void CubeWithFlippedTriangle(KStlBuilder& b) { DefectiveCube(b, CubeDefect::Flipped, 0); }

// Each call adds its own points, so the fin cube's points start at 8 and the flipped cube's at 17;
// the 2000 spacing keeps the 1000-wide cubes apart.
void DefectiveCubes(KStlBuilder& b) {
    DefectiveCube(b, CubeDefect::Hole, 0);
    DefectiveCube(b, CubeDefect::Fin, 2000);
    DefectiveCube(b, CubeDefect::Flipped, 4000);
}

void CubeWithGraphs(KStlBuilder& b) {
    Cube(b, 1000);
    auto const diagonals = b.AddGraph("diagonals");
    // Point indices, valid because Cube adds its eight points first: 0-7 and 1-6 are both body
    // diagonals.
    b.AddGraphEdge(diagonals, 0, 7);
    b.AddGraphEdge(diagonals, 1, 6);
    b.AddGraph("none");
    auto const path = b.AddGraph("path");
    // 0, 1, 3 and 2 all lie at z = 0, so the path runs round three sides of the bottom face.
    b.AddGraphEdge(path, 0, 1);
    b.AddGraphEdge(path, 1, 3);
    b.AddGraphEdge(path, 3, 2);
}

void Square(KStlBuilder& b) {
    auto const s = b.AddSurface("square");
    auto const p0 = b.AddPoint(0, 0, 0);
    auto const p1 = b.AddPoint(1000, 0, 0);
    auto const p2 = b.AddPoint(1000, 1000, 0);
    auto const p3 = b.AddPoint(0, 1000, 0);
    b.AddTriangle(p0, p1, p2, s);
    b.AddTriangle(p0, p2, p3, s);
}

void SquareWithCurves(KStlBuilder& b) {
    Square(b);
    // Becomes point 4, after Square's four points.
    b.AddPoint(500, 500, 1000);
    b.AddCurve({0, 1, 2, 3}, true, true, "rim");
    b.AddCurve({0, 4, 2}, false, false, "spike");
    b.AddCurve({0, 2}, false, true, "diagonal");
}

}  // namespace Fixtures
}  // namespace Vornix::Tests
