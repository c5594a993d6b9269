#pragma once

// Texture images of the text formats (OBJ materials, PLY headers): files named relative to the
// file that names them, each loaded once, a failure kept as a warning instead of an error.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vornix/common/image_bitmap.h"

namespace Vornix::Triangles::IO::detail {

// The file (an image, a material library) that a file names: relative names against `directory`; a name with
// backslashes that does not exist as written is tried with slashes.
std::filesystem::path ResolveNamedPath(std::filesystem::path const& directory, std::string_view name);

class TextureImages {
public:
    // The decoded image, or null after adding "<where>: texture image not loaded: <why>" to
    // `warnings` (once per file: later calls for it return null quietly).
    std::shared_ptr<Vornix::Common::ImageBitmap const> Load(std::filesystem::path const& file, std::string const& where,
                                                            std::vector<std::string>& warnings);

private:
    std::map<std::string, std::shared_ptr<Vornix::Common::ImageBitmap const>> m_loaded;
};

}  // namespace Vornix::Triangles::IO::detail
