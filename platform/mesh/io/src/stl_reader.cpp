/*
 * Reads binary or ASCII STL into a MeshCollector. ReadStl sniffs the first 512 bytes with
 * StlLooksAscii and dispatches to the matching reader. Binary triangles move through RunPipeline
 * in chunks of 16384. One side reads 50-byte records, converts coordinates and hashes the corners;
 * the calling thread adds points, triangles and decoded 16-bit attribute colours. Both readers end
 * the same way: DoneWithPoints, then FinishStl assigns surfaces (connected shells when welding,
 * one surface otherwise), then Build.
 */
#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "detail/errors.h"
#include "detail/file_input.h"
#include "detail/mesh_collector.h"
#include "detail/readers.h"
#include "detail/text.h"
#include "vornix/triangles/internal/huge_pages.h"

namespace Vornix::Triangles::IO {

namespace {

using namespace detail;

// LoadU32 and the memcpy of record floats take the file's little-endian bytes as they are, which
// is correct only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "binary STL is read by reinterpreting little-endian bytes");

constexpr std::size_t HeaderSize = 80;
// Each record holds a 12-byte normal, nine 4-byte corner floats starting at offset 12, and a
// 2-byte attribute at offsets 48 and 49.
constexpr std::size_t RecordSize = 50;
constexpr std::size_t TrianglesPerChunk = 16384;

std::uint32_t LoadU32(unsigned char const* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// This widens a 5-bit channel to 8 bits by repeating its top bits: 31 gives 248|7 = 255, 16 gives
// 128|4 = 132, and 0 stays 0.
std::uint8_t Expand5(unsigned bits) noexcept { return static_cast<std::uint8_t>((bits << 3) | (bits >> 2)); }

// Shells: triangles connected through shared points, numbered by their first triangle.
void AssignShells(MeshCollector& mesh) {
    std::size_t const numPoints = mesh.GetNumberOfPoints();
    std::size_t const numTriangles = mesh.GetNumberOfTriangles();
    std::vector<std::uint32_t> parent;
    Triangles::detail::ReserveOnHugePages(parent, numPoints);
    parent.resize(numPoints);
    for (std::size_t p = 0; p < numPoints; ++p) parent[p] = static_cast<std::uint32_t>(p);
    // Path halving points each visited node at its grandparent, which keeps later finds short.
    auto find = [&parent](std::uint32_t p) {
        while (parent[p] != p) {
            parent[p] = parent[parent[p]];
            p = parent[p];
        }
        return p;
    };
    auto unite = [&](std::uint32_t a, std::uint32_t b) {
        a = find(a);
        b = find(b);
        // The smaller root always wins, so each set's root is its smallest point index.
        if (a < b)
            parent[b] = a;
        else if (b < a)
            parent[a] = b;
    };
    for (std::size_t t = 0; t < numTriangles; ++t) {
        auto const& c = mesh.GetTriangle(t);
        unite(c[0], c[1]);
        // Two unions are enough to join all three corners of the triangle.
        unite(c[1], c[2]);
    }
    // parent becomes the surface of each root; roots are first seen in triangle order.
    std::vector<std::uint32_t> surfaceOfRoot;
    Triangles::detail::ReserveOnHugePages(surfaceOfRoot, numPoints);
    surfaceOfRoot.assign(numPoints, KStlBuilder::NoSurface);
    for (std::size_t t = 0; t < numTriangles; ++t) {
        std::uint32_t const root = find(mesh.GetTriangle(t)[0]);
        std::uint32_t& surface = surfaceOfRoot[root];
        if (surface == KStlBuilder::NoSurface) {
            // The name numbers the shell by the surface count at the moment it is added.
            surface = mesh.AddSurface("shell " + std::to_string(mesh.GetNumberOfSurfaces()));
        }
        mesh.SetTriangleSurface(t, surface);
    }
}

// With weld set, surfaces follow connectivity. Without it, every triangle goes into one surface.
// An empty mesh gets no surface at all.
void FinishStl(MeshCollector& mesh, bool weld) {
    if (weld) {
        AssignShells(mesh);
    } else if (mesh.GetNumberOfTriangles() > 0) {
        std::uint32_t const all = mesh.AddSurface("shell 0");
        for (std::size_t t = 0; t < mesh.GetNumberOfTriangles(); ++t) mesh.SetTriangleSurface(t, all);
    }
}

// One chunk of triangles, read and converted.
struct Batch {
    // raw holds the chunk's records as read; corners holds three points per triangle, and hashes
    // holds one hash per corner. Resize sizes all three for n triangles.
    std::vector<unsigned char> raw;
    std::vector<Point3> corners;
    std::vector<std::size_t> hashes;
    std::size_t n = 0;
    void Resize(std::size_t count) {
        n = count;
        raw.resize(count * RecordSize);
        corners.resize(3 * count);
        hashes.resize(3 * count);
    }
};

// produce(batch, first, n) fills a batch with triangles [first, first + n); consume(batch,
// first) takes it, in order. With more than a few chunks, producing runs on a second thread
// one chunk ahead; an exception on either side ends both and reaches the caller.
template <class Produce, class Consume>
void RunPipeline(std::size_t triangles, Produce&& produce, Consume&& consume) {
    // This is a ceiling division. For example, 40000 triangles give 3 chunks of 16384, 16384 and
    // 40000 - 32768 = 7232.
    std::size_t const numChunks = (triangles + TrianglesPerChunk - 1) / TrianglesPerChunk;
    Batch batches[2];
    auto chunkSize = [&](std::size_t k) { return std::min(TrianglesPerChunk, triangles - k * TrianglesPerChunk); };
    // Four chunks or fewer, at most 65536 triangles, run serially on one batch with no thread.
    if (numChunks <= 4) {
        for (std::size_t k = 0; k < numChunks; ++k) {
            produce(batches[0], k * TrianglesPerChunk, chunkSize(k));
            consume(batches[0], k * TrianglesPerChunk);
        }
        return;
    }
    std::mutex mutex;
    std::condition_variable changed;
    // There are two slots, indexed by k & 1. The producer waits until slot k is empty, which means
    // chunk k - 2 has been consumed, so it stays at most one chunk ahead.
    bool filled[2] = {false, false};
    bool stop = false;
    // failedChunk equal to numChunks means nothing failed. The consumer stops on reaching the
    // failed chunk, after consuming every earlier one.
    std::size_t failedChunk = numChunks;
    std::exception_ptr failure;
    std::thread producer([&] {
        for (std::size_t k = 0; k < numChunks; ++k) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || !filled[k & 1]; });
                if (stop) return;
            }
            try {
                produce(batches[k & 1], k * TrianglesPerChunk, chunkSize(k));
            } catch (...) {
                std::lock_guard lock(mutex);
                failure = std::current_exception();
                failedChunk = k;
                changed.notify_all();
                return;
            }
            std::lock_guard lock(mutex);
            filled[k & 1] = true;
            changed.notify_all();
        }
    });
    // Every exit must stop and join the producer before batches, mutex and changed go out of
    // scope, because the thread refers to them.
    auto finish = [&] {
        {
            std::lock_guard lock(mutex);
            stop = true;
            changed.notify_all();
        }
        producer.join();
    };
    try {
        for (std::size_t k = 0; k < numChunks; ++k) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return filled[k & 1] || failedChunk == k; });
                if (failedChunk == k) break;
            }
            consume(batches[k & 1], k * TrianglesPerChunk);
            std::lock_guard lock(mutex);
            filled[k & 1] = false;
            changed.notify_all();
        }
    } catch (...) {
        finish();
        // A consumer exception takes precedence; any producer exception is then dropped.
        throw;
    }
    finish();
    // A producer failure reaches the caller only after the thread has been joined.
    if (failure) std::rethrow_exception(failure);
}

ReadResult ReadBinaryStl(InputFile& input, std::string const& origin, ReadOptions const& options) {
    std::uint64_t const size = input.GetSize();
    if (size < HeaderSize + 4) {
        FailAtByte(origin, size, "the file ends inside the 84-byte header of binary STL");
    }
    unsigned char header[HeaderSize + 4];
    input.Read(header, sizeof header);
    // Trailing bytes that do not fill a whole record are ignored: 84 + 10 * 50 + 7 bytes give held
    // = 10.
    std::uint64_t const held = (size - HeaderSize - 4) / RecordSize;
    std::uint64_t count = LoadU32(header + HeaderSize);
    if (count > held) {
        FailAtByte(origin, HeaderSize + 4,
                   "binary STL promises " + std::to_string(count) + " triangles but holds " + std::to_string(held));
    }
    // Some writers stream the triangles and never fill in the count.
    if (count == 0 && held > 0 && (size - HeaderSize - 4) % RecordSize == 0) count = held;

    // The header-colour convention: "COLOR=" and a default colour in the header; bit 15 clear means the
    // triangle's own colour, red in the low bits. Otherwise the valid-bit convention: bit 15 set means
    // a colour, red in the high bits.
    bool headerConvention = false;
    KStlColor defaultColor;
    // The 10-byte window stays inside the header; only the three bytes after "COLOR=" are used.
    for (std::size_t i = 0; i + 10 <= HeaderSize; ++i) {
        if (std::memcmp(header + i, "COLOR=", 6) == 0) {
            headerConvention = true;
            defaultColor = KStlColor(header[i + 6], header[i + 7], header[i + 8]);
            break;
        }
    }

    MeshCollector mesh(origin, options);
    auto const triangles = static_cast<std::size_t>(count);
    mesh.ReserveTriangles(triangles);
    // For welded input the guess is about one point per two triangles, plus 16; unwelded input
    // keeps three points per triangle.
    mesh.ReservePoints(options.weld ? triangles / 2 + 16 : 3 * triangles);
    mesh.PrefaultReserved();
    ProgressReporter progress(options.progress, "reading binary STL");

    double const scale = mesh.GetScale();
    // Reading and converting a chunk (one thread) overlaps with welding the previous one
    // (the calling thread): the two halves take about as long on large files.
    auto produce = [&](Batch& batch, std::size_t first, std::size_t n) {
        batch.Resize(n);
        // Chunks are produced strictly in order, so sequential reads line up with first.
        input.Read(batch.raw.data(), n * RecordSize);
        for (std::size_t i = 0; i < n; ++i) {
            float values[9];
            // This copy skips the 12-byte normal.
            std::memcpy(values, batch.raw.data() + i * RecordSize + 12, sizeof values);
            for (std::size_t v = 0; v < 9; ++v) {
                // v / 3 selects the corner and v % 3 the axis, so v = 5 is corner 1, z. The
                // message gives the float's byte offset, which is 84 + 12 = 96 for triangle 0, v =
                // 0.
                batch.corners[i * 3 + v / 3][v % 3] = ToCoordinate(values[v], scale, [&] {
                    return origin + ": byte " + std::to_string(HeaderSize + 4 + (first + i) * RecordSize + 12 + 4 * v);
                });
            }
        }
        // Hashing runs on the producing side, which shortens the serial welding step.
        for (std::size_t c = 0; c < 3 * n; ++c) {
            auto const& p = batch.corners[c];
            batch.hashes[c] = PointWelder::Hash(p[0], p[1], p[2]);
        }
    };
    // The buffer is sized for a full chunk and reused for every chunk.
    std::vector<std::uint32_t> indices(3 * TrianglesPerChunk);
    auto consume = [&](Batch const& batch, std::size_t first) {
        std::size_t const n = batch.n;
        std::size_t const numCorners = 3 * n;
        constexpr std::size_t ahead = 32;
        for (std::size_t c = 0; c < numCorners; ++c) {
            // Prefetching 32 corners ahead hides the memory latency of the point lookup.
            if (c + ahead < numCorners) mesh.PrefetchPoint(batch.hashes[c + ahead]);
            indices[c] = mesh.AddPoint(batch.corners[c], batch.hashes[c]);
        }
        for (std::size_t i = 0; i < n; ++i) {
            unsigned char const* record = batch.raw.data() + i * RecordSize;
            std::uint32_t const t =
                mesh.AddTriangle(indices[3 * i], indices[3 * i + 1], indices[3 * i + 2], KStlBuilder::NoSurface);
            // The attribute is little-endian. In the header convention 0x001F gives red 255; in
            // the valid-bit convention 0x801F gives blue 255.
            unsigned const attribute = static_cast<unsigned>(record[48]) | (static_cast<unsigned>(record[49]) << 8);
            if (headerConvention) {
                if ((attribute & 0x8000u) == 0) {
                    mesh.SetTriangleColor(t, KStlColor(Expand5(attribute & 31u), Expand5((attribute >> 5) & 31u),
                                                       Expand5((attribute >> 10) & 31u)));
                } else {
                    mesh.SetTriangleColor(t, defaultColor);
                }
            } else if ((attribute & 0x8000u) != 0) {
                mesh.SetTriangleColor(t, KStlColor(Expand5((attribute >> 10) & 31u), Expand5((attribute >> 5) & 31u),
                                                   Expand5(attribute & 31u)));
            }
        }
        // Reading is reported as 90% of the work; progress.Done follows Build.
        progress.Report(0.9 * static_cast<double>(first + n) / static_cast<double>(triangles));
    };
    RunPipeline(triangles, produce, consume);

    mesh.DoneWithPoints();
    FinishStl(mesh, options.weld);
    ReadResult result;
    result.report.format = FileFormat::StlBinary;
    result.mesh = mesh.Build();
    progress.Done();
    return result;
}

ReadResult ReadAsciiStl(std::string const& text, std::string const& origin, ReadOptions const& options) {
    MeshCollector mesh(origin, options);
    TextCursor cursor(text, origin);
    ProgressReporter progress(options.progress, "reading ASCII STL");
    double const scale = mesh.GetScale();
    auto expect = [&cursor](char const* keyword) {
        std::string_view const token = cursor.NextToken();
        if (!EqualsNoCase(token, keyword)) {
            if (token.empty()) cursor.Fail(std::string("the file ends where \"") + keyword + "\" should be");
            cursor.Fail(std::string("expected \"") + keyword + "\", found \"" + std::string(token.substr(0, 40)) +
                        "\"");
        }
    };
    std::vector<std::uint32_t> loop;
    expect("solid");
    cursor.SkipLine();  // the solid's name
    for (;;) {
        std::string_view token = cursor.NextToken();
        if (token.empty()) cursor.Fail("the file ends before \"endsolid\"");
        // After "endsolid" another "solid" may follow, and its facets go into the same mesh; end
        // of input after it finishes the read.
        if (EqualsNoCase(token, "endsolid")) {
            cursor.SkipLine();
            token = cursor.NextToken();
            if (token.empty()) break;
            if (!EqualsNoCase(token, "solid")) {
                cursor.Fail("expected \"solid\" or the end of the file, found \"" + std::string(token.substr(0, 40)) +
                            "\"");
            }
            cursor.SkipLine();
            continue;
        }
        if (!EqualsNoCase(token, "facet")) {
            cursor.Fail("expected \"facet\" or \"endsolid\", found \"" + std::string(token.substr(0, 40)) + "\"");
        }
        // The normal is recomputed by whoever needs it; only its syntax is checked.
        expect("normal");
        // The three normal components are parsed only to check their syntax; the values are
        // dropped.
        for (int k = 0; k < 3; ++k) cursor.ParseDouble(cursor.NextToken(), "a normal component");
        expect("outer");
        expect("loop");
        loop.clear();
        for (;;) {
            token = cursor.NextToken();
            if (EqualsNoCase(token, "endloop")) break;
            if (!EqualsNoCase(token, "vertex")) {
                if (token.empty()) cursor.Fail("the file ends inside a facet");
                cursor.Fail("expected \"vertex\" or \"endloop\", found \"" + std::string(token.substr(0, 40)) + "\"");
            }
            Point3 p;
            for (std::size_t d = 0; d < 3; ++d) {
                double const mm = cursor.ParseDouble(cursor.NextToken(), "a coordinate");
                p[d] = ToCoordinate(mm, scale, [&] { return origin + ": line " + std::to_string(cursor.GetLine()); });
            }
            loop.push_back(mesh.AddPoint(p));
        }
        // A loop may have more than three vertices, but fewer than three fails.
        if (loop.size() < 3) cursor.Fail("facet has " + std::to_string(loop.size()) + " vertices, at least 3 needed");
        expect("endfacet");
        // Loops are fan-triangulated from vertex 0: five vertices give (0,1,2), (0,2,3) and
        // (0,3,4).
        for (std::size_t k = 1; k + 1 < loop.size(); ++k) {
            mesh.AddTriangle(loop[0], loop[k], loop[k + 1], KStlBuilder::NoSurface);
        }
        // Progress follows the byte offset, scaled to 90%.
        progress.Report(0.9 * static_cast<double>(cursor.GetOffset()) / static_cast<double>(cursor.GetSize()));
    }
    mesh.DoneWithPoints();
    FinishStl(mesh, options.weld);
    ReadResult result;
    result.report.format = FileFormat::StlAscii;
    result.mesh = mesh.Build();
    progress.Done();
    return result;
}

}  // namespace

namespace detail {

bool StlLooksAscii(std::string_view prefix, std::uint64_t size) noexcept {
    // When the header count matches the file size exactly, the file is treated as binary even if
    // it starts with "solid". For example, a count of 2 with a size of 184 is binary.
    if (size >= HeaderSize + 4 && prefix.size() >= HeaderSize + 4) {
        std::uint64_t const count = LoadU32(reinterpret_cast<unsigned char const*>(prefix.data()) + HeaderSize);
        if (HeaderSize + 4 + RecordSize * count == size) return false;  // even when it starts with "solid"
    }
    std::size_t i = 0;
    while (i < prefix.size() && (IsBlank(prefix[i]) || prefix[i] == '\n')) ++i;
    // After leading blanks and newlines the text must begin with "solid", compared without regard
    // to case.
    if (prefix.size() - i < 5 || !EqualsNoCase(prefix.substr(i, 5), "solid")) return false;
    // A binary header may start with "solid" too; text has no control bytes and says "facet"
    // (or "endsolid" for an empty solid) early on.
    for (char c : prefix) {
        auto const u = static_cast<unsigned char>(c);
        // A NUL or any other control byte, apart from blanks and newline, rules out text.
        if (u == 0 || (u < 32 && !IsBlank(c) && c != '\n')) return false;
    }
    std::string lower(prefix);
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    // Only the sniffed prefix is searched, so "facet" or "endsolid" must appear within the bytes
    // read.
    return lower.find("facet") != std::string::npos || lower.find("endsolid") != std::string::npos;
}

}  // namespace detail

ReadResult ReadStl(std::filesystem::path const& file, ReadOptions const& options) {
    std::string const origin = file.string();
    InputFile input(file, origin);
    char prefix[512];
    // ReadSome may return fewer than 512 bytes for a short file.
    std::size_t const got = input.ReadSome(prefix, sizeof prefix);
    if (StlLooksAscii(std::string_view(prefix, got), input.GetSize())) {
        std::string const text = ReadWholeFile(file, origin);
        return ReadAsciiStl(text, origin, options);
    }
    // A fresh InputFile is opened for the binary path, separate from input, which has already been
    // read for the prefix.
    InputFile binary(file, origin);
    return ReadBinaryStl(binary, origin, options);
}

}  // namespace Vornix::Triangles::IO
