/*
 * Provides the helpers the mesh reader and writer tests share. TempDir gives each test a private
 * directory that Write fills and the destructor removes, and ReadError turns a failed read into
 * its message. TriangleColors and TriangleSurfaces flatten a mesh into one entry per triangle,
 * whatever state it is in. MakeCube and every text generator walk the same CubePoints and
 * CubeQuads tables in the same order, so each format yields the same triangles with the same
 * corner order.
 */
#include "io_fixtures.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include "vornix/triangles/stl_builder.h"

namespace Vornix::Tests {

// Only KStlDataError becomes text, and any other exception reaches the test; a read that succeeds
// returns "", so callers can compare one exact string either way.
std::string ReadError(std::filesystem::path const& file, Triangles::IO::ReadOptions const& options) {
    try {
        Triangles::IO::ReadMesh(file, options);
    } catch (Triangles::KStlDataError const& e) {
        return e.what();
    }
    return "";
}

using namespace Vornix::Triangles;

TempDir::TempDir() {
    // Shared by every TempDir in the process; with the process id in the name, the second
    // directory that process 4242 makes is vornix-mesh-io-4242-1, apart from those of other test
    // processes.
    static std::atomic<int> counter{0};
    m_path = std::filesystem::temp_directory_path() /
             ("vornix-mesh-io-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Clears whatever an earlier process with the same id and counter left, so each test starts
    // empty.
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
}

TempDir::~TempDir() {
    // The destructor must not throw, so copy and removal failures land here and are dropped.
    std::error_code ignored;
    // The fuzzers' seeds are the files these tests make: kept on request.
    if (char const* keep = std::getenv("VORNIX_KEEP_TEST_FILES"); keep != nullptr && *keep != 0) {
        std::filesystem::create_directories(keep, ignored);
        std::filesystem::copy(m_path, std::filesystem::path(keep) / m_path.filename(),
                              std::filesystem::copy_options::recursive, ignored);
    }
    std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path TempDir::Write(std::string const& name, std::string const& bytes) const {
    std::filesystem::path const file = m_path / name;
    // Binary mode writes the bytes unchanged, which CRLF texts and binary bodies rely on.
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
    return file;
}

std::vector<KStlColor> TriangleColors(KStlBase& mesh) {
    KStlMeshArrays const arrays = mesh.ExtractArrays();
    // A mesh without triangle colours still yields one default colour per triangle, so tests
    // compare full vectors in both cases.
    if (arrays.triangleColors.empty()) return std::vector<KStlColor>(arrays.triangles.size());
    return arrays.triangleColors;
}

std::vector<long long> TriangleSurfaces(KStlBase& mesh) {
    KStlMeshArrays const arrays = mesh.ExtractArrays();
    // Every triangle starts at -1; only the entries triangleSurfaces holds are walked, and those
    // equal to NoSurface stay -1.
    std::vector<long long> out(arrays.triangles.size(), -1);
    for (std::size_t t = 0; t < arrays.triangleSurfaces.size(); ++t) {
        if (arrays.triangleSurfaces[t] != KStlMeshArrays::NoSurface) out[t] = arrays.triangleSurfaces[t];
    }
    return out;
}

double const CubePoints[8][3] = {{0, 0, 0},  {10, 0, 0},  {0, 10, 0},  {10, 10, 0},
                                 {0, 0, 10}, {10, 0, 10}, {0, 10, 10}, {10, 10, 10}};
// Each quad runs counter-clockwise seen from outside: the first, 0 2 3 1, is the z = 0 face, and
// its first fan triangle has normal (0, 0, -100).
int const CubeQuads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};

std::unique_ptr<KStlBase> MakeCube() {
    KStlBuilder builder("cube");
    for (auto const& p : CubePoints) builder.AddPointMm(p[0], p[1], p[2]);
    std::uint32_t const surface = builder.AddSurface("cube");
    for (auto const& q : CubeQuads) {
        auto const a = static_cast<std::uint32_t>(q[0]);
        auto const b = static_cast<std::uint32_t>(q[1]);
        auto const c = static_cast<std::uint32_t>(q[2]);
        auto const d = static_cast<std::uint32_t>(q[3]);
        // Quad q becomes triangles 2q and 2q + 1; the text generators below keep this order so
        // corner comparisons hold.
        builder.AddTriangle(a, b, c, surface);
        builder.AddTriangle(a, c, d, surface);
    }
    return builder.Build();
}

std::string CubeAsciiStl(char const* lineEnd) {
    std::ostringstream out;
    out << "solid cube" << lineEnd;
    for (auto const& q : CubeQuads) {
        int const triangles[2][3] = {{q[0], q[1], q[2]}, {q[0], q[2], q[3]}};
        for (auto const& t : triangles) {
            out << "  facet normal 0 0 0" << lineEnd << "    outer loop" << lineEnd;
            for (int k : t) {
                out << "      vertex " << CubePoints[k][0] << " " << CubePoints[k][1] << " " << CubePoints[k][2]
                    << lineEnd;
            }
            out << "    endloop" << lineEnd << "  endfacet" << lineEnd;
        }
    }
    out << "endsolid cube" << lineEnd;
    return out.str();
}

std::string CubeObj() {
    std::ostringstream out;
    out << "# cube\n";
    for (auto const& p : CubePoints) out << "v " << p[0] << " " << p[1] << " " << p[2] << "\n";
    // OBJ vertices count from 1, hence the + 1; quads stay whole for the reader to split.
    for (auto const& q : CubeQuads)
        out << "f " << q[0] + 1 << " " << q[1] + 1 << " " << q[2] + 1 << " " << q[3] + 1 << "\n";
    return out.str();
}

std::string CubeAsciiPly() {
    std::ostringstream out;
    out << "ply\nformat ascii 1.0\ncomment cube\nelement vertex 8\nproperty float x\nproperty float y\nproperty float "
           "z\n"
           "element face 6\nproperty list uchar int vertex_indices\nend_header\n";
    for (auto const& p : CubePoints) out << p[0] << " " << p[1] << " " << p[2] << "\n";
    for (auto const& q : CubeQuads) out << "4 " << q[0] << " " << q[1] << " " << q[2] << " " << q[3] << "\n";
    return out.str();
}

std::string CubeBinaryPly() {
    std::string out =
        "ply\nformat binary_little_endian 1.0\nelement vertex 8\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 6\nproperty list uchar int vertex_indices\nend_header\n";
    // Copies each value's bytes in the host's order, so the float coordinates, uchar counts and
    // int32 indices match the header's types; the body is 8 × 12 + 6 × 17 = 198 bytes.
    auto append = [&out](auto value) {
        char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        out.append(bytes, sizeof value);
    };
    for (auto const& p : CubePoints) {
        for (double c : p) append(static_cast<float>(c));
    }
    for (auto const& q : CubeQuads) {
        append(static_cast<unsigned char>(4));
        for (int k : q) append(static_cast<std::int32_t>(k));
    }
    return out;
}

}  // namespace Vornix::Tests
