/*
 * Gathers a mesh's points, triangles, surfaces, colours, textures and graphs while a reader
 * parses, then hands them all to KStlBuilder in one Build call. PointWelder is an open-addressing
 * table with linear probing over mmap'd memory. It maps each point to the index of its first equal
 * point and stores only indices, so the collector's point array holds the coordinates. Colours are
 * kept lazy or sparse until Build, which frees each collection once the builder has it and
 * attaches textures to the built mesh afterwards.
 */
#include "detail/mesh_collector.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <new>

#include "detail/errors.h"

namespace Vornix::Triangles::IO::detail {

PointWelder::SlotStore PointWelder::Allocate(std::size_t count) {
    SlotStore store;
    std::size_t const hugePage = std::size_t{2} << 20;
    // Rounds the bytes up to whole 2 MiB pages, so any table under 2 MiB takes one 2 MiB mapping;
    // Free must unmap store.bytes for that reason.
    store.bytes = (count * sizeof(Slot) + hugePage - 1) / hugePage * hugePage;
    void* memory = ::mmap(nullptr, store.bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    ::madvise(memory, store.bytes, MADV_HUGEPAGE);
#endif
    store.data = static_cast<Slot*>(memory);
    store.size = count;
    return store;
}

void PointWelder::Free(SlotStore& store) noexcept {
    if (store.data != nullptr) ::munmap(store.data, store.bytes);
    store = SlotStore{};
}

PointWelder::PointWelder(std::size_t expectedPoints) {
    if (expectedPoints > 0) {
        // Sized so the expected points stay within MaxLoad, then rounded up to a power of two, at
        // least 16, so that m_mask can replace a modulo. E.g. were MaxLoad 0.5, 1000 points would
        // ask for 2001 slots and get 2048.
        auto const wanted = static_cast<std::size_t>(static_cast<double>(expectedPoints) / MaxLoad) + 1;
        std::size_t const capacity = std::bit_ceil(std::max<std::size_t>(16, wanted));
        m_store = Allocate(capacity);
        m_mask = capacity - 1;
    }
}

void PointWelder::Release() noexcept {
    Free(m_store);
    m_mask = 0;
    m_count = 0;
}

void PointWelder::Grow(Point3 const* points) {
    // A welder never reserved starts at 1024 slots; otherwise the table doubles, which keeps the
    // power-of-two size the mask needs.
    std::size_t const capacity = m_store.size == 0 ? 1024 : 2 * m_store.size;
    SlotStore old = Allocate(capacity);
    std::swap(old, m_store);
    m_mask = capacity - 1;
    for (std::size_t k = 0; k < old.size; ++k) {
        Slot const& s = old.data[k];
        if (s.entry == Empty) continue;
        // Slots hold only a point's index plus one, so the hash is recomputed from `points`, which
        // must hold every point inserted so far; tags are copied unchanged.
        Point3 const& p = points[s.entry - 1];
        std::size_t i = Hash(p[0], p[1], p[2]) & m_mask;
        while (m_store.data[i].entry != Empty) i = (i + 1) & m_mask;
        m_store.data[i] = s;
    }
    Free(old);
}

std::uint32_t PointWelder::FindOrInsertInTable(Point3 const& p, std::size_t h, std::uint32_t candidate,
                                               Point3 const* points) {
    // A bounded load factor keeps probe sequences short.
    if (static_cast<double>(m_count + 1) > MaxLoad * static_cast<double>(m_store.size)) Grow(points);
    std::uint32_t const tag = Tag(h);
    std::size_t i = h & m_mask;
    for (;;) {
        Slot& s = m_store.data[i];
        // A free slot means the point is new, so `candidate` is recorded (plus one) and returned.
        // A result equal to `candidate` therefore means an insertion, and any other result means
        // an earlier equal point.
        if (s.entry == Empty) {
            s = Slot{tag, candidate + 1};
            ++m_count;
            return candidate;
        }
        // Equal tags are nearly always equal points; the point itself decides.
        if (s.tag == tag && points[s.entry - 1] == p) return s.entry - 1;
        i = (i + 1) & m_mask;
    }
}

MeshCollector::MeshCollector(std::string origin, ReadOptions const& options)
    : m_origin(std::move(origin)),
      m_state(options.state),
      m_weld(options.weld),
      m_scale(Vornix::Common::KInternalUnits::Get()) {}

void MeshCollector::ReservePoints(std::size_t points) {
    Triangles::detail::ReserveOnHugePages(m_points, points);
    // Replacing the welder drops any points already in it, so reserving belongs before the first
    // point is added.
    if (m_weld) m_welder = PointWelder(points);
}

void MeshCollector::ReserveTriangles(std::size_t triangles) {
    Triangles::detail::ReserveOnHugePages(m_triangles, triangles);
    Triangles::detail::ReserveOnHugePages(m_triangleSurfaces, triangles);
}

// The prefaulter touches the reserved pages of the welder and both triangle arrays in the
// background.
void MeshCollector::PrefaultReserved() {
    m_prefaulter.Start({m_welder.Storage(), Triangles::detail::PagePrefaulter::StorageOf(m_triangles),
                        Triangles::detail::PagePrefaulter::StorageOf(m_triangleSurfaces)});
}

void MeshCollector::TooMany(char const* what) const { Fail(m_origin, std::string("too many ") + what); }

std::uint32_t MeshCollector::AddSurface(std::string name) {
    // Checking before the push keeps every surface index below NoSurface.
    if (m_surfaceNames.size() >= KStlBuilder::NoSurface - 1) TooMany("surfaces");
    m_surfaceNames.push_back(std::move(name));
    return static_cast<std::uint32_t>(m_surfaceNames.size() - 1);
}

void MeshCollector::SetTriangleColor(std::uint32_t triangle, KStlColor color) {
    // Triangle colours cost nothing until the first defined one arrives; then the array covers
    // every triangle so far, with the earlier ones left undefined.
    if (m_colors.empty()) {
        if (!color.IsDefined()) return;
        Triangles::detail::ReserveOnHugePages(m_colors, m_triangles.capacity());
        m_colors.resize(m_triangles.size());
    }
    m_colors[triangle] = color;
}

void MeshCollector::SetPointColor(std::uint32_t point, KStlColor color) {
    if (m_pointColors.size() <= point) {
        if (!color.IsDefined()) return;
        m_pointColors.resize(std::size_t{point} + 1);
    }
    m_pointColors[point] = color;
}

void MeshCollector::SetCornerColors(std::uint32_t triangle, KStlColorTrianglePoints const& colors) {
    if (m_cornerColors.size() <= triangle) m_cornerColors.resize(std::size_t{triangle} + 1);
    m_cornerColors[triangle] = colors;
    // The flag is sticky: one triangle whose corners differ makes Build emit a corner-colour mask.
    m_cornerColorsDiffer = m_cornerColorsDiffer || !(colors[0] == colors[1] && colors[0] == colors[2]);
}

std::uint32_t MeshCollector::AddTexture(std::string const& name) {
    // Names are deduplicated, and a texture's index is its place in the order of first use.
    auto const [it, added] = m_textureIndex.try_emplace(name, static_cast<std::uint32_t>(m_textures.size()));
    if (added) m_textures.push_back(TextureEntries{name, {}, {}, {}});
    return it->second;
}

void MeshCollector::SetTextureImage(std::uint32_t texture, std::string imageName,
                                    std::shared_ptr<Vornix::Common::ImageBitmap const> image) {
    m_textures[texture].imageName = std::move(imageName);
    m_textures[texture].image = std::move(image);
}

void MeshCollector::AddGraphEdge(std::string const& graph, std::uint32_t a, std::uint32_t b) {
    // Graphs keep the order of their first use; the one in use is looked up only on a change.
    if (m_currentGraph >= m_graphs.size() || m_graphs[m_currentGraph].name != graph) {
        auto const [known, added] = m_graphIndex.try_emplace(graph, m_graphs.size());
        if (added) {
            if (m_graphs.size() >= std::numeric_limits<std::uint32_t>::max() - 1) TooMany("graphs");
            m_graphs.push_back(GraphEntries{graph, {}, {}, {}, {}});
        }
        m_currentGraph = known->second;
    }
    m_graphs[m_currentGraph].edges.push_back({a, b});
}

std::uint32_t MeshCollector::AddGraph(std::string name) {
    if (m_graphs.size() >= std::numeric_limits<std::uint32_t>::max() - 1) TooMany("graphs");
    m_graphs.push_back(GraphEntries{std::move(name), {}, {}, {}, {}});
    return static_cast<std::uint32_t>(m_graphs.size() - 1);
}

void MeshCollector::AddGraphEdge(std::uint32_t graph, std::uint32_t a, std::uint32_t b,
                                 KStlGraphEdgeThickness thickness, KStlGraphEdgeCaps caps) {
    GraphEntries& g = m_graphs[graph];
    g.edges.push_back({a, b});
    g.thickness.push_back(thickness);
    g.caps.push_back(caps);
}

void MeshCollector::SetGraphDefaultThickness(std::uint32_t graph, KStlGraphEdgeThickness thickness) {
    m_graphs[graph].defaultThickness = thickness;
}

std::unique_ptr<KStlBase> MeshCollector::Build() {
    // The wait comes first because the prefaulter may still be touching the welder storage that
    // Release unmaps.
    m_prefaulter.Wait();
    m_welder.Release();
    KStlBuilder builder(m_origin);
    for (std::string& name : m_surfaceNames) builder.AddSurface(std::move(name));
    // Swapping with an empty vector frees the capacity, which clear() would keep, and so lowers
    // peak memory while the builder works.
    std::vector<std::string>().swap(m_surfaceNames);
    // The arrays move on as they are; the builder checks them.
    builder.AddPointsAndTriangles(std::exchange(m_points, {}), std::exchange(m_triangles, {}),
                                  std::exchange(m_triangleSurfaces, {}));
    for (std::size_t t = 0; t < m_colors.size(); ++t) {
        if (m_colors[t].IsDefined()) builder.SetTriangleColor(static_cast<std::uint32_t>(t), m_colors[t]);
    }
    if (m_cornerColorsDiffer) {
        std::uint32_t const mask = builder.AddTrianglePointColorMask("corner colours");
        for (std::size_t t = 0; t < builder.GetNumberOfTriangles(); ++t) {
            KStlColorTrianglePoints corners = t < m_cornerColors.size() ? m_cornerColors[t] : KStlColorTrianglePoints();
            bool const none = !corners[0].IsDefined() && !corners[1].IsDefined() && !corners[2].IsDefined();
            // A triangle with no corner colours but a triangle colour gets that colour on all
            // three corners, so the mask does not lose it.
            if (none && t < m_colors.size() && m_colors[t].IsDefined())
                corners = {m_colors[t], m_colors[t], m_colors[t]};
            if (corners != KStlColorTrianglePoints())
                builder.SetTrianglePointColors(mask, static_cast<std::uint32_t>(t), corners);
        }
    }
    std::vector<KStlColorTrianglePoints>().swap(m_cornerColors);
    std::vector<KStlColor>().swap(m_colors);
    if (!m_pointColors.empty()) {
        std::uint32_t const mask = builder.AddPointColorMask("point colours");
        for (std::size_t p = 0; p < m_pointColors.size(); ++p) {
            if (m_pointColors[p].IsDefined())
                builder.SetPointColor(mask, static_cast<std::uint32_t>(p), m_pointColors[p]);
        }
        std::vector<KStlColor>().swap(m_pointColors);
    }
    for (GraphEntries const& g : m_graphs) {
        std::uint32_t const graph = builder.AddGraph(g.name);
        for (auto const& e : g.edges) builder.AddGraphEdge(graph, e[0], e[1]);
        // Edge k takes the k-th thickness and caps; edges added by graph name push neither, so
        // these lists may be shorter than the edge list.
        for (std::size_t k = 0; k < g.thickness.size(); ++k) {
            builder.SetGraphEdgeThickness(graph, static_cast<std::uint32_t>(k), g.thickness[k]);
        }
        for (std::size_t k = 0; k < g.caps.size(); ++k)
            builder.SetGraphEdgeCaps(graph, static_cast<std::uint32_t>(k), g.caps[k]);
        builder.SetGraphDefaultThickness(graph, g.defaultThickness);
    }
    m_graphs.clear();
    m_graphIndex.clear();

    std::unique_ptr<KStlBase> mesh = builder.Build(m_state);
    // Textures are attached to the mesh that Build returned, not to the builder.
    for (TextureEntries& t : m_textures) {
        // A texture without triangles (its material used by no face) would only cost a mask.
        if (t.entries.empty()) continue;
        KStlTexture& texture = mesh->AddTexture(t.name);
        for (auto const& [triangle, coordinates] : t.entries) texture.AddTriangle(triangle, coordinates);
        texture.SetImageName(std::move(t.imageName));
        texture.SetImage(std::move(t.image));
    }
    m_textures.clear();
    m_textureIndex.clear();
    return mesh;
}

}  // namespace Vornix::Triangles::IO::detail
