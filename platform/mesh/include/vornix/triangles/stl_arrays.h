#pragma once

// The words every mesh header uses (coordinates, the failure of a checked accessor, the
// classes' names) and a whole mesh as plain arrays: KStlMeshArrays, what KStlBuilder gathers
// and what a mesh is rebuilt from. See stl_base.h for the mesh.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vornix/triangles/export.h"
#include "vornix/triangles/stl_color.h"

namespace Vornix::Triangles {

// A coordinate in internal units (KInternalUnits::Get() per millimetre).
using Coordinate = std::int32_t;

// Throws std::out_of_range "<call>: index <index>, count <count>"; the checked accessors' failure.
[[noreturn]] VORNIX_TRIANGLES_API void ThrowIndexOutOfRange(char const* call, std::size_t index, std::size_t count);

// Element i of a list of owning pointers, checked: throws as ThrowIndexOutOfRange does.
template <class List>
auto& CheckedElement(List const& list, std::size_t i, char const* call) {
    if (i >= list.size()) ThrowIndexOutOfRange(call, i, list.size());
    return *list[i];
}

class KStlBase;
class KStlTriangle;
class KStlSurface;
class KStlCompact;
class KStlHybrid;
class KStlTexture;
class KStlColorMaskTriangles;
class KStlColorMaskPoints;
class KStlColorMaskTrianglePoints;
class KStlBaseElementInfoStlDependency;
class KStlSurfaceBorder;
class KStlSurfaceBorderContour;
class KStlDataWireFrame;
class KStlGraph;
class KStlFeatureItemCurve;
class KStlTriangleObjects;

namespace detail {
// The two stores of a mesh's triangles, private to the mesh library.
class ObjectStore;
class CompactStore;
}  // namespace detail

// A surface of KStlMeshArrays: its name and whether it is shown.
struct KStlSurfaceInfo {
    std::string name;     // may be empty; need not be unique
    bool visible = true;  // shown
};

// The thickness of a graph edge at its two ends (0 = the end at GetVertex(0)), in internal
// units: the diameter of a round beam there. Defined when both ends are 0 or more; the
// default record is undefined. Where one number has to stand for the whole edge (bounds,
// a single-width line), it is GetThickness(), the larger end, so that it covers the edge.
class KStlGraphEdgeThickness {
public:
    // The default record is undefined (-1 at both ends); one number sets both ends.
    constexpr KStlGraphEdgeThickness() noexcept = default;
    constexpr explicit KStlGraphEdgeThickness(std::int32_t both) noexcept : m_ends{both, both} {}
    constexpr KStlGraphEdgeThickness(std::int32_t start, std::int32_t end) noexcept : m_ends{start, end} {}

    // Both ends are 0 or more.
    constexpr bool IsDefined() const noexcept { return m_ends[0] >= 0 && m_ends[1] >= 0; }
    // End k = 0 or 1 (unchecked); GetThickness() without k is the larger end.
    constexpr std::int32_t operator[](std::size_t k) const noexcept { return m_ends[k]; }
    constexpr std::int32_t GetThickness(std::size_t k) const noexcept { return m_ends[k]; }
    constexpr std::int32_t GetThickness() const noexcept { return m_ends[0] > m_ends[1] ? m_ends[0] : m_ends[1]; }

    friend constexpr bool operator==(KStlGraphEdgeThickness const&, KStlGraphEdgeThickness const&) = default;

private:
    std::int32_t m_ends[2] = {-1, -1};
};

// The cap of a graph edge's end, one signed byte. The byte values are fixed (files and the
// beam-lattice mapping in stl_graph.h depend on them); any other byte reads as Sphere.
enum class KStlGraphEdgeCap : std::int8_t { Default = 0, Sphere = 1, Butt = 2, Hemisphere = 3 };

// The caps of a graph edge's two ends (0 = the end at GetVertex(0)); default: both Default.
class KStlGraphEdgeCaps {
public:
    // Both Default, or the caps of the start and end.
    constexpr KStlGraphEdgeCaps() noexcept = default;
    constexpr KStlGraphEdgeCaps(KStlGraphEdgeCap start, KStlGraphEdgeCap end) noexcept
        : m_ends{static_cast<std::int8_t>(start), static_cast<std::int8_t>(end)} {}

    // The raw byte, and the cap it reads as, of end k = 0 or 1 (unchecked).
    constexpr std::int8_t operator[](std::size_t k) const noexcept { return m_ends[k]; }
    constexpr KStlGraphEdgeCap GetCap(std::size_t k) const noexcept { return static_cast<KStlGraphEdgeCap>(m_ends[k]); }

    friend constexpr bool operator==(KStlGraphEdgeCaps const&, KStlGraphEdgeCaps const&) = default;

private:
    std::int8_t m_ends[2] = {0, 0};
};

// A graph: named edges between points of the mesh (see stl_graph.h).
struct KStlGraphInfo {
    // Its name and whether it is shown.
    std::string name;
    bool visible = true;

    std::vector<std::array<std::uint32_t, 2>> edges;  // point indices
    // Element information (KStlBaseElementInfo in stl_graph.h): each empty or one per edge.
    std::vector<KStlGraphEdgeThickness> edgeThickness;
    std::vector<KStlGraphEdgeCaps> edgeCaps;
    KStlGraphEdgeThickness defaultThickness;  // undefined: none
};

// A curve: a polyline through points of the mesh, closed into a loop or open, attached to
// the mesh's surface or detached from it (see stl_curve.h).
struct KStlCurveInfo {
    // Its name, whether it is shown, closed into a loop and attached to the surface.
    std::string name;
    bool visible = true;
    bool closed = false;
    bool attached = true;

    std::vector<std::uint32_t> points;  // point indices, in order
};

// A whole mesh as plain arrays: what KStlBuilder gathers and what a mesh can be rebuilt from.
struct KStlMeshArrays {
    // triangleSurfaces' value for a triangle of no surface, and the bits of triangleFlags.
    static constexpr std::uint32_t NoSurface = 0xffffffffu;
    static constexpr std::uint8_t VisibleFlag = 1;
    static constexpr std::uint8_t MarkedFlag = 2;

    // The points' coordinates in internal units, indexed by point index.
    std::vector<std::array<Coordinate, 3>> points;

    std::vector<std::array<std::uint32_t, 3>> triangles;  // point indices, in corner order
    std::vector<std::uint32_t> triangleSurfaces;          // empty (no surfaces) or one per triangle
    std::vector<KStlColor> triangleColors;                // empty (no colours) or one per triangle
    std::vector<std::uint8_t> triangleFlags;              // empty (all visible, none marked) or one per triangle
    // Surfaces (indexed by triangleSurfaces), graphs and curves, in the mesh's order.
    std::vector<KStlSurfaceInfo> surfaces;
    std::vector<KStlGraphInfo> graphs;
    std::vector<KStlCurveInfo> curves;
};

}  // namespace Vornix::Triangles
