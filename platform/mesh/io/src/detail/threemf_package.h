#pragma once

// The package of a 3MF file: a zip archive read through libzip, its content types and its
// relationships. Parts are read whole or not at all: every part's claimed size is compared with
// what its compressed bytes can hold before anything is read, parts are inflated in pieces of
// at most PieceSize bytes, and a part whose stream is corrupt, truncated or longer or shorter
// than its directory says refuses the package, naming the part. Nothing is allocated from a
// size the archive claims.
//
// Failures raise KStlDataError "<file>: <part>: <what>".

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Vornix::Triangles::IO::detail {

inline constexpr std::string_view StartPartRelationship =
    "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel";
inline constexpr std::string_view TextureRelationship =
    "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dtexture";
inline constexpr std::string_view ThumbnailRelationship =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail";
inline constexpr std::string_view PrintTicketRelationship =
    "http://schemas.microsoft.com/3dmanufacturing/2013/01/printticket";
inline constexpr std::string_view ModelContentType = "application/vnd.ms-package.3dmanufacturing-3dmodel+xml";

// Deflate turns at most 1032 bytes out of one compressed byte (a run of 258-byte matches at two
// bits each); a part that claims more than that, with a little room for tiny parts, lies.
inline constexpr std::uint64_t MaxDeflateRatio = 1032;

struct Relationship {
    std::string target;  // an absolute part name ("/3D/3dmodel.model")
    std::string type;
};

class Package {
public:
    static constexpr std::size_t PieceSize = std::size_t{1} << 20;

    // Opens the archive; throws when the file is no zip archive or has no content types part.
    Package(std::filesystem::path const& file, std::string origin);
    ~Package();
    Package(Package const&) = delete;
    Package& operator=(Package const&) = delete;

    std::string const& GetOrigin() const noexcept { return m_origin; }

    // Whether the part (an absolute or relative part name, compared without case) is in the archive.
    bool Has(std::string_view part) const;
    // The part's size as its directory claims it, after checking the claim against the
    // compressed size and the compression method (throws for a lying or unreadable entry).
    std::uint64_t CheckedSize(std::string_view part) const;
    // Streams the part through `consume(bytes, size)` in pieces of at most PieceSize bytes.
    // Throws naming the part when it cannot be read whole.
    void Stream(std::string_view part, std::function<void(char const*, std::size_t)> const& consume) const;
    // Streams the part into buffers that `buffer(size)` hands out (at most PieceSize bytes
    // each), telling `filled(size, last)` how much was written; for parsers with buffers of
    // their own.
    void StreamInto(std::string_view part, std::function<char*(std::size_t)> const& buffer,
                    std::function<void(std::size_t, bool)> const& filled) const;
    // The same as Stream, with the part inflated ahead on another thread (from an archive
    // handle of its own, so that this one may read other parts meanwhile); `consume` runs on
    // the calling thread. A failure of either side ends both.
    void StreamAhead(std::string_view part, std::function<void(char const*, std::size_t)> const& consume) const;
    // The whole part, grown as its bytes arrive.
    std::vector<std::uint8_t> Read(std::string_view part) const;

    // The content type of a part, by its override or its extension's default ("" when none).
    std::string ContentType(std::string_view part) const;
    // The relationships of the package (source "") or of a part, from its .rels part; empty
    // when there is no such part.
    std::vector<Relationship> Relationships(std::string_view source) const;

    // "/3D/x.model" for "3D/x.model", "/3D/x.model" or a target relative to `source`.
    static std::string Absolute(std::string_view target, std::string_view source = "");

private:
    [[noreturn]] void Refuse(std::string_view part, std::string const& what) const;
    zip_int64_t Locate(std::string_view part) const { return Locate(m_archive, part); }
    static zip_int64_t Locate(zip_t* archive, std::string_view part);
    std::uint64_t CheckEntry(zip_uint64_t index, std::string_view part) const;

    std::string m_origin;
    std::filesystem::path m_file;
    zip_t* m_archive = nullptr;
    std::map<std::string, std::string> m_defaults;   // extension (lower case) to content type
    std::map<std::string, std::string> m_overrides;  // part name (lower case) to content type
};

}  // namespace Vornix::Triangles::IO::detail
