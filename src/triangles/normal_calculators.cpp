#include "triangles/normal_calculators.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace Vornix::Rendering {

namespace {

constexpr std::size_t GrainSize = 10000;

using FlatNormals = Vornix::Common::KDataMask<KStlTriangle, Vornix::Math::point<float, 3>>;

// Runs body(triangle) for every triangle object, in parallel.
template <class Body>
void ForEachTriangleInParallel(KStlBase& mesh, Body const& body) {
    auto const triangles = mesh.Triangles();
    auto const run = [&body](KStlTriangle* begin, KStlTriangle* end) {
        for (KStlTriangle* t = begin; t != end; ++t) body(*t);
    };
#if defined(__SANITIZE_THREAD__)
    // oneTBB from the distribution is not built for the thread sanitizer, which then cannot
    // see the ordering of its task hand-offs and reports every one of them. Under the
    // sanitizer the same bodies run on plain threads, in blocks of the same grain, so that
    // what is checked is the bodies' own sharing.
    std::vector<std::thread> workers;
    std::atomic<std::size_t> next{0};
    for (unsigned w = 0; w < 2; ++w) {
        workers.emplace_back([&] {
            for (std::size_t first; (first = next.fetch_add(GrainSize)) < triangles.size();) {
                run(triangles.data() + first, triangles.data() + std::min(first + GrainSize, triangles.size()));
            }
        });
    }
    for (auto& worker : workers) worker.join();
#else
    tbb::parallel_for(
        tbb::blocked_range<KStlTriangle*>(triangles.data(), triangles.data() + triangles.size(), GrainSize),
        [&run](tbb::blocked_range<KStlTriangle*> const& range) { run(range.begin(), range.end()); },
        tbb::auto_partitioner());
#endif
}

// Runs body(first, last) over blocks of [0, count), in parallel.
template <class Body>
void ForEachBlockInParallel(std::size_t count, Body const& body) {
#if defined(__SANITIZE_THREAD__)
    std::vector<std::thread> workers;
    std::atomic<std::size_t> next{0};
    for (unsigned w = 0; w < 2; ++w) {
        workers.emplace_back([&] {
            for (std::size_t first; (first = next.fetch_add(GrainSize)) < count;) {
                body(first, std::min(first + GrainSize, count));
            }
        });
    }
    for (auto& worker : workers) worker.join();
#else
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, GrainSize),
        [&body](tbb::blocked_range<std::size_t> const& range) { body(range.begin(), range.end()); },
        tbb::auto_partitioner());
#endif
}

// Writes one corner's normalised sum; other threads may write the record's other corners.
void Store(NormalCache& cache, std::size_t record, int corner, Vornix::Math::point<float, 3> const& sum) {
    auto const n = detail::Normalised(sum.x, sum.y, sum.z);
    cache.SetCorner(record, corner, StlTriangleCachedSmoothNormal::Compress(n.x),
                    StlTriangleCachedSmoothNormal::Compress(n.y), StlTriangleCachedSmoothNormal::Compress(n.z));
}

}  // namespace

void StlTriangleCachedSmoothNormal::InitializeStandardMask() {
    m_compact = m_hybrid->GetStlCompact();
    m_neighbourInfo.Acquire(*m_hybrid);

    auto cache = std::make_unique<NormalCache>(m_mesh->GetMasks());
    cache->Register();
    m_normalCache = std::move(cache);

    // Triangle objects (none in the compact state, which then needs no flat-normal mask).
    if (!m_mesh->Triangles().empty()) {
        FlatNormals flat(m_mesh->GetMasks());
        flat.Register();
        ForEachTriangleInParallel(*m_mesh, [&flat](KStlTriangle& t) { flat.SetInfo(t, detail::TriangleNormal(t)); });

        NormalCache& normals = *m_normalCache;
        double const cosAngle = m_cosSmoothingAngle;
        ForEachTriangleInParallel(*m_mesh, [&](KStlTriangle& t) {
            auto const n = flat.GetInfo(t);
            for (int k = 0; k < 3; ++k) {
                Vornix::Triangles::KStlPoint const& p = t.GetPoint(k);
                Vornix::Math::point<float, 3> sum{0.0f, 0.0f, 0.0f};
                for (std::uint32_t j = 0; j < p.GetNumberOfNeighbourTriangles(); ++j) {
                    auto const m = flat.GetInfo(std::size_t{p.GetNeighbourTriangleIndex(j)});
                    if (static_cast<double>(detail::Dot(n, m)) > cosAngle) {
                        sum.x += m.x;
                        sum.y += m.y;
                        sum.z += m.z;
                    }
                }
                Store(normals, t.GetMaskIndex(), k, sum);
            }
        });
    }

    if (m_hybrid->GetState() != KStlHybridState::Compact || m_compact == nullptr) return;
    // By vertex, in parallel: each vertex writes only its own corner of each triangle around
    // it, and a triangle's corners are at distinct vertices.
    KStlCompact const& compact = *m_compact;
    NormalCache& normals = *m_normalCache;
    double const cosAngle = m_cosSmoothingAngle;
    ForEachBlockInParallel(compact.GetNumVertices(), [&](std::size_t firstVertex, std::size_t lastVertex) {
        std::vector<Vornix::Math::point<float, 3>> around;
        std::vector<Vornix::Math::point<float, 3>> sums;
        for (std::size_t vertex = firstVertex; vertex < lastVertex; ++vertex) {
            auto const v = static_cast<std::uint32_t>(vertex);
            std::uint32_t const count = compact.GetNumNeighbours(v);
            around.resize(count);
            for (std::uint32_t j = 0; j < count; ++j) around[j] = compact.GetNeighbour(v, j).GetNormal();
            sums = around;
            // Each sum: its own normal, then the others within the angle in fan order.
            for (std::uint32_t j = 0; j < count; ++j) {
                for (std::uint32_t l = j + 1; l < count; ++l) {
                    if (static_cast<double>(detail::Dot(around[j], around[l])) > cosAngle) {
                        sums[j].x += around[l].x;
                        sums[j].y += around[l].y;
                        sums[j].z += around[l].z;
                        sums[l].x += around[j].x;
                        sums[l].y += around[j].y;
                        sums[l].z += around[j].z;
                    }
                }
            }
            for (std::uint32_t j = 0; j < count; ++j) {
                Store(normals, compact.GetNeighbourIndex(v, j), compact.GetNeighbour(v, j).IndexOfVertex(v), sums[j]);
            }
        }
    });
}

}  // namespace Vornix::Rendering
