#pragma once

// The one parallel loop of the components and the library: blocks of an index range on
// oneTBB's worker threads.

#include <cstddef>
#include <functional>

#include "vornix/common/export.h"

namespace Vornix::Common {

// Runs body(first, last) over blocks [first, last) that together cover [0, count) once, each
// of at least `grain` indices unless the range is smaller, on oneTBB's worker threads with
// automatic partitioning, and returns when all are done. Blocks run in no particular order
// and at once: a body must write only what belongs to its own block. An exception thrown by
// a body stops blocks not yet started and is thrown again here. Built for the thread
// sanitizer, it runs the blocks on two plain threads instead: oneTBB from the distribution is
// not built for it, and the sanitizer would report every one of its task hand-offs.
VORNIX_COMMON_API void ForEachBlockInParallel(std::size_t count, std::size_t grain,
                                              std::function<void(std::size_t, std::size_t)> const& body);

}  // namespace Vornix::Common
