#pragma once

// A hook on the allocations of a test program. A program that links allocation_hook.cpp
// among its own sources (it replaces the global operator new) calls the hook, while one is
// set, before every allocation, on whichever thread allocates. The hook must not allocate.

namespace Vornix::Tests {

using AllocationHook = void (*)(void* context) noexcept;

// Sets the hook and its context; null switches it off.
void SetAllocationHook(AllocationHook hook, void* context) noexcept;

// From now on the `k`-th allocation (1 = the next one), on any thread, throws std::bad_alloc
// instead; 0 switches this off.
void FailAllocationAt(long k) noexcept;
// Whether the allocation chosen by FailAllocationAt failed since; switches failing off.
bool StopFailingAllocations() noexcept;

// Sets the hook for the lifetime of a scope.
class ScopedAllocationHook {
public:
    ScopedAllocationHook(AllocationHook hook, void* context) noexcept { SetAllocationHook(hook, context); }
    ScopedAllocationHook(ScopedAllocationHook const&) = delete;
    ScopedAllocationHook& operator=(ScopedAllocationHook const&) = delete;
    ~ScopedAllocationHook() { SetAllocationHook(nullptr, nullptr); }
};

}  // namespace Vornix::Tests
