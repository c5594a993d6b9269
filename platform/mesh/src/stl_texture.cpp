/*
 * A texture holds a set of the mesh's triangles, each with optional per-corner coordinates. A
 * membership mask registered with the mesh's masks maps each triangle index to a 1-based entry
 * number in the texture's entry list, with 0 meaning the triangle is not held. Because the mask is
 * registered, it follows the mesh's copies, swaps and resizes of triangle indices. Adding a
 * triangle clears the cached vectors, and _ValidateVector rebuilds them from the mask, sorted by
 * triangle index.
 */
#include "vornix/triangles/stl_texture.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace Vornix::Triangles {

KStlTexture::KStlTexture(KStlBase& stl, std::string name)
    : m_stl(&stl), m_name(std::move(name)), m_membership(stl.GetMasks()) {
    m_membership.Register();
}

KStlTexture::~KStlTexture() = default;

// A triangle that is already held keeps its entry. A new triangle gets an empty entry numbered by
// the list size after appending: with 2 entries, it maps to 3, which is element 2 of the list.
void KStlTexture::AddTriangle(std::uint32_t triangle) {
    if (triangle >= m_membership.GetSize()) {
        throw std::out_of_range("KStlTexture::AddTriangle: no triangle " + std::to_string(triangle));
    }
    if (m_membership.Get(triangle) == 0) {
        m_entries.emplace_back();
        // If storing the mapping throws, the new entry is removed again, so the list and the mask
        // stay in step.
        try {
            m_membership.Set(triangle, static_cast<std::uint32_t>(m_entries.size()));
        } catch (...) {
            m_entries.pop_back();
            throw;
        }
    }
    // The cached vectors are invalidated even when the triangle was already held.
    m_vectorValid = false;
}

void KStlTexture::AddTriangle(std::uint32_t triangle, KStlTextureCoordinates const& coordinates) {
    AddTriangle(triangle);
    // Any earlier coordinates for this triangle are overwritten.
    Entry& entry = m_entries[m_membership.Get(triangle) - 1];
    entry.coordinates = coordinates;
    entry.hasCoordinates = true;
}

// Swaps the coordinates of corners 1 and 2 and keeps corner 0, which reverses the corner order.
// Triangles that are out of range, not held, or without coordinates are left alone.
void KStlTexture::FlipCoordinates(std::uint32_t triangle) noexcept {
    if (triangle >= m_membership.GetSize()) return;
    std::uint32_t const entry = m_membership.Get(triangle);
    if (entry == 0 || !m_entries[entry - 1].hasCoordinates) return;
    KStlTextureCoordinates& c = m_entries[entry - 1].coordinates;
    std::swap(c.u[1], c.u[2]);
    std::swap(c.v[1], c.v[2]);
}

bool KStlTexture::Contains(std::uint32_t triangle) const noexcept {
    return triangle < m_membership.GetSize() && m_membership.Get(triangle) != 0;
}

bool KStlTexture::Lookup(std::uint32_t triangle, KStlTextureCoordinates& coordinates) const {
    if (triangle >= m_membership.GetSize()) return false;
    std::uint32_t const entry = m_membership.Get(triangle);
    if (entry == 0 || !m_entries[entry - 1].hasCoordinates) return false;
    coordinates = m_entries[entry - 1].coordinates;
    return true;
}

// The flag argument is ignored, and the triangle is looked up by its mask index.
bool KStlTexture::GetCoordinates(KStlTriangle const* triangle, KStlTextureCoordinates& coordinates, bool) const {
    return triangle != nullptr && Lookup(triangle->GetMaskIndex(), coordinates);
}

bool KStlTexture::GetCoordinates(std::size_t compactIndex, KStlTextureCoordinates& coordinates, bool) const {
    return Lookup(static_cast<std::uint32_t>(compactIndex), coordinates);
}

// Fills three parallel lists in ascending triangle order: the entry of each held triangle, and
// then either compact indices or triangle pointers, depending on the mesh's state. It also records
// the revision the lists were built at.
void KStlTexture::_ValidateVector() const {
    m_triangles.clear();
    m_compactIndices.clear();
    m_vectorEntries.clear();
    bool const compact = m_stl->GetStlHybrid().GetState() == KStlHybridState::Compact;
    auto triangles = m_stl->Triangles();
    // In the order of the mesh's triangles, in time of the texture's own; each with its entry,
    // so that the coordinates can be read in the same order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> held;
    held.reserve(m_membership.Entries().size());
    for (auto const& [triangle, entry] : m_membership.Entries()) held.emplace_back(triangle, entry - 1);
    // Triangle indices are unique keys of the mask, so sorting the pairs orders them by triangle
    // alone.
    std::sort(held.begin(), held.end());
    m_vectorEntries.reserve(held.size());
    for (auto const& [triangle, entry] : held) m_vectorEntries.push_back(entry);
    if (compact) {
        m_compactIndices.reserve(held.size());
        for (auto const& [triangle, entry] : held) m_compactIndices.push_back(triangle);
    } else {
        m_triangles.reserve(held.size());
        for (auto const& [triangle, entry] : held) m_triangles.push_back(&triangles[triangle]);
    }
    m_validRevision = m_stl->GetRevision();
    m_vectorValid = true;
}

KStlTexture::Membership::~Membership() = default;

std::uint32_t KStlTexture::Membership::Get(std::size_t triangle) const noexcept {
    auto const found = m_entries.find(static_cast<std::uint32_t>(triangle));
    return found != m_entries.end() ? found->second : 0u;
}

void KStlTexture::Membership::CopyInfo(Vornix::Common::KDataMaskIndex const& from,
                                       Vornix::Common::KDataMaskIndex const& to) {
    CopyInfo(std::size_t{from.GetMaskIndex()}, std::size_t{to.GetMaskIndex()});
}

// Copying from an index that is not held removes the target, so the target always mirrors the
// source. Copying a held index leaves both triangles sharing one entry.
void KStlTexture::Membership::CopyInfo(std::size_t from, std::size_t to) {
    std::uint32_t const entry = Get(from);
    if (entry == 0) {
        m_entries.erase(static_cast<std::uint32_t>(to));
    } else {
        m_entries[static_cast<std::uint32_t>(to)] = entry;
    }
}

void KStlTexture::Membership::SwapInfo(Vornix::Common::KDataMaskIndex const& a,
                                       Vornix::Common::KDataMaskIndex const& b) {
    SwapInfo(std::size_t{a.GetMaskIndex()}, std::size_t{b.GetMaskIndex()});
}

void KStlTexture::Membership::SwapInfo(std::size_t a, std::size_t b) {
    if (a == b) return;
    auto const first = m_entries.find(static_cast<std::uint32_t>(a));
    auto const second = m_entries.find(static_cast<std::uint32_t>(b));
    if (first != m_entries.end() && second != m_entries.end()) {
        std::swap(first->second, second->second);
    } else if (first != m_entries.end() || second != m_entries.end()) {
        // One of the two is held: its node moves to the other index, without allocating.
        auto node = m_entries.extract(first != m_entries.end() ? first : second);
        // The key that was found moves to the other index: if a was held, its entry now belongs to
        // b, and the other way round.
        node.key() = static_cast<std::uint32_t>(first != m_entries.end() ? b : a);
        m_entries.insert(std::move(node));
    }
}

// Shrinking drops the held triangles at or beyond count. From 1000 to 990 with 50 held, 10 ≤ 50,
// so 10 keys are erased one by one. From 1000 to 0 with 50 held, the 50 held entries are scanned
// instead. Growing only raises the size, and the new indices are not held.
void KStlTexture::Membership::Resize(std::size_t count) {
    if (count < m_size) {
        // Whichever is fewer: the dropped indices, or the held triangles.
        if (m_size - count <= m_entries.size()) {
            for (std::size_t t = count; t < m_size; ++t) m_entries.erase(static_cast<std::uint32_t>(t));
        } else {
            std::erase_if(m_entries, [count](auto const& e) { return e.first >= count; });
        }
    }
    m_size = count;
}

// Resetting an index to its default means the triangle there is no longer held.
void KStlTexture::Membership::SetDefault(std::size_t index) { m_entries.erase(static_cast<std::uint32_t>(index)); }

// Only the triangle-to-entry map and the size are copied. The owning texture's list of coordinate
// entries is not copied.
void KStlTexture::Membership::CopyFrom(Vornix::Common::IDataMask const& other) {
    auto const* same = dynamic_cast<Membership const*>(&other);
    if (same == nullptr) throw std::invalid_argument("KStlTexture membership: the other mask is of another type");
    m_entries = same->m_entries;
    m_size = same->m_size;
}

}  // namespace Vornix::Triangles
