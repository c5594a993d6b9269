#include "vornix/triangles/stl_texture.h"

#include <stdexcept>
#include <string>

namespace Vornix::Triangles {

KStlTexture::KStlTexture(KStlBase& stl, std::string name)
    : m_stl(&stl), m_name(std::move(name)), m_membership(stl.GetMasks(), 0u) {
    m_membership.Register();
}

KStlTexture::~KStlTexture() = default;

void KStlTexture::AddTriangle(std::uint32_t triangle) {
    if (triangle >= m_membership.GetSize()) {
        throw std::out_of_range("KStlTexture::AddTriangle: no triangle " + std::to_string(triangle));
    }
    if (m_membership.GetInfo(triangle) == 0) {
        m_entries.emplace_back();
        m_membership.SetInfo(triangle, static_cast<std::uint32_t>(m_entries.size()));
    }
    m_vectorValid = false;
}

void KStlTexture::AddTriangle(std::uint32_t triangle, KStlTextureCoordinates const& coordinates) {
    AddTriangle(triangle);
    Entry& entry = m_entries[m_membership.GetInfo(triangle) - 1];
    entry.coordinates = coordinates;
    entry.hasCoordinates = true;
}

bool KStlTexture::Contains(std::uint32_t triangle) const noexcept {
    return triangle < m_membership.GetSize() && m_membership.GetInfo(triangle) != 0;
}

bool KStlTexture::Lookup(std::uint32_t triangle, KStlTextureCoordinates& coordinates) const {
    if (triangle >= m_membership.GetSize()) return false;
    std::uint32_t const entry = m_membership.GetInfo(triangle);
    if (entry == 0 || !m_entries[entry - 1].hasCoordinates) return false;
    coordinates = m_entries[entry - 1].coordinates;
    return true;
}

bool KStlTexture::GetCoordinates(KStlTriangle const* triangle, KStlTextureCoordinates& coordinates, bool) const {
    return triangle != nullptr && Lookup(triangle->GetMaskIndex(), coordinates);
}

bool KStlTexture::GetCoordinates(std::size_t compactIndex, KStlTextureCoordinates& coordinates, bool) const {
    return Lookup(static_cast<std::uint32_t>(compactIndex), coordinates);
}

void KStlTexture::_ValidateVector() const {
    m_triangles.clear();
    m_compactIndices.clear();
    bool const compact = m_stl->GetStlHybrid().GetState() == KStlHybridState::Compact;
    auto triangles = m_stl->Triangles();
    for (std::size_t t = 0; t < m_membership.GetSize(); ++t) {
        if (m_membership.GetInfo(t) == 0) continue;
        if (compact) {
            m_compactIndices.push_back(static_cast<std::uint32_t>(t));
        } else {
            m_triangles.push_back(&triangles[t]);
        }
    }
    m_validRevision = m_stl->GetRevision();
    m_vectorValid = true;
}

}  // namespace Vornix::Triangles
