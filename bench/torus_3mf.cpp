// The benchmark torus as a 3MF package: the same points (as floats, written so that they read
// back exactly) and the same triangles as WriteTorusStl, indexed.

#include <zip.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"

namespace Vornix::Bench {

// Writes the torus as a 3MF package and returns its triangle count. The model XML is first written
// to a side file named after the target plus ".model", then zipped with the content-types and
// relationships parts, and the side file is then removed. Points are laid out ring by ring at
// index i * across + j, and each grid cell gives two triangles. If modelBytes is not null, it
// receives the size of the uncompressed model text. Any failure throws std::runtime_error.
std::size_t WriteTorus3mf(Torus const& torus, std::filesystem::path const& file, std::uint64_t* modelBytes) {
    // Two triangles per grid cell, so around 1000 and across 500 give 1,000,000 triangles.
    std::size_t const triangles = 2 * torus.around * torus.across;
    // Keeping the point count below 2^31 means every index written fits a signed 32-bit integer.
    if (torus.around * torus.across >= (std::size_t{1} << 31)) throw std::runtime_error("too many points for 3MF");
    // The model part goes to a file of its own first, which the archive then deflates: the text
    // of a large torus is far larger than its mesh.
    std::filesystem::path const text = file.string() + ".model";
    {
        // The buffer outlives the stream, which flushes from it when it closes.
        std::vector<char> buffer(std::size_t{1} << 20);
        // The deleter closes the file when the block ends, also on a throw; if fopen fails, the
        // pointer is null and the next line throws.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(text.c_str(), "wb"), std::fclose);
        if (!out) throw std::runtime_error("cannot write " + text.string());
        // setvbuf has to come before any output on the stream; fully buffering 1 MiB cuts the cost
        // of the many small writes.
        std::setvbuf(out.get(), buffer.data(), _IOFBF, buffer.size());
        std::fputs(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" xml:lang=\"en-US\" "
            "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n<resources>\n<object id=\"1\" "
            "name=\"torus\" type=\"model\">\n<mesh>\n<vertices>\n",
            out.get());
        for (std::size_t i = 0; i < torus.around; ++i) {
            // a is the angle around the main axis and b the angle around the tube; r is a point's
            // distance from the main axis.
            double const a = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(torus.around);
            for (std::size_t j = 0; j < torus.across; ++j) {
                double const b = 2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(torus.across);
                double const r = torus.major + torus.minor * std::cos(b);
                // Each coordinate is rounded to float and printed with nine significant digits,
                // which is enough for any float to parse back to the same value.
                std::fprintf(out.get(), "<vertex x=\"%.9g\" y=\"%.9g\" z=\"%.9g\"/>\n",
                             static_cast<double>(static_cast<float>(r * std::cos(a))),
                             static_cast<double>(static_cast<float>(r * std::sin(a))),
                             static_cast<double>(static_cast<float>(torus.minor * std::sin(b))));
            }
        }
        std::fputs("</vertices>\n<triangles>\n", out.get());
        for (std::size_t i = 0; i < torus.around; ++i) {
            // next and k wrap the last ring and column to 0, so the tube closes: with around 4,
            // ring 3 joins ring 0.
            std::size_t const next = (i + 1) % torus.around;
            for (std::size_t j = 0; j < torus.across; ++j) {
                std::size_t const k = (j + 1) % torus.across;
                // p, q, r, s are the cell corners (i,j), (next,j), (next,k), (i,k); the triangles
                // p q r and p r s split the cell along p-r with the same winding.
                std::size_t const p = i * torus.across + j, q = next * torus.across + j, r = next * torus.across + k,
                                  s = i * torus.across + k;
                std::fprintf(
                    out.get(),
                    "<triangle v1=\"%zu\" v2=\"%zu\" v3=\"%zu\"/>\n<triangle v1=\"%zu\" v2=\"%zu\" v3=\"%zu\"/>\n", p,
                    q, r, p, r, s);
            }
        }
        std::fputs(
            "</triangles>\n</mesh>\n</object>\n</resources>\n<build>\n<item objectid=\"1\"/>\n</build>\n</model>\n",
            out.get());
        // The error flag covers every write made so far on the stream.
        if (std::ferror(out.get())) throw std::runtime_error("cannot write " + text.string());
    }
    static char const contentTypes[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"model\" "
        "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/></Types>";
    static char const relationships[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
        "Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
        "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>";
    // The size is taken here because the side file is removed once the archive is closed.
    if (modelBytes != nullptr) *modelBytes = std::filesystem::file_size(text);
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("cannot write " + file.string());
    // On failure, a source the archive did not take is freed and the archive is discarded, so no
    // package is left behind.
    auto add = [&](char const* name, zip_source_t* source) {
        if (source == nullptr || zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8) < 0) {
            if (source != nullptr) zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot write " + file.string());
        }
    };
    // The static texts last until zip_close reads them, freep 0 leaves them unfreed, and sizeof -
    // 1 drops the terminating NUL.
    add("[Content_Types].xml", zip_source_buffer(archive, contentTypes, sizeof contentTypes - 1, 0));
    add("_rels/.rels", zip_source_buffer(archive, relationships, sizeof relationships - 1, 0));
    // Start 0 and length -1 take the whole file, which libzip reads at zip_close, so the side file
    // must stay until then.
    add("3D/3dmodel.model", zip_source_file(archive, text.c_str(), 0, -1));
    // A failed zip_close leaves the archive open, so it is discarded.
    bool const written = zip_close(archive) == 0;
    if (!written) zip_discard(archive);
    // The side file goes whether or not the package was written, before any throw.
    std::filesystem::remove(text);
    if (!written) throw std::runtime_error("cannot write " + file.string());
    return triangles;
}

}  // namespace Vornix::Bench
