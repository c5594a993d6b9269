/*
 * Writes a mesh as binary STL: an 84-byte header holding title text and the 32-bit triangle count,
 * then one 50-byte record per triangle with its unit normal, its three corners as floats and a
 * 16-bit colour attribute. Points are divided by the internal unit scale before writing. Records
 * are gathered in a buffer of 4096 and written through OutputFile in chunks, and the file is
 * closed at the end.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "detail/output_file.h"
#include "vornix/common/internal_units.h"
#include "vornix/math/point.h"
#include "vornix/triangles/io/mesh_writer.h"

namespace Vornix::Triangles::IO {

namespace {

using D3 = Vornix::Math::point<double, 3>;

// Packs a colour as 15-bit RGB with bit 15 set: each channel keeps its top five bits, red in bits
// 10–14, green in 5–9 and blue in 0–4. An undefined colour gives 0. Example: red 255, green 128,
// blue 0 gives 0x8000 | 31<<10 | 16<<5 | 0 = 0xFE00.
std::uint16_t Attribute(KStlColor color) noexcept {
    if (!color.IsDefined()) return 0;
    return static_cast<std::uint16_t>(0x8000u | (static_cast<unsigned>(color.GetRed() >> 3) << 10) |
                                      (static_cast<unsigned>(color.GetGreen() >> 3) << 5) |
                                      static_cast<unsigned>(color.GetBlue() >> 3));
}

}  // namespace

void WriteBinaryStl(KStlBase const& mesh, std::filesystem::path const& file) {
    std::string const origin = file.string();
    KStlMeshArrays const arrays = mesh.ExtractArrays();
    // The count field of the header is 32 bits wide, so a larger mesh cannot be represented.
    if (arrays.triangles.size() > 0xffffffffu) throw std::runtime_error(origin + ": too many triangles for binary STL");
    double const scale = Vornix::Common::KInternalUnits::Get();

    detail::OutputFile out(file, origin);
    // Zero-initialised, so the part of the 80-byte title field after the text is zero padding.
    unsigned char header[84] = {};
    char const title[] = "binary STL written by Vornix.Triangles.IO";
    // The title is copied without its terminating zero and is shorter than 80 bytes, so it never
    // reaches the count at offset 80.
    std::memcpy(header, title, sizeof title - 1);
    auto const count = static_cast<std::uint32_t>(arrays.triangles.size());
    std::memcpy(header + 80, &count, 4);
    out.Write(header, sizeof header);

    constexpr std::size_t perChunk = 4096;
    // Room for 4096 records of 50 bytes each, 204800 bytes.
    std::vector<unsigned char> chunk(perChunk * 50);
    std::size_t filled = 0;
    for (std::size_t t = 0; t < arrays.triangles.size(); ++t) {
        float corners[3][3];
        D3 p[3];
        for (std::size_t k = 0; k < 3; ++k) {
            auto const& point = arrays.points[arrays.triangles[t][k]];
            for (std::size_t d = 0; d < 3; ++d) {
                // Dividing by the internal unit scale gives file units. The double values are kept
                // so the normal is computed before the corners are rounded to float.
                p[k][d] = point[d] / scale;
                corners[k][d] = static_cast<float>(p[k][d]);
            }
        }
        // The normal comes from the cross product of two edges, so its direction follows the
        // corner order. A degenerate triangle has length zero and keeps the zero normal instead of
        // dividing by zero.
        D3 const n = cross(p[1] - p[0], p[2] - p[0]);
        double const length = Vornix::Math::length(n);
        float normal[3] = {0.0f, 0.0f, 0.0f};
        if (length > 0.0) {
            for (std::size_t d = 0; d < 3; ++d) normal[d] = static_cast<float>(n[d] / length);
        }
        // filled counts the records already in the buffer, and each record starts 50 bytes after
        // the previous one.
        unsigned char* record = chunk.data() + filled * 50;
        // Record layout: normal in bytes 0–11, the three corners in bytes 12–47 one after another,
        // attribute in bytes 48–49.
        std::memcpy(record, normal, 12);
        std::memcpy(record + 12, corners, 36);
        std::uint16_t const attribute =
            arrays.triangleColors.empty() ? std::uint16_t{0} : Attribute(arrays.triangleColors[t]);
        std::memcpy(record + 48, &attribute, 2);
        // A full buffer is written out and refilled from the start.
        if (++filled == perChunk) {
            out.Write(chunk.data(), filled * 50);
            filled = 0;
        }
    }
    // Writes the partly filled last chunk. When filled is zero, this writes zero bytes.
    out.Write(chunk.data(), filled * 50);
    out.Close();
}

}  // namespace Vornix::Triangles::IO
