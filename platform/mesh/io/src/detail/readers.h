#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "vornix/triangles/io/mesh_reader.h"

namespace Vornix::Triangles::IO::detail {

// Binary STL by its size and count, ASCII STL by its first bytes; `prefix` is the file's
// start (up to 512 bytes).
bool StlLooksAscii(std::string_view prefix, std::uint64_t size) noexcept;

}  // namespace Vornix::Triangles::IO::detail
