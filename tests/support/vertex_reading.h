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

// Reset, then `calls` calls of GetVertices with the given capacity: what each returned.
inline std::vector<std::size_t> CallResults(Vornix::Rendering::IVertexSource& source, std::size_t capacity, int calls) {
    std::size_t const stride = Vornix::Rendering::CalculateStrides(source.GetAttributes())[0];
    std::vector<unsigned char> buffer((capacity + 1) * stride);
    std::vector<std::size_t> results;
    source.Reset();
    for (int i = 0; i < calls; ++i) results.push_back(source.GetVertices(buffer.data(), capacity));
    return results;
}

}  // namespace Vornix::Tests
