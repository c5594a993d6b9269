#pragma once

// Large arrays of a mesh on transparent huge pages. Fresh memory is first touched one page at
// a time; with 4 KiB pages, building a mesh of millions of triangles spends much of its time
// in the system's page faults, with 2 MiB pages a few hundred times fewer. The advice is only
// a hint: where the system does not follow it, nothing changes but the speed.

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>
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

// Moves the elements of `v` into fresh storage for `capacity` elements, advised as above, so
// that the first growth of a large array does not fault its new pages in 4 KiB at a time; on a
// failure to allocate, `v` is unchanged.
template <class T, class A>
void GrowOnHugePages(std::vector<T, A>& v, std::size_t capacity) {
    std::vector<T, A> grown;
    ReserveOnHugePages(grown, capacity);
    grown.assign(v.begin(), v.end());
    v.swap(grown);
}

// Gives the pages of a large array back to the system while a loop reads it for the last
// time, front to back, so that what is made from it can take their place: the peak of
// turning one array into another stays near the larger of the two. Released elements read as
// zero; the array may only be destroyed afterwards (its elements must not need destructors).
class PageReleaser {
public:
    template <class T, class A>
    explicit PageReleaser(std::vector<T, A> const& v) noexcept
        : m_next(AlignUp(reinterpret_cast<std::uintptr_t>(v.data()))),
          m_end(v.capacity() * sizeof(T) >= MinBytes ? reinterpret_cast<std::uintptr_t>(v.data() + v.size()) : 0) {}

    // Everything before `element` has been read for the last time.
    void ReleaseBefore(void const* element) noexcept {
#ifdef MADV_DONTNEED
        std::uintptr_t const last = std::min(reinterpret_cast<std::uintptr_t>(element), m_end) & ~(HugePageSize - 1);
        if (last >= m_next + Step) {
            ::madvise(reinterpret_cast<void*>(m_next), last - m_next, MADV_DONTNEED);
            m_next = last;
        }
#else
        (void)element;
#endif
    }

    static constexpr std::size_t MinBytes = std::size_t{64} << 20;
    static constexpr std::size_t Step = std::size_t{16} << 20;

private:
    static std::uintptr_t AlignUp(std::uintptr_t a) noexcept { return (a + HugePageSize - 1) & ~(HugePageSize - 1); }
    std::uintptr_t m_next;
    std::uintptr_t m_end;  // 0: too small to be worth it
};

// Faults in, on a thread of its own, the storage of arrays about to be filled, so that the
// system's clearing of fresh pages runs on the other core while the caller works. Only
// storage that will all be written anyway is worth it (it counts as resident at once). The
// destructor waits for the thread; where the system cannot fault in ahead, it does nothing.
class PagePrefaulter {
public:
    PagePrefaulter() = default;
    ~PagePrefaulter() { Wait(); }
    PagePrefaulter(PagePrefaulter const&) = delete;
    PagePrefaulter& operator=(PagePrefaulter const&) = delete;

    // Faults in the ranges of at least MinBytes, in order, on a new thread (after the
    // previous one has ended).
    void Start(std::vector<std::pair<void*, std::size_t>> ranges) {
        Wait();
        std::erase_if(ranges, [](auto const& r) { return r.second < MinBytes; });
        if (ranges.empty()) return;
#ifdef MADV_POPULATE_WRITE
        try {
            m_thread = std::thread([ranges = std::move(ranges)] {
                for (auto const& [data, bytes] : ranges) {
                    auto const begin = reinterpret_cast<std::uintptr_t>(data) & ~std::uintptr_t{4095};
                    auto const end = reinterpret_cast<std::uintptr_t>(data) + bytes;
                    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
                }
            });
        } catch (std::system_error const&) {
            // No thread to spare: the caller's own writes fault the pages in.
        }
#endif
    }
    // Storage of a vector, to its capacity.
    template <class T, class A>
    static std::pair<void*, std::size_t> StorageOf(std::vector<T, A>& v) noexcept {
        return {static_cast<void*>(v.data()), v.capacity() * sizeof(T)};
    }
    void Wait() noexcept {
        if (m_thread.joinable()) m_thread.join();
    }

    static constexpr std::size_t MinBytes = std::size_t{16} << 20;

private:
    std::thread m_thread;
};

}  // namespace Vornix::Triangles::detail
