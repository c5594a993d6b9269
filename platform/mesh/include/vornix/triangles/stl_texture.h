#pragma once

// A texture of a mesh: a set of its triangles, each with or without texture coordinates, and
// the image they map into.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vornix/common/image_bitmap.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Triangles {

// The texture coordinates of one triangle: u of corners 0, 1, 2, then v of corners 0, 1, 2.
// u runs from the image's left edge (0) to its right edge (1), v from its top edge (0, above
// row 0) to its bottom edge (1), the way image rows count. (The file readers turn the upward v
// of OBJ, PLY and 3MF into 1 - v.)
struct KStlTextureCoordinates {
    // Indexed by corner.
    float u[3] = {0.0f, 0.0f, 0.0f};
    float v[3] = {0.0f, 0.0f, 0.0f};
};

// A texture of a mesh; KStlBase::AddTexture makes one the mesh owns.
class VORNIX_TRIANGLES_API KStlTexture {
public:
    // An empty texture named `name` over `stl` (which must outlive it), its membership
    // registered with the mesh's triangle masks.
    KStlTexture(KStlBase& stl, std::string name);
    ~KStlTexture();
    KStlTexture(KStlTexture const&) = delete;
    KStlTexture& operator=(KStlTexture const&) = delete;

    // Its mesh and its name.
    KStlBase& GetStl() const noexcept { return *m_stl; }
    std::string const& GetName() const noexcept { return m_name; }

    // The image the coordinates map into; null when there is none or it could not be loaded.
    // Shared between textures, never changed.
    std::shared_ptr<Vornix::Common::ImageBitmap const> const& GetImage() const noexcept { return m_image; }
    void SetImage(std::shared_ptr<Vornix::Common::ImageBitmap const> image) noexcept { m_image = std::move(image); }
    // Where the image comes from (a file path, a part of a package); kept also when the image
    // could not be loaded, empty when the texture names none.
    std::string const& GetImageName() const noexcept { return m_imageName; }
    void SetImageName(std::string name) noexcept { m_imageName = std::move(name); }

    // Adds a triangle (by triangle index) to the texture, with or without coordinates.
    // std::out_of_range for an index beyond the mesh's triangles.
    void AddTriangle(std::uint32_t triangle);
    void AddTriangle(std::uint32_t triangle, KStlTextureCoordinates const& coordinates);
    bool Contains(std::uint32_t triangle) const noexcept;

    // Whether the triangle has coordinates in this texture; if so, fills `coordinates`.
    // The flag asks for the coordinates as stored (the only kind kept here).
    bool GetCoordinates(KStlTriangle const* triangle, KStlTextureCoordinates& coordinates, bool asStored) const;
    bool GetCoordinates(std::size_t compactIndex, KStlTextureCoordinates& coordinates, bool asStored) const;

    // The triangle vectors. Before reading them call _SpreadInvalidity() and, when
    // IsVectorValid() is then false, _ValidateVector(). The object vector is filled in
    // state 0, the compact index vector in state 1; the other is empty.
    std::vector<KStlTriangle*> const& GetTriangles() const noexcept { return m_triangles; }
    std::vector<std::uint32_t> const& GetCompactIndices() const noexcept { return m_compactIndices; }
    bool IsVectorValid() const noexcept { return m_vectorValid; }
    // The coordinates of the k-th triangle of the vectors (k below the size of the one that is
    // filled), read in the vectors' order rather than looked up by triangle: whether it has
    // coordinates and, if so, fills `coordinates`. Valid while the vectors are.
    bool GetVectorCoordinates(std::size_t k, KStlTextureCoordinates& coordinates) const noexcept {
        Entry const& entry = m_entries[m_vectorEntries[k]];
        if (!entry.hasCoordinates) return false;
        coordinates = entry.coordinates;
        return true;
    }
    // Marks the vectors invalid if the mesh changed since they were made.
    void _SpreadInvalidity() const noexcept {
        if (m_validRevision != m_stl->GetRevision()) m_vectorValid = false;
    }
    // Rebuilds the vectors for the mesh's current state.
    void _ValidateVector() const;

private:
    friend class KStlBase;
    struct Entry {
        KStlTextureCoordinates coordinates;
        bool hasCoordinates = false;
    };
    // The triangle's coordinates of corners 1 and 2 exchange (KStlBase::FlipTriangle).
    void FlipCoordinates(std::uint32_t triangle) noexcept;
    bool Lookup(std::uint32_t triangle, KStlTextureCoordinates& coordinates) const;

    KStlBase* m_stl;
    std::string m_name;
    std::shared_ptr<Vornix::Common::ImageBitmap const> m_image;
    std::string m_imageName;
    // The texture's triangles: triangle index -> 1 + the index of its entry. Registered with
    // the mesh like a mask, so that it follows the triangles through edits, but holding only
    // the texture's own triangles: many small textures on a large mesh cost what they hold.
    class Membership final : public Vornix::Common::KDataMaskBase<KStlTriangle> {
    public:
        explicit Membership(Vornix::Common::IDataMaskOwner& owner) noexcept : KDataMaskBase(owner) {}
        ~Membership() override;
        // 0 when the triangle is not in the texture.
        std::uint32_t Get(std::size_t triangle) const noexcept;
        void Set(std::size_t triangle, std::uint32_t entry) { m_entries[static_cast<std::uint32_t>(triangle)] = entry; }
        // The mesh's triangle count, which the records follow.
        std::size_t GetSize() const noexcept { return m_size; }
        std::unordered_map<std::uint32_t, std::uint32_t> const& Entries() const noexcept { return m_entries; }

        void CopyInfo(Vornix::Common::KDataMaskIndex const& from, Vornix::Common::KDataMaskIndex const& to) override;
        void CopyInfo(std::size_t from, std::size_t to) override;
        void SwapInfo(Vornix::Common::KDataMaskIndex const& a, Vornix::Common::KDataMaskIndex const& b) override;
        void SwapInfo(std::size_t a, std::size_t b) override;
        void Resize(std::size_t count) override;
        void SetDefault(std::size_t index) override;
        void CopyFrom(Vornix::Common::IDataMask const& other) override;

    private:
        std::unordered_map<std::uint32_t, std::uint32_t> m_entries;
        std::size_t m_size = 0;
    };
    Membership m_membership;
    std::vector<Entry> m_entries;
    // Caches of the membership, for the current state of the mesh.
    mutable std::vector<KStlTriangle*> m_triangles;
    mutable std::vector<std::uint32_t> m_compactIndices;
    mutable std::vector<std::uint32_t> m_vectorEntries;  // entry of each triangle of the vectors
    mutable std::uint64_t m_validRevision = 0;
    mutable bool m_vectorValid = false;
};

}  // namespace Vornix::Triangles
