/*
 * Writes test archives with libzip and builds the small XML texts a 3MF package needs around its
 * model parts. WriteZip adds each part from its in-memory bytes and sets that entry's compression;
 * the file is written only at zip_close, and any libzip refusal discards the half-built archive
 * and throws. ContentTypesXml and RelationshipsXml return the content types and relationships
 * parts as strings that a test puts into Parts.
 */
#include "zip_packages.h"

#include <zip.h>

#include <stdexcept>

namespace Vornix::Tests {

// The relationship type texts that a package's relationships parts name.
char const* const ModelRelationship = "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel";
char const* const TextureRelationship = "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dtexture";

void WriteZip(std::filesystem::path const& file, Parts const& parts, int deflateLevel, std::string const& bzip2Part) {
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error(file.string() + ": libzip cannot create it");
    // Takes libzip's error text before zip_discard frees the archive, then throws, leaving no
    // finished file.
    auto fail = [&](std::string const& what) {
        std::string const message = file.string() + ": " + what + ": " + zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error(message);
    };
    for (auto const& [name, bytes] : parts) {
        // The archive reads `bytes` only when it is closed: `parts` outlives it.
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (source == nullptr) fail(name);
        zip_int64_t const index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // A source that zip_file_add refused is still the caller's, so it is freed here before
            // throwing.
            zip_source_free(source);
            fail(name);
        }
        auto const entry = static_cast<zip_uint64_t>(index);
        // The named part gets bzip2; each other entry is deflated at deflateLevel, or left to
        // libzip's default when that is 0.
        if (name == bzip2Part) {
            if (zip_set_file_compression(archive, entry, ZIP_CM_BZIP2, 0) != 0) fail(name + " in bzip2");
        } else if (deflateLevel != 0) {
            auto const level = static_cast<zip_uint32_t>(deflateLevel);
            if (zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, level) != 0) fail(name + " deflated");
        }
    }
    if (zip_close(archive) != 0) fail("closing");
}

// The 1 asks about compressing rather than only decompressing, so a test can skip bzip2 packages
// where they cannot be written.
bool ZipWritesBzip2() { return zip_compression_method_supported(ZIP_CM_BZIP2, 1) != 0; }

std::string ContentTypesXml(bool withPng) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types "
               "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
               "Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
               "<Default Extension=\"model\" "
               "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>") +
           (withPng ? "<Default Extension=\"png\" ContentType=\"image/png\"/>" : "") + "</Types>";
}

std::string RelationshipsXml(std::vector<std::string> const& targets, char const* type, int firstId) {
    std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (std::size_t k = 0; k < targets.size(); ++k) {
        // Ids count up from firstId: with firstId 1 and two targets they are rel1 and rel2.
        // Targets and type go in as given.
        rels += "<Relationship Target=\"" + targets[k] + "\" Id=\"rel" + std::to_string(firstId + static_cast<int>(k)) +
                "\" Type=\"" + type + "\"/>";
    }
    return rels + "</Relationships>";
}

}  // namespace Vornix::Tests
