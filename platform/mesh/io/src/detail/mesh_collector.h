#pragma once

// What every reader fills: welded points with colours, triangles with surfaces, colours and
// corner colours, texture coordinates, graphs with element information. Build() hands it all
// to KStlBuilder, so the mesh passes the builder's checks.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vornix/common/internal_units.h"
#include "vornix/triangles/internal/huge_pages.h"
#include "vornix/triangles/io/mesh_reader.h"
#include "vornix/triangles/stl_builder.h"
#include "vornix/triangles/stl_graph.h"
#include "vornix/triangles/stl_texture.h"

namespace Vornix::Triangles::IO::detail {

using Point3 = std::array<Coordinate, 3>;

// Millimetres to internal units exactly as MillimetresToCoordinate does, without building an
// error string unless the value is bad; `where` makes the message's position only then.
template <class Where>
inline Coordinate ToCoordinate(double millimetres, double scale, Where&& where) {
    double const scaled = millimetres * scale;
    // Adding and taking away 1.5 * 2^52 rounds to nearest, ties to even, like nearbyint in
    // the default rounding mode, without a call; it is exact for |scaled| < 2^51.
    if (scaled > -1.0e12 && scaled < 1.0e12) {  // false for NaN
        constexpr double shift = 6755399441055744.0;
        double const units = (scaled + shift) - shift;
        if (units >= static_cast<double>(std::numeric_limits<Coordinate>::min()) &&
            units <= static_cast<double>(std::numeric_limits<Coordinate>::max())) {
            return static_cast<Coordinate>(units);
        }
    }
    return MillimetresToCoordinate(millimetres, where());  // throws with the full message
}

// Exact welding: one open-addressing hash table from the three coordinates to a point index.
// The table holds only a part of each point's hash beside its index; the points themselves
// are the caller's, passed in with every call (`points[i]` for every index i given before).
class PointWelder {
public:
    explicit PointWelder(std::size_t expectedPoints = 0);
    ~PointWelder() { Free(m_store); }
    PointWelder(PointWelder const&) = delete;
    PointWelder& operator=(PointWelder const&) = delete;
    PointWelder(PointWelder&& other) noexcept
        : m_store(std::exchange(other.m_store, {})),
          m_recent(std::move(other.m_recent)),
          m_mask(other.m_mask),
          m_count(other.m_count) {}
    PointWelder& operator=(PointWelder&& other) noexcept {
        if (this != &other) {
            Free(m_store);
            m_store = std::exchange(other.m_store, {});
            m_recent = std::move(other.m_recent);
            m_mask = other.m_mask;
            m_count = other.m_count;
        }
        return *this;
    }
    // The index of an equal point seen before, or `candidate` after remembering it (the
    // caller then makes it points[candidate]).
    std::uint32_t FindOrInsert(Point3 const& p, std::uint32_t candidate, Point3 const* points) {
        return FindOrInsert(p, Hash(p[0], p[1], p[2]), candidate, points);
    }
    // The same with the point's Hash() computed before (see Prefetch).
    std::uint32_t FindOrInsert(Point3 const& p, std::size_t h, std::uint32_t candidate, Point3 const* points) {
        // Corners of neighbouring triangles are usually near in the file: a small cache that
        // stays in L2 answers most repeats before the large table's cache miss.
        Recent& recent = m_recent[h & (RecentSize - 1)];
        if (recent.entry != Empty && recent.x == p[0] && recent.y == p[1] && recent.z == p[2]) return recent.entry - 1;
        std::uint32_t const index = FindOrInsertInTable(p, h, candidate, points);
        recent = Recent{p[0], p[1], p[2], index + 1};
        return index;
    }
    void Release() noexcept;
    // The table's storage (for faulting it in ahead).
    std::pair<void*, std::size_t> Storage() const noexcept { return {m_store.data, m_store.bytes}; }

    // Asks the cache for the table slot of a point to be looked up soon: a reader that knows
    // its next points hides the table's memory latency this way.
    void Prefetch(std::size_t h) const noexcept { __builtin_prefetch(m_store.data + (h & m_mask)); }

    static std::size_t Hash(Coordinate x, Coordinate y, Coordinate z) noexcept {
        std::uint64_t v = static_cast<std::uint32_t>(x) * 0x9E3779B97F4A7C15ull;
        v ^= static_cast<std::uint32_t>(y) * 0xC2B2AE3D27D4EB4Full;
        v ^= static_cast<std::uint32_t>(z) * 0x165667B19E3779F9ull;
        v ^= v >> 29;
        v *= 0xBF58476D1CE4E5B9ull;
        v ^= v >> 32;
        return static_cast<std::size_t>(v);
    }

private:
    // The high half of a point's hash and its index + 1; all zero is an empty slot, so that
    // fresh zero pages from the system are an empty table without a pass that fills it.
    struct Slot {
        std::uint32_t tag;
        std::uint32_t entry;
    };
    struct Recent {
        Coordinate x, y, z;
        std::uint32_t entry;
    };
    static constexpr std::uint32_t Empty = 0;
    static std::uint32_t Tag(std::size_t h) noexcept { return static_cast<std::uint32_t>(std::uint64_t{h} >> 32); }
    // Tables grow beyond this share of their slots in use.
    static constexpr double MaxLoad = 0.7;
    static constexpr std::size_t RecentSize = 8192;
    std::uint32_t FindOrInsertInTable(Point3 const& p, std::size_t h, std::uint32_t candidate, Point3 const* points);
    void Grow(Point3 const* points);

    // Large tables sit on huge pages where the system allows: each lookup is a random access,
    // and with 4 KiB pages most of them would also miss the TLB.
    struct SlotStore {
        Slot* data = nullptr;
        std::size_t size = 0;
        std::size_t bytes = 0;
    };
    static SlotStore Allocate(std::size_t count);
    static void Free(SlotStore& store) noexcept;
    SlotStore m_store;
    std::vector<Recent> m_recent = std::vector<Recent>(RecentSize, Recent{0, 0, 0, Empty});
    std::size_t m_mask = 0;
    std::size_t m_count = 0;
};

class MeshCollector {
public:
    MeshCollector(std::string origin, ReadOptions const& options);

    std::string const& GetOrigin() const noexcept { return m_origin; }
    double GetScale() const noexcept { return m_scale; }
    void ReservePoints(std::size_t points);
    void ReserveTriangles(std::size_t triangles);
    // Faults in the welding table and the triangles' reserved storage on another thread, for
    // a reader that knows it will fill all of it (the triangle count is exact); the thread
    // ends before the collector gives any of it away.
    void PrefaultReserved();

    // Adds (or, welding, finds) a point in internal units.
    std::uint32_t AddPoint(Point3 const& p) {
        auto const candidate = static_cast<std::uint32_t>(m_points.size());
        if (m_weld) {
            std::uint32_t const found = m_welder.FindOrInsert(p, candidate, m_points.data());
            if (found != candidate) return found;
        }
        if (m_points.size() >= std::numeric_limits<std::uint32_t>::max() - 1) TooMany("points");
        m_points.push_back(p);
        return candidate;
    }
    // The same with PointWelder::Hash(p) computed before; PrefetchPoint(hash) some points
    // ahead hides the welding table's memory latency.
    std::uint32_t AddPoint(Point3 const& p, std::size_t hash) {
        auto const candidate = static_cast<std::uint32_t>(m_points.size());
        if (m_weld) {
            std::uint32_t const found = m_welder.FindOrInsert(p, hash, candidate, m_points.data());
            if (found != candidate) return found;
        }
        if (m_points.size() >= std::numeric_limits<std::uint32_t>::max() - 1) TooMany("points");
        m_points.push_back(p);
        return candidate;
    }
    void PrefetchPoint(std::size_t hash) const noexcept {
        if (m_weld) m_welder.Prefetch(hash);
    }
    std::size_t GetNumberOfPoints() const noexcept { return m_points.size(); }
    Point3 const& GetPoint(std::uint32_t i) const noexcept { return m_points[i]; }

    std::uint32_t AddSurface(std::string name);
    std::size_t GetNumberOfSurfaces() const noexcept { return m_surfaceNames.size(); }

    // Adds a triangle over points already added; surface is KStlBuilder::NoSurface or an
    // index from AddSurface.
    std::uint32_t AddTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t surface) {
        if (m_triangles.size() >= std::numeric_limits<std::uint32_t>::max() - 1) TooMany("triangles");
        m_triangles.push_back({a, b, c});
        m_triangleSurfaces.push_back(surface);
        if (!m_colors.empty()) m_colors.emplace_back();
        return static_cast<std::uint32_t>(m_triangles.size() - 1);
    }
    std::size_t GetNumberOfTriangles() const noexcept { return m_triangles.size(); }
    std::array<std::uint32_t, 3> const& GetTriangle(std::size_t t) const noexcept { return m_triangles[t]; }
    void SetTriangleSurface(std::size_t t, std::uint32_t surface) noexcept { m_triangleSurfaces[t] = surface; }
    void SetTriangleColor(std::uint32_t triangle, KStlColor color);

    // A point's colour, landed in the point colour mask "point colours" (made when any point
    // has a defined colour).
    void SetPointColor(std::uint32_t point, KStlColor color);
    KStlColor GetPointColor(std::uint32_t point) const noexcept {
        return point < m_pointColors.size() ? m_pointColors[point] : KStlColor();
    }
    // A triangle's corner colours. They land in the corner colour mask "corner colours" only
    // when some triangle's corners differ; the mask then also gives every triangle that has
    // a triangle colour but no corner colours that colour at all three corners.
    void SetCornerColors(std::uint32_t triangle, KStlColorTrianglePoints const& colors);

    // The texture of that name (made on first use), by index.
    std::uint32_t AddTexture(std::string const& name);
    // The texture's image and where it comes from (the image may be null: not loaded).
    void SetTextureImage(std::uint32_t texture, std::string imageName,
                         std::shared_ptr<Vornix::Common::ImageBitmap const> image);
    // Texture coordinates of a triangle in a texture.
    void AddTextureTriangle(std::uint32_t texture, std::uint32_t triangle, KStlTextureCoordinates const& c) {
        m_textures[texture].entries.emplace_back(triangle, c);
    }
    void AddTextureTriangle(std::string const& texture, std::uint32_t triangle, KStlTextureCoordinates const& c) {
        AddTextureTriangle(AddTexture(texture), triangle, c);
    }

    // An edge of the named graph (made on first use; found by a hash of its name) between
    // points already added.
    void AddGraphEdge(std::string const& graph, std::uint32_t a, std::uint32_t b);
    // A graph of its own (not shared by name), and an edge of it with element information;
    // the thickness is in internal units.
    std::uint32_t AddGraph(std::string name);
    void AddGraphEdge(std::uint32_t graph, std::uint32_t a, std::uint32_t b, KStlGraphEdgeThickness thickness,
                      KStlGraphEdgeCaps caps);
    void SetGraphDefaultThickness(std::uint32_t graph, KStlGraphEdgeThickness thickness);

    // Forgets the welder's table (when the reader has no more points to add).
    void DoneWithPoints() noexcept {
        m_prefaulter.Wait();
        m_welder.Release();
    }

    // The mesh; the collector is empty afterwards.
    std::unique_ptr<KStlBase> Build();

private:
    [[noreturn]] void TooMany(char const* what) const;

    std::string m_origin;
    KStlHybridState m_state;
    bool m_weld;
    double m_scale;
    PointWelder m_welder;
    std::vector<Point3> m_points;
    std::vector<std::array<std::uint32_t, 3>> m_triangles;
    std::vector<std::uint32_t> m_triangleSurfaces;
    std::vector<KStlColor> m_colors;
    std::vector<KStlColor> m_pointColors;                 // empty or grown to the last coloured point
    std::vector<KStlColorTrianglePoints> m_cornerColors;  // empty or grown to the last coloured triangle
    bool m_cornerColorsDiffer = false;
    std::vector<std::string> m_surfaceNames;
    struct TextureEntries {
        std::string name;
        std::vector<std::pair<std::uint32_t, KStlTextureCoordinates>> entries;
        std::string imageName;
        std::shared_ptr<Vornix::Common::ImageBitmap const> image;
    };
    std::vector<TextureEntries> m_textures;
    std::unordered_map<std::string, std::uint32_t> m_textureIndex;
    struct GraphEntries {
        std::string name;
        std::vector<std::array<std::uint32_t, 2>> edges;
        std::vector<KStlGraphEdgeThickness> thickness;  // empty or one per edge
        std::vector<KStlGraphEdgeCaps> caps;            // empty or one per edge
        KStlGraphEdgeThickness defaultThickness;
    };
    std::vector<GraphEntries> m_graphs;
    std::unordered_map<std::string, std::size_t> m_graphIndex;  // graphs made by name
    std::size_t m_currentGraph = 0;
    // Last, so that its thread ends before the storage it touches goes.
    Triangles::detail::PagePrefaulter m_prefaulter;
};

// Progress in steps, so that the delegate is not called for every element.
class ProgressReporter {
public:
    ProgressReporter(std::shared_ptr<Vornix::Common::IProgressDelegate> delegate, char const* what)
        : m_delegate(std::move(delegate)), m_what(what) {}
    void Report(double fraction) {
        if (m_delegate && fraction >= m_next) {
            m_delegate->Report(fraction, m_what);
            m_next = fraction + 0.01;
        }
    }
    void Done() {
        if (m_delegate) m_delegate->Report(1.0, m_what);
    }

private:
    std::shared_ptr<Vornix::Common::IProgressDelegate> m_delegate;
    char const* m_what;
    double m_next = 0.0;
};

}  // namespace Vornix::Triangles::IO::detail
