/*
 * Picks a reader for a mesh file from up to 512 leading bytes, then dispatches to it. Content is
 * tested first: a zip signature means 3MF, a "ply" line means PLY, then ASCII STL, then a binary
 * STL whose stored triangle count matches the file size. After that the lower-cased extension
 * decides, and an OBJ-like first statement comes last. ReadMeshWithReport fails on Unknown, and
 * ReadMesh returns only the mesh of that result.
 */
#include "vornix/triangles/io/mesh_reader.h"

#include <cstring>
#include <string>

#include "detail/errors.h"
#include "detail/file_input.h"
#include "detail/readers.h"
#include "detail/text.h"

namespace Vornix::Triangles::IO {

namespace {

using namespace detail;

std::string LowerExtension(std::filesystem::path const& file) {
    std::string ext = file.extension().string();
    // Only ASCII A–Z are lowered, so ".STL" becomes ".stl"; other bytes are kept as they are.
    for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return ext;
}

// OBJ has no magic: a text whose first statement is one OBJ starts with.
bool LooksLikeObj(std::string_view prefix) noexcept {
    for (char c : prefix) {
        auto const u = static_cast<unsigned char>(c);
        // A NUL or any control byte other than a blank or newline marks binary data, which cannot
        // be OBJ.
        if (u == 0 || (u < 32 && !IsBlank(c) && c != '\n')) return false;
    }
    std::size_t i = 0;
    for (;;) {
        while (i < prefix.size() && (IsBlank(prefix[i]) || prefix[i] == '\n')) ++i;
        // A prefix that holds only blanks and comment lines is not taken as OBJ.
        if (i >= prefix.size()) return false;
        if (prefix[i] != '#') break;
        while (i < prefix.size() && prefix[i] != '\n') ++i;
    }
    std::size_t end = i;
    while (end < prefix.size() && !IsBlank(prefix[end]) && prefix[end] != '\n') ++end;
    std::string_view const first = prefix.substr(i, end - i);
    for (std::string_view k : {"v", "vt", "vn", "f", "g", "o", "mtllib", "usemtl"}) {
        if (first == k) return true;
    }
    return false;
}

}  // namespace

FileFormat DetectFormat(std::filesystem::path const& file) {
    std::string const origin = file.string();
    InputFile input(file, origin);
    char buffer[512];
    std::size_t const got = input.ReadSome(buffer, sizeof buffer);
    std::string_view const prefix(buffer, got);
    std::string const ext = LowerExtension(file);

    if (prefix.substr(0, 4) == std::string_view("PK\x03\x04", 4)) return FileFormat::ThreeMf;
    if (prefix.substr(0, 4) == "ply\n" || prefix.substr(0, 5) == "ply\r\n") return FileFormat::Ply;
    // ASCII STL is tested before the binary size rule, so a text STL whose size happens to fit
    // that rule is still read as text.
    if (StlLooksAscii(prefix, input.GetSize())) return FileFormat::StlAscii;
    if (input.GetSize() >= 84 && got >= 84) {
        std::uint32_t count = 0;
        std::memcpy(&count, buffer + 80, 4);
        // A binary STL is an 80-byte header, a 4-byte count and 50 bytes per triangle: a count of
        // 2 needs exactly 84 + 100 = 184 bytes. The count is copied in the host's byte order.
        if (84 + 50 * static_cast<std::uint64_t>(count) == input.GetSize()) return FileFormat::StlBinary;
    }
    // No magic decided: the extension does, and the reader finds what is wrong; OBJ, which has
    // no magic, is recognised by its first statement last.
    if (ext == ".stl") return FileFormat::StlBinary;
    if (ext == ".obj") return FileFormat::Obj;
    if (ext == ".ply") return FileFormat::Ply;
    if (ext == ".3mf") return FileFormat::ThreeMf;
    if (LooksLikeObj(prefix)) return FileFormat::Obj;
    return FileFormat::Unknown;
}

ReadResult ReadMeshWithReport(std::filesystem::path const& file, ReadOptions const& options) {
    switch (DetectFormat(file)) {
        case FileFormat::StlBinary:
        case FileFormat::StlAscii:
            return ReadStl(file, options);
        case FileFormat::Obj:
            return ReadObj(file, options);
        case FileFormat::Ply:
            return ReadPly(file, options);
        case FileFormat::ThreeMf:
            return Read3mf(file, options);
        case FileFormat::Unknown:
            break;
    }
    // Unknown falls through the switch to here.
    Fail(file.string(), "byte 0: not a mesh format this reader knows (binary or ASCII STL, OBJ, PLY, 3MF)");
}

std::unique_ptr<KStlBase> ReadMesh(std::filesystem::path const& file, ReadOptions const& options) {
    return ReadMeshWithReport(file, options).mesh;
}

}  // namespace Vornix::Triangles::IO
