// Replaces the global operator new of the test program to note the largest single allocation.
// Kept apart from the tests, so that the compiler never sees these definitions beside its own
// inlined new and delete pairs.

#include <atomic>
#include <cstdlib>
#include <new>

std::atomic<std::size_t> largestAllocation{0};

void* operator new(std::size_t size) {
    std::size_t seen = largestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
