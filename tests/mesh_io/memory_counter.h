#pragma once

// Counts the memory the test program holds through operator new: memory_counter.cpp replaces
// the global operator new and delete of the program that links it.

#include <cstddef>

namespace Vornix::Tests {

// The most bytes held at once through operator new since the counter was made.
class PeakMemory {
public:
    PeakMemory() noexcept;
    PeakMemory(PeakMemory const&) = delete;
    PeakMemory& operator=(PeakMemory const&) = delete;
    // Bytes above what was held when the counter was made.
    std::size_t Bytes() const noexcept;

private:
    std::size_t m_start;
};

}  // namespace Vornix::Tests
