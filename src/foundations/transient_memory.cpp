#include "vornix/rendering/transient_memory.h"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Vornix::Rendering {
namespace {

constexpr std::size_t LargeBlock = std::size_t{1} << 20;
constexpr std::size_t LargePage = std::size_t{2} << 20;

constexpr std::size_t RoundUp(std::size_t bytes, std::size_t to) noexcept { return (bytes + to - 1) / to * to; }

}  // namespace

void* ReserveTransientMemory(std::size_t bytes) {
    if (bytes == 0) return nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= LargeBlock) {
        if (bytes > SIZE_MAX - 2 * LargePage) throw std::bad_alloc();
        std::size_t const length = RoundUp(bytes, LargePage);
        // Map a page more than needed and trim both ends to an aligned block, so that the
        // whole block can be backed by large pages.
        std::size_t const mapped = length + LargePage;
        void* const raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) throw std::bad_alloc();
        auto const start = reinterpret_cast<std::uintptr_t>(raw);
        std::uintptr_t const aligned = (start + LargePage - 1) & ~(std::uintptr_t{LargePage} - 1);
        if (aligned > start) munmap(raw, aligned - start);
        std::uintptr_t const tail = aligned + length;
        if (start + mapped > tail) munmap(reinterpret_cast<void*>(tail), start + mapped - tail);
        // Advice only: without large pages the block is still good memory.
        madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
        return reinterpret_cast<void*>(aligned);
    }
#endif
    return ::operator new(bytes);
}

void ReleaseTransientMemory(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= LargeBlock) {
        munmap(block, RoundUp(bytes, LargePage));
        return;
    }
#endif
    ::operator delete(block);
}

}  // namespace Vornix::Rendering
