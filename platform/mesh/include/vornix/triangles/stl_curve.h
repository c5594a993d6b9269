#pragma once

// Curves of a mesh: named polylines or closed loops through points of the mesh, made by
// KStlBuilder::AddCurve. A curve is attached when it runs on the mesh's surface, detached
// when it leaves it; the flag is the caller's, given when the curve is added, and the mesh
// does not check it against the triangles.
//
// A curve object lives as long as the mesh, like a surface or a graph; its contour is rebuilt
// with the mesh's storage, so contour points are valid until the next edit or change of state.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vornix/triangles/stl_base.h"
#include "vornix/triangles/stl_border.h"

namespace Vornix::Triangles {

// A curve of a mesh, owned by the mesh (KStlBase::GetCurve).
class VORNIX_TRIANGLES_API KStlFeatureItemCurve : public KStlFeatureItem {
public:
    // Curve number `index` of `stl`, without points; the mesh makes its curves (KStlBuilder,
    // Assign).
    KStlFeatureItemCurve(KStlBase& stl, std::uint32_t index, std::string name, bool visible)
        : KStlFeatureItem(stl, std::move(name), visible), m_index(index) {}
    ~KStlFeatureItemCurve() override;

    // Its position among the mesh's curves.
    std::uint32_t GetIndex() const noexcept { return m_index; }
    // Whether it runs on the mesh's surface, as the builder was told.
    bool IsAttached() const noexcept { return !m_contour.HasBadEdges(); }
    // The curve as a contour of the mesh: its points in order, closed for a loop. In state 0
    // the border points lead to the mesh's points; in state 1 their GetStlPoint() is null and
    // GetVertexIndex() is the compact vertex (KStlHybrid::StartGettingContourPoints reads it
    // too). HasBadEdges() is true for a detached curve. The contour's GetNextContour() is null.
    KStlSurfaceBorderContour const& GetContour() const noexcept { return m_contour; }
    // The point (state 0) or vertex (state 1) indices, in order.
    std::vector<std::uint32_t> const& GetPointIndices() const noexcept { return m_indices; }

private:
    friend class KStlBase;
    std::uint32_t m_index;
    KStlSurfaceBorderContour m_contour;
    std::vector<KStlSurfaceBorderPoint> m_points;
    std::vector<std::uint32_t> m_indices;
};

// The curves of a mesh, in order. A default-constructed iterator equals every End.
class KStlIteratorStlCurveConst {
public:
    // Begin and End of the walk; a default-constructed iterator is an end. The curve objects
    // stay where they are until the mesh dies.
    KStlIteratorStlCurveConst() noexcept = default;
    static KStlIteratorStlCurveConst Begin(KStlBase const& stl) noexcept {
        return stl.GetNumberOfCurves() == 0 ? KStlIteratorStlCurveConst() : KStlIteratorStlCurveConst(stl, 0);
    }
    static KStlIteratorStlCurveConst End(KStlBase const&) noexcept { return {}; }

    // The current curve (not at the end), and the step to the next.
    KStlFeatureItemCurve const& operator*() const noexcept { return m_stl->GetCurve(m_counter); }
    KStlFeatureItemCurve const* operator->() const noexcept { return &m_stl->GetCurve(m_counter); }
    KStlIteratorStlCurveConst& operator++() noexcept {
        if (++m_counter >= m_stl->GetNumberOfCurves()) *this = {};
        return *this;
    }
    friend bool operator==(KStlIteratorStlCurveConst const&, KStlIteratorStlCurveConst const&) = default;

private:
    KStlIteratorStlCurveConst(KStlBase const& stl, std::size_t counter) noexcept : m_stl(&stl), m_counter(counter) {}
    KStlBase const* m_stl = nullptr;
    std::size_t m_counter = 0;
};

}  // namespace Vornix::Triangles
