#pragma once

// Which store holds a mesh's triangles: KStlBase calls the active one through WithStore, with
// an operation written once for both (the stores offer the same operations).

#include <utility>

#include "compact_store.h"
#include "object_store.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Triangles {

inline detail::ObjectStore& KStlBase::Objects() noexcept { return static_cast<detail::ObjectStore&>(*m_objects); }

inline detail::ObjectStore const& KStlBase::Objects() const noexcept {
    return static_cast<detail::ObjectStore const&>(*m_objects);
}

template <class Op>
decltype(auto) KStlBase::WithStore(Op&& op) {
    if (m_hybrid.m_state == KStlHybridState::Compact) {
        return std::forward<Op>(op)(static_cast<detail::CompactStore&>(*m_hybrid.m_compact));
    }
    return std::forward<Op>(op)(Objects());
}

template <class Op>
decltype(auto) KStlBase::WithStore(Op&& op) const {
    if (m_hybrid.m_state == KStlHybridState::Compact) {
        return std::forward<Op>(op)(static_cast<detail::CompactStore const&>(*m_hybrid.m_compact));
    }
    return std::forward<Op>(op)(Objects());
}

}  // namespace Vornix::Triangles
