/*
 * Keeps a bounded journal of mesh changes counted from m_base, so a caller can fetch every change
 * after a stamp it saw. When the journal is full, the older half is dropped; when memory runs out,
 * it is cleared.
 */
#include "vornix/triangles/stl_changes.h"

namespace Vornix::Triangles {

bool KStlChangeJournal::GetChangesSince(std::uint64_t stamp, std::vector<KStlChange>& out) const {
    // A stamp from before the dropped steps returns false rather than a partial list.
    if (stamp < m_base || stamp > GetStamp()) return false;
    out.insert(out.end(), m_steps.begin() + static_cast<std::ptrdiff_t>(stamp - m_base), m_steps.end());
    return true;
}

void KStlChangeJournal::Record(KStlChange change) noexcept {
    try {
        if (m_steps.size() >= Capacity) {
            std::size_t const dropped = Capacity / 2;
            m_steps.erase(m_steps.begin(), m_steps.begin() + static_cast<std::ptrdiff_t>(dropped));
            m_base += dropped;
        }
        m_steps.push_back(change);
    } catch (...) {
        // No room for the step: nobody may rely on the steps before it either.
        Clear();
        ++m_base;
    }
}

void KStlChangeJournal::Clear() noexcept {
    m_base = GetStamp() + 1;
    m_steps.clear();
}

}  // namespace Vornix::Triangles
