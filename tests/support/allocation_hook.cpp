// Replaces the global operator new of the test program that links it, to call the hook of
// allocation_hook.h. Kept apart from the tests, so that the compiler never sees these
// definitions beside its own inlined new and delete pairs.

#include "allocation_hook.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<Vornix::Tests::AllocationHook> hook{nullptr};
std::atomic<void*> hookContext{nullptr};
std::atomic<long> failCountdown{0};
std::atomic<bool> failed{false};
}  // namespace

void Vornix::Tests::FailAllocationAt(long k) noexcept {
    failed.store(false);
    failCountdown.store(k);
}

bool Vornix::Tests::StopFailingAllocations() noexcept {
    failCountdown.store(0);
    return failed.exchange(false);
}

void Vornix::Tests::SetAllocationHook(AllocationHook h, void* context) noexcept {
    hookContext.store(context);
    hook.store(h);
}

void* operator new(std::size_t size) {
    if (auto h = hook.load()) h(hookContext.load());
    if (failCountdown.load(std::memory_order_relaxed) > 0 && failCountdown.fetch_sub(1) == 1) {
        failed.store(true);
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
