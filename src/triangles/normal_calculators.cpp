#include "triangles/normal_calculators.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "vornix/common/parallel.h"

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
    Vornix::Common::ForEachBlockInParallel(triangles.size(), GrainSize, [&](std::size_t first, std::size_t last) {
        run(triangles.data() + first, triangles.data() + last);
    });
}

// The bytes of a sum made unit length.
std::array<std::int8_t, 3> Bytes(Vornix::Math::point<float, 3> const& sum) noexcept {
    auto const n = detail::Normalised(sum.x, sum.y, sum.z);
    return {StlTriangleCachedSmoothNormal::Compress(n.x), StlTriangleCachedSmoothNormal::Compress(n.y),
            StlTriangleCachedSmoothNormal::Compress(n.z)};
}

// Writes one corner's bytes; other threads may write the record's other corners.
void Store(NormalCache& cache, std::size_t record, int corner, std::array<std::int8_t, 3> const& bytes) {
    std::memcpy(&cache.GetInfoToWrite(record).values[3 * corner], bytes.data(), bytes.size());
}

// The bytes of a uniform fan's sum, which every corner there takes in the cache's preparation
// (its own triangle is in the fan), also for a zero sum.
struct BytesOfFan {
    using Value = std::array<std::int8_t, 3>;
    static bool Shared(Vornix::Math::point<float, 3> const&) noexcept { return true; }
    static Value Of(Vornix::Math::point<float, 3> const& sum) noexcept { return Bytes(sum); }
};
using UniformFanBytes = BasicUniformFanMemo<BytesOfFan>;

}  // namespace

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
        Vornix::Common::ForEachBlockInParallel(count, RunGrainSize, fillBlock);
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

bool StlTriangleCachedSmoothNormal::SameBytesAtEveryCorner(Vornix::Math::point<float, 3> const* normals,
                                                           std::uint32_t count, double cosAngle,
                                                           std::array<std::int8_t, 3>& bytes) noexcept {
    if (count == 0 || count > detail::ExactFanLimit) return false;
    Vornix::Math::point<float, 3> sum{0.0f, 0.0f, 0.0f};  // the first corner's, in the fan's order
    double magnitude[3] = {0.0, 0.0, 0.0};
    for (std::uint32_t j = 0; j < count; ++j) {
        detail::Add(sum, normals[j]);
        magnitude[0] += std::fabs(double{normals[j].x});
        magnitude[1] += std::fabs(double{normals[j].y});
        magnitude[2] += std::fabs(double{normals[j].z});
    }
    if (!detail::AllWithinAngleOfEach(normals, count, sum, cosAngle)) return false;
    // A float sum of n terms lies within (n - 1) 2^-24 (1 + 1e-4) of the exact sum times the sum
    // of the terms' magnitudes (n up to ExactFanLimit), so two orders' sums lie within twice
    // that of each other; `apart` bounds that distance (with room), and the unit vectors of two
    // such sums lie within 2 apart / |sum| of each other. The unit vector's rounding to float
    // adds 2^-24 a component; 1e-6 covers it.
    double const apart = 2.0 * 1.01 * count * 0x1p-24 * (magnitude[0] + magnitude[1] + magnitude[2]);
    double const length = std::sqrt(double{sum.x} * sum.x + double{sum.y} * sum.y + double{sum.z} * sum.z);
    if (!(length > 4.0 * apart)) return false;
    double const reach = 127.0 * (2.0 * apart / (length - apart) + 1e-6);
    auto const unit = detail::Normalised(sum.x, sum.y, sum.z);
    for (float const component : {unit.x, unit.y, unit.z}) {
        // Every corner's component times 127 lies in [low, high] (within +-128), where trunc
        // is one value exactly when it is one at both ends.
        double const scaled = static_cast<double>(component) * 127.0;
        if (static_cast<int>(scaled - reach) != static_cast<int>(scaled + reach)) return false;
    }
    bytes = {Compress(unit.x), Compress(unit.y), Compress(unit.z)};
    return true;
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
        ForEachTriangleBlockInParallel(*m_mesh, [&flat](KStlTriangle* begin, KStlTriangle* end) {
            for (KStlTriangle* t = begin; t != end; ++t) flat.SetInfo(*t, detail::TriangleNormal(*t));
        });

        NormalCache& normals = *m_normalCache;
        double const cosAngle = m_cosSmoothingAngle;
        // Fans too large to add up corner by corner are made once for all blocks.
        std::mutex sharedFansMutex;
        std::unordered_map<std::uint32_t, std::unique_ptr<detail::LargeFan>> sharedFans;
        auto sharedFan = [&](Vornix::Triangles::KStlPoint const& p, auto const& normalOf) -> detail::LargeFan const& {
            std::lock_guard const lock(sharedFansMutex);
            auto& fan = sharedFans[p.GetMaskIndex()];
            if (!fan) {
                auto made = std::make_unique<detail::LargeFan>();
                made->Make(p.GetNumberOfNeighbourTriangles(), normalOf);
                fan = std::move(made);
            }
            return *fan;
        };
        ForEachTriangleBlockInParallel(*m_mesh, [&](KStlTriangle* begin, KStlTriangle* end) {
            detail::LargeFanMemo largeFans;
            UniformFanBytes fans;
            for (KStlTriangle* t = begin; t != end; ++t) {
                auto const n = flat.GetInfo(*t);
                for (int k = 0; k < 3; ++k) {
                    Vornix::Triangles::KStlPoint const& p = t->GetPoint(k);
                    auto normalOf = [&flat, &p](std::uint32_t j) {
                        return flat.GetInfo(std::size_t{p.GetNeighbourTriangleIndex(j)});
                    };
                    std::uint32_t const count = p.GetNumberOfNeighbourTriangles();
                    if (count < detail::LargeFan::MinSize) [[likely]] {
                        struct {
                            FlatNormals const& flat;
                            Vornix::Triangles::KStlPoint const& p;
                            detail::SumAndBox SumAndBox(std::uint32_t c) const {
                                return detail::SumAndBoxOf(
                                    c, [this](std::uint32_t j) -> auto const& {
                                        return flat.GetInfo(std::size_t{p.GetNeighbourTriangleIndex(j)});
                                    });
                            }
                            void operator()(std::uint32_t c, Vornix::Math::point<float, 3>* out) const {
                                for (std::uint32_t j = 0; j < c; ++j) {
                                    out[j] = flat.GetInfo(std::size_t{p.GetNeighbourTriangleIndex(j)});
                                }
                            }
                        } gather{flat, p};
                        UniformFanBytes::Fan const& fan = fans.Get(p.GetMaskIndex(), count, gather, cosAngle);
                        if (fan.uniform) [[likely]] {
                            Store(normals, t->GetMaskIndex(), k, fan.value);
                            continue;
                        }
                    }
                    auto const sum = count > detail::ExactFanLimit
                                         ? sharedFan(p, normalOf).SumWithin(n, cosAngle)
                                         : detail::SumAtPoint(p, normalOf, n, cosAngle, largeFans);
                    Store(normals, t->GetMaskIndex(), k, Bytes(sum));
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
    Vornix::Common::ForEachBlockInParallel(
        compact.GetNumVertices(), GrainSize, [&](std::size_t firstVertex, std::size_t lastVertex) {
            std::vector<Vornix::Math::point<float, 3>> around;
            std::vector<Vornix::Math::point<float, 3>> sums;
            detail::NormalCapTree tree;
            for (std::size_t vertex = firstVertex; vertex < lastVertex; ++vertex) {
                auto const v = static_cast<std::uint32_t>(vertex);
                std::uint32_t const count = compact.GetNumNeighbours(v);
                around.resize(count);
                for (std::uint32_t j = 0; j < count; ++j) around[j] = compact.GetNeighbour(v, j).GetNormal();
                std::array<std::int8_t, 3> same;
                if (SameBytesAtEveryCorner(around.data(), count, cosAngle, same)) {
                    for (std::uint32_t j = 0; j < count; ++j) {
                        Store(normals, compact.GetNeighbourIndex(v, j), compact.GetNeighbour(v, j).IndexOfVertex(v),
                              same);
                    }
                    continue;
                }
                detail::SumsWithinAngleOfEach(around, cosAngle, sums, tree);
                for (std::uint32_t j = 0; j < count; ++j) {
                    Store(normals, compact.GetNeighbourIndex(v, j), compact.GetNeighbour(v, j).IndexOfVertex(v),
                          Bytes(sums[j]));
                }
            }
        });
}

}  // namespace Vornix::Rendering
