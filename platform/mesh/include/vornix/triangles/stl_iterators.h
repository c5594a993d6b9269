#pragma once

// Iterators over a mesh's triangle objects, its surfaces and a surface's triangles; those
// over its graphs and a graph's edges are in stl_graph.h.

#include <cstddef>

#include "vornix/triangles/stl_base.h"
#include "vornix/triangles/stl_graph.h"

namespace Vornix::Triangles {

// All triangle objects of a mesh (none in state 1).
class KStlIteratorStlTriangleGeneric {
public:
    // Begin and End of the walk; a default-constructed iterator is an end. Iterators hold
    // pointers into the mesh and keep its rules for them (top of stl_base.h).
    KStlIteratorStlTriangleGeneric() noexcept = default;
    static KStlIteratorStlTriangleGeneric Begin(KStlBase& stl) noexcept { return {stl.Triangles().data()}; }
    static KStlIteratorStlTriangleGeneric End(KStlBase& stl) noexcept {
        auto triangles = stl.Triangles();
        return {triangles.data() + triangles.size()};
    }

    // The current element (not at the end), and the step to the next.
    KStlTriangle& operator*() const noexcept { return *m_current; }
    KStlTriangle* operator->() const noexcept { return m_current; }
    KStlIteratorStlTriangleGeneric& operator++() noexcept {
        ++m_current;
        return *this;
    }
    friend bool operator==(KStlIteratorStlTriangleGeneric, KStlIteratorStlTriangleGeneric) = default;

private:
    KStlIteratorStlTriangleGeneric(KStlTriangle* current) noexcept : m_current(current) {}
    KStlTriangle* m_current = nullptr;
};

// All triangle objects of a mesh (none in state 1), as constant objects, in mask-index order.
class KStlIteratorStlTriangleConst {
public:
    // Begin and End of the walk; a default-constructed iterator is an end. Iterators hold
    // pointers into the mesh and keep its rules for them (top of stl_base.h).
    KStlIteratorStlTriangleConst() noexcept = default;
    static KStlIteratorStlTriangleConst Begin(KStlBase const& stl) noexcept { return {stl.Triangles().data()}; }
    static KStlIteratorStlTriangleConst End(KStlBase const& stl) noexcept {
        auto triangles = stl.Triangles();
        return {triangles.data() + triangles.size()};
    }

    // The current element (not at the end), and the step to the next.
    KStlTriangle const& operator*() const noexcept { return *m_current; }
    KStlTriangle const* operator->() const noexcept { return m_current; }
    KStlIteratorStlTriangleConst& operator++() noexcept {
        ++m_current;
        return *this;
    }
    friend bool operator==(KStlIteratorStlTriangleConst, KStlIteratorStlTriangleConst) = default;

private:
    KStlIteratorStlTriangleConst(KStlTriangle const* current) noexcept : m_current(current) {}
    KStlTriangle const* m_current = nullptr;
};

// The surfaces of a mesh, in order. A default-constructed iterator equals every End.
class KStlIteratorFeatureSurface {
public:
    // Begin and End of the walk; a default-constructed iterator is an end. Iterators hold
    // pointers into the mesh and keep its rules for them (top of stl_base.h).
    KStlIteratorFeatureSurface() noexcept = default;
    static KStlIteratorFeatureSurface Begin(KStlBase const& stl) noexcept {
        KStlIteratorFeatureSurface it(stl);
        it._GoToNextSubFeature();
        return it;
    }
    static KStlIteratorFeatureSurface End(KStlBase const&) noexcept { return {}; }

    // The current element (not at the end), and the step to the next.
    KStlSurface& operator*() const noexcept { return *m_current; }
    KStlSurface* operator->() const noexcept { return m_current; }
    KStlIteratorFeatureSurface& operator++() noexcept {
        ++m_counter;
        _GoToNextSubFeature();
        return *this;
    }
    friend bool operator==(KStlIteratorFeatureSurface const& a, KStlIteratorFeatureSurface const& b) noexcept {
        return a.m_current == b.m_current;
    }

    // Makes the surface at the inner counter current, or ends the walk.
    void _GoToNextSubFeature() noexcept {
        m_current =
            m_stl != nullptr && m_counter < m_stl->GetNumberOfSurfaces() ? &m_stl->GetSurface(m_counter) : nullptr;
    }

private:
    explicit KStlIteratorFeatureSurface(KStlBase const& stl) noexcept : m_stl(&stl) {}

    KStlBase const* m_stl = nullptr;
    std::size_t m_counter = 0;
    KStlSurface* m_current = nullptr;
};

// The surfaces of a mesh, in order, as constant objects. A default-constructed iterator
// equals every End.
class KStlIteratorFeatureSurfaceConst {
public:
    // Begin and End of the walk; a default-constructed iterator is an end. Iterators hold
    // pointers into the mesh and keep its rules for them (top of stl_base.h).
    KStlIteratorFeatureSurfaceConst() noexcept = default;
    static KStlIteratorFeatureSurfaceConst Begin(KStlBase const& stl) noexcept {
        return {KStlIteratorFeatureSurface::Begin(stl)};
    }
    static KStlIteratorFeatureSurfaceConst End(KStlBase const& stl) noexcept {
        return {KStlIteratorFeatureSurface::End(stl)};
    }

    // The current element (not at the end), and the step to the next.
    KStlSurface const& operator*() const noexcept { return *m_walk; }
    KStlSurface const* operator->() const noexcept { return &*m_walk; }
    KStlIteratorFeatureSurfaceConst& operator++() noexcept {
        ++m_walk;
        return *this;
    }
    friend bool operator==(KStlIteratorFeatureSurfaceConst const&, KStlIteratorFeatureSurfaceConst const&) = default;

private:
    KStlIteratorFeatureSurfaceConst(KStlIteratorFeatureSurface walk) noexcept : m_walk(walk) {}
    KStlIteratorFeatureSurface m_walk;
};

// The triangles of one surface in state 0: a singly linked list ending in null.
class KStlIteratorSurfaceTriangle {
public:
    // Begin and End of the walk; a default-constructed iterator is an end. Iterators hold
    // pointers into the mesh and keep its rules for them (top of stl_base.h).
    KStlIteratorSurfaceTriangle() noexcept = default;
    static KStlIteratorSurfaceTriangle Begin(KStlSurface const& surface) noexcept {
        return {surface.GetFirstTriangle()};
    }
    static KStlIteratorSurfaceTriangle End(KStlSurface const&) noexcept { return {}; }

    // The current element (not at the end; GetNode gives null there), and the step to the
    // next.
    KStlTriangle& operator*() const noexcept { return *m_current; }
    KStlTriangle* operator->() const noexcept { return m_current; }
    KStlTriangle* GetNode() const noexcept { return m_current; }
    KStlIteratorSurfaceTriangle& operator++() noexcept {
        m_current = m_current->GetNextInSurface();
        return *this;
    }
    friend bool operator==(KStlIteratorSurfaceTriangle, KStlIteratorSurfaceTriangle) = default;

private:
    KStlIteratorSurfaceTriangle(KStlTriangle* current) noexcept : m_current(current) {}
    KStlTriangle* m_current = nullptr;
};

// The triangles of one surface in state 0, as constant objects: the surface's list from its
// first triangle to the null that ends it. Empty in state 1, where the compact store lists
// them (KStlCompactHybrid::StartGettingSurfaceTriangles).
class KStlIteratorSurfaceTriangleConst {
public:
    // Begin and End of the walk; a default-constructed iterator is an end. Iterators hold
    // pointers into the mesh and keep its rules for them (top of stl_base.h).
    KStlIteratorSurfaceTriangleConst() noexcept = default;
    static KStlIteratorSurfaceTriangleConst Begin(KStlSurface const& surface) noexcept {
        return {surface.GetFirstTriangle()};
    }
    static KStlIteratorSurfaceTriangleConst End(KStlSurface const&) noexcept { return {}; }

    // The current element (not at the end; GetNode gives null there), and the step to the
    // next.
    KStlTriangle const& operator*() const noexcept { return *m_current; }
    KStlTriangle const* operator->() const noexcept { return m_current; }
    KStlTriangle const* GetNode() const noexcept { return m_current; }
    KStlIteratorSurfaceTriangleConst& operator++() noexcept {
        m_current = m_current->GetNextInSurface();
        return *this;
    }
    friend bool operator==(KStlIteratorSurfaceTriangleConst, KStlIteratorSurfaceTriangleConst) = default;

private:
    KStlIteratorSurfaceTriangleConst(KStlTriangle const* current) noexcept : m_current(current) {}
    KStlTriangle const* m_current = nullptr;
};

}  // namespace Vornix::Triangles
