#pragma once

// Fills a renderer vertex container with records of one type in large hand-overs: runs of a
// whole chunk go to the container straight from the caller's memory, smaller pieces (the two
// vertices of an edge, the three of a triangle) are gathered first. A chunk is at most 64 MiB
// and at most what the container accepts at once, in whole multiples of 6 vertices so that
// it holds whole lines and whole triangles.
//
// Call Finish() to hand over the rest: it is where a failing container reports. The
// destructor only stands in for a Finish() that was not reached, and never throws.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "vornix/renderer/renderer.h"

namespace Vornix::Rendering {

// Fills a renderer's vertex container with records V in chunks (see above).
template <class V>
class VertexContainerBuilder {
public:
    // The most bytes handed to the container at once: 64 MiB.
    static constexpr std::size_t ByteBudget = 0x4000000;

    // Throws std::invalid_argument, before anything is handed over, when the container
    // accepts fewer than 6 vertices at once: no chunk of whole lines and triangles would fit.
    explicit VertexContainerBuilder(IVertexContainer& container)
        : m_container(&container), m_chunkSize(ChunkSize(container)), m_uncaught(std::uncaught_exceptions()) {}

    VertexContainerBuilder(VertexContainerBuilder const&) = delete;
    VertexContainerBuilder& operator=(VertexContainerBuilder const&) = delete;

    ~VertexContainerBuilder() {
        // Unwinding from an error: the container is being thrown away with everything else.
        if (m_staging.empty() || std::uncaught_exceptions() > m_uncaught) return;
        try {
            Finish();
        } catch (...) {
            // Nowhere to report from a destructor; callers that care call Finish().
        }
    }

    // Passes the vertices on, in order.
    void Add(V const* data, std::size_t count) {
        while (count > 0) {
            if (m_staging.empty()) {
                if (count >= m_chunkSize) {
                    HandOver(data, m_chunkSize);
                    data += m_chunkSize;
                    count -= m_chunkSize;
                } else {
                    Stage(data, count);
                    count = 0;
                }
                continue;
            }
            std::size_t const k = std::min(count, m_chunkSize - m_staging.size());
            Stage(data, k);
            data += k;
            count -= k;
            if (m_staging.size() == m_chunkSize) {
                HandOver(m_staging.data(), m_staging.size());
                m_staging.clear();  // keeps its memory for the next chunk
            }
        }
    }
    void Add(std::span<V const> vertices) { Add(vertices.data(), vertices.size()); }

    // Hands over what is gathered and frees the staging memory. Further Adds start anew.
    void Finish() {
        if (!m_staging.empty()) HandOver(m_staging.data(), m_staging.size());
        std::vector<V>().swap(m_staging);
    }

    // Records per AppendVertices call, and what the staging buffer holds now.
    std::size_t GetChunkSize() const noexcept { return m_chunkSize; }
    std::size_t GetStagingCapacity() const noexcept { return m_staging.capacity(); }

private:
    static std::size_t ChunkSize(IVertexContainer const& container) {
        std::size_t const stride = CalculateStrides(V::Attributes())[0];
        std::size_t const budget = ByteBudget / stride;
        std::size_t const accepted = container.GetMaxAppendCount();
        if (accepted < 6) {
            throw std::invalid_argument("VertexContainerBuilder: the container accepts " + std::to_string(accepted) +
                                        " vertices at once, fewer than the 6 of a chunk");
        }
        std::size_t const chunk = std::min(budget, accepted);
        return chunk - chunk % 6;
    }

    void Stage(V const* data, std::size_t count) { m_staging.insert(m_staging.end(), data, data + count); }
    void HandOver(V const* data, std::size_t count) { m_container->AppendVertices(data, count, V::Attributes()); }

    IVertexContainer* m_container;
    std::vector<V> m_staging;
    std::size_t m_chunkSize;
    int m_uncaught;
};

}  // namespace Vornix::Rendering
