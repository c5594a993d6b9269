#pragma once

// Fills a renderer vertex container with records of one type in large hand-overs: runs of a
// whole chunk go to the container straight from the caller's memory, smaller pieces (the two
// vertices of an edge, the three of a triangle) are gathered first. A chunk is at most 64 MiB
// and at most what the container accepts at once, in whole multiples of 6 vertices so that
// it holds whole lines and whole triangles.
//
// The gathering memory is one chunk at most, taken at most twice per builder (a small block,
// then, when more comes, a whole chunk in transient memory) and kept until Finish(), so that a
// large fill reuses it chunk after chunk instead of growing a buffer.
//
// Call Finish() to hand over the rest: it is where a failing container reports. The
// destructor only stands in for a Finish() that was not reached, and never throws.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "vornix/renderer/renderer.h"
#include "vornix/rendering/transient_memory.h"

namespace Vornix::Rendering {

// Fills a renderer's vertex container with records V in chunks (see above).
template <class V>
class VertexContainerBuilder {
    static_assert(std::is_trivially_copyable_v<V>, "vertex records are copied as bytes");

public:
    // The most bytes handed to the container at once: 64 MiB.
    static constexpr std::size_t ByteBudget = 0x4000000;

    // Throws std::invalid_argument, before anything is handed over, when the container
    // accepts fewer than 6 vertices at once: no chunk of whole lines and triangles would fit.
    //
    // `byteBudget` lowers the chunk below 64 MiB (larger values count as 64 MiB; a chunk still
    // holds at least 6 vertices): a fill that writes its records in place (Room) gathers
    // them in memory of that size, reused chunk after chunk, so that a small budget keeps the
    // gathering memory in the cache and spares the system clearing a large block on every
    // call, at the price of more, smaller hand-overs.
    explicit VertexContainerBuilder(IVertexContainer& container, std::size_t byteBudget = ByteBudget)
        : m_container(&container),
          m_chunkSize(ChunkSize(container, byteBudget)),
          m_uncaught(std::uncaught_exceptions()) {}

    VertexContainerBuilder(VertexContainerBuilder const&) = delete;
    VertexContainerBuilder& operator=(VertexContainerBuilder const&) = delete;

    ~VertexContainerBuilder() {
        // Unwinding from an error: the container is being thrown away with everything else.
        if (m_size != 0 && std::uncaught_exceptions() <= m_uncaught) {
            try {
                Finish();
            } catch (...) {
                // Nowhere to report from a destructor; callers that care call Finish().
            }
        }
        ReleaseStaging();
    }

    // Passes the vertices on, in order.
    void Add(V const* data, std::size_t count) {
        while (count > 0) {
            if (m_size == 0) {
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
            std::size_t const k = std::min(count, m_chunkSize - m_size);
            Stage(data, k);
            data += k;
            count -= k;
            if (m_size == m_chunkSize) {
                HandOver(m_staging, m_size);
                m_size = 0;  // the staging memory stays for the next chunk
            }
        }
    }
    void Add(std::span<V const> vertices) { Add(vertices.data(), vertices.size()); }

    // Room to write records in place, in the gathering memory, so that they are copied once
    // (into the container) rather than twice: at least `minimum` records (1 to the chunk size)
    // and at most what the present chunk has left. Write records to the front of it, then
    // Commit how many; no other call on the builder may come between. When the chunk has less
    // than `minimum` left, what is gathered is handed over first, as a shorter chunk: asking
    // for whole triangles (3) or lines (2) never makes one, since a chunk holds whole ones.
    std::span<V> Room(std::size_t minimum = 1) {
        minimum = std::clamp<std::size_t>(minimum, 1, m_chunkSize);
        if (m_capacity - m_size < minimum && m_capacity < m_chunkSize) Grow(m_size + minimum);
        if (m_capacity - m_size < minimum) {
            HandOver(m_staging, m_size);
            m_size = 0;
        }
        return {m_staging + m_size, m_capacity - m_size};
    }
    // Takes the first `count` records of the last Room (count at most its size) as added.
    void Commit(std::size_t count) {
        m_size += count;
        if (m_size == m_chunkSize) {
            HandOver(m_staging, m_size);
            m_size = 0;
        }
    }

    // Hands over what is gathered and frees the staging memory. Further Adds start anew.
    void Finish() {
        if (m_size != 0) HandOver(m_staging, m_size);
        m_size = 0;
        ReleaseStaging();
    }

    // Records per AppendVertices call, and what the staging buffer holds now.
    std::size_t GetChunkSize() const noexcept { return m_chunkSize; }
    std::size_t GetStagingCapacity() const noexcept { return m_capacity; }

private:
    static std::size_t ChunkSize(IVertexContainer const& container, std::size_t byteBudget) {
        std::size_t const stride = CalculateStrides(V::Attributes())[0];
        std::size_t const budget = std::max<std::size_t>(std::min(byteBudget, ByteBudget) / stride, 6);
        std::size_t const accepted = container.GetMaxAppendCount();
        if (accepted < 6) {
            throw std::invalid_argument("VertexContainerBuilder: the container accepts " + std::to_string(accepted) +
                                        " vertices at once, fewer than the 6 of a chunk");
        }
        std::size_t const chunk = std::min(budget, accepted);
        return chunk - chunk % 6;
    }

    // The staging memory is had at most twice per builder: a small block first, so that a
    // container of a few vertices costs little, then, when more comes, one whole chunk in
    // transient memory, filled and handed over again and again without growing.
    static constexpr std::size_t SmallStagingBytes = std::size_t{64} << 10;

    void Stage(V const* data, std::size_t count) {
        if (m_size + count > m_capacity) Grow(m_size + count);
        std::memcpy(static_cast<void*>(m_staging + m_size), data, count * sizeof(V));
        m_size += count;
    }
    void Grow(std::size_t needed) {
        std::size_t const small = std::max<std::size_t>(SmallStagingBytes / sizeof(V), 1);
        std::size_t const capacity = m_capacity == 0 ? std::min(m_chunkSize, std::max(needed, small)) : m_chunkSize;
        auto* staging = static_cast<V*>(ReserveTransientMemory(capacity * sizeof(V)));
        if (m_size != 0) std::memcpy(static_cast<void*>(staging), m_staging, m_size * sizeof(V));
        ReleaseStaging();
        m_staging = staging;
        m_capacity = capacity;
    }
    void ReleaseStaging() noexcept {
        ReleaseTransientMemory(m_staging, m_capacity * sizeof(V));
        m_staging = nullptr;
        m_capacity = 0;
    }
    void HandOver(V const* data, std::size_t count) { m_container->AppendVertices(data, count, V::Attributes()); }

    IVertexContainer* m_container;
    V* m_staging = nullptr;
    std::size_t m_size = 0;  // records gathered in m_staging
    std::size_t m_capacity = 0;
    std::size_t m_chunkSize;
    int m_uncaught;
};

}  // namespace Vornix::Rendering
