// Replaces the global operator new and delete to note the bytes held and their peak. Kept
// apart from the tests, so that the compiler never sees these definitions beside its own
// inlined new and delete pairs.

#include "memory_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};

void* Allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    std::size_t const now = held.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    std::size_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    return p;
}

void Release(void* p) noexcept {
    if (p == nullptr) return;
    held.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace Vornix::Tests {

PeakMemory::PeakMemory() noexcept : m_start(held.load(std::memory_order_relaxed)) {
    peak.store(m_start, std::memory_order_relaxed);
}

std::size_t PeakMemory::Bytes() const noexcept {
    std::size_t const top = peak.load(std::memory_order_relaxed);
    return top > m_start ? top - m_start : 0;
}

}  // namespace Vornix::Tests
