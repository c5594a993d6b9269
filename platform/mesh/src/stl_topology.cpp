#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "detail/stores.h"
#include "vornix/triangles/stl_base.h"
#include "vornix/triangles/stl_border.h"

namespace Vornix::Triangles {

KStlSurfaceBorder::~KStlSurfaceBorder() = default;
KStlDataWireFrame::~KStlDataWireFrame() = default;
KStlBadEdgeBorder::~KStlBadEdgeBorder() = default;
KStlTriangleSetBorder::~KStlTriangleSetBorder() = default;

using Edge = std::array<std::uint32_t, 2>;
using Vornix::Common::IProgressDelegate;
using Vornix::Common::ReportProgress;

// Finds the edges of a mesh and chains them into a border.
class KStlBorderMaker {
public:
    enum class Kind {
        All,       // every edge
        Bad,       // edges without exactly two triangles that run them in opposite directions
        Boundary,  // edges without exactly two triangles, whatever their directions
    };

    // Over all triangles, or over the given triangle indices only.
    explicit KStlBorderMaker(KStlBase& stl, std::vector<std::uint32_t> const* triangles = nullptr) : m_stl(&stl) {
        GatherCorners(triangles);
    }

    // The distinct edges of the kind, each as (smaller, larger) index, in order of their
    // smaller end.
    std::vector<Edge> FindEdges(Kind kind, std::shared_ptr<IProgressDelegate> const& progress) const;

    // Chains the edges into contours: first open ones between the points where an odd number
    // of the edges meet (as few open contours as possible), then closed ones over what is left.
    template <class Border>
    std::unique_ptr<Border> Chain(std::vector<Edge> const& edges) const;

private:
    void GatherCorners(std::vector<std::uint32_t> const* triangles);

    KStlBase* m_stl;
    std::size_t m_numVertices = 0;
    std::vector<std::uint32_t> m_corners;  // three per triangle, point or vertex indices
};

void KStlBorderMaker::GatherCorners(std::vector<std::uint32_t> const* subset) {
    KStlHybrid const& hybrid = m_stl->GetStlHybrid();
    m_numVertices = hybrid.GetNumberOfVertices();
    std::size_t const count = subset != nullptr ? subset->size() : hybrid.GetNumTriangles();
    auto triangleAt = [subset](std::size_t i) { return subset != nullptr ? std::size_t{(*subset)[i]} : i; };
    m_corners.resize(3 * count);
    if (KStlCompact const* compact = hybrid.GetStlCompact(); hybrid.GetState() == KStlHybridState::Compact) {
        for (std::size_t i = 0; i < count; ++i) {
            auto const triangle = compact->GetTriangle(triangleAt(i));
            for (int k = 0; k < 3; ++k) m_corners[3 * i + static_cast<std::size_t>(k)] = triangle.GetVertexIndex(k);
        }
        return;
    }
    auto const triangles = m_stl->Triangles();
    KStlPoint const* first = m_stl->Points().data();
    for (std::size_t i = 0; i < count; ++i) {
        KStlTriangle const& triangle = triangles[triangleAt(i)];
        for (int k = 0; k < 3; ++k) {
            m_corners[3 * i + static_cast<std::size_t>(k)] = static_cast<std::uint32_t>(&triangle.GetPoint(k) - first);
        }
    }
}

std::vector<Edge> KStlBorderMaker::FindEdges(Kind kind, std::shared_ptr<IProgressDelegate> const& progress) const {
    // Every use of an edge by a triangle goes into the bucket of its smaller end, with its
    // larger end and whether the triangle runs it upwards: a hash of the edges by their
    // smaller end that needs no probing, and whose buckets are as small as the point valence.
    // A zero-length edge (a triangle that repeats a corner) is no edge.
    std::size_t const numUses = m_corners.size();
    std::vector<std::uint64_t> start(m_numVertices + 1, 0);
    auto forEachUse = [&](auto&& f) {
        for (std::size_t i = 0; i < numUses; i += 3) {
            for (std::size_t k = 0; k < 3; ++k) {
                std::uint32_t const a = m_corners[i + k];
                std::uint32_t const b = m_corners[i + (k + 1) % 3];
                if (a != b) f(a, b);
            }
        }
    };
    forEachUse([&](std::uint32_t a, std::uint32_t b) { ++start[std::min(a, b) + 1]; });
    for (std::size_t v = 0; v < m_numVertices; ++v) start[v + 1] += start[v];
    ReportProgress(progress, 0.2, "finding edges");

    std::vector<std::uint64_t> uses(start[m_numVertices]);
    {
        std::vector<std::uint64_t> fill(start.begin(), start.end() - 1);
        forEachUse([&](std::uint32_t a, std::uint32_t b) {
            std::uint64_t const upwards = a < b ? 1 : 0;
            uses[fill[std::min(a, b)]++] = (std::uint64_t{std::max(a, b)} << 1) | upwards;
        });
    }
    ReportProgress(progress, 0.4, "finding edges");

    std::vector<Edge> edges;
    edges.reserve(kind == Kind::All ? uses.size() / 2 + 1 : 0);
    for (std::size_t v = 0; v < m_numVertices; ++v) {
        auto const first = uses.begin() + static_cast<std::ptrdiff_t>(start[v]);
        auto const last = uses.begin() + static_cast<std::ptrdiff_t>(start[v + 1]);
        std::sort(first, last);
        for (auto run = first; run != last;) {
            std::uint64_t const other = *run >> 1;
            std::size_t count = 0;
            std::size_t upwards = 0;
            for (; run != last && (*run >> 1) == other; ++run) {
                ++count;
                upwards += *run & 1;
            }
            bool const take = kind == Kind::All || count != 2 || (kind == Kind::Bad && upwards != 1);
            if (take) edges.push_back({static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(other)});
        }
    }
    ReportProgress(progress, 0.6, "finding edges");
    return edges;
}

template <class Border>
std::unique_ptr<Border> KStlBorderMaker::Chain(std::vector<Edge> const& edges) const {
    if (edges.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("KStlSurfaceBorder: too many edges");
    std::unique_ptr<Border> border(new Border(*m_stl));

    // The edges at every point, by counting sort.
    std::vector<std::uint64_t> start(m_numVertices + 1, 0);
    for (Edge const& e : edges) {
        ++start[e[0] + 1];
        ++start[e[1] + 1];
    }
    for (std::size_t v = 0; v < m_numVertices; ++v) start[v + 1] += start[v];
    std::vector<std::uint32_t> around(start[m_numVertices]);
    {
        std::vector<std::uint64_t> fill(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < edges.size(); ++i) {
            around[fill[edges[i][0]]++] = static_cast<std::uint32_t>(i);
            around[fill[edges[i][1]]++] = static_cast<std::uint32_t>(i);
        }
    }
    // `next[v]` only moves forward past used edges, so all walks together cost O(edges).
    std::vector<std::uint64_t> next(start.begin(), start.end() - 1);
    std::vector<bool> used(edges.size(), false);
    std::vector<std::uint32_t> unused(m_numVertices);
    for (std::size_t v = 0; v < m_numVertices; ++v) unused[v] = static_cast<std::uint32_t>(start[v + 1] - start[v]);
    auto takeEdgeAt = [&](std::uint32_t v, std::uint32_t& other) {
        for (; next[v] < start[v + 1]; ++next[v]) {
            std::uint32_t const e = around[next[v]];
            if (used[e]) continue;
            used[e] = true;
            ++next[v];
            other = edges[e][0] == v ? edges[e][1] : edges[e][0];
            --unused[v];
            --unused[other];
            return true;
        }
        return false;
    };

    struct Walk {
        std::size_t first;
        std::uint32_t count;
        bool closed;
    };
    std::vector<Walk> walks;
    std::vector<std::uint32_t>& indices = border->m_indices;
    indices.reserve(edges.size() + 1);
    auto walkFrom = [&](std::uint32_t v) {
        std::size_t const first = indices.size();
        indices.push_back(v);
        std::uint32_t current = v;
        std::uint32_t other = 0;
        while (takeEdgeAt(current, other)) {
            indices.push_back(other);
            current = other;
        }
        bool const closed = current == v;
        // A closed walk ends where it began: its last point is its first.
        if (closed) indices.pop_back();
        walks.push_back({first, static_cast<std::uint32_t>(indices.size() - first), closed});
    };
    // A walk from a point with an odd number of unused edges ends at another such point, and
    // leaves both even: the open walks pair these points up.
    for (std::uint32_t v = 0; v < m_numVertices; ++v) {
        if (unused[v] % 2 == 1) walkFrom(v);
    }
    for (std::uint32_t v = 0; v < m_numVertices; ++v) {
        while (unused[v] != 0) walkFrom(v);
    }

    KStlHybridState const state = m_stl->GetStlHybrid().GetState();
    KStlPoint* points = state == KStlHybridState::Triangles ? m_stl->Points().data() : nullptr;
    border->m_points.resize(indices.size());
    border->m_contours.resize(walks.size());
    for (std::size_t c = 0; c < walks.size(); ++c) {
        Walk const& walk = walks[c];
        KStlSurfaceBorderContour& contour = border->m_contours[c];
        contour.m_stl = m_stl;
        contour.m_firstPoint = &border->m_points[walk.first];
        contour.m_next = c + 1 < walks.size() ? &border->m_contours[c + 1] : nullptr;
        contour.m_indices = indices.data() + walk.first;
        contour.m_numPoints = walk.count;
        contour.m_closed = walk.closed;
        contour.m_badEdges = border->HasBadEdges();
        for (std::size_t i = 0; i < walk.count; ++i) {
            KStlSurfaceBorderPoint& point = border->m_points[walk.first + i];
            point.m_index = indices[walk.first + i];
            point.m_point = points != nullptr ? points + point.m_index : nullptr;
            point.m_next = &border->m_points[walk.first + (i + 1) % walk.count];
        }
    }
    border->m_numEdges = static_cast<std::uint32_t>(edges.size());
    return border;
}

KStlSurfaceBorder* KStlBase::GetBorderBadEdges(bool calculate, std::shared_ptr<IProgressDelegate> const& progress) {
    std::lock_guard<std::mutex> lock(m_topologyMutex);
    if (!m_badEdgesFound && calculate) {
        KStlBorderMaker const maker(*this);
        std::vector<Edge> const edges = maker.FindEdges(KStlBorderMaker::Kind::Bad, progress);
        m_badEdgeBorder = edges.empty() ? nullptr : maker.Chain<KStlBadEdgeBorder>(edges);
        m_badEdgesFound = true;
        ReportProgress(progress, 1.0, "bad edges found");
    }
    return m_badEdgeBorder.get();
}

KStlDataWireFrame* KStlBase::GetWireframe(bool calculate, std::shared_ptr<IProgressDelegate> const& progress) {
    std::lock_guard<std::mutex> lock(m_topologyMutex);
    if (!m_wireframe && calculate) {
        KStlBorderMaker const maker(*this);
        std::vector<Edge> const edges = maker.FindEdges(KStlBorderMaker::Kind::All, progress);
        if (!edges.empty()) m_wireframe = maker.Chain<KStlDataWireFrame>(edges);
        ReportProgress(progress, 1.0, "wireframe made");
    }
    return m_wireframe.get();
}

void KStlBase::DropTopology() noexcept {
    std::lock_guard<std::mutex> lock(m_topologyMutex);
    m_badEdgesFound = false;
    m_badEdgeBorder.reset();
    m_wireframe.reset();
    m_surfaceBorders.clear();
    m_surfaceBorderFound.clear();
    m_markedBorderFound = false;
    m_markedBorder.reset();
}

KStlSurfaceBorder* KStlSurface::GetBorder(bool calculate) const { return GetStl().GetSurfaceBorder(*this, calculate); }

KStlSurfaceBorder* KStlBase::GetSurfaceBorder(KStlSurface const& surface, bool calculate) {
    std::lock_guard<std::mutex> lock(m_topologyMutex);
    std::size_t const index = surface.GetIndex();
    // The borders grow first: when growing the flags fails, the next call grows them again.
    if (m_surfaceBorderFound.size() <= index) {
        if (!calculate) return nullptr;
        m_surfaceBorders.resize(m_surfaces.size());
        m_surfaceBorderFound.resize(m_surfaces.size(), false);
    }
    if (!m_surfaceBorderFound[index] && calculate) {
        std::vector<std::uint32_t> triangles;
        triangles.reserve(surface.GetNumberOfTriangles());
        WithStore([&](auto const& store) { store.CollectSurface(static_cast<std::uint32_t>(index), triangles); });
        KStlBorderMaker const maker(*this, &triangles);
        std::vector<Edge> const edges = maker.FindEdges(KStlBorderMaker::Kind::Boundary, {});
        m_surfaceBorders[index] = edges.empty() ? nullptr : maker.Chain<KStlTriangleSetBorder>(edges);
        m_surfaceBorderFound[index] = true;
    }
    return m_surfaceBorders[index].get();
}

KStlSurfaceBorder* KStlBase::GetBorderOfMarkedTriangles() {
    std::lock_guard<std::mutex> lock(m_topologyMutex);
    if (m_markedBorderFound && m_markedBorderRevision == m_markRevision) return m_markedBorder.get();
    m_markedBorder.reset();
    m_markedBorderFound = false;
    std::vector<std::uint32_t> triangles;
    if (m_numMarked != 0) {
        triangles.reserve(m_numMarked);
        WithStore([&](auto const& store) { store.CollectMarked(triangles); });
    }
    if (!triangles.empty()) {
        KStlBorderMaker const maker(*this, &triangles);
        std::vector<Edge> const edges = maker.FindEdges(KStlBorderMaker::Kind::Boundary, {});
        if (!edges.empty()) m_markedBorder = maker.Chain<KStlTriangleSetBorder>(edges);
    }
    m_markedBorderFound = true;
    m_markedBorderRevision = m_markRevision;
    return m_markedBorder.get();
}

std::size_t KStlBaseProperties::GetNumBadEdges(std::shared_ptr<IProgressDelegate> const& progress) const {
    KStlSurfaceBorder const* border = m_stl->GetBorderBadEdges(true, progress);
    return border != nullptr ? border->GetNumEdges() : 0;
}

}  // namespace Vornix::Triangles
