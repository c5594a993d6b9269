#pragma once

// Colour masks of a mesh: per triangle, per point and per triangle corner, and the mesh's
// lists of them.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "vornix/common/data_mask.h"
#include "vornix/triangles/stl_objects.h"

namespace Vornix::Triangles {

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
        return CheckedElement(m_points, i, "KStlColorMasks::GetPointColorMask");
    }
    std::size_t GetNumberOfTriangleColorMasks() const noexcept { return m_triangles.size(); }
    KStlColorMaskTriangles& GetTriangleColorMask(std::size_t i) const {
        return CheckedElement(m_triangles, i, "KStlColorMasks::GetTriangleColorMask");
    }
    std::size_t GetNumberOfTrianglePointColorMasks() const noexcept { return m_trianglePoints.size(); }
    KStlColorMaskTrianglePoints& GetTrianglePointColorMask(std::size_t i) const {
        return CheckedElement(m_trianglePoints, i, "KStlColorMasks::GetTrianglePointColorMask");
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

}  // namespace Vornix::Triangles
