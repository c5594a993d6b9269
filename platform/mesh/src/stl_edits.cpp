// Edits of a mesh: adding, removing and exchanging triangles.

#include "vornix/triangles/stl_base.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace Vornix::Triangles {

std::uint32_t KStlBase::AddTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, KStlSurface* surface) {
    std::size_t const numVertices = m_hybrid.GetNumberOfVertices();
    if (a >= numVertices || b >= numVertices || c >= numVertices) {
        throw std::out_of_range("KStlBase::AddTriangle: a corner is not a point of the mesh");
    }
    if (surface != nullptr && &surface->GetStl() != this) {
        throw std::invalid_argument("KStlBase::AddTriangle: the surface belongs to another mesh");
    }
    if (m_hybrid.GetNumTriangles() >= std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("KStlBase::AddTriangle: too many triangles");
    }
    KStlMeshArrays arrays = ExtractArrays();
    auto const index = static_cast<std::uint32_t>(arrays.triangles.size());
    arrays.triangles.push_back({a, b, c});
    arrays.triangleFlags.push_back(KStlMeshArrays::VisibleFlag);
    if (!arrays.triangleColors.empty()) arrays.triangleColors.emplace_back();
    if (surface != nullptr || !arrays.triangleSurfaces.empty()) {
        arrays.triangleSurfaces.resize(index, KStlMeshArrays::NoSurface);
        arrays.triangleSurfaces.push_back(surface != nullptr ? surface->GetIndex() : KStlMeshArrays::NoSurface);
    }
    Assign(std::move(arrays), m_hybrid.m_state);
    return index;
}

void KStlBase::RemoveTriangle(std::uint32_t index) {
    std::size_t const count = m_hybrid.GetNumTriangles();
    if (index >= count) throw std::out_of_range("KStlBase::RemoveTriangle: no triangle " + std::to_string(index));
    KStlMeshArrays arrays = ExtractArrays();
    std::size_t const last = count - 1;
    auto moveLast = [&](auto& v) {
        if (v.empty()) return;
        v[index] = v[last];
        v.pop_back();
    };
    moveLast(arrays.triangles);
    moveLast(arrays.triangleFlags);
    moveLast(arrays.triangleColors);
    moveLast(arrays.triangleSurfaces);
    // Masks follow the triangles: the last record moves into the hole before the shrink.
    m_masks.ForEachMask([&](Vornix::Common::IDataMask& mask) {
        if (&mask != m_colorMasks.GetMainTriangleColorMask()) mask.CopyInfo(last, index);
    });
    Assign(std::move(arrays), m_hybrid.m_state);
}

void KStlBase::SwapTriangles(std::uint32_t first, std::uint32_t second) {
    std::size_t const count = m_hybrid.GetNumTriangles();
    if (first >= count || second >= count) throw std::out_of_range("KStlBase::SwapTriangles: no such triangle");
    if (first == second) return;
    KStlMeshArrays arrays = ExtractArrays();
    auto swapBoth = [&](auto& v) {
        if (!v.empty()) std::swap(v[first], v[second]);
    };
    swapBoth(arrays.triangles);
    swapBoth(arrays.triangleFlags);
    swapBoth(arrays.triangleColors);
    swapBoth(arrays.triangleSurfaces);
    m_masks.ForEachMask([&](Vornix::Common::IDataMask& mask) {
        if (&mask != m_colorMasks.GetMainTriangleColorMask()) mask.SwapInfo(first, second);
    });
    Assign(std::move(arrays), m_hybrid.m_state);
}

}  // namespace Vornix::Triangles
