#pragma once

// The mesh: points, triangles and surfaces, held either as objects (hybrid state 0) or in a
// compact store (hybrid state 1).
//
// Coordinates are 32-bit signed integers in internal units; KInternalUnits::Get() gives
// how many make a millimetre. Meshes are made by KStlBuilder (stl_builder.h) and edited
// through the calls below (see "Edits" in KStlBase), each in time of what it changes.
//
// Pointers and references into the storage (points, triangles, compact vertices and
// triangle views) denote positions, and stay valid across edits except these:
// - AddTriangle may move all triangles (triangle objects, or the compact store's corners,
//   flags and normals), and AddPoint all points (point objects or compact vertices), when
//   their storage is full; it grows by doubling, so this happens rarely.
// - After RemoveTriangle(i) position i holds the former last triangle, and the last position
//   is gone; after SwapTriangles(a, b) positions a and b hold each other's triangles.
// - A change of state, Assign and SetState rebuild everything.
// Surfaces, graphs, curves, textures and masks stay where they are. Borders and the
// wireframe are dropped by every edit and change of state.
//
// Indices. The accessors of a mesh's collections (surfaces, textures, graphs, curves and
// colour masks: GetSurface, GetTexture, GetGraph, GetCurve, GetPointColorMask,
// GetTriangleColorMask, GetTrianglePointColorMask) check their index and throw
// std::out_of_range with a message "<class>::<call>: index <i>, count <n>". The accessors of
// elements that inner loops call once per triangle, vertex or edge do not check: the index
// must be below the count beside them, and each says "unchecked". Those a caller may reach
// with an index from elsewhere have a checked form named ...At that throws as above
// (KStlCompact::GetTriangleAt, GetVertexAt; KStlGraphEdgeList::GetEdgeAt); the neighbour lists
// and the compact enumerations are read in loops up to the count they give. Corner numbers (0
// to 2) and edge ends (0 and 1) are not checked.
//
// A mesh is not safe for concurrent changes; concurrent reads are fine, except the compact
// enumerations of contours and graphs (KStlHybrid::StartGettingContourPoints,
// StartGettingGraphEdges), of which a mesh keeps one open at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "vornix/common/data_mask.h"
#include "vornix/common/internal_units.h"
#include "vornix/common/progress.h"
#include "vornix/math/point.h"
#include "vornix/triangles/export.h"
#include "vornix/triangles/stl_changes.h"
#include "vornix/triangles/stl_color.h"

namespace Vornix::Triangles {

// A coordinate in internal units (KInternalUnits::Get() per millimetre).
using Coordinate = std::int32_t;

// Throws std::out_of_range "<call>: index <index>, count <count>"; the checked accessors' failure.
[[noreturn]] VORNIX_TRIANGLES_API void ThrowIndexOutOfRange(char const* call, std::size_t index, std::size_t count);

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

// A point's coordinates in internal units.
class KStlPointBase {
public:
    // The coordinates in internal units.
    Coordinate GetX() const noexcept { return m_x; }
    Coordinate GetY() const noexcept { return m_y; }
    Coordinate GetZ() const noexcept { return m_z; }

protected:
    // At the origin, or at (x, y, z).
    KStlPointBase() noexcept = default;
    KStlPointBase(Coordinate x, Coordinate y, Coordinate z) noexcept : m_x(x), m_y(y), m_z(z) {}

    // The coordinates in internal units.
    Coordinate m_x = 0;
    Coordinate m_y = 0;
    Coordinate m_z = 0;
};

// Where the neighbour lists of a mesh's points are: triangle indices grouped by point, and
// the triangles they index.
struct KStlNeighbourTable {
    KStlTriangle* triangles = nullptr;       // the mesh's triangle objects
    std::uint32_t const* indices = nullptr;  // triangle indices, grouped by point
};

// A point of a mesh in state 0, with the triangles that use it. Its mask index (for point
// masks, see KStlBase::GetPointMasks) is its position in the mesh.
class KStlPoint : public KStlPointBase, public Vornix::Common::KDataMaskIndex {
public:
    // Millimetres: the coordinate divided by KInternalUnits::Get() in double, rounded once.
    float GetXMMf() const noexcept { return ToMillimetres(m_x); }
    float GetYMMf() const noexcept { return ToMillimetres(m_y); }
    float GetZMMf() const noexcept { return ToMillimetres(m_z); }
    Vornix::Math::point<double, 3> GetMM() const noexcept {
        double const scale = Vornix::Common::KInternalUnits::Get();
        return {m_x / scale, m_y / scale, m_z / scale};
    }

    // The triangles that have this point as a corner, each once, in the order of the
    // mesh's triangles (unchecked: j below GetNumberOfNeighbourTriangles()).
    std::uint32_t GetNumberOfNeighbourTriangles() const noexcept { return m_numNeighbours; }
    inline KStlTriangle& GetNeighbourTriangle(std::uint32_t j) const noexcept;
    // The same triangle's index (its mask index), without touching the triangle.
    inline std::uint32_t GetNeighbourTriangleIndex(std::uint32_t j) const noexcept;

private:
    friend class KStlBase;
    static float ToMillimetres(Coordinate value) noexcept {
        return static_cast<float>(value / Vornix::Common::KInternalUnits::Get());
    }

    // The lists of all points lie in one array of triangle indices of the mesh, which keeps a
    // point at 32 bytes and an entry at 4.
    std::uint32_t m_numNeighbours = 0;
    std::uint32_t m_firstNeighbour = 0;
    KStlNeighbourTable const* m_table = nullptr;
};

// A triangle of a mesh in state 0. Its mask index is its position in the mesh.
class KStlTriangle : public Vornix::Common::KDataMaskIndex {
public:
    // Corner k (0, 1, 2) in the triangle's own order.
    KStlPoint& GetPoint(int k) const noexcept { return *m_points[k]; }
    bool IsVisible() const noexcept { return (m_flags & VisibleFlag) != 0; }
    bool IsMarked() const noexcept { return (m_flags & MarkedFlag) != 0; }
    KStlColor GetColor() const noexcept { return m_color; }
    KStlBase& GetStl() const noexcept { return *m_stl; }
    // The surface the triangle belongs to, or null.
    VORNIX_TRIANGLES_API KStlSurface* GetSurface() const noexcept;
    // The next triangle of the same surface, or null at the end of the surface.
    KStlTriangle* GetNextInSurface() const noexcept { return m_nextInSurface; }

    // Set the flags and colour; the same as KStlBase::SetTriangleVisible, SetTriangleMarked
    // and SetTriangleColor on this triangle's index (a mark also counts and drops the border
    // of marked triangles).
    VORNIX_TRIANGLES_API void SetVisible(bool visible) noexcept;
    VORNIX_TRIANGLES_API void SetMarked(bool marked) noexcept;
    VORNIX_TRIANGLES_API void SetColor(KStlColor color) noexcept;

private:
    friend class KStlBase;
    static constexpr std::uint8_t VisibleFlag = 1;
    static constexpr std::uint8_t MarkedFlag = 2;
    void SetFlag(std::uint8_t flag, bool on) noexcept {
        m_flags = static_cast<std::uint8_t>(on ? (m_flags | flag) : (m_flags & ~flag));
    }

    KStlColor m_color;
    KStlPoint* m_points[3] = {nullptr, nullptr, nullptr};
    KStlTriangle* m_nextInSurface = nullptr;
    KStlBase* m_stl = nullptr;
    std::uint32_t m_surface = 0;  // surface index + 1, 0 for none
    std::uint8_t m_flags = VisibleFlag;
};

KStlTriangle& KStlPoint::GetNeighbourTriangle(std::uint32_t j) const noexcept {
    return m_table->triangles[m_table->indices[m_firstNeighbour + j]];
}

std::uint32_t KStlPoint::GetNeighbourTriangleIndex(std::uint32_t j) const noexcept {
    return m_table->indices[m_firstNeighbour + j];
}

// Something a mesh holds beside its triangles: a surface, and later graphs and curves.
class VORNIX_TRIANGLES_API KStlFeatureItem {
public:
    virtual ~KStlFeatureItem();
    KStlFeatureItem(KStlFeatureItem const&) = delete;
    KStlFeatureItem& operator=(KStlFeatureItem const&) = delete;

    // Whether it is shown, its name, and the mesh that owns it.
    bool GetVisible() const noexcept { return m_visible; }
    void SetVisible(bool visible) noexcept { m_visible = visible; }
    std::string const& GetName() const noexcept { return m_name; }
    KStlBase& GetStl() const noexcept { return *m_stl; }

protected:
    // An item of `stl`, which must outlive it.
    KStlFeatureItem(KStlBase& stl, std::string name, bool visible)
        : m_stl(&stl), m_name(std::move(name)), m_visible(visible) {}

private:
    friend class KStlBase;
    KStlBase* m_stl;
    std::string m_name;
    bool m_visible;
};

// A surface: a named, possibly hidden set of triangles.
class VORNIX_TRIANGLES_API KStlSurface : public KStlFeatureItem {
public:
    // Surface number `index` of `stl`, with no triangles yet; the mesh makes its surfaces
    // (KStlBuilder, Assign) and owns them.
    KStlSurface(KStlBase& stl, std::uint32_t index, std::string name, bool visible)
        : KStlFeatureItem(stl, std::move(name), visible), m_index(index) {}

    // Its position among the mesh's surfaces.
    std::uint32_t GetIndex() const noexcept { return m_index; }
    // Its number of triangles, in either state.
    std::size_t GetNumberOfTriangles() const noexcept { return m_numTriangles; }
    // State 0: the first triangle of its list (KStlTriangle::GetNextInSurface goes on), or
    // null; always null in state 1.
    //
    // The list, and the compact store's list in state 1, holds the surface's triangles in the
    // order of the mesh's triangles when the mesh is built, assigned or changes state. Edits
    // keep it in step in the same way in both states: AddTriangle appends; RemoveTriangle
    // puts the surface's last triangle into the removed one's place in the list (and the
    // mesh's last triangle keeps its place in its own list under its new index);
    // SwapTriangles leaves both triangles at their places in their lists.
    KStlTriangle* GetFirstTriangle() const noexcept { return m_firstTriangle; }
    // Its border: the edges of its triangles that are not shared by exactly two of them,
    // chained into contours (stl_border.h). Null when it has no such edge (no triangles, or
    // closed), and when `calculate` is false and it was not found yet. Found in linear time
    // of the mesh on the first request and kept, like the bad-edge border, until the next
    // edit or change of state. Safe to call from concurrent readers.
    KStlSurfaceBorder* GetBorder(bool calculate) const;

private:
    friend class KStlBase;
    std::uint32_t m_index;
    std::size_t m_numTriangles = 0;
    KStlTriangle* m_firstTriangle = nullptr;
    std::uint32_t m_lastTriangle = 0xffffffffu;  // state 0: index of the list's last triangle
};

// An edge of a graph in the compact store: two vertex indices.
class KStlCompactEdge {
public:
    // An edge from vertex 0 to 0, or from `first` to `second`.
    KStlCompactEdge() noexcept = default;
    KStlCompactEdge(std::uint32_t first, std::uint32_t second) noexcept : m_vertices{first, second} {}
    // k = 0 or 1.
    std::uint32_t GetVertexIndex(int k) const noexcept { return m_vertices[k]; }

private:
    std::uint32_t m_vertices[2] = {0, 0};
};

// The compact store's view of the mesh's features: which compact triangles a surface has,
// the vertices of a contour and the edges of a graph.
class VORNIX_TRIANGLES_API KStlCompactHybrid {
public:
    virtual ~KStlCompactHybrid();

    // The number of compact triangles of the surface; GetTriangleIndex(k, surface) for k
    // below it gives their indices in the order of the mesh's triangles.
    // (See KStlSurface::GetFirstTriangle for the order after edits.)
    std::size_t StartGettingSurfaceTriangles(KStlSurface const& surface) const noexcept;
    std::uint32_t GetTriangleIndex(std::size_t k, KStlSurface const& surface) const noexcept {
        return m_surfaceTriangles[surface.GetIndex()][k];
    }

    // Vertex k of the contour whose enumeration KStlHybrid::StartGettingContourPoints began
    // last on this mesh; k below the count that call returned. Starting any other
    // enumeration of contours or graphs ends it.
    std::uint32_t GetContourPointIndex(std::size_t k) const noexcept { return m_contourPoints[k]; }
    // Edge k of the graph, k below KStlHybrid::StartGettingGraphEdges(graph), which must be
    // the enumeration begun last on this mesh.
    KStlCompactEdge const& GetGraphEdge(std::size_t k, KStlGraph const& graph) const noexcept;

protected:
    KStlCompactHybrid() = default;

private:
    friend class KStlBase;
    friend class KStlHybrid;
    std::vector<std::vector<std::uint32_t>> m_surfaceTriangles;  // triangle indices, by surface
    // With surfaces, one per triangle: its surface (KStlMeshArrays::NoSurface for none) and
    // its position in that surface's list; empty without surfaces.
    std::vector<std::uint32_t> m_triangleSurface;
    std::vector<std::uint32_t> m_surfacePosition;
    std::vector<std::size_t> m_graphStart;      // one per graph, plus the end
    std::vector<KStlCompactEdge> m_graphEdges;  // grouped by graph
    // The contour enumeration begun last; null once another enumeration began.
    mutable std::uint32_t const* m_contourPoints = nullptr;
};

// The compact store (hybrid state 1): a vertex array and triangles of three vertex indices.
class VORNIX_TRIANGLES_API KStlCompact : public KStlCompactHybrid {
public:
    // An edge of a graph in the store.
    using KEdge = KStlCompactEdge;

    // A vertex of the store: its coordinates in internal units.
    class KVertex {
    public:
        // Its coordinates in internal units.
        Coordinate GetX() const noexcept { return m_coordinates[0]; }
        Coordinate GetY() const noexcept { return m_coordinates[1]; }
        Coordinate GetZ() const noexcept { return m_coordinates[2]; }

    private:
        friend class KStlBase;
        Coordinate m_coordinates[3] = {0, 0, 0};
    };

    // A view of one compact triangle; cheap to copy, valid as long as the store, unless an
    // edit moves the store's storage (see the top of this file).
    class KTriangle {
    public:
        // Over the store's vertex array, the triangle's three corner indices and its stored
        // normal (three floats) or null; the store makes these (GetTriangle, GetNeighbour).
        KTriangle(KVertex const* vertices, std::uint32_t const* corners, float const* normal) noexcept
            : m_vertices(vertices), m_corners(corners), m_normal(normal) {}
        // Corner k (0, 1, 2; unchecked): its vertex and that vertex's index in the store.
        KVertex const& GetVertex(int k) const noexcept { return m_vertices[m_corners[k]]; }
        std::uint32_t GetVertexIndex(int k) const noexcept { return m_corners[k]; }
        // The corner (0, 1, 2) that uses vertex v, or -1.
        int IndexOfVertex(std::uint32_t v) const noexcept {
            return m_corners[0] == v ? 0 : m_corners[1] == v ? 1 : m_corners[2] == v ? 2 : -1;
        }
        // The unit normal (zero for a degenerate triangle); stored for a triangle reached
        // through the neighbour information (GetNeighbour), computed otherwise.
        Vornix::Math::point<float, 3> GetNormal() const noexcept {
            return m_normal != nullptr ? Vornix::Math::point<float, 3>{m_normal[0], m_normal[1], m_normal[2]}
                                       : ComputeNormal();
        }
        float GetNormalX() const noexcept { return GetNormal().x; }
        float GetNormalY() const noexcept { return GetNormal().y; }
        float GetNormalZ() const noexcept { return GetNormal().z; }

    private:
        VORNIX_TRIANGLES_API Vornix::Math::point<float, 3> ComputeNormal() const noexcept;

        KVertex const* m_vertices;
        std::uint32_t const* m_corners;
        float const* m_normal;
    };

    // Corners share a normal across edges that are smooth: edges with exactly two triangles
    // that run them in opposite directions and whose normals lie within this angle.
    static constexpr double SharedNormalCreaseDegrees = 40.0;
    // Fans of up to this many triangles add up their shared normals in float, one by one, as
    // each corner's walk reaches them; larger ones in double (CalculateSharedNormal).
    static constexpr std::uint32_t ExactFanLimit = 1024;

    // The numbers of triangles and vertices in the store.
    std::size_t GetNumTriangles() const noexcept { return m_corners.size() / 3; }
    std::size_t GetNumVertices() const noexcept { return m_vertices.size(); }
    // Triangle i and vertex v, unchecked (i below GetNumTriangles(), v below GetNumVertices());
    // the ...At forms check and throw std::out_of_range. They read nothing of the neighbour
    // information, so that readers without a lease may call them while other readers' leases
    // switch that information on and off.
    KTriangle GetTriangle(std::size_t i) const noexcept { return {m_vertices.data(), &m_corners[3 * i], nullptr}; }
    KVertex const& GetVertex(std::size_t v) const noexcept { return m_vertices[v]; }
    KTriangle GetTriangleAt(std::size_t i) const {
        if (i >= GetNumTriangles()) ThrowIndexOutOfRange("KStlCompact::GetTriangleAt", i, GetNumTriangles());
        return GetTriangle(i);
    }
    KVertex const& GetVertexAt(std::size_t v) const {
        if (v >= m_vertices.size()) ThrowIndexOutOfRange("KStlCompact::GetVertexAt", v, m_vertices.size());
        return m_vertices[v];
    }
    // The flags the store keeps of triangle i (those the triangle objects had); unchecked.
    bool IsVisible(std::size_t i) const noexcept { return (m_flags[i] & KStlMeshArrays::VisibleFlag) != 0; }
    bool IsMarked(std::size_t i) const noexcept { return (m_flags[i] & KStlMeshArrays::MarkedFlag) != 0; }

    // Neighbour information: the triangles around every vertex and every triangle's normal.
    // Off when the store is made; on, it costs 24 bytes per triangle. Switching it on works
    // on oneTBB's threads for a large store and returns when it is complete.
    bool HasNeighbourInfo() const noexcept { return m_hasNeighbourInfo; }
    void EnableNeighbourInfo(bool enable);
    // Leases of the neighbour information, for readers that need it while they stream: the
    // first lease switches it on if it is off, and the last one given back switches it off
    // again if a lease switched it on. Safe to call from concurrent readers, each giving back
    // only what it took; EnableNeighbourInfo beside them is not. Acquire may throw what
    // EnableNeighbourInfo throws, and then holds no lease.
    void AcquireNeighbourInfo();
    void ReleaseNeighbourInfo() noexcept;
    // With neighbour information on: the triangles that use vertex v, each once, in index
    // order (unchecked: v below GetNumVertices(), j below GetNumNeighbours(v)). Edits keep it
    // in step while it is on.
    std::uint32_t GetNumNeighbours(std::uint32_t v) const noexcept { return m_vertexCount[v]; }
    std::uint32_t GetNeighbourIndex(std::uint32_t v, std::uint32_t j) const noexcept {
        return m_vertexTriangles[m_vertexFirst[v] + j];
    }
    KTriangle GetNeighbour(std::uint32_t v, std::uint32_t j) const noexcept {
        std::size_t const t = GetNeighbourIndex(v, j);
        return {m_vertices.data(), &m_corners[3 * t], &m_normals[3 * t]};
    }
    // With neighbour information on: the sum of the unit normals of the triangles that share
    // the corner of `triangle` at `vertex`: those reached from it around the vertex across
    // smooth edges, where the two triangles' normals make a cosine above `cosThreshold`. A
    // cube keeps its faces flat up to the corners, a finely tessellated sphere comes out
    // smooth, and nothing is smoothed across a bad edge. O(n log n) for n triangles around
    // the vertex (fans of more than 64 allocate, and may throw std::bad_alloc). Up to
    // ExactFanLimit triangles the normals are added in float in the order the walk reaches
    // them; above, in double in the order of the vertex's list, rounded once, so that all
    // corners that share with each other get the same sum and a vertex costs O(n log n) for
    // all its corners. The result is not unit length; zero for a degenerate triangle alone.
    void CalculateSharedNormal(std::size_t triangle, std::uint32_t vertex, double cosThreshold, float* normal) const;
    // The same with the mesh's own threshold, SharedNormalCreaseDegrees.
    void CalculateSharedNormal(std::size_t triangle, std::uint32_t vertex, float* normal) const;
    // With neighbour information on: the shared normals of all corners at `vertex` at once,
    // each exactly what CalculateSharedNormal gives for it: three floats per triangle around
    // the vertex into `normals`, in the order of GetNeighbourIndex(vertex, j). It costs about
    // what one corner costs: the fan's edges are matched once, and each corner then walks
    // only the triangles it shares with (above ExactFanLimit, each group of corners that
    // share is summed once). Fans of more than 32 allocate, and may throw std::bad_alloc.
    void CalculateSharedNormals(std::uint32_t vertex, double cosThreshold, float* normals) const;

private:
    friend class KStlBase;
    bool CalculateRingSharedNormals(std::uint32_t vertex, double cosThreshold, float* normals) const;

    std::vector<KVertex> m_vertices;
    std::vector<std::uint32_t> m_corners;  // three per triangle
    std::vector<std::uint8_t> m_flags;     // kept so that a change of state loses nothing
    // Neighbour information: per vertex where its list starts in m_vertexTriangles and how long
    // it is (lists that grew by edits move to the end; see detail/neighbour_lists.h).
    bool m_hasNeighbourInfo = false;
    std::vector<std::uint32_t> m_vertexFirst;
    std::vector<std::uint32_t> m_vertexCount;
    std::vector<std::uint32_t> m_vertexTriangles;
    std::uint32_t m_vertexPackedEnd = 0;
    std::size_t m_vertexGarbage = 0;
    std::vector<float> m_normals;  // three per triangle
    std::mutex m_neighbourLeaseMutex;
    std::size_t m_neighbourLeases = 0;
    bool m_neighbourInfoLeased = false;  // the leases switched it on
};

// 0: the triangles are objects; 1: the compact store holds them.
enum class KStlHybridState : int { Triangles = 0, Compact = 1 };

// The part of a mesh that knows in which representation the triangles are.
class VORNIX_TRIANGLES_API KStlHybrid {
public:
    // Part of `stl`, which makes it; starts in state 0.
    explicit KStlHybrid(KStlBase& stl) noexcept : m_stl(&stl) {}
    KStlHybrid(KStlHybrid const&) = delete;
    KStlHybrid& operator=(KStlHybrid const&) = delete;
    ~KStlHybrid();

    // The representation the triangles are in now.
    KStlHybridState GetState() const noexcept { return m_state; }
    // The compact store in state 1, null otherwise.
    KStlCompact* GetStlCompact() noexcept { return m_compact.get(); }
    KStlCompact const* GetStlCompact() const noexcept { return m_compact.get(); }
    // All triangles, in either state.
    std::size_t GetNumTriangles() const noexcept;
    // All points (state 0) or vertices (state 1).
    std::size_t GetNumberOfVertices() const noexcept;
    KStlBase& GetStl() const noexcept { return *m_stl; }

    // Moves the triangles into the other representation, keeping their order, corners,
    // colours, flags, surfaces and graphs. Registered data masks keep their records.
    // Borders and the wireframe are made anew on the next request.
    void SetState(KStlHybridState state);

    // Enumerations of the compact store, read through KStlCompactHybrid. Only one is open
    // per mesh: each call ends the one before. In state 1 they return the number of the
    // contour's points (read with GetContourPointIndex) or of the graph's edges (read with
    // GetGraphEdge); in state 0, and for a contour or graph of another mesh, 0.
    std::size_t StartGettingContourPoints(KStlSurfaceBorderContour const& contour) const noexcept;
    std::size_t StartGettingGraphEdges(KStlGraph const& graph) const noexcept;

private:
    friend class KStlBase;
    KStlBase* m_stl;
    KStlHybridState m_state = KStlHybridState::Triangles;
    std::unique_ptr<KStlCompact> m_compact;
};

// Mesh-wide facts.
class VORNIX_TRIANGLES_API KStlBaseProperties {
public:
    // The mesh's box in internal units. Default-constructed it describes no points:
    // minima above maxima.
    struct Extremes {
        // The smallest and largest coordinate on each axis.
        Coordinate xMin = 2147483647;
        Coordinate yMin = 2147483647;
        Coordinate zMin = 2147483647;
        Coordinate xMax = -2147483647 - 1;
        Coordinate yMax = -2147483647 - 1;
        Coordinate zMax = -2147483647 - 1;
    };

    // The box of the mesh's points, found when the mesh is built or assigned and widened by
    // AddPoint.
    Extremes const& GetExtremes() const noexcept { return m_extremes; }

    // The number of the mesh's bad edges (see KStlBase::GetBorderBadEdges); finds them on
    // the first request after an edit.
    std::size_t GetNumBadEdges(std::shared_ptr<Vornix::Common::IProgressDelegate> const& progress) const;

private:
    friend class KStlBase;
    explicit KStlBaseProperties(KStlBase& stl) noexcept : m_stl(&stl) {}
    KStlBase* m_stl;
    Extremes m_extremes;
};

// A mask that belongs to a mesh.
class VORNIX_TRIANGLES_API IAmANamedStlMask {
public:
    virtual ~IAmANamedStlMask();
    // The mesh it belongs to, and its name (valid as long as the mask).
    virtual KStlBase& GetStl() const = 0;
    virtual char const* GetMaskName() const = 0;
};

// A colour per triangle, indexed by mask index in state 0 and compact index in state 1.
class VORNIX_TRIANGLES_API KStlColorMaskTriangles : public Vornix::Common::KDataMask<KStlTriangle, KStlColor>,
                                                    public IAmANamedStlMask {
public:
    // A mask named `name`, on the triangle masks of `stl` (which must outlive it), with no
    // records until Register() sizes it. KStlColorMasks::AddTriangleColorMask makes one
    // registered and owned by the mesh.
    KStlColorMaskTriangles(KStlBase& stl, std::string name);
    ~KStlColorMaskTriangles() override;
    KStlBase& GetStl() const override { return *m_stl; }
    char const* GetMaskName() const override { return m_name.c_str(); }

private:
    KStlBase* m_stl;
    std::string m_name;
};

// A colour per point, indexed by mask index (position) in state 0 and vertex index in
// state 1. Registered with the mesh's point masks (KStlBase::GetPointMasks); points are
// never removed by edits, and a rebuild keeps the records of the points it keeps.
class VORNIX_TRIANGLES_API KStlColorMaskPoints : public Vornix::Common::KDataMask<KStlPoint, KStlColor>,
                                                 public IAmANamedStlMask {
public:
    // A mask named `name`, on the point masks of `stl` (which must outlive it), with no
    // records until Register() sizes it. KStlColorMasks::AddPointColorMask makes one
    // registered and owned by the mesh.
    KStlColorMaskPoints(KStlBase& stl, std::string name);
    ~KStlColorMaskPoints() override;
    KStlBase& GetStl() const override { return *m_stl; }
    char const* GetMaskName() const override { return m_name.c_str(); }

private:
    KStlBase* m_stl;
    std::string m_name;
};

// The colours of every triangle's three corners, indexed like KStlColorMaskTriangles.
class VORNIX_TRIANGLES_API KStlColorMaskTrianglePoints
    : public Vornix::Common::KDataMask<KStlTriangle, KStlColorTrianglePoints>,
      public IAmANamedStlMask {
public:
    // A mask named `name`, on the triangle masks of `stl` (which must outlive it), with no
    // records until Register() sizes it. KStlColorMasks::AddTrianglePointColorMask makes
    // one registered and owned by the mesh.
    KStlColorMaskTrianglePoints(KStlBase& stl, std::string name);
    ~KStlColorMaskTrianglePoints() override;
    KStlBase& GetStl() const override { return *m_stl; }
    char const* GetMaskName() const override { return m_name.c_str(); }

private:
    KStlBase* m_stl;
    std::string m_name;
};

// The colour masks of a mesh.
//
// Besides the main triangle mask a mesh holds lists of named masks of each kind, in the
// order they were added. They are made by the Add calls (or KStlBuilder), registered with
// the mesh and owned by it: they live as long as the mesh, their records follow the
// triangles through edits (AddTriangle gives a new triangle undefined colours) and stay
// with their elements across changes of state. Records start undefined. Names need not be
// unique; the Find calls return the first mask of that name, or null.
class VORNIX_TRIANGLES_API KStlColorMasks {
public:
    // The masks of `stl`, which makes this as its part.
    explicit KStlColorMasks(KStlBase& stl) noexcept : m_stl(&stl) {}
    KStlColorMasks(KStlColorMasks const&) = delete;
    KStlColorMasks& operator=(KStlColorMasks const&) = delete;
    ~KStlColorMasks();

    // In state 1 the colours of the triangles, or null when no triangle has one. In state 0
    // the triangles carry their colours themselves and this is null.
    KStlColorMaskTriangles* GetMainTriangleColorMask() const noexcept { return m_mainTriangles.get(); }

    // Add a mask of the kind at the end of its list and return it; the mesh owns it.
    KStlColorMaskPoints& AddPointColorMask(std::string name);
    KStlColorMaskTriangles& AddTriangleColorMask(std::string name);
    KStlColorMaskTrianglePoints& AddTrianglePointColorMask(std::string name);

    // The masks of each kind: their number and mask i (checked).
    std::size_t GetNumberOfPointColorMasks() const noexcept { return m_points.size(); }
    KStlColorMaskPoints& GetPointColorMask(std::size_t i) const {
        if (i >= m_points.size()) ThrowIndexOutOfRange("KStlColorMasks::GetPointColorMask", i, m_points.size());
        return *m_points[i];
    }
    std::size_t GetNumberOfTriangleColorMasks() const noexcept { return m_triangles.size(); }
    KStlColorMaskTriangles& GetTriangleColorMask(std::size_t i) const {
        if (i >= m_triangles.size())
            ThrowIndexOutOfRange("KStlColorMasks::GetTriangleColorMask", i, m_triangles.size());
        return *m_triangles[i];
    }
    std::size_t GetNumberOfTrianglePointColorMasks() const noexcept { return m_trianglePoints.size(); }
    KStlColorMaskTrianglePoints& GetTrianglePointColorMask(std::size_t i) const {
        if (i >= m_trianglePoints.size())
            ThrowIndexOutOfRange("KStlColorMasks::GetTrianglePointColorMask", i, m_trianglePoints.size());
        return *m_trianglePoints[i];
    }

    // The first mask of the kind named `name`, or null.
    KStlColorMaskPoints* FindPointColorMask(std::string const& name) const noexcept;
    KStlColorMaskTriangles* FindTriangleColorMask(std::string const& name) const noexcept;
    KStlColorMaskTrianglePoints* FindTrianglePointColorMask(std::string const& name) const noexcept;

private:
    friend class KStlBase;
    KStlBase* m_stl;
    std::unique_ptr<KStlColorMaskTriangles> m_mainTriangles;
    std::vector<std::unique_ptr<KStlColorMaskPoints>> m_points;
    std::vector<std::unique_ptr<KStlColorMaskTriangles>> m_triangles;
    std::vector<std::unique_ptr<KStlColorMaskTrianglePoints>> m_trianglePoints;
};

// A mesh.
class VORNIX_TRIANGLES_API KStlBase {
public:
    // An empty mesh in state 0.
    KStlBase();
    ~KStlBase();
    KStlBase(KStlBase const&) = delete;
    KStlBase& operator=(KStlBase const&) = delete;

    // Its representation (state, compact store, SetState).
    KStlHybrid& GetStlHybrid() noexcept { return m_hybrid; }
    KStlHybrid const& GetStlHybrid() const noexcept { return m_hybrid; }
    // The owner of masks over triangles (KDataMask<KStlTriangle, ...>): one record per
    // triangle, by triangle index (mask index in state 0, compact index in state 1).
    Vornix::Common::IDataMaskOwner& GetMasks() noexcept { return m_masks; }
    // The owner of masks over points (KDataMask<KStlPoint, ...>): one record per point in
    // state 0 (by mask index) or vertex in state 1 (by vertex index). Records stay with their
    // points across edits and changes of state; a rebuild from other arrays resizes them.
    Vornix::Common::IDataMaskOwner& GetPointMasks() noexcept { return m_pointMasks; }
    KStlColorMasks& GetColorMasks() noexcept { return m_colorMasks; }
    KStlColorMasks const& GetColorMasks() const noexcept { return m_colorMasks; }
    KStlBaseProperties const& GetProperties() const noexcept { return m_properties; }

    // State 0: all triangle objects, contiguous, in mask-index order; empty in state 1.
    std::span<KStlTriangle> Triangles() noexcept { return m_triangles; }
    std::span<KStlTriangle const> Triangles() const noexcept { return m_triangles; }
    // State 0: all points; empty in state 1.
    std::span<KStlPoint> Points() noexcept { return m_points; }
    std::span<KStlPoint const> Points() const noexcept { return m_points; }

    // Its surfaces: their number and surface i (checked); owned by the mesh.
    std::size_t GetNumberOfSurfaces() const noexcept { return m_surfaces.size(); }
    KStlSurface& GetSurface(std::size_t i) const {
        if (i >= m_surfaces.size()) ThrowIndexOutOfRange("KStlBase::GetSurface", i, m_surfaces.size());
        return *m_surfaces[i];
    }

    // Counted in either state (state 1 keeps the marks of the triangles it took over).
    std::size_t GetNumberOfMarkedTriangles() const noexcept { return m_numMarked; }
    // The border of the marked triangles: their edges that are not shared by exactly two
    // marked triangles, chained into contours. In state 1 the marks are those the compact
    // store kept from the triangles, so both states give the same border. Null when no
    // triangle is marked or the marked triangles have no such edge. Kept until the next
    // edit, change of state or change of a mark, which make earlier results dangle.
    KStlSurfaceBorder* GetBorderOfMarkedTriangles();

    // The extremes of all points, in internal units.
    Coordinate GetXMin() const noexcept { return m_properties.m_extremes.xMin; }
    Coordinate GetYMin() const noexcept { return m_properties.m_extremes.yMin; }
    Coordinate GetZMin() const noexcept { return m_properties.m_extremes.zMin; }
    Coordinate GetXMax() const noexcept { return m_properties.m_extremes.xMax; }
    Coordinate GetYMax() const noexcept { return m_properties.m_extremes.yMax; }
    Coordinate GetZMax() const noexcept { return m_properties.m_extremes.zMax; }

    // Edits, in either state. Each costs amortised constant time plus the length of the
    // neighbour lists of the points it touches, and keeps in step: registered data masks
    // (triangle masks, point masks, colour masks, textures' memberships), surface lists and
    // counts (see KStlSurface::GetFirstTriangle for their order), the points' neighbour lists
    // (and the compact store's neighbour information while it is on), the marked count.
    // Every edit of triangles or points grows GetRevision() and drops borders and the
    // wireframe; the flag and colour calls change only the triangle (a mark also the marked
    // count and the border of marked triangles) and leave the revision. See the top of this
    // file for what happens to pointers. Indices are triangle indices (mask index in state 0,
    // compact index in state 1) and point indices (mask index in state 0, vertex index in
    // state 1); a bad one throws std::out_of_range and leaves the mesh as it was.
    //
    // Adds a triangle over existing points (vertices), at the end, visible, unmarked, without
    // colour, and returns its index.
    std::uint32_t AddTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, KStlSurface* surface);
    // Removes a triangle; the last triangle takes its index. Its records leave the masks;
    // points stay.
    void RemoveTriangle(std::uint32_t index);
    // Exchanges the positions of two triangles.
    void SwapTriangles(std::uint32_t first, std::uint32_t second);
    // Adds a point (vertex) at the end and returns its index; point masks get a default record.
    std::uint32_t AddPoint(Coordinate x, Coordinate y, Coordinate z);
    // The flags and colour of triangle `index`, in either state (in state 0 the same as the
    // triangle object's setters). A colour in state 1 goes into the main triangle colour mask,
    // which is made on the first defined colour.
    void SetTriangleVisible(std::uint32_t index, bool visible);
    void SetTriangleMarked(std::uint32_t index, bool marked);
    void SetTriangleColor(std::uint32_t index, KStlColor color);

    // Textures of the mesh (stl_texture.h); they live as long as the mesh.
    KStlTexture& AddTexture(std::string name);
    std::size_t GetNumberOfTextures() const noexcept { return m_textures.size(); }
    KStlTexture& GetTexture(std::size_t i) const {
        if (i >= m_textures.size()) ThrowIndexOutOfRange("KStlBase::GetTexture", i, m_textures.size());
        return *m_textures[i];
    }

    // Graphs of the mesh (stl_graph.h), made by KStlBuilder::AddGraph. The objects stay where
    // they are across edits and changes of state, like surfaces; their edges do not.
    std::size_t GetNumberOfGraphs() const noexcept { return m_graphs.size(); }
    KStlGraph& GetGraph(std::size_t i) const {
        if (i >= m_graphs.size()) ThrowIndexOutOfRange("KStlBase::GetGraph", i, m_graphs.size());
        return *m_graphs[i];
    }

    // Curves of the mesh (stl_curve.h), made by KStlBuilder::AddCurve; kept like graphs.
    std::size_t GetNumberOfCurves() const noexcept { return m_curves.size(); }
    KStlFeatureItemCurve& GetCurve(std::size_t i) const {
        if (i >= m_curves.size()) ThrowIndexOutOfRange("KStlBase::GetCurve", i, m_curves.size());
        return *m_curves[i];
    }

    // The bad-edge border (stl_border.h): the edges that do not have exactly two triangles,
    // or whose two triangles run them in the same direction, chained into contours. Null
    // when the mesh has no bad edge. With `calculate` false only a border already found is
    // returned (else null). Found in linear time on the first request and kept until the
    // next edit or change of state, which makes earlier results dangle.
    KStlSurfaceBorder* GetBorderBadEdges(bool calculate,
                                         std::shared_ptr<Vornix::Common::IProgressDelegate> const& progress = {});
    // The wireframe: every edge of the mesh once, chained into few contours. Null when the
    // mesh has no edge, or when `calculate` is false and it was not made yet. Kept like the
    // bad-edge border.
    KStlDataWireFrame* GetWireframe(bool calculate,
                                    std::shared_ptr<Vornix::Common::IProgressDelegate> const& progress = {});

    // Grows with every edit and change of state; lets dependants notice a change.
    std::uint64_t GetRevision() const noexcept { return m_revision; }
    // What the edits did to the triangles, step by step (stl_changes.h): every edit above,
    // the flag and colour calls included, records its steps; a change of state and Assign
    // drop them all.
    KStlChangeJournal const& GetChanges() const noexcept { return m_changes; }

    // The mesh as plain arrays (what KStlBuilder would need to make it again).
    KStlMeshArrays ExtractArrays() const;
    // Replaces the whole mesh by the arrays, in the given state. Registered masks are
    // resized to the new triangle count, point masks to the new point count; the arrays must
    // be valid (KStlBuilder checks them). Graph element information in the arrays is taken
    // when it has one record per edge, and dropped otherwise.
    void Assign(KStlMeshArrays&& arrays, KStlHybridState state);

private:
    friend class KStlHybrid;
    friend class KStlTriangle;
    friend class KStlBaseProperties;
    friend class KStlSurface;

    class MaskOwner final : public Vornix::Common::KDataMaskRegistry {
    public:
        explicit MaskOwner(KStlBase& stl) noexcept : m_stl(&stl) {}
        std::size_t GetNumberOfElements() const override;

    private:
        KStlBase* m_stl;
    };
    class PointMaskOwner final : public Vornix::Common::KDataMaskRegistry {
    public:
        explicit PointMaskOwner(KStlBase& stl) noexcept : m_stl(&stl) {}
        std::size_t GetNumberOfElements() const override;

    private:
        KStlBase* m_stl;
    };
    friend class KStlBaseElementInfo;
    friend class KStlBaseElementInfoStlDependency;

    void AssignObjects(KStlMeshArrays& arrays);
    void AssignCompact(KStlMeshArrays& arrays);
    void AssignSurfaces(KStlMeshArrays const& arrays);
    void ComputeExtremes(KStlMeshArrays const& arrays);
    void AssignGraphs(KStlMeshArrays const& arrays);
    void AssignCurves(KStlMeshArrays const& arrays);
    void DropTopology() noexcept;
    // Edits (stl_edits.cpp).
    void EditDone() noexcept;
    void GrowTriangleObjects();
    void GrowPointObjects();
    void RepackPointNeighbours() noexcept;
    void LinkInSurface(std::uint32_t triangle);
    void TakeOutOfSurface(std::uint32_t triangle) noexcept;
    void MoveTriangle(std::uint32_t from, std::uint32_t to) noexcept;
    void ExchangeTriangles(std::uint32_t a, std::uint32_t b) noexcept;
    KStlSurfaceBorder* GetSurfaceBorder(KStlSurface const& surface, bool calculate);

    MaskOwner m_masks{*this};
    PointMaskOwner m_pointMasks{*this};
    KStlHybrid m_hybrid{*this};
    KStlBaseProperties m_properties{*this};
    std::vector<KStlPoint> m_points;
    std::vector<KStlTriangle> m_triangles;
    std::vector<std::uint32_t> m_neighbourStore;
    KStlNeighbourTable m_neighbourTable;
    // Neighbour lists that grew by edits move to the end of the store (detail/neighbour_lists.h).
    std::uint32_t m_neighbourPackedEnd = 0;
    std::size_t m_neighbourGarbage = 0;
    // State 0 with surfaces, one per triangle: the index of the previous triangle of its
    // surface's list (0xffffffff for none), so that edits unlink in constant time.
    std::vector<std::uint32_t> m_previousInSurface;
    std::vector<std::unique_ptr<KStlSurface>> m_surfaces;
    std::size_t m_numMarked = 0;
    std::uint64_t m_revision = 0;
    KStlChangeJournal m_changes;
    // Masks of their own, so they go before m_masks.
    KStlColorMasks m_colorMasks{*this};
    std::vector<std::unique_ptr<KStlTexture>> m_textures;
    std::vector<std::unique_ptr<KStlGraph>> m_graphs;
    std::vector<std::unique_ptr<KStlFeatureItemCurve>> m_curves;
    // Made when a graph first carries element information (stl_graph.h); lives as long as
    // the mesh.
    std::unique_ptr<KStlBaseElementInfoStlDependency> m_elementInfo;
    // Grows with every change of a mark, so that the border of marked triangles notices.
    std::uint64_t m_markRevision = 0;
    // Derived topology, found on request; the mutex keeps concurrent readers from finding
    // it twice.
    std::mutex m_topologyMutex;
    bool m_badEdgesFound = false;
    std::unique_ptr<KStlSurfaceBorder> m_badEdgeBorder;
    std::unique_ptr<KStlDataWireFrame> m_wireframe;
    std::vector<std::unique_ptr<KStlSurfaceBorder>> m_surfaceBorders;  // by surface index
    std::vector<bool> m_surfaceBorderFound;                            // by surface index
    bool m_markedBorderFound = false;
    std::uint64_t m_markedBorderRevision = 0;
    std::unique_ptr<KStlSurfaceBorder> m_markedBorder;
};

}  // namespace Vornix::Triangles
