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

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vornix/common/data_mask.h"
#include "vornix/common/progress.h"
#include "vornix/triangles/export.h"
#include "vornix/triangles/stl_arrays.h"
#include "vornix/triangles/stl_changes.h"
#include "vornix/triangles/stl_color.h"
#include "vornix/triangles/stl_color_masks.h"
#include "vornix/triangles/stl_compact.h"
#include "vornix/triangles/stl_objects.h"

namespace Vornix::Triangles {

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
    std::span<KStlTriangle> Triangles() noexcept { return m_objects->Triangles(); }
    std::span<KStlTriangle const> Triangles() const noexcept { return std::as_const(*m_objects).Triangles(); }
    // State 0: all points; empty in state 1.
    std::span<KStlPoint> Points() noexcept { return m_objects->Points(); }
    std::span<KStlPoint const> Points() const noexcept { return std::as_const(*m_objects).Points(); }

    // Its surfaces: their number and surface i (checked); owned by the mesh.
    std::size_t GetNumberOfSurfaces() const noexcept { return m_surfaces.size(); }
    KStlSurface& GetSurface(std::size_t i) const { return CheckedElement(m_surfaces, i, "KStlBase::GetSurface"); }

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
    // Turns triangle `index` over where it is: its corners 1 and 2 exchange, and so do their
    // records in the triangle point colour masks and their texture coordinates. Its index,
    // surface, flags, colour and other mask records stay; no storage moves. Like every edit it
    // drops borders and the wireframe and grows the revision.
    void FlipTriangle(std::uint32_t index);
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
    KStlTexture& GetTexture(std::size_t i) const { return CheckedElement(m_textures, i, "KStlBase::GetTexture"); }

    // Graphs of the mesh (stl_graph.h), made by KStlBuilder::AddGraph. The objects stay where
    // they are across edits and changes of state, like surfaces; their edges do not.
    std::size_t GetNumberOfGraphs() const noexcept { return m_graphs.size(); }
    KStlGraph& GetGraph(std::size_t i) const { return CheckedElement(m_graphs, i, "KStlBase::GetGraph"); }

    // Curves of the mesh (stl_curve.h), made by KStlBuilder::AddCurve; kept like graphs.
    std::size_t GetNumberOfCurves() const noexcept { return m_curves.size(); }
    KStlFeatureItemCurve& GetCurve(std::size_t i) const { return CheckedElement(m_curves, i, "KStlBase::GetCurve"); }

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

    // The owner of the masks over triangles or over points.
    class MaskOwner final : public Vornix::Common::KDataMaskRegistry {
    public:
        MaskOwner(KStlBase& stl, bool points) noexcept : m_stl(&stl), m_points(points) {}
        std::size_t GetNumberOfElements() const override;

    private:
        KStlBase* m_stl;
        bool m_points;
    };
    friend class KStlBaseElementInfo;
    friend class KStlBaseElementInfoStlDependency;

    void AssignSurfaces(KStlMeshArrays const& arrays);
    void ComputeExtremes(KStlMeshArrays const& arrays);
    void AssignGraphs(KStlMeshArrays const& arrays);
    void AssignCurves(KStlMeshArrays const& arrays);
    void RepointFeatures(KStlPoint const* before) noexcept;
    void DropTopology() noexcept;
    void EditDone() noexcept;
    // The two stores (detail/object_store.h, detail/compact_store.h). Every edit goes to the
    // store that holds the triangles now, through WithStore (detail/stores.h), once.
    detail::ObjectStore& Objects() noexcept;
    detail::ObjectStore const& Objects() const noexcept;
    template <class Op>
    decltype(auto) WithStore(Op&& op);
    template <class Op>
    decltype(auto) WithStore(Op&& op) const;
    KStlSurfaceBorder* GetSurfaceBorder(KStlSurface const& surface, bool calculate);

    MaskOwner m_masks{*this, false};
    MaskOwner m_pointMasks{*this, true};
    KStlHybrid m_hybrid{*this};
    KStlBaseProperties m_properties{*this};
    // The object store: made with the mesh and kept for its life (empty in state 1), so that
    // points may refer to it.
    std::unique_ptr<KStlTriangleObjects> m_objects;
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
