#pragma once

// Large arrays of a mesh on transparent huge pages. Fresh memory is first touched one page at
// a time; with 4 KiB pages, building a mesh of millions of triangles spends much of its time
// in the system's page faults, with 2 MiB pages a few hundred times fewer. The advice is only
// a hint: where the system does not follow it, nothing changes but the speed.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vornix::Triangles::detail {

inline constexpr std::size_t HugePageSize = std::size_t{2} << 20;

// Advises huge pages for the whole 2 MiB pages inside [data, data + bytes); smaller ranges
// are left alone.
inline void AdviseHugePages(void const* data, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    auto const begin = reinterpret_cast<std::uintptr_t>(data);
    std::uintptr_t const first = (begin + HugePageSize - 1) & ~(HugePageSize - 1);
    std::uintptr_t const last = (begin + bytes) & ~(HugePageSize - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// reserve(count), with huge pages advised for the new storage before anything touches it.
template <class T, class A>
void ReserveOnHugePages(std::vector<T, A>& v, std::size_t count) {
    bool const fresh = v.capacity() < count;
    v.reserve(count);
    if (fresh) AdviseHugePages(v.data(), v.capacity() * sizeof(T));
}

}  // namespace Vornix::Triangles::detail
