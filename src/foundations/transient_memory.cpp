#include "vornix/rendering/transient_memory.h"

#include <atomic>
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

#if defined(__linux__) && defined(MADV_HUGEPAGE)
// One released block of at most KeptBytes is kept for the next request of the same length,
// so that calls that each fill a chunk (the vertex container builder's gathering memory)
// write into pages the system cleared once rather than on every call. The slot holds the
// block's address (2 MiB-aligned) with its length in large pages in the low bits, 0 when
// empty; it is taken and put back whole, so threads never share a block.
constexpr std::size_t KeptBytes = std::size_t{66} << 20;
std::atomic<std::uintptr_t> keptBlock{0};

constexpr std::uintptr_t Pack(void* block, std::size_t length) noexcept {
    return reinterpret_cast<std::uintptr_t>(block) | (length / LargePage);
}
void Unmap(std::uintptr_t packed) noexcept {
    if (packed == 0) return;
    std::size_t const length = (packed & (LargePage - 1)) * LargePage;
    munmap(reinterpret_cast<void*>(packed & ~(std::uintptr_t{LargePage} - 1)), length);
}
#endif

}  // namespace

void* ReserveTransientMemory(std::size_t bytes) {
    if (bytes == 0) return nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= LargeBlock) {
        if (bytes > SIZE_MAX - 2 * LargePage) throw std::bad_alloc();
        std::size_t const length = RoundUp(bytes, LargePage);
        if (length <= KeptBytes) {
            std::uintptr_t const kept = keptBlock.exchange(0, std::memory_order_acquire);
            if (kept != 0 && (kept & (LargePage - 1)) * LargePage == length) {
                return reinterpret_cast<void*>(kept & ~(std::uintptr_t{LargePage} - 1));
            }
            Unmap(kept);
        }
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
        std::size_t const length = RoundUp(bytes, LargePage);
        if (length <= KeptBytes) {
            Unmap(keptBlock.exchange(Pack(block, length), std::memory_order_acq_rel));
        } else {
            munmap(block, length);
        }
        return;
    }
#endif
    ::operator delete(block);
}

void TrimTransientMemory() noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    Unmap(keptBlock.exchange(0, std::memory_order_acquire));
#endif
}

}  // namespace Vornix::Rendering
