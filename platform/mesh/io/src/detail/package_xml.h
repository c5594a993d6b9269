#pragma once

// Reading the parts of a 3MF package ourselves: zip entries through libzip, XML through
// expat with namespaces ("uri|name"), for what lib3mf does not check or reads past.

#include <expat.h>
#include <zip.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Vornix::Triangles::IO::detail {

struct ZipCloser {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
struct ParserFree {
    void operator()(XML_Parser parser) const noexcept { XML_ParserFree(parser); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;
using ZipEntry = std::unique_ptr<zip_file_t, ZipFileCloser>;
using Parser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree>;

// An element's or attribute's name without its namespace.
inline std::string_view LocalName(char const* name) {
    std::string_view const full(name);
    std::size_t const bar = full.rfind('|');
    return bar == std::string_view::npos ? full : full.substr(bar + 1);
}

// The value of the attribute of that local name, or null.
inline char const* Attribute(char const** attributes, std::string_view name) {
    for (std::size_t k = 0; attributes[k] != nullptr; k += 2) {
        if (LocalName(attributes[k]) == name) return attributes[k + 1];
    }
    return nullptr;
}

// Streams an entry of the archive (a leading '/' of its name is dropped) through
// `consume(bytes, size, last)`; false when it cannot be read or `consume` says to stop
// before the end.
template <class Consume>
bool StreamEntry(zip_t* archive, std::string name, Consume&& consume) {
    if (!name.empty() && name.front() == '/') name.erase(0, 1);
    ZipEntry entry(zip_fopen(archive, name.c_str(), ZIP_FL_NOCASE));
    if (!entry) return false;
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
        zip_int64_t const got = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (got < 0) return false;
        if (!consume(buffer.data(), static_cast<std::size_t>(got), got == 0)) return got == 0;
        if (got == 0) return true;
    }
}

// Streams an entry through the parser; false when it cannot be read or parsed.
inline bool ParseEntry(zip_t* archive, std::string name, XML_Parser parser) {
    return StreamEntry(archive, std::move(name), [parser](char const* bytes, std::size_t size, bool last) {
        return XML_Parse(parser, bytes, static_cast<int>(size), last ? 1 : 0) == XML_STATUS_OK;
    });
}

}  // namespace Vornix::Triangles::IO::detail
