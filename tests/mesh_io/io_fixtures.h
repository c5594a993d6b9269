#pragma once

// Temporary files and small meshes for the reader and writer tests.

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "meshes.h"
#include "vornix/triangles/io/mesh_reader.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Tests {

// A directory of its own under the system's temp directory, removed with everything in it
// (copied first under $VORNIX_KEEP_TEST_FILES when that is set: the fuzzers' seeds).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& Path() const noexcept { return m_path; }
    // Writes `bytes` to a file of that name in the directory and returns its path.
    std::filesystem::path Write(std::string const& name, std::string const& bytes) const;

private:
    std::filesystem::path m_path;
};

// The message of the KStlDataError that reading the file throws, or "" when it reads.
std::string ReadError(std::filesystem::path const& file, Triangles::IO::ReadOptions const& options = {});

// Triangle colours in either state.
std::vector<Triangles::KStlColor> TriangleColors(Triangles::KStlBase& mesh);
// The surface index of every triangle (or -1), in either state.
std::vector<long long> TriangleSurfaces(Triangles::KStlBase& mesh);

// The 10 mm cube in millimetres: corner i at ((i & 1), (i >> 1) & 1, (i >> 2) & 1) * 10, and
// its six faces as quads with 0-based corners, outward.
extern double const CubePoints[8][3];
extern int const CubeQuads[6][4];

// The cube as 12 triangles (each quad split a b c / a c d), one surface "cube".
std::unique_ptr<Triangles::KStlBase> MakeCube();

// Texts of the cube in other formats.
std::string CubeAsciiStl(char const* lineEnd = "\n");
std::string CubeObj();
std::string CubeAsciiPly();
std::string CubeBinaryPly();

}  // namespace Vornix::Tests
