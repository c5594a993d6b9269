#include "triangles/normal_calculators.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Vornix::Rendering {

namespace {

constexpr std::size_t GrainSize = 10000;
// Triangles per task when a run of shared normals is filled in parallel.
constexpr std::size_t RunGrainSize = 8192;

using FlatNormals = Vornix::Common::KDataMask<KStlTriangle, Vornix::Math::point<float, 3>>;

// Runs run(begin, end) over blocks of the triangle objects, in parallel.
template <class Run>
void ForEachTriangleBlockInParallel(KStlBase& mesh, Run const& run) {
    auto const triangles = mesh.Triangles();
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

// Runs body(triangle) for every triangle object, in parallel.
template <class Body>
void ForEachTriangleInParallel(KStlBase& mesh, Body const& body) {
    ForEachTriangleBlockInParallel(mesh, [&body](KStlTriangle* begin, KStlTriangle* end) {
        for (KStlTriangle* t = begin; t != end; ++t) body(*t);
    });
}

// Runs body(first, last) over blocks of [0, count), in parallel.
template <class Body>
void ForEachBlockInParallel(std::size_t count, Body const& body, std::size_t grain = GrainSize) {
#if defined(__SANITIZE_THREAD__)
    std::vector<std::thread> workers;
    std::atomic<std::size_t> next{0};
    for (unsigned w = 0; w < 2; ++w) {
        workers.emplace_back([&] {
            for (std::size_t first; (first = next.fetch_add(grain)) < count;) {
                body(first, std::min(first + grain, count));
            }
        });
    }
    for (auto& worker : workers) worker.join();
#else
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, grain),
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

void LargeFan::MakeCone() {
    // The axis: the direction of the sum of the normals; the spread: the largest angle
    // between it and a normal. Zero normals (degenerate triangles) add nothing to any sum and
    // are left out.
    double axis[3] = {0.0, 0.0, 0.0};
    for (auto const& n : m_normals) {
        axis[0] += n.x;
        axis[1] += n.y;
        axis[2] += n.z;
    }
    double const length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    m_spread = 4.0;
    if (!(length > 1e-6)) return;
    for (double& a : axis) a /= length;
    double spread = 0.0;
    for (auto const& n : m_normals) {
        double const l = std::sqrt(double{n.x} * n.x + double{n.y} * n.y + double{n.z} * n.z);
        if (l == 0.0) continue;
        double const c = (n.x * axis[0] + n.y * axis[1] + n.z * axis[2]) / l;
        spread = std::max(spread, std::acos(std::clamp(c, -1.0, 1.0)));
    }
    std::copy(axis, axis + 3, m_axis);
    m_spread = spread;
}

Vornix::Math::point<float, 3> LargeFan::SumWithin(Vornix::Math::point<float, 3> const& reference,
                                                  double cosAngle) const {
    // Every normal n lies within the spread of the axis and the reference within its own
    // angle to it, so their angle is at most the two together. The float products of unit
    // vectors lie within 1e-6 of the true cosine; the margin covers that many times over.
    double const l = std::sqrt(double{reference.x} * reference.x + double{reference.y} * reference.y +
                               double{reference.z} * reference.z);
    if (l > 0.5 && m_spread <= std::numbers::pi) {
        double const c = (reference.x * m_axis[0] + reference.y * m_axis[1] + reference.z * m_axis[2]) / l;
        double const apart = std::acos(std::clamp(c, -1.0, 1.0)) + m_spread;
        if (apart < std::numbers::pi && std::cos(apart) - 1e-5 > cosAngle) return m_sum;
    }
    if (!m_tree.Empty()) return m_tree.SumWithin(reference, cosAngle);
    Vornix::Math::point<float, 3> sum{0.0f, 0.0f, 0.0f};
    for (auto const& n : m_normals) {
        if (static_cast<double>(detail::Dot(n, reference)) > cosAngle) {
            sum.x += n.x;
            sum.y += n.y;
            sum.z += n.z;
        }
    }
    return sum;
}

void SharedNormalRun::Fill(KStlCompact const& compact, std::size_t first, std::size_t count, double cosThreshold) {
    m_count = 0;
    if (m_normals.size() < 3 * count) m_normals.resize(3 * count);
    std::size_t const last = first + count;
    Vornix::Math::point<float, 3>* const normals = m_normals.data();
    // A vertex is worked out by the triangle of the run that comes first in its neighbour list
    // (sorted by triangle), at its first corner there, and fills its corners in all the run's
    // triangles: so each vertex once, and each corner written by exactly one vertex, whichever
    // block of the run the owner lies in.
    std::mutex largeMutex;
    // The unit normals of a large vertex, from an earlier run or worked out now.
    auto largeNormals =
        [&](std::uint32_t v, std::uint32_t around,
            std::vector<Vornix::Math::point<float, 3>>& own) -> std::vector<Vornix::Math::point<float, 3>> const& {
        {
            std::lock_guard const lock(largeMutex);
            auto const found = m_large.find(v);
            if (found != m_large.end()) return found->second;
        }
        std::vector<float> sums(3 * std::size_t{around});
        compact.CalculateSharedNormals(v, cosThreshold, sums.data());
        own.resize(around);
        for (std::uint32_t j = 0; j < around; ++j)
            own[j] = detail::Normalised(sums[3 * j], sums[3 * j + 1], sums[3 * j + 2]);
        std::lock_guard const lock(largeMutex);
        if (m_largeSize + around > MaxLargeNormals) return own;
        auto const [kept, added] = m_large.emplace(v, own);
        if (added) m_largeSize += around;  // another block may have kept the same vertex first
        return kept->second;
    };
    auto fillBlock = [&](std::size_t begin, std::size_t end) {
        std::vector<float> sums;
        std::vector<Vornix::Math::point<float, 3>> own;
        for (std::size_t t = first + begin; t < first + end; ++t) {
            KStlCompact::KTriangle const triangle = compact.GetTriangle(t);
            for (int k = 0; k < 3; ++k) {
                std::uint32_t const v = triangle.GetVertexIndex(k);
                if ((k > 0 && v == triangle.GetVertexIndex(0)) || (k == 2 && v == triangle.GetVertexIndex(1))) continue;
                std::uint32_t const around = compact.GetNumNeighbours(v);
                // The first of the vertex's triangles in the run (the list is sorted).
                std::uint32_t j = 0;
                if (around <= 16) {
                    while (j < around && compact.GetNeighbourIndex(v, j) < first) ++j;
                } else {
                    for (std::uint32_t n = around; n > 0;) {
                        std::uint32_t const half = n / 2;
                        if (compact.GetNeighbourIndex(v, j + half) < first) {
                            j += half + 1;
                            n -= half + 1;
                        } else {
                            n = half;
                        }
                    }
                }
                if (j == around || compact.GetNeighbourIndex(v, j) != t) continue;
                Vornix::Math::point<float, 3> const* units = nullptr;
                if (around >= LargeVertex) {
                    units = largeNormals(v, around, own).data();
                } else {
                    if (sums.size() < 3 * std::size_t{around}) sums.resize(3 * std::size_t{around});
                    compact.CalculateSharedNormals(v, cosThreshold, sums.data());
                }
                for (; j < around; ++j) {
                    std::size_t const u = compact.GetNeighbourIndex(v, j);
                    if (u >= last) break;
                    auto const n =
                        units != nullptr ? units[j] : detail::Normalised(sums[3 * j], sums[3 * j + 1], sums[3 * j + 2]);
                    KStlCompact::KTriangle const other = compact.GetTriangle(u);
                    for (int c = 0; c < 3; ++c) {
                        if (other.GetVertexIndex(c) == v) normals[3 * (u - first) + static_cast<std::size_t>(c)] = n;
                    }
                }
            }
        }
    };
    if (count < 2 * RunGrainSize) {
        fillBlock(0, count);
    } else {
        ForEachBlockInParallel(count, fillBlock, RunGrainSize);
    }
    m_first = first;
    m_count = count;
}

Vornix::Math::point<float, 3> SharedNormalRun::LargeCorner(KStlCompact const& compact, std::size_t triangle,
                                                           std::uint32_t v, double cosThreshold) {
    std::uint32_t const around = compact.GetNumNeighbours(v);
    auto found = m_large.find(v);
    std::vector<Vornix::Math::point<float, 3>> own;
    std::vector<Vornix::Math::point<float, 3>> const* units = nullptr;
    if (found != m_large.end()) {
        units = &found->second;
    } else {
        std::vector<float> sums(3 * std::size_t{around});
        compact.CalculateSharedNormals(v, cosThreshold, sums.data());
        own.resize(around);
        for (std::uint32_t j = 0; j < around; ++j)
            own[j] = detail::Normalised(sums[3 * j], sums[3 * j + 1], sums[3 * j + 2]);
        if (m_largeSize + around <= MaxLargeNormals) {
            units = &m_large.emplace(v, std::move(own)).first->second;
            m_largeSize += around;
        } else {
            units = &own;
        }
    }
    // The triangle's place in the vertex's list, which is sorted.
    std::uint32_t low = 0, high = around;
    while (low < high) {
        std::uint32_t const middle = low + (high - low) / 2;
        if (compact.GetNeighbourIndex(v, middle) < triangle) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low < around && compact.GetNeighbourIndex(v, low) == triangle) return (*units)[low];
    float shared[3];  // not a triangle of this vertex
    compact.CalculateSharedNormal(triangle, v, cosThreshold, shared);
    return detail::Normalised(shared[0], shared[1], shared[2]);
}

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
        // Fans too large to add up corner by corner are made once for all blocks.
        std::mutex sharedFansMutex;
        std::unordered_map<std::uint32_t, std::unique_ptr<LargeFan>> sharedFans;
        auto sharedFan = [&](Vornix::Triangles::KStlPoint const& p, auto const& normalOf) -> LargeFan const& {
            std::lock_guard const lock(sharedFansMutex);
            auto& fan = sharedFans[p.GetMaskIndex()];
            if (!fan) {
                auto made = std::make_unique<LargeFan>();
                made->Make(p, normalOf);
                fan = std::move(made);
            }
            return *fan;
        };
        ForEachTriangleBlockInParallel(*m_mesh, [&](KStlTriangle* begin, KStlTriangle* end) {
            LargeFanMemo largeFans;
            for (KStlTriangle* t = begin; t != end; ++t) {
                auto const n = flat.GetInfo(*t);
                for (int k = 0; k < 3; ++k) {
                    Vornix::Triangles::KStlPoint const& p = t->GetPoint(k);
                    auto normalOf = [&flat, &p](std::uint32_t j) {
                        return flat.GetInfo(std::size_t{p.GetNeighbourTriangleIndex(j)});
                    };
                    Vornix::Math::point<float, 3> sum{0.0f, 0.0f, 0.0f};
                    if (p.GetNumberOfNeighbourTriangles() > detail::ExactFanLimit) {
                        sum = sharedFan(p, normalOf).SumWithin(n, cosAngle);
                    } else if (p.GetNumberOfNeighbourTriangles() >= LargeFan::MinSize) {
                        sum = largeFans.Get(p, normalOf).SumWithin(n, cosAngle);
                    } else {
                        for (std::uint32_t j = 0; j < p.GetNumberOfNeighbourTriangles(); ++j) {
                            auto const m = normalOf(j);
                            if (static_cast<double>(detail::Dot(n, m)) > cosAngle) {
                                sum.x += m.x;
                                sum.y += m.y;
                                sum.z += m.z;
                            }
                        }
                    }
                    Store(normals, t->GetMaskIndex(), k, sum);
                }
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
        detail::NormalCapTree tree;
        for (std::size_t vertex = firstVertex; vertex < lastVertex; ++vertex) {
            auto const v = static_cast<std::uint32_t>(vertex);
            std::uint32_t const count = compact.GetNumNeighbours(v);
            around.resize(count);
            for (std::uint32_t j = 0; j < count; ++j) around[j] = compact.GetNeighbour(v, j).GetNormal();
            if (count > detail::ExactFanLimit) {
                // Each corner: its own normal and the others within the angle, in double.
                tree.Build(around);
                for (std::uint32_t j = 0; j < count; ++j) {
                    auto const& own = around[j];
                    auto sum = tree.SumWithin(own, cosAngle);
                    if (!(static_cast<double>(detail::Dot(own, own)) > cosAngle)) {
                        sum.x += own.x;
                        sum.y += own.y;
                        sum.z += own.z;
                    }
                    Store(normals, compact.GetNeighbourIndex(v, j), compact.GetNeighbour(v, j).IndexOfVertex(v), sum);
                }
                continue;
            }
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
