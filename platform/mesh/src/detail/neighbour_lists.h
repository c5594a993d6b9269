#pragma once

// Lists of triangle indices, one per point, in one array, as the mesh keeps its neighbour
// lists: each list sorted and without repeats. A rebuild lays the lists out packed below
// `packedEnd`, each exactly as long as it is. A list that must grow moves to the end of the
// array with room to double, its capacity in the word before it; the place it leaves is
// garbage, counted so that the owner repacks once garbage outweighs the lists.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "vornix/triangles/internal/huge_pages.h"

namespace Vornix::Triangles::detail {

// The distinct corners of a triangle, in corner order: the lists a triangle is in.
struct DistinctCorners {
    std::array<std::uint32_t, 3> points{};
    int count = 0;

    DistinctCorners(std::uint32_t a, std::uint32_t b, std::uint32_t c) noexcept {
        points[static_cast<std::size_t>(count++)] = a;
        if (b != a) points[static_cast<std::size_t>(count++)] = b;
        if (c != a && c != b) points[static_cast<std::size_t>(count++)] = c;
    }
    std::uint32_t const* begin() const noexcept { return points.data(); }
    std::uint32_t const* end() const noexcept { return points.data() + count; }
};

class NeighbourLists {
public:
    NeighbourLists(std::vector<std::uint32_t>& store, std::uint32_t packedEnd, std::size_t& garbage) noexcept
        : m_store(&store), m_packedEnd(packedEnd), m_garbage(&garbage) {}

    // A list that moved lies above the packed part, after its capacity word.
    std::uint32_t Capacity(std::uint32_t first, std::uint32_t count) const noexcept {
        return first > m_packedEnd ? (*m_store)[first - 1] : count;
    }

    // Words the store may take when the list grows by one, so that callers can reserve room
    // for a whole edit before changing anything.
    std::size_t GrowthNeed(std::uint32_t first, std::uint32_t count) const noexcept {
        return count < Capacity(first, count) ? 0 : 1 + NewCapacity(count);
    }

    // Makes sure that `extra` words fit without moving the store, doubling its capacity.
    void Reserve(std::size_t extra) {
        std::size_t const needed = m_store->size() + extra;
        if (needed > std::numeric_limits<std::uint32_t>::max()) {
            throw std::length_error("KStlBase: too many entries for the point neighbour lists");
        }
        if (needed > m_store->capacity()) GrowOnHugePages(*m_store, std::max(needed, 2 * m_store->capacity()));
    }

    // Appends a triangle larger than every one listed. Reserve(GrowthNeed(...)) first.
    void Append(std::uint32_t& first, std::uint32_t& count, std::uint32_t triangle) {
        if (count == Capacity(first, count)) Move(first, count);
        (*m_store)[std::size_t{first} + count] = triangle;
        ++count;
    }

    // Removes a triangle that is listed.
    void Erase(std::uint32_t first, std::uint32_t& count, std::uint32_t triangle) noexcept {
        std::uint32_t* begin = m_store->data() + first;
        std::uint32_t* end = begin + count;
        std::uint32_t* at = std::lower_bound(begin, end, triangle);
        if (at == end || *at != triangle) return;
        std::copy(at + 1, end, at);
        --count;
    }

    // Renames a listed triangle to one that is not listed, keeping the list sorted.
    void Rename(std::uint32_t first, std::uint32_t count, std::uint32_t from, std::uint32_t to) noexcept {
        std::uint32_t* begin = m_store->data() + first;
        std::uint32_t* end = begin + count;
        std::uint32_t* at = std::lower_bound(begin, end, from);
        if (at == end || *at != from) return;
        *at = to;
        while (at != begin && *(at - 1) > *at) {
            std::swap(*(at - 1), *at);
            --at;
        }
        while (at + 1 != end && *(at + 1) < *at) {
            std::swap(*(at + 1), *at);
            ++at;
        }
    }

    bool Contains(std::uint32_t first, std::uint32_t count, std::uint32_t triangle) const noexcept {
        std::uint32_t const* begin = m_store->data() + first;
        return std::binary_search(begin, begin + count, triangle);
    }

    // Two triangles exchange their indices: a list with only one of them renames it; a list
    // with both stays as it is.
    void Exchange(std::uint32_t first, std::uint32_t count, std::uint32_t a, std::uint32_t b) noexcept {
        bool const hasA = Contains(first, count, a);
        bool const hasB = Contains(first, count, b);
        if (hasA && !hasB) Rename(first, count, a, b);
        if (hasB && !hasA) Rename(first, count, b, a);
    }

    // Lays all lists out packed again when garbage outweighs them: `lists(f)` calls
    // f(first, count) for every list, in point order. Returns the new packed end.
    template <class ForEachList>
    std::uint32_t RepackIfWasteful(ForEachList&& lists) {
        if (*m_garbage < 4096 || *m_garbage < m_store->size() / 2) return m_packedEnd;
        std::vector<std::uint32_t> packed;
        packed.reserve(m_store->size() - *m_garbage);
        lists([&](std::uint32_t& first, std::uint32_t count) {
            auto const newFirst = static_cast<std::uint32_t>(packed.size());
            packed.insert(packed.end(), m_store->begin() + first, m_store->begin() + first + count);
            first = newFirst;
        });
        m_store->swap(packed);
        *m_garbage = 0;
        m_packedEnd = static_cast<std::uint32_t>(m_store->size());
        return m_packedEnd;
    }

private:
    static std::uint32_t NewCapacity(std::uint32_t count) noexcept { return std::max<std::uint32_t>(4, 2 * count); }

    void Move(std::uint32_t& first, std::uint32_t count) {
        std::uint32_t const capacity = NewCapacity(count);
        std::uint32_t const old = Capacity(first, count);
        *m_garbage += first > m_packedEnd ? std::size_t{old} + 1 : old;
        Reserve(1 + std::size_t{capacity});
        m_store->push_back(capacity);
        auto const newFirst = static_cast<std::uint32_t>(m_store->size());
        m_store->resize(m_store->size() + capacity);
        std::copy_n(m_store->data() + first, count, m_store->data() + newFirst);
        first = newFirst;
    }

    std::vector<std::uint32_t>* m_store;
    std::uint32_t m_packedEnd;
    std::size_t* m_garbage;
};

}  // namespace Vornix::Triangles::detail
