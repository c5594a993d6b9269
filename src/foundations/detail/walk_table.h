#pragma once

// The tables behind the memos of a walk over a mesh: direct-mapped, by a 32-bit key (a
// triangle's, a point's or a vertex's index, or a hash). A walk over a few triangles (a small
// surface, each of which gets a calculator of its own) must not pay for the table a walk over
// millions needs, nor must a walk pay for emptying it again: the table starts small and grows
// as the walk meets more keys, and is emptied by moving on to a new epoch, not by clearing it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vornix::Rendering::detail {

// Entry must have a member `std::uint64_t tag` that starts at 0. The table has 2^MinBits
// entries at first and grows fourfold, emptied, up to 2^MaxBits, whenever more keys missed
// than it has entries. With `Spread` a key is hashed onto the table; without, its low bits
// choose the entry, which keeps a window of consecutive keys free of collisions.
template <class Entry, unsigned MinBits, unsigned MaxBits, bool Spread = false>
class WalkTable {
    static_assert(MinBits >= 1 && MinBits <= MaxBits && MaxBits <= 24);

public:
    WalkTable() noexcept = default;
    // Copies and moves start empty: a table is a walk's scratch, and a moved-from vector's
    // storage must not be reached through a stale pointer.
    WalkTable(WalkTable const&) noexcept {}
    WalkTable& operator=(WalkTable const&) noexcept {
        Release();
        return *this;
    }

    // Forgets every entry; the table keeps its size for the next walk.
    void Clear() noexcept {
        m_epoch += Epoch;
        m_misses = 0;
        if (m_epoch == 0) {  // after 2^32 walks: the old tags could match again
            m_epoch = Epoch;
            for (Entry& e : m_entries) e.tag = 0;
        }
    }
    // Gives the table back.
    void Release() noexcept {
        std::vector<Entry>().swap(m_entries);
        Point(0);
    }

    // The entry that `key` maps to, which holds the key's value if Holds says so. Before the
    // table is made, that is an empty entry that holds nothing.
    Entry& Slot(std::uint32_t key) noexcept { return m_data[Index(key)]; }
    bool Holds(Entry const& e, std::uint32_t key) const noexcept { return e.tag == m_epoch + key; }

    // `key` missed in its Slot: the entry to fill with its value, then to Claim. The table is
    // made on first use and may have grown (and so forgotten everything) since Slot. May throw
    // std::bad_alloc.
    Entry& Miss(std::uint32_t key) {
        if (m_entries.empty()) {
            Resize(MinBits);
        } else if (++m_misses > m_entries.size() && m_bits < MaxBits) {
            Resize(m_bits + 2 > MaxBits ? MaxBits : m_bits + 2);
        }
        return m_data[Index(key)];
    }
    void Claim(Entry& e, std::uint32_t key) noexcept { e.tag = m_epoch + key; }

private:
    static constexpr std::uint64_t Epoch = std::uint64_t{1} << 32;

    std::size_t Index(std::uint32_t key) const noexcept {
        if constexpr (Spread) {
            return static_cast<std::size_t>(std::uint64_t{key * 2654435761u} >> m_shift);
        } else {
            return key & m_mask;
        }
    }
    void Resize(unsigned bits) {
        std::vector<Entry> entries(std::size_t{1} << bits);
        m_entries.swap(entries);
        Point(bits);
    }
    // Points the lookups at the table of 2^bits entries, or at the empty entry for 0.
    void Point(unsigned bits) noexcept {
        m_bits = bits;
        m_misses = 0;
        m_data = bits == 0 ? &m_none : m_entries.data();
        m_mask = (std::size_t{1} << bits) - 1;
        m_shift = 32 - bits;
    }

    Entry* m_data = &m_none;
    std::size_t m_mask = 0;
    unsigned m_shift = 32;
    unsigned m_bits = 0;
    std::size_t m_misses = 0;
    std::uint64_t m_epoch = Epoch;  // tags of this walk are m_epoch + key
    std::vector<Entry> m_entries;
    Entry m_none;  // tag 0, which no key of any epoch matches
};

}  // namespace Vornix::Rendering::detail
