#pragma once

// A mesh's compact store (state 1) as callers read it: vertices, triangle views, flags,
// neighbour information and shared normals, and its view of surfaces, contours and graphs.
// See stl_base.h for the mesh and for what happens to views across edits.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vornix/math/point.h"
#include "vornix/triangles/stl_objects.h"

namespace Vornix::Triangles {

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

    // What the inline accessors read; the compact store (private to the mesh library) keeps
    // them in step.
    std::vector<std::vector<std::uint32_t>> m_surfaceTriangles;  // triangle indices, by surface
    std::vector<std::size_t> m_graphStart;                       // one per graph, plus the end
    std::vector<KStlCompactEdge> m_graphEdges;                   // grouped by graph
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
        // At the origin, or at (x, y, z).
        constexpr KVertex() noexcept = default;
        constexpr KVertex(Coordinate x, Coordinate y, Coordinate z) noexcept : m_coordinates{x, y, z} {}
        // Its coordinates in internal units.
        Coordinate GetX() const noexcept { return m_coordinates[0]; }
        Coordinate GetY() const noexcept { return m_coordinates[1]; }
        Coordinate GetZ() const noexcept { return m_coordinates[2]; }

    private:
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
    // on oneTBB's threads for a large store and returns when it is complete, unless the
    // leases below kept it. Switching it off frees it, kept or not.
    bool HasNeighbourInfo() const noexcept { return m_hasNeighbourInfo && !m_neighbourInfoKept; }
    void EnableNeighbourInfo(bool enable);
    // Leases of the neighbour information, for readers that need it while they stream: the
    // first lease switches it on if it is off, and the last one given back switches it off
    // again if a lease switched it on. Switched off so, it is kept (and edits keep it in step,
    // at their usual cost), so that the next lease or EnableNeighbourInfo(true) finds it
    // ready instead of working through the whole store again: a reader that streams again
    // and again (a rebuild after every change) pays for it once. Only EnableNeighbourInfo(false)
    // or the store's end frees it. Safe to call from concurrent readers, each giving back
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
    // the vertex (fans of more than 32 allocate, and may throw std::bad_alloc). Up to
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

protected:
    // Made only as the mesh's compact store.
    KStlCompact() = default;

    // What the inline accessors read; the compact store owns them with its bookkeeping.
    std::vector<KVertex> m_vertices;
    std::vector<std::uint32_t> m_corners;  // three per triangle
    std::vector<std::uint8_t> m_flags;     // kept so that a change of state loses nothing
    // Neighbour information: per vertex where its list starts in m_vertexTriangles and how long
    // it is, and every triangle's normal.
    bool m_hasNeighbourInfo = false;
    bool m_neighbourInfoKept = false;  // held and in step, but off: the last lease gave it back
    std::vector<std::uint32_t> m_vertexFirst;
    std::vector<std::uint32_t> m_vertexCount;
    std::vector<std::uint32_t> m_vertexTriangles;
    std::vector<float> m_normals;  // three per triangle

private:
    detail::CompactStore& Store() noexcept;
};

}  // namespace Vornix::Triangles
