#pragma once

// A mesh's elements in state 0: points and triangles as objects, the storage they are read
// from, and the mesh's feature items and surfaces. See stl_base.h for the mesh and for what
// happens to pointers across edits.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vornix/common/data_mask.h"
#include "vornix/common/internal_units.h"
#include "vornix/math/point.h"
#include "vornix/triangles/stl_arrays.h"

namespace Vornix::Triangles {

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
    friend class detail::ObjectStore;
    static float ToMillimetres(Coordinate value) noexcept {
        return static_cast<float>(value / Vornix::Common::KInternalUnits::Get());
    }

    // The lists of all points lie in one array of triangle indices of the mesh, which keeps a
    // point at 32 bytes and an entry at 4. The storage object stays where it is for the life of
    // the mesh, so reading through it follows every reallocation of its arrays.
    std::uint32_t m_numNeighbours = 0;
    std::uint32_t m_firstNeighbour = 0;
    KStlTriangleObjects const* m_storage = nullptr;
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
    friend class detail::ObjectStore;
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

// The triangle objects of a mesh in state 0, their points and the points' neighbour lists, as
// the inline accessors read them. The mesh's object store (private to the mesh library) owns
// and edits them; callers reach them through KStlBase::Triangles(), Points() and KStlPoint.
class VORNIX_TRIANGLES_API KStlTriangleObjects {
public:
    virtual ~KStlTriangleObjects();
    KStlTriangleObjects(KStlTriangleObjects const&) = delete;
    KStlTriangleObjects& operator=(KStlTriangleObjects const&) = delete;

    // The triangle objects, in index order.
    std::span<KStlTriangle> Triangles() noexcept { return m_triangles; }
    // The triangle objects, in index order (read only).
    std::span<KStlTriangle const> Triangles() const noexcept { return m_triangles; }
    // The points, in index order.
    std::span<KStlPoint> Points() noexcept { return m_points; }
    // The points, in index order (read only).
    std::span<KStlPoint const> Points() const noexcept { return m_points; }
    // Entry `entry` of the neighbour lists: a triangle index (unchecked).
    std::uint32_t GetNeighbourEntry(std::size_t entry) const noexcept { return m_neighbours[entry]; }
    // Triangle i (unchecked), writable through a const store as the mesh's accessors are.
    KStlTriangle& GetTriangleObject(std::size_t i) const noexcept { return const_cast<KStlTriangle&>(m_triangles[i]); }

protected:
    KStlTriangleObjects() = default;

    std::vector<KStlPoint> m_points;          // the points, by index
    std::vector<KStlTriangle> m_triangles;    // the triangle objects, by index
    std::vector<std::uint32_t> m_neighbours;  // triangle indices, grouped by point
};

KStlTriangle& KStlPoint::GetNeighbourTriangle(std::uint32_t j) const noexcept {
    return m_storage->GetTriangleObject(m_storage->GetNeighbourEntry(m_firstNeighbour + j));
}

std::uint32_t KStlPoint::GetNeighbourTriangleIndex(std::uint32_t j) const noexcept {
    return m_storage->GetNeighbourEntry(m_firstNeighbour + j);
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
    KStlTriangle* GetFirstTriangle() const noexcept;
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
};

}  // namespace Vornix::Triangles
