/*
 * Writes a mesh as a binary little-endian PLY file. The file starts with a text header that
 * declares float x/y/z vertices and faces as int index lists with a uchar count. Per-face RGB
 * properties are added only when colours are present. Vertex records come first, then face
 * records. Bytes are gathered in a buffer that is written out about once per mebibyte.
 */
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "detail/output_file.h"
#include "vornix/common/internal_units.h"
#include "vornix/triangles/io/mesh_writer.h"

namespace Vornix::Triangles::IO {

namespace {

// Appends the four bytes, least significant first, whatever the machine's order.
void Put32(std::vector<unsigned char>& out, std::uint32_t bits) {
    for (int i = 0; i < 4; ++i, bits >>= 8) out.push_back(static_cast<unsigned char>(bits & 0xffu));
}

}  // namespace

void WriteBinaryPly(KStlBase const& mesh, std::filesystem::path const& file) {
    std::string const origin = file.string();
    KStlMeshArrays const arrays = mesh.ExtractArrays();
    // PLY "int" indices are signed 32-bit, so a point index above INT32_MAX could not be written.
    if (arrays.points.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::runtime_error(origin + ": too many points for PLY's 32-bit vertex indices");
    bool colored = false;
    // Colour properties appear only if at least one triangle has a defined colour. Once they
    // appear, every face carries three colour bytes, and undefined colours are written as 0, 0, 0.
    for (KStlColor const& color : arrays.triangleColors) colored = colored || color.IsDefined();
    // Coordinates are divided by this scale before being narrowed to float; with a scale of 1000,
    // an internal value of 2500 is written as 2.5.
    double const scale = Vornix::Common::KInternalUnits::Get();

    detail::OutputFile out(file, origin);
    std::string header = "ply\nformat binary_little_endian 1.0\ncomment written by Vornix.Triangles.IO\n";
    header += "element vertex " + std::to_string(arrays.points.size()) + "\n";
    header += "property float x\nproperty float y\nproperty float z\n";
    header += "element face " + std::to_string(arrays.triangles.size()) + "\n";
    header += "property list uchar int vertex_indices\n";
    if (colored) header += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    header += "end_header\n";
    out.Write(header.data(), header.size());

    // A point adds 12 bytes and a face at most 16 before the size check, so the extra 64 reserved
    // bytes keep the buffer from reallocating.
    constexpr std::size_t flushAt = std::size_t{1} << 20;
    std::vector<unsigned char> chunk;
    chunk.reserve(flushAt + 64);
    auto const flushIfFull = [&] {
        if (chunk.size() < flushAt) return;
        out.Write(chunk.data(), chunk.size());
        chunk.clear();
    };
    for (auto const& point : arrays.points) {
        for (std::size_t d = 0; d < 3; ++d)
            Put32(chunk, std::bit_cast<std::uint32_t>(static_cast<float>(point[d] / scale)));
        flushIfFull();
    }
    for (std::size_t t = 0; t < arrays.triangles.size(); ++t) {
        // This is the uchar list length; each face is a triangle.
        chunk.push_back(3);
        for (std::uint32_t const p : arrays.triangles[t]) Put32(chunk, p);
        if (colored) {
            KStlColor const color = arrays.triangleColors[t];
            bool const defined = color.IsDefined();
            chunk.push_back(defined ? color.GetRed() : 0);
            chunk.push_back(defined ? color.GetGreen() : 0);
            chunk.push_back(defined ? color.GetBlue() : 0);
        }
        flushIfFull();
    }
    // The remainder, below flushAt bytes, is written before the file is closed.
    out.Write(chunk.data(), chunk.size());
    out.Close();
}

}  // namespace Vornix::Triangles::IO
