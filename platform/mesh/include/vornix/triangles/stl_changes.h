#pragma once

// A mesh's journal of what its edits did to the triangles, so that whatever was made from the
// triangles (vertex buffers, caches) can follow only what an edit touched instead of being made
// again. KStlBase::GetChanges() gives it.
//
// Each edit appends steps in the order it made them, each with a stamp one above the last:
// a triangle whose flags or colour changed, a triangle added at the end, a triangle removed
// (the last one taking its index), two triangles exchanged, and a point whose fan of triangles
// changed (the corners of a triangle added, removed, renumbered or turned over: a fan is kept in the order
// of the triangles' indices, so a renumbered triangle moves in it). A reader remembers GetStamp() when it
// reads the triangles, and asks later for the steps since. The journal is bounded: when it is
// full the older half is dropped, and a change of state or Assign drops everything; a reader
// whose stamp is gone learns that anything may have changed and reads the triangles again.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vornix/triangles/export.h"

namespace Vornix::Triangles {

// One step of an edit. Indices are triangle indices (`first`, `second`) or a point index
// (`first`), as they were when the step was made.
struct KStlChange {
    // What a step did.
    enum class Kind : std::uint8_t {
        Triangle,  // the flags, colour or orientation (FlipTriangle) of triangle `first` changed
        Added,     // triangle `first` was added at the end
        Removed,   // triangle `first` was removed; the last triangle, if another, took its index
        Swapped,   // triangles `first` and `second` exchanged their indices
        Point,     // the triangles around point `first` changed: one was added, removed or renumbered
    };
    Kind kind = Kind::Triangle;  // what happened
    std::uint32_t first = 0;     // the triangle or point
    std::uint32_t second = 0;    // the other triangle of Swapped; 0 otherwise

    // Same kind and indices.
    friend bool operator==(KStlChange const&, KStlChange const&) = default;
};

// The journal itself; see the top of this file.
class VORNIX_TRIANGLES_API KStlChangeJournal {
public:
    // The most steps kept; beyond it the older half goes.
    static constexpr std::size_t Capacity = std::size_t{1} << 17;

    // The stamp of the newest step (0 before the first); grows with every step and every drop.
    std::uint64_t GetStamp() const noexcept { return m_base + m_steps.size(); }
    // Appends the steps made after `stamp`, oldest first, to `out` and returns true; returns
    // false (appending nothing) when some of them are no longer kept, or `stamp` is in the
    // future.
    bool GetChangesSince(std::uint64_t stamp, std::vector<KStlChange>& out) const;

    // Appends a step. Never throws: when no memory is left the steps kept so far are dropped.
    void Record(KStlChange change) noexcept;
    // Drops every step: readers of earlier stamps must read everything again.
    void Clear() noexcept;

private:
    std::uint64_t m_base = 0;  // the stamp before the first step kept
    std::vector<KStlChange> m_steps;
};

}  // namespace Vornix::Triangles
