#pragma once

// Writing meshes: binary STL, binary PLY and 3MF, for tests, benchmarks and round trips.
//
// Coordinates are written in millimetres as 32-bit floats (both formats store floats): the
// internal coordinate divided by KInternalUnits::Get(), rounded once to float. Reading such a
// file back gives the same internal coordinates as long as every coordinate's magnitude stays
// below 2^23 internal units (for 3MF also see Write3mf). The writers work in either state of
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

// Binary little-endian PLY: every point of the mesh as a vertex (float x, y, z), then every
// triangle as a face (a list of three int vertex indices). When any triangle has a colour, each
// face also gets uchar red, green and blue: the triangles without one are written black, as
// PLY has no "no colour". Points are written even where no triangle uses them (our reader
// drops those with a count in its report). Surfaces, textures, colour masks and flags are not
// written. More than 2^31 - 1 points throw std::runtime_error naming the file.
VORNIX_TRIANGLES_IO_API void WriteBinaryPly(KStlBase const& mesh, std::filesystem::path const& file);

// 3MF (through lib3mf): one mesh object and build item per surface of the mesh that has
// triangles (or beams), in surface order, named after the surface, then one object "unassigned" for triangles without a
// surface (if any). Within an object the triangles keep the mesh's order. Triangle colours are
// written as 3MF colours (all three corners alike); when the mesh has exactly one corner colour
// mask (KStlColorMasks), a triangle whose three corners it defines gets those corner colours
// instead. Point colour masks, other colour masks, textures and flags are not written.
// Graphs with element information (stl_graph.h) become beam lattices: a graph goes to the
// object named like it (a surface, or "unassigned"), else to an object of its own after all
// others, named after it and without triangles; every edge is a beam with radius half its
// thickness at each end (an edge without a thickness takes the graph's default, and without
// that the lattice's default radius: the graph's default thickness halved, else the first
// beam's radius, else 0) and its caps (Default reads as sphere). The lattice's default radius
// is half the graph's default thickness where it has one. Graphs without element information
// and empty graphs are not written.
// Coordinates pass through lib3mf's float text output: see the test of the round trip for the
// precision it keeps.
VORNIX_TRIANGLES_IO_API void Write3mf(KStlBase const& mesh, std::filesystem::path const& file);

}  // namespace Vornix::Triangles::IO
