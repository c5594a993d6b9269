#pragma once

// Memory for large buffers that live for one call: filled once, front to back, and given
// back whole. Blocks of 1 MiB and more come straight from the system in 2 MiB-aligned
// mappings advised for large pages, so that their first writes fault once per 2 MiB rather
// than once per 4 KiB page (on the machines we run on, the kernel clears a fresh 64 MiB in
// about 4 ms in large pages against about 200 ms in small ones); smaller blocks come from the
// ordinary allocator. Where large pages are not offered the block works the same, in small
// pages. Pages are made only as they are first written: reserving more than is used costs
// address space only.

#include <cstddef>

#include "vornix/rendering/export.h"

namespace Vornix::Rendering {

// A block of at least `bytes` bytes (null for 0), aligned for any standard type, its
// contents unspecified. Throws std::bad_alloc when the system has no room.
VORNIX_RENDERING_API void* ReserveTransientMemory(std::size_t bytes);

// Gives back a block of ReserveTransientMemory; `bytes` is the size it was asked for.
// A null block is ignored.
VORNIX_RENDERING_API void ReleaseTransientMemory(void* block, std::size_t bytes) noexcept;

}  // namespace Vornix::Rendering
