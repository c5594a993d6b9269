/*
 * Resolves image names found in mesh files against the file's directory and loads each image file
 * only once, caching the result by path string; an image that fails to load becomes a warning
 * instead of an exception.
 */
#include "detail/texture_images.h"

#include <algorithm>
#include <system_error>

namespace Vornix::Triangles::IO::detail {

// Relative names are joined to directory and absolute names are used as written. A name with
// backslashes is retried with forward slashes only when the path as written does not exist, and an
// error from exists counts as not existing. The result is lexically normalised, so
// "dir/./a/../b.png" becomes "dir/b.png".
std::filesystem::path ResolveNamedPath(std::filesystem::path const& directory, std::string_view name) {
    std::filesystem::path const written(name);
    std::filesystem::path path = written.is_absolute() ? written : directory / written;
    std::error_code error;
    if (name.find('\\') != std::string_view::npos && !std::filesystem::exists(path, error)) {
        // Files made on Windows name their images with backslashes.
        std::string slashes(name);
        std::replace(slashes.begin(), slashes.end(), '\\', '/');
        std::filesystem::path const converted(slashes);
        path = converted.is_absolute() ? converted : directory / converted;
    }
    return path.lexically_normal();
}

std::shared_ptr<Vornix::Common::ImageBitmap const> TextureImages::Load(std::filesystem::path const& file,
                                                                       std::string const& where,
                                                                       std::vector<std::string>& warnings) {
    // try_emplace stores an empty pointer under the path on the first request. A repeated request
    // returns what is stored, including a null pointer from an earlier failure, so a failing file
    // is neither retried nor warned about twice.
    auto const [it, added] = m_loaded.try_emplace(file.string());
    if (!added) return it->second;
    try {
        it->second = std::make_shared<Vornix::Common::ImageBitmap const>(Vornix::Common::ImageBitmap::Load(file));
    } catch (Vornix::Common::ImageError const& e) {
        // The null entry stays in the cache and the caller gets null. Exceptions of other types
        // propagate and also leave the null entry behind.
        warnings.push_back(where + ": texture image not loaded: " + e.what());
    }
    return it->second;
}

}  // namespace Vornix::Triangles::IO::detail
