#pragma once

// Writing meshes: binary STL and 3MF, for tests, benchmarks and round trips.
//
// Coordinates are written in millimetres as 32-bit floats (both formats store floats): the
// internal coordinate divided by KInternalUnits::Get(), rounded once to float. Reading such a
// file back gives the same internal coordinates as long as every coordinate's magnitude stays
// below 2^23 internal units (for 3MF also see Write3mf). Both writers work in either state of
// the mesh and write triangles in the mesh's order with their corner order.
//
// Failure to write throws std::runtime_error naming the file; a file half-written then is
// removed.

#include <filesystem>

#include "vornix/triangles/io/export.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Triangles::IO {

// Binary STL: an 80-byte header, the count, and per triangle a normal (from the corners, zero
// for a degenerate triangle), the three corners and two attribute bytes. A triangle with a
// colour gets it in the valid-bit convention (bit 15 set, 5 bits per channel, red in
// bits 10-14), so only the top 5 bits of each channel survive; without a colour the bytes
// are 0. Surfaces, textures and flags are not written.
VORNIX_TRIANGLES_IO_API void WriteBinaryStl(KStlBase const& mesh, std::filesystem::path const& file);

// 3MF (through lib3mf): one mesh object and build item per surface of the mesh, in surface
// order, named after the surface, then one object "unassigned" for triangles without a
// surface (if any). Within an object the triangles keep the mesh's order. Triangle colours are
// written as 3MF colours (all three corners alike). Textures and flags are not written.
// Coordinates pass through lib3mf's float text output: see the test of the round trip for the
// precision it keeps.
VORNIX_TRIANGLES_IO_API void Write3mf(KStlBase const& mesh, std::filesystem::path const& file);

}  // namespace Vornix::Triangles::IO
