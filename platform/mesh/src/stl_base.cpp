#include "vornix/triangles/stl_base.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "vornix/triangles/stl_texture.h"

namespace Vornix::Triangles {

KStlSurface* KStlTriangle::GetSurface() const noexcept {
    return m_surface == 0 ? nullptr : &m_stl->GetSurface(m_surface - 1);
}

void KStlTriangle::SetMarked(bool marked) noexcept {
    if (marked == IsMarked()) return;
    SetFlag(MarkedFlag, marked);
    if (marked) {
        ++m_stl->m_numMarked;
    } else {
        --m_stl->m_numMarked;
    }
}

KStlFeatureItem::~KStlFeatureItem() = default;

KStlCompactHybrid::~KStlCompactHybrid() = default;

std::size_t KStlCompactHybrid::StartGettingSurfaceTriangles(KStlSurface const& surface) const noexcept {
    std::uint32_t const index = surface.GetIndex();
    if (index + 1 >= m_surfaceStart.size()) return 0;
    return m_surfaceStart[index + 1] - m_surfaceStart[index];
}

KStlHybrid::~KStlHybrid() = default;

std::size_t KStlHybrid::GetNumTriangles() const noexcept {
    return m_state == KStlHybridState::Compact ? m_compact->GetNumTriangles() : m_stl->Triangles().size();
}

std::size_t KStlHybrid::GetNumberOfVertices() const noexcept {
    return m_state == KStlHybridState::Compact ? m_compact->GetNumVertices() : m_stl->Points().size();
}

void KStlHybrid::SetState(KStlHybridState state) {
    if (state == m_state) return;
    m_stl->Assign(m_stl->ExtractArrays(), state);
}

IAmANamedStlMask::~IAmANamedStlMask() = default;

KStlColorMaskTriangles::KStlColorMaskTriangles(KStlBase& stl, std::string name)
    : KDataMask(stl.GetMasks()), m_stl(&stl), m_name(std::move(name)) {}

KStlColorMaskTriangles::~KStlColorMaskTriangles() = default;

std::size_t KStlBase::MaskOwner::GetNumberOfElements() const { return m_stl->m_hybrid.GetNumTriangles(); }

KStlBase::KStlBase() = default;

KStlBase::~KStlBase() = default;

KStlMeshArrays KStlBase::ExtractArrays() const {
    KStlMeshArrays arrays;
    arrays.surfaces.reserve(m_surfaces.size());
    for (auto const& surface : m_surfaces) arrays.surfaces.push_back({surface->GetName(), surface->GetVisible()});
    std::size_t const numTriangles = m_hybrid.GetNumTriangles();
    arrays.triangles.resize(numTriangles);
    arrays.triangleFlags.resize(numTriangles);
    if (!m_surfaces.empty()) arrays.triangleSurfaces.assign(numTriangles, KStlMeshArrays::NoSurface);

    if (m_hybrid.m_state == KStlHybridState::Compact) {
        KStlCompact const& compact = *m_hybrid.m_compact;
        arrays.points.resize(compact.m_vertices.size());
        for (std::size_t v = 0; v < compact.m_vertices.size(); ++v) {
            auto const& c = compact.m_vertices[v].m_coordinates;
            arrays.points[v] = {c[0], c[1], c[2]};
        }
        for (std::size_t t = 0; t < numTriangles; ++t) {
            arrays.triangles[t] = {compact.m_corners[3 * t], compact.m_corners[3 * t + 1], compact.m_corners[3 * t + 2]};
        }
        arrays.triangleFlags = compact.m_flags;
        for (std::size_t s = 0; s < m_surfaces.size(); ++s) {
            for (std::size_t k = compact.m_surfaceStart[s]; k < compact.m_surfaceStart[s + 1]; ++k) {
                arrays.triangleSurfaces[compact.m_surfaceTriangles[k]] = static_cast<std::uint32_t>(s);
            }
        }
        if (KStlColorMaskTriangles const* colours = m_colorMasks.GetMainTriangleColorMask()) {
            arrays.triangleColors.resize(numTriangles);
            for (std::size_t t = 0; t < numTriangles; ++t) arrays.triangleColors[t] = colours->GetInfo(t);
        }
        return arrays;
    }

    arrays.points.resize(m_points.size());
    for (std::size_t p = 0; p < m_points.size(); ++p) {
        arrays.points[p] = {m_points[p].GetX(), m_points[p].GetY(), m_points[p].GetZ()};
    }
    KStlPoint const* firstPoint = m_points.data();
    bool anyColour = false;
    for (std::size_t t = 0; t < numTriangles; ++t) {
        KStlTriangle const& triangle = m_triangles[t];
        for (int k = 0; k < 3; ++k) arrays.triangles[t][k] = static_cast<std::uint32_t>(triangle.m_points[k] - firstPoint);
        arrays.triangleFlags[t] = triangle.m_flags;
        if (triangle.m_surface != 0) arrays.triangleSurfaces[t] = triangle.m_surface - 1;
        anyColour = anyColour || triangle.m_color.IsDefined();
    }
    if (anyColour) {
        arrays.triangleColors.resize(numTriangles);
        for (std::size_t t = 0; t < numTriangles; ++t) arrays.triangleColors[t] = m_triangles[t].m_color;
    }
    return arrays;
}

void KStlBase::Assign(KStlMeshArrays&& arrays, KStlHybridState state) {
    // The main colour mask is rebuilt from the arrays, so it must not also be resized below.
    m_colorMasks.m_mainTriangles.reset();
    AssignSurfaces(arrays);
    ComputeExtremes(arrays);
    m_numMarked = 0;
    for (std::uint8_t flags : arrays.triangleFlags) m_numMarked += (flags & KStlMeshArrays::MarkedFlag) != 0 ? 1 : 0;
    if (state == KStlHybridState::Compact) {
        AssignCompact(arrays);
    } else {
        AssignObjects(arrays);
    }
    ++m_revision;
    std::size_t const count = m_hybrid.GetNumTriangles();
    m_masks.ForEachMask([count](Vornix::Common::IDataMask& mask) { mask.Resize(count); });
    if (state == KStlHybridState::Compact && !arrays.triangleColors.empty()) {
        auto colours = std::make_unique<KStlColorMaskTriangles>(*this, "triangle colours");
        colours->Register();
        for (std::size_t t = 0; t < count; ++t) colours->SetInfo(t, arrays.triangleColors[t]);
        m_colorMasks.m_mainTriangles = std::move(colours);
    }
}

void KStlBase::AssignSurfaces(KStlMeshArrays const& arrays) {
    // Surface objects outlive rebuilds: callers keep pointers to them.
    std::size_t const count = arrays.surfaces.size();
    m_surfaces.resize(std::min(m_surfaces.size(), count));
    for (std::size_t s = 0; s < count; ++s) {
        if (s < m_surfaces.size()) {
            m_surfaces[s]->m_name = arrays.surfaces[s].name;
            m_surfaces[s]->m_visible = arrays.surfaces[s].visible;
        } else {
            m_surfaces.push_back(std::make_unique<KStlSurface>(*this, static_cast<std::uint32_t>(s),
                                                               arrays.surfaces[s].name, arrays.surfaces[s].visible));
        }
        m_surfaces[s]->m_numTriangles = 0;
        m_surfaces[s]->m_firstTriangle = nullptr;
    }
    for (std::uint32_t surface : arrays.triangleSurfaces) {
        if (surface != KStlMeshArrays::NoSurface) ++m_surfaces[surface]->m_numTriangles;
    }
}

void KStlBase::ComputeExtremes(KStlMeshArrays const& arrays) {
    KStlBaseProperties::Extremes e;
    for (auto const& p : arrays.points) {
        e.xMin = std::min(e.xMin, p[0]);
        e.yMin = std::min(e.yMin, p[1]);
        e.zMin = std::min(e.zMin, p[2]);
        e.xMax = std::max(e.xMax, p[0]);
        e.yMax = std::max(e.yMax, p[1]);
        e.zMax = std::max(e.zMax, p[2]);
    }
    m_properties.m_extremes = e;
}

void KStlBase::AssignObjects(KStlMeshArrays& arrays) {
    m_hybrid.m_compact.reset();
    m_hybrid.m_state = KStlHybridState::Triangles;

    std::size_t const numPoints = arrays.points.size();
    std::size_t const numTriangles = arrays.triangles.size();
    std::vector<KStlPoint>().swap(m_points);
    std::vector<KStlTriangle>().swap(m_triangles);
    std::vector<KStlTriangle*>().swap(m_neighbourStore);

    m_points.resize(numPoints);
    for (std::size_t p = 0; p < numPoints; ++p) {
        m_points[p].m_x = arrays.points[p][0];
        m_points[p].m_y = arrays.points[p][1];
        m_points[p].m_z = arrays.points[p][2];
    }
    std::vector<std::array<Coordinate, 3>>().swap(arrays.points);

    m_triangles.resize(numTriangles);
    for (std::size_t t = 0; t < numTriangles; ++t) {
        KStlTriangle& triangle = m_triangles[t];
        triangle.m_maskIndex = static_cast<std::uint32_t>(t);
        triangle.m_stl = this;
        for (int k = 0; k < 3; ++k) triangle.m_points[k] = &m_points[arrays.triangles[t][k]];
        if (!arrays.triangleFlags.empty()) triangle.m_flags = arrays.triangleFlags[t];
        if (!arrays.triangleColors.empty()) triangle.m_color = arrays.triangleColors[t];
        if (!arrays.triangleSurfaces.empty() && arrays.triangleSurfaces[t] != KStlMeshArrays::NoSurface) {
            triangle.m_surface = arrays.triangleSurfaces[t] + 1;
        }
    }

    // Surface lists in triangle order: link from the back.
    for (std::size_t t = numTriangles; t-- > 0;) {
        KStlTriangle& triangle = m_triangles[t];
        if (triangle.m_surface == 0) continue;
        KStlSurface& surface = *m_surfaces[triangle.m_surface - 1];
        triangle.m_nextInSurface = surface.m_firstTriangle;
        surface.m_firstTriangle = &triangle;
    }

    // Neighbour triangles of every point, by counting sort; a triangle that uses a point at
    // two corners is listed once.
    std::vector<std::uint32_t> start(numPoints + 1, 0);
    auto forEachDistinctCorner = [&](std::size_t t, auto&& f) {
        auto const& c = arrays.triangles[t];
        f(c[0]);
        if (c[1] != c[0]) f(c[1]);
        if (c[2] != c[0] && c[2] != c[1]) f(c[2]);
    };
    for (std::size_t t = 0; t < numTriangles; ++t) forEachDistinctCorner(t, [&](std::uint32_t p) { ++start[p + 1]; });
    for (std::size_t p = 0; p < numPoints; ++p) start[p + 1] += start[p];
    m_neighbourStore.resize(start[numPoints]);
    for (std::size_t p = 0; p < numPoints; ++p) {
        m_points[p].m_neighbours = m_neighbourStore.data() + start[p];
        m_points[p].m_numNeighbours = start[p + 1] - start[p];
    }
    for (std::size_t t = 0; t < numTriangles; ++t) {
        forEachDistinctCorner(t, [&](std::uint32_t p) { m_neighbourStore[start[p]++] = &m_triangles[t]; });
    }
}

void KStlBase::AssignCompact(KStlMeshArrays& arrays) {
    std::vector<KStlPoint>().swap(m_points);
    std::vector<KStlTriangle>().swap(m_triangles);
    std::vector<KStlTriangle*>().swap(m_neighbourStore);

    auto compact = std::make_unique<KStlCompact>();
    std::size_t const numTriangles = arrays.triangles.size();
    compact->m_vertices.resize(arrays.points.size());
    for (std::size_t v = 0; v < arrays.points.size(); ++v) {
        for (int k = 0; k < 3; ++k) compact->m_vertices[v].m_coordinates[k] = arrays.points[v][k];
    }
    compact->m_corners.resize(3 * numTriangles);
    for (std::size_t t = 0; t < numTriangles; ++t) {
        for (int k = 0; k < 3; ++k) compact->m_corners[3 * t + k] = arrays.triangles[t][k];
    }
    if (arrays.triangleFlags.empty()) {
        compact->m_flags.assign(numTriangles, KStlMeshArrays::VisibleFlag);
    } else {
        compact->m_flags = std::move(arrays.triangleFlags);
    }

    std::size_t const numSurfaces = m_surfaces.size();
    compact->m_surfaceStart.assign(numSurfaces + 1, 0);
    for (std::size_t s = 0; s < numSurfaces; ++s) {
        compact->m_surfaceStart[s + 1] = compact->m_surfaceStart[s] + m_surfaces[s]->m_numTriangles;
    }
    compact->m_surfaceTriangles.resize(compact->m_surfaceStart[numSurfaces]);
    std::vector<std::size_t> fill(compact->m_surfaceStart.begin(), compact->m_surfaceStart.end() - 1);
    for (std::size_t t = 0; t < arrays.triangleSurfaces.size(); ++t) {
        std::uint32_t const surface = arrays.triangleSurfaces[t];
        if (surface != KStlMeshArrays::NoSurface) compact->m_surfaceTriangles[fill[surface]++] = static_cast<std::uint32_t>(t);
    }

    m_hybrid.m_compact = std::move(compact);
    m_hybrid.m_state = KStlHybridState::Compact;
}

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

KStlTexture& KStlBase::AddTexture(std::string name) {
    m_textures.push_back(std::make_unique<KStlTexture>(*this, std::move(name)));
    return *m_textures.back();
}

}  // namespace Vornix::Triangles
