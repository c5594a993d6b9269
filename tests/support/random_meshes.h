#pragma once

// Seeded random meshes with the awkward cases, for tests that compare answers which must
// agree: the same seed always gives the same mesh, in either state.

#include <cstdint>
#include <string>

#include "meshes.h"

namespace Vornix::Tests {

// What a random mesh holds, besides ordinary small triangles: each seed mixes some of
//   degenerate triangles (a repeated corner, collinear corners) and duplicate triangles;
//   non-manifold edges (three or more triangles on one edge) and open edges;
//   flipped neighbours (a copy of a triangle in reverse order beside it);
//   isolated points that no triangle uses; empty and hidden surfaces, and triangles of no
//   surface;
//   a busy vertex with a hundred triangles or more around it;
//   coordinates near the limits of the 32-bit internal units;
//   hidden, marked and coloured triangles, and a graph over some points.
// `description` (optional) receives a short list of what the seed chose.
MeshFixture RandomMesh(std::uint32_t seed, std::string* description = nullptr);

}  // namespace Vornix::Tests
