#pragma once

// A generated beam lattice for the beam-lattice benchmarks: a cubic grid of n x n x n nodes
// 1 mm apart, joined along x, y and z (3 n^2 (n - 1) beams), every beam with a thickness that
// tapers towards its end and caps that vary from beam to beam, in a mesh without triangles.

#include <cstddef>
#include <memory>

#include "vornix/triangles/stl_base.h"

namespace Vornix::Bench {

// The lattice with at least `beams` beams (n is the smallest that gives as many).
std::unique_ptr<Vornix::Triangles::KStlBase> MakeLatticeMesh(std::size_t beams,
                                                             Vornix::Triangles::KStlHybridState state);

}  // namespace Vornix::Bench
