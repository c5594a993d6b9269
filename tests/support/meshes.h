#pragma once

// Named tiny meshes for tests, each buildable as triangle objects (state 0) or in the
// compact store (state 1).

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vornix/triangles/stl_base.h"
#include "vornix/triangles/stl_builder.h"

namespace Vornix::Tests {

using Vornix::Triangles::KStlBase;
using Vornix::Triangles::KStlBuilder;
using Vornix::Triangles::KStlHybridState;

// A fixture adds its points, surfaces and triangles to a builder. Coordinates are in
// internal units unless the fixture says otherwise.
using MeshFixture = std::function<void(KStlBuilder&)>;

std::unique_ptr<KStlBase> MakeMesh(MeshFixture const& fixture, KStlHybridState state);

// The corners of every triangle as coordinates (x, y, z of corners 0, 1, 2), read through
// whichever representation the mesh is in.
std::vector<std::array<Vornix::Triangles::Coordinate, 9>> TriangleCorners(KStlBase& mesh);

// Both states, for parameterised tests.
inline std::vector<KStlHybridState> const& BothStates() {
    static std::vector<KStlHybridState> const states{KStlHybridState::Triangles, KStlHybridState::Compact};
    return states;
}
std::string StateName(KStlHybridState state);
// Names the cases of a test parameterised by the state "Objects" and "Compact".
struct StateParamName {
    template <class Info>
    std::string operator()(Info const& param) const {
        return StateName(param.param);
    }
};

namespace Fixtures {
// No points, no triangles.
void Empty(KStlBuilder&);
// (0,0,0) (1,0,0) (0,1,0), one surface.
void UnitTriangle(KStlBuilder&);
// Five triangles of a strip in the plane z = 0, one surface, triangle i over x = i..i+1.
void FiveTriangleStrip(KStlBuilder&);
// A closed, consistently outward-oriented cube from (0,0,0) to (size,size,size):
// 8 points, 12 triangles, one surface.
void Cube(KStlBuilder&, int size = 1000);
inline void UnitCube(KStlBuilder& b) { Cube(b, 1000); }
// Four triangles over 4 surfaces: surface 0 visible, surface 1 hidden, surface 2 visible
// and empty, surface 3 visible; triangle 0 in surface 0, triangle 1 in surface 1,
// triangle 2 in no surface, triangle 3 in surface 3. Triangle 3 is hidden, triangles 0 and
// 1 are marked.
void MixedSurfaces(KStlBuilder&);
// One triangle whose three corners are the same point, and one whose corners are collinear.
void Degenerate(KStlBuilder&);
// Two triangles sharing the edge (0,0,0)-(1000,0,0), a right angle apart: triangle 0 in the
// plane z = 0 facing +z, triangle 1 in the plane y = 0 facing +y.
void RightAngle(KStlBuilder&);
// A UV sphere of radius `radius` internal units around the origin, `rings` x `segments`.
void Sphere(KStlBuilder&, int rings, int segments, int radius);
// A closed cone: `segments` triangles around its apex (0, 0, height) and `segments` around
// the centre of its base, a circle of radius `radius` in the plane z = 0; all in internal
// units. The apex's normals lie along a cone, the base's are all (0, 0, -1).
void Cone(KStlBuilder&, int segments, int radius, int height);
// A regular grid of n x n quads (2 n^2 triangles) in the plane z = 0, with a gentle bump so
// that normals vary; cell size 100 internal units. For benchmarks.
void Grid(KStlBuilder&, int n);
// A grid of n x n quads of `cell` internal units, point (x, y) at the height
// round(amplitude * sin(fx x) * cos(fy y)), two triangles a quad; its left half (x < n / 2) is
// one surface, its right half another.
void WavyHalves(KStlBuilder&, int n, int cell, double amplitude, double fx, double fy);

// Defective unit cubes (size 1000, points and faces as in Cube), each with exactly three bad
// edges:
// triangle 0 (points 0, 2, 3) left out: a hole, whose edges 0-2, 2-3, 0-3 have one triangle;
void CubeWithHole(KStlBuilder&);
// a fin (points 0, 1 and a ninth point (500, -1000, 0)) added on edge 0-1, which then has
// three triangles; the fin's other two edges have one;
void CubeWithFin(KStlBuilder&);
// triangle 0 (points 0, 2, 3) flipped: each of its edges 0-2, 2-3, 0-3 is run in the same
// direction by both of its triangles.
void CubeWithFlippedTriangle(KStlBuilder&);
// The three above in one mesh, side by side, shifted by 0, 2000 and 4000 along x: nine bad
// edges in three separate contours.
void DefectiveCubes(KStlBuilder&);
// The unit cube with three graphs: "diagonals" (0-7, 1-6), "none" (no edge) and "path"
// (0-1, 1-3, 3-2).
void CubeWithGraphs(KStlBuilder&);
// A square of two triangles in one surface: points 0 (0,0,0), 1 (1000,0,0), 2 (1000,1000,0),
// 3 (0,1000,0); triangles (0,1,2) and (0,2,3). Its border is the rim, 0-1-2-3.
void Square(KStlBuilder&);
// The square with a fifth point 4 (500,500,1000) and three curves, in this order: "rim",
// closed and attached, 0-1-2-3; "spike", open and detached, 0-4-2; "diagonal", open and
// attached, 0-2.
void SquareWithCurves(KStlBuilder&);
}  // namespace Fixtures

}  // namespace Vornix::Tests
