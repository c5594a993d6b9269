#pragma once

// Reading vertex sources in tests.

#include <cstddef>
#include <vector>

#include "vornix/renderer/interfaces.h"

namespace Vornix::Tests {

// Reset, then GetVertices with the given capacity until it returns 0, then CleanUp; the
// records of type V in order.
template <class V>
std::vector<V> ReadAll(Vornix::Rendering::IVertexSource& source, std::size_t capacity = 99) {
    std::vector<V> all;
    std::vector<V> chunk(capacity);
    source.Reset();
    while (std::size_t const n = source.GetVertices(chunk.data(), capacity)) {
        all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
    source.CleanUp();
    return all;
}

}  // namespace Vornix::Tests
