#pragma once

// Large arrays of a mesh move to fresh storage when they grow. The copy itself is quick; what
// costs is faulting in the fresh pages one 4 KiB page at a time, which the first edit of a
// large mesh would otherwise pay for every triangle the mesh has.

#include <cstddef>
#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace Vornix::Triangles::detail {

// Asks the kernel to back the untouched storage [begin, begin + bytes) with huge pages where it
// can (only whole 2 MiB pages inside the range, and only for ranges of several of them). A
// hint only: where the kernel declines, nothing changes.
inline void AdviseHugePages(void const* begin, std::size_t bytes) noexcept {
#ifdef __linux__
    constexpr std::uintptr_t Huge = std::uintptr_t{1} << 21;
    if (bytes < 4 * Huge) return;
    std::uintptr_t const start = reinterpret_cast<std::uintptr_t>(begin);
    std::uintptr_t const first = (start + Huge - 1) & ~(Huge - 1);
    std::uintptr_t const last = (start + bytes) & ~(Huge - 1);
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)begin;
    (void)bytes;
#endif
}

// Reserves room for `capacity` elements in an empty vector, advised as above.
template <class Vector>
void ReserveLarge(Vector& v, std::size_t capacity) {
    v.reserve(capacity);
    AdviseHugePages(v.data(), v.capacity() * sizeof(typename Vector::value_type));
}

// Moves the elements of `v` into fresh storage for `capacity` elements, advised as above; on a
// failure to allocate `v` is unchanged.
template <class Vector>
void GrowLarge(Vector& v, std::size_t capacity) {
    Vector grown;
    ReserveLarge(grown, capacity);
    grown.assign(v.begin(), v.end());
    v.swap(grown);
}

}  // namespace Vornix::Triangles::detail
