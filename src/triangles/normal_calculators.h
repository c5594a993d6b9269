#pragma once

// Normal calculators for the triangle sources (calculator protocol of triangle_source.h):
// flat normals, smooth normals computed while streaming, and smooth normals computed once
// into a per-triangle cache of the mesh and decoded while streaming.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundations/detail/fan_sums.h"
#include "foundations/detail/flat_normals.h"
#include "foundations/detail/normals.h"
#include "foundations/detail/walk_table.h"
#include "triangles/triangle_source.h"
#include "vornix/common/data_mask.h"

namespace Vornix::Rendering {

// A smooth normal per corner of a triangle, one signed byte per component:
// trunc(component * 127) of the unit normal; corner 0 x, y, z, then corners 1 and 2. The cache
// keeps its records in blocks of 1024 (9216 bytes), so that a mesh of tens of millions of
// triangles needs no single huge allocation and growing copies nothing.
struct CompressedNormals {
    static constexpr std::size_t DataMaskBlockRecords = 1024;
    std::int8_t values[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};
static_assert(sizeof(CompressedNormals) == 9);

using NormalCache = Vornix::Common::KDataMask<Vornix::Triangles::KStlTriangle, CompressedNormals>;

// Flat shading: each corner gets the triangle's own normal.
//
// Besides Write, a staged road (see triangle_source.h): Stage takes the triangle's corners
// down and remembers where its records are; the normals are computed a batch of triangles at
// a time (flat_normals.h, the same bits) and written there when the batch is full or at
// Finish, which comes before the records are handed on.
class StlTriangleNormal {
public:
    template <class V>
    void Write(KStlTriangle const& triangle, V* out) const noexcept {
        auto const n = detail::TriangleNormal(triangle);
        for (int k = 0; k < 3; ++k) out[k].normal = n;
    }
    template <class V>
    void Write(std::size_t index, CompactContext const& context, V* out) const noexcept {
        auto const n = detail::TriangleNormal(context.compact->GetTriangle(index));
        for (int k = 0; k < 3; ++k) out[k].normal = n;
    }

    // Without a Reset before (so without a batch) Stage writes at once.
    template <class V>
    void Stage(KStlTriangle const& triangle, V* out) noexcept {
        if (!m_batch) return Write(triangle, out);
        m_batch->triangles.Set(m_pending, triangle.GetPoint(0), triangle.GetPoint(1), triangle.GetPoint(2));
        Queue(out);
    }
    template <class V>
    void Stage(std::size_t index, CompactContext const& context, V* out) noexcept {
        if (!m_batch) return Write(index, context, out);
        KStlCompact::KTriangle const triangle = context.compact->GetTriangle(index);
        m_batch->triangles.Set(m_pending, triangle.GetVertex(0), triangle.GetVertex(1), triangle.GetVertex(2));
        Queue(out);
    }
    template <class V>
    void Finish(V*, std::size_t) noexcept {
        Flush<V>();
    }

    StlTriangleNormal() = default;
    // The batch is scratch of one walk: a copy starts without one.
    StlTriangleNormal(StlTriangleNormal const&) noexcept {}
    StlTriangleNormal& operator=(StlTriangleNormal const&) noexcept {
        m_batch.reset();
        m_pending = 0;
        return *this;
    }
    StlTriangleNormal(StlTriangleNormal&&) noexcept = default;
    StlTriangleNormal& operator=(StlTriangleNormal&&) noexcept = default;
    ~StlTriangleNormal() = default;

    // Makes the batch; staged triangles not yet finished are dropped (their records were
    // given up).
    void Reset() {
        m_pending = 0;
        if (!m_batch) m_batch = std::make_unique<Batch>();
    }
    void CleanUp() noexcept {
        m_pending = 0;
        m_batch.reset();
    }

private:
    template <class V>
    void Queue(V* out) noexcept {
        m_batch->records[m_pending++] = out;
        if (m_pending == detail::FlatNormalBatch::Size) Flush<V>();
    }
    template <class V>
    void Flush() noexcept {
        if (m_pending == 0) return;
        detail::ComputeFlatNormals(m_batch->triangles, m_pending);
        for (std::size_t i = 0; i < m_pending; ++i) {
            V* const out = static_cast<V*>(m_batch->records[i]);
            auto const n = m_batch->triangles.Normal(i);
            for (int k = 0; k < 3; ++k) out[k].normal = n;
        }
        m_pending = 0;
    }

    struct Batch {
        detail::FlatNormalBatch triangles;
        void* records[detail::FlatNormalBatch::Size];  // each triangle's first record
    };
    // Held apart, since calculators are moved about by value: made by Reset, given back by
    // CleanUp.
    std::unique_ptr<Batch> m_batch;
    std::size_t m_pending = 0;
};

// A lease of the compact store's neighbour information (KStlCompact::AcquireNeighbourInfo)
// for a calculator: it stays on while any lease is held, so that sources streaming one mesh
// at once, on one thread or several, never pull it away from each other. Moving hands the
// lease over.
class NeighbourInfoLease {
public:
    NeighbourInfoLease() noexcept = default;
    NeighbourInfoLease(NeighbourInfoLease&& other) noexcept : m_compact(std::exchange(other.m_compact, nullptr)) {}
    NeighbourInfoLease& operator=(NeighbourInfoLease&& other) noexcept {
        m_compact = std::exchange(other.m_compact, nullptr);
        return *this;
    }

    // Takes a lease, unless one is held already or the mesh is not in the compact state.
    void Acquire(KStlHybrid& hybrid) {
        KStlCompact* compact = hybrid.GetStlCompact();
        if (m_compact != nullptr || hybrid.GetState() != KStlHybridState::Compact || compact == nullptr) return;
        compact->AcquireNeighbourInfo();
        m_compact = compact;
    }
    // Gives the lease back, if one is held on the mesh's present compact store (an edit that
    // made a new store dropped the old one with its leases).
    void Release(KStlHybrid& hybrid) noexcept {
        KStlCompact* const compact = std::exchange(m_compact, nullptr);
        if (compact != nullptr && compact == hybrid.GetStlCompact()) compact->ReleaseNeighbourInfo();
    }
    bool IsHeld() const noexcept { return m_compact != nullptr; }

private:
    KStlCompact* m_compact = nullptr;
};

// Remembers recent results of a function of a 32-bit key in a direct-mapped table (a
// detail::WalkTable of up to 2^Bits entries), so that a walk, which meets the same keys again
// and again within a short while, computes each far less often. The results are the
// function's own. With `Spread` the key is hashed onto the table; without, its low bits choose
// the entry.
template <unsigned Bits, bool Spread>
class BasicNormalMemo {
public:
    // Forgets every result.
    void Clear() noexcept { m_table.Clear(); }
    // Gives the table back.
    void Release() noexcept { m_table.Release(); }

    template <class Compute>
    Vornix::Math::point<float, 3> Get(std::uint32_t key, Compute&& compute) {
        Entry* e = &m_table.Slot(key);
        if (!m_table.Holds(*e, key)) [[unlikely]] {
            e = &m_table.Miss(key);
            e->normal = compute();
            m_table.Claim(*e, key);
        }
        return e->normal;
    }

private:
    struct Entry {
        std::uint64_t tag = 0;
        Vornix::Math::point<float, 3> normal;
    };
    detail::WalkTable<Entry, 6, Bits, Spread> m_table;
};

// Decoded corner normals by their three bytes.
using NormalMemo = BasicNormalMemo<12, true>;

// The unit vector of a sum of normals, remembered with the sum (compared bit for bit) in an
// entry chosen by a 32-bit key, the point the sum belongs to: the result is the function's
// own whatever the key.
class UnitSumMemo {
public:
    void Clear() noexcept { m_table.Clear(); }
    void Release() noexcept { m_table.Release(); }

    template <class Compute>
    Vornix::Math::point<float, 3> Get(std::uint32_t key, Vornix::Math::point<float, 3> const& sum, Compute&& compute) {
        std::uint32_t const bits[3] = {std::bit_cast<std::uint32_t>(sum.x), std::bit_cast<std::uint32_t>(sum.y),
                                       std::bit_cast<std::uint32_t>(sum.z)};
        Entry* e = &m_table.Slot(key);
        if (!m_table.Holds(*e, key) || e->sum[0] != bits[0] || e->sum[1] != bits[1] || e->sum[2] != bits[2]) {
            e = &m_table.Miss(key);
            e->unit = compute();
            std::copy(bits, bits + 3, e->sum);
            m_table.Claim(*e, key);
        }
        return e->unit;
    }

private:
    struct Entry {
        std::uint64_t tag = 0;
        std::uint32_t sum[3] = {0, 0, 0};
        Vornix::Math::point<float, 3> unit;
    };
    detail::WalkTable<Entry, 6, 14> m_table;
};

// Flat normals of triangle objects by index, worked out a block of consecutive triangles at
// a time in vector registers (the bits of detail::TriangleNormal) and remembered in a
// direct-mapped table of blocks: a walk meets the triangles around the points it has open,
// which lie in a window of nearby indices, so each block is mostly worked out once.
class FlatNormalBlocks {
public:
    // Forgets every normal; later ones are those of `triangles`, the mesh's objects.
    void Clear(std::span<KStlTriangle const> triangles) noexcept {
        m_triangles = triangles;
        m_table.Clear();
    }
    // Gives the table back.
    void Release() noexcept {
        m_table.Release();
        m_batch.reset();
    }

    // The normal of triangle `index`, which is `triangle`; one never cleared for a mesh
    // works out only that one.
    Vornix::Math::point<float, 3> Get(std::uint32_t index, KStlTriangle const& triangle) {
        if (m_triangles.empty()) [[unlikely]]
            return detail::TriangleNormal(triangle);
        std::uint32_t const block = index / BlockSize;
        Block* b = &m_table.Slot(block);
        if (!m_table.Holds(*b, block)) [[unlikely]]
            b = &Fill(block);
        return b->normals[index % BlockSize];
    }

    // The normals of the `count` triangles around p, in its order, into `normals`.
    void Gather(Vornix::Triangles::KStlPoint const& p, std::uint32_t count, Vornix::Math::point<float, 3>* normals) {
        if (m_triangles.empty()) [[unlikely]] {
            for (std::uint32_t j = 0; j < count; ++j) normals[j] = detail::TriangleNormal(p.GetNeighbourTriangle(j));
            return;
        }
        for (std::uint32_t j = 0; j < count; ++j)
            normals[j] = Get(p.GetNeighbourTriangleIndex(j), p.GetNeighbourTriangle(j));
    }
    // The sum and box of the normals of the `count` triangles around p (1 or more), read where
    // they lie. Triangles around a point mostly share a few blocks, so the block of the one
    // before is tried first.
    detail::SumAndBox SumAndBox(Vornix::Triangles::KStlPoint const& p, std::uint32_t count) {
        if (m_triangles.empty()) [[unlikely]] {
            Vornix::Math::point<float, 3> n;
            return detail::SumAndBoxOf(count, [&p, &n](std::uint32_t j) -> Vornix::Math::point<float, 3> const& {
                return n = detail::TriangleNormal(p.GetNeighbourTriangle(j));
            });
        }
        Block const* b = nullptr;
        std::uint32_t last = ~std::uint32_t{0};
        return detail::SumAndBoxOf(count, [&](std::uint32_t j) -> Vornix::Math::point<float, 3> const& {
            std::uint32_t const index = p.GetNeighbourTriangleIndex(j);
            std::uint32_t const block = index / BlockSize;
            if (block != last) {
                b = &m_table.Slot(block);
                if (!m_table.Holds(*b, block)) [[unlikely]]
                    b = &Fill(block);
                last = block;
            }
            return b->normals[index % BlockSize];
        });
    }

private:
    // Small enough that a walk over a few triangles (a small surface) works out few others,
    // large enough to fill the vector registers many times over.
    static constexpr std::uint32_t BlockSize = 16;
    static_assert(BlockSize <= detail::FlatNormalBatch::Size);
    struct Block {
        std::uint64_t tag = 0;
        Vornix::Math::point<float, 3> normals[BlockSize];
    };

    [[gnu::noinline]] Block& Fill(std::uint32_t block) {
        if (!m_batch) m_batch.reset(new detail::FlatNormalBatch);  // left uninitialised: Set fills it
        Block& b = m_table.Miss(block);
        std::size_t const first = std::size_t{block} * BlockSize;
        std::size_t const count = std::min<std::size_t>(BlockSize, m_triangles.size() - first);
        for (std::size_t i = 0; i < count; ++i) {
            KStlTriangle const& t = m_triangles[first + i];
            m_batch->Set(i, t.GetPoint(0), t.GetPoint(1), t.GetPoint(2));
        }
        detail::ComputeFlatNormals(*m_batch, count);
        for (std::size_t i = 0; i < count; ++i) b.normals[i] = m_batch->Normal(i);
        m_table.Claim(b, block);
        return b;
    }

    std::span<KStlTriangle const> m_triangles;
    // Up to 2048 blocks, room for 32,768 triangles: those around two rows of a grid of 10
    // million.
    detail::WalkTable<Block, 2, 11> m_table;
    std::unique_ptr<detail::FlatNormalBatch> m_batch;  // held apart: calculators move by value
};

// The fans of points with fewer than LargeFan::MinSize triangles, remembered by point: whether
// every corner at the point takes the whole fan's sum (every normal of the fan lies within the
// angle of every other, as in a smooth region), and then what `Kept` makes of that sum. A walk
// meets each point's corners within a short while, so it adds up such a fan once instead of
// once a corner. The table is indexed by the low bits of the point's index, like UnitSumMemo.
// `Kept` gives `Value`, `Of(sum)`, and `Shared(sum)`: whether every corner takes Of(sum) when
// every corner's sum is `sum`.
template <class Kept>
class BasicUniformFanMemo {
public:
    struct Fan {
        std::uint64_t tag = 0;
        bool uniform = false;
        typename Kept::Value value{};
    };

    void Clear() noexcept { m_table.Clear(); }
    void Release() noexcept { m_table.Release(); }

    // The fan of the point `key` with `count` triangles (1 or more, below LargeFan::MinSize),
    // whose normals are flat normals of triangles as detail::TriangleNormal gives them (unit
    // or zero): fan.SumAndBox(count) gives their detail::SumAndBox, fan(count, normals) writes
    // them in the fan's order.
    // The fan of the point `key` if it is made, or null.
    Fan const* Find(std::uint32_t key) noexcept {
        Fan const& e = m_table.Slot(key);
        return m_table.Holds(e, key) ? &e : nullptr;
    }
    template <class Gather>
    Fan const& Get(std::uint32_t key, std::uint32_t count, Gather& gather, double cosAngle) {
        Fan const& e = m_table.Slot(key);
        if (!m_table.Holds(e, key)) [[unlikely]]
            return Make(key, count, gather, cosAngle);
        return e;
    }

private:
    // Once a point, so kept out of the corners' road.
    template <class Gather>
    [[gnu::noinline]] Fan const& Make(std::uint32_t key, std::uint32_t count, Gather& gather, double cosAngle) {
        auto const [sum, box] = gather.SumAndBox(count);  // the sum as SumWithinAngle adds it
        Fan& e = m_table.Miss(key);
        // The box settles smooth regions; fans near the angle are decided exactly.
        e.uniform = false;
        if (Kept::Shared(sum)) {
            if (box.AllWithinAngle(cosAngle)) {
                e.uniform = true;
            } else {
                gather(count, m_normals.data());
                e.uniform = detail::AllWithinAngleOfEach(m_normals.data(), count, sum, cosAngle);
            }
        }
        if (e.uniform) e.value = Kept::Of(sum);
        m_table.Claim(e, key);
        return e;
    }

    detail::WalkTable<Fan, 6, 14> m_table;
    std::array<Vornix::Math::point<float, 3>, detail::LargeFan::MinSize> m_normals;  // the fan being made
};

// The unit vector of a uniform fan's sum, for the smooth walk. A zero sum gives each corner
// its own normal, so it is not shared.
struct UnitOfFan {
    using Value = Vornix::Math::point<float, 3>;
    static bool Shared(Value const& sum) noexcept { return sum.x != 0.0f || sum.y != 0.0f || sum.z != 0.0f; }
    static Value Of(Value const& sum) noexcept { return detail::UnitOr(sum, sum); }
};
using UniformFanMemo = BasicUniformFanMemo<UnitOfFan>;

// The compact store's shared normals, made unit length, remembered by vertex: the store finds
// all corners at a vertex at once for about the price of one, and a walk meets the corners
// of a vertex within a short while. The table is indexed by the low bits of the vertex
// index, so that the window of vertices a walk has open (neighbouring triangles use nearby
// vertices) lands without collisions. Fans too large for an entry take the single-corner
// call. The results are the store's own, whichever road gives them.
class SharedNormalMemo {
public:
    // Forgets every normal.
    void Clear() noexcept { m_table.Clear(); }
    // Gives the table back.
    void Release() noexcept { m_table.Release(); }

    Vornix::Math::point<float, 3> Get(KStlCompact const& compact, std::size_t triangle, std::uint32_t vertex,
                                      double cosThreshold) {
        std::uint32_t const count = compact.GetNumNeighbours(vertex);
        if (count > MaxFan) return Single(compact, triangle, vertex, cosThreshold);
        Entry* e = &m_table.Slot(vertex);
        if (!m_table.Holds(*e, vertex)) {
            float sums[3 * MaxFan];
            compact.CalculateSharedNormals(vertex, cosThreshold, sums);
            e = &m_table.Miss(vertex);
            for (std::uint32_t j = 0; j < count; ++j) {
                e->triangles[j] = compact.GetNeighbourIndex(vertex, j);
                e->normals[j] = detail::Normalised(sums[3 * j], sums[3 * j + 1], sums[3 * j + 2]);
            }
            e->count = count;
            m_table.Claim(*e, vertex);
        }
        for (std::uint32_t j = 0; j < e->count; ++j) {
            if (e->triangles[j] == triangle) return e->normals[j];
        }
        return Single(compact, triangle, vertex, cosThreshold);  // not a triangle of this vertex
    }

private:
    static Vornix::Math::point<float, 3> Single(KStlCompact const& compact, std::size_t triangle, std::uint32_t vertex,
                                                double cosThreshold) {
        float shared[3];
        compact.CalculateSharedNormal(triangle, vertex, cosThreshold, shared);
        return detail::Normalised(shared[0], shared[1], shared[2]);
    }

    static constexpr std::uint32_t MaxFan = 12;
    struct Entry {
        std::uint64_t tag = 0;
        std::uint32_t count = 0;
        std::uint32_t triangles[MaxFan];
        Vornix::Math::point<float, 3> normals[MaxFan];
    };
    detail::WalkTable<Entry, 6, 13> m_table;
};

// The compact store's shared normals, made unit length, for all corners of a run of
// consecutive triangles at once: each vertex of the run's triangles is worked out once (the
// store does all corners of a vertex for about the price of one), and its corners within the
// run are filled in, in parallel over the run when it is long. A walk that goes through the
// store in order then only copies. The results are the store's own.
class SharedNormalRun {
public:
    // Forgets the run (keeps the storage).
    void Clear() noexcept {
        m_count = 0;
        m_large.clear();
        m_largeSize = 0;
    }
    // Gives the storage back.
    void Release() noexcept {
        Clear();
        std::vector<Vornix::Math::point<float, 3>>().swap(m_normals);
    }

    // The three corner normals of `triangle`, or null when it is not in the run.
    Vornix::Math::point<float, 3> const* Find(std::size_t triangle) const noexcept {
        return triangle - m_first < m_count ? &m_normals[3 * (triangle - m_first)] : nullptr;
    }
    std::size_t End() const noexcept { return m_first + m_count; }
    std::size_t Size() const noexcept { return m_count; }

    // Makes the run triangles [first, first + count) of the store, which has neighbour
    // information on. May throw std::bad_alloc; the run is then empty.
    void Fill(KStlCompact const& compact, std::size_t first, std::size_t count, double cosThreshold);

    // Vertices with at least this many triangles around them keep their normals from one run
    // to the next, up to MaxLargeNormals normals in all, so that a walk works each out once.
    static constexpr std::uint32_t LargeVertex = 256;
    // The unit shared normal of `triangle`'s corner at the large vertex v, from the normals
    // kept for v (worked out now if they are not), for a walk that does not go in order.
    Vornix::Math::point<float, 3> LargeCorner(KStlCompact const& compact, std::size_t triangle, std::uint32_t v,
                                              double cosThreshold);

private:
    static constexpr std::size_t MaxLargeNormals = std::size_t{1} << 22;

    std::size_t m_first = 0;
    std::size_t m_count = 0;
    std::vector<Vornix::Math::point<float, 3>> m_normals;  // three per triangle of the run
    // Unit normals of large vertices, in the order of their neighbour lists.
    std::unordered_map<std::uint32_t, std::vector<Vornix::Math::point<float, 3>>> m_large;
    std::size_t m_largeSize = 0;
};

// Smooth shading computed while streaming: each corner of a triangle object gets the
// normalised sum of the normals of the triangles around the point that lie within the
// smoothing angle of the triangle's own normal; a compact corner gets the store's shared
// normal.
class StlTriangleSmoothNormal {
public:
    StlTriangleSmoothNormal(KStlHybrid& hybrid, double cosSmoothingAngle) noexcept
        : m_hybrid(&hybrid), m_cosSmoothingAngle(cosSmoothingAngle) {}

    template <class V>
    void Write(KStlTriangle const& triangle, V* out) {
        // Corners at uniform fans take the fan's normal, which needs not the triangle's own:
        // that one is worked out only for the other corners.
        Vornix::Math::point<float, 3> own;
        bool ownKnown = false;
        for (int k = 0; k < 3; ++k) {
            Vornix::Triangles::KStlPoint const& p = triangle.GetPoint(k);
            if (UniformNormal(p, out[k].normal)) [[likely]]
                continue;
            if (!ownKnown) own = FlatNormal(triangle), ownKnown = true;
            out[k].normal = CornerByCorner(p, own);
        }
    }
    template <class V>
    void Write(std::size_t index, CompactContext const& context, V* out) {
        Vornix::Math::point<float, 3> const* run = m_run.Find(index);
        if (run == nullptr && index == m_lastCompact + 1) run = StartRun(*context.compact, index);
        m_lastCompact = index;
        if (run != nullptr) {
            for (int k = 0; k < 3; ++k) out[k].normal = run[k];
            return;
        }
        // Out of order: vertex by vertex, remembered for a while (large vertices for the
        // whole walk).
        KStlCompact const& compact = *context.compact;
        KStlCompact::KTriangle const triangle = compact.GetTriangle(index);
        for (int k = 0; k < 3; ++k) {
            std::uint32_t const v = triangle.GetVertexIndex(k);
            out[k].normal = compact.GetNumNeighbours(v) >= SharedNormalRun::LargeVertex
                                ? m_run.LargeCorner(compact, index, v, m_cosSmoothingAngle)
                                : m_sharedNormals.Get(compact, index, v, m_cosSmoothingAngle);
        }
    }
    void Reset() {
        m_neighbourInfo.Acquire(*m_hybrid);
        if (m_hybrid->GetState() == KStlHybridState::Compact) {
            m_sharedNormals.Clear();
            m_run.Clear();
            m_lastCompact = std::size_t(-1);  // so that a walk from triangle 0 is in order
        } else {
            m_flatNormals.Clear(std::as_const(m_hybrid->GetStl()).Triangles());
            m_unitSums.Clear();
            m_largeFans.Clear();
            m_fans.Clear();
        }
    }
    void CleanUp() {
        m_neighbourInfo.Release(*m_hybrid);
        m_flatNormals.Release();
        m_unitSums.Release();
        m_largeFans.Release();
        m_fans.Release();
        m_sharedNormals.Release();
        m_run.Release();
    }

    double GetCosSmoothingAngle() const noexcept { return m_cosSmoothingAngle; }
    bool HoldsNeighbourInfo() const noexcept { return m_neighbourInfo.IsHeld(); }

private:
    // Runs start short and double while the walk keeps going in order through the store, so
    // that a walk that only passes through (a small surface) pays little for the triangles
    // it does not take.
    static constexpr std::size_t MinRun = 32;
    static constexpr std::size_t MaxRun = std::size_t{1} << 17;

    // The walk moved on to the triangle after the one before: a run from here.
    Vornix::Math::point<float, 3> const* StartRun(KStlCompact const& compact, std::size_t index) {
        std::size_t const total = compact.GetNumTriangles();
        if (index >= total) return nullptr;
        std::size_t size = MinRun;
        if (m_run.Size() != 0 && index == m_run.End()) size = std::min(2 * m_run.Size(), MaxRun);
        m_run.Fill(compact, index, std::min(size, total - index), m_cosSmoothingAngle);
        return m_run.Find(index);
    }

    Vornix::Math::point<float, 3> FlatNormal(KStlTriangle const& t) { return m_flatNormals.Get(t.GetMaskIndex(), t); }
    Vornix::Math::point<float, 3> NeighbourNormal(Vornix::Triangles::KStlPoint const& p, std::uint32_t j) {
        return m_flatNormals.Get(p.GetNeighbourTriangleIndex(j), p.GetNeighbourTriangle(j));
    }
    // The normal of every corner at p when p's fan is uniform (the rule of
    // detail::AverageNormal, with the neighbours' normals from the memo): every corner's sum
    // is then the whole fan's, whichever of the fan's triangles the corner belongs to.
    template <class Normal>
    bool UniformNormal(Vornix::Triangles::KStlPoint const& p, Normal& normal) {
        std::uint32_t const count = p.GetNumberOfNeighbourTriangles();
        if (count >= detail::LargeFan::MinSize) [[unlikely]]
            return false;
        UniformFanMemo::Fan const* fan = m_fans.Find(p.GetMaskIndex());
        if (fan == nullptr) [[unlikely]]
            fan = &MakeFan(p, count);
        if (!fan->uniform) return false;
        normal = fan->value;
        return true;
    }
    // Kept out of the corners' road.
    [[gnu::noinline]] UniformFanMemo::Fan const& MakeFan(Vornix::Triangles::KStlPoint const& p, std::uint32_t count) {
        struct {
            FlatNormalBlocks& flat;
            Vornix::Triangles::KStlPoint const& p;
            detail::SumAndBox SumAndBox(std::uint32_t n) { return flat.SumAndBox(p, n); }
            void operator()(std::uint32_t n, Vornix::Math::point<float, 3>* normals) { flat.Gather(p, n, normals); }
        } gather{m_flatNormals, p};
        return m_fans.Get(p.GetMaskIndex(), count, gather, m_cosSmoothingAngle);
    }
    // The corner's own sum, where the fan is not uniform or is large.
    [[gnu::noinline]] Vornix::Math::point<float, 3> CornerByCorner(Vornix::Triangles::KStlPoint const& p,
                                                                   Vornix::Math::point<float, 3> const& reference) {
        auto const sum = detail::SumAtPoint(
            p, [this, &p](std::uint32_t j) { return NeighbourNormal(p, j); }, reference, m_cosSmoothingAngle,
            m_largeFans);
        if (sum.x == 0.0f && sum.y == 0.0f && sum.z == 0.0f) return reference;  // length 0
        // Corners around a point in a smooth region take the same triangles and so the same
        // sum: its unit vector is remembered with it, by point.
        return m_unitSums.Get(p.GetMaskIndex(), sum, [&sum, &reference] { return detail::UnitOr(sum, reference); });
    }

    KStlHybrid* m_hybrid;
    double m_cosSmoothingAngle;
    NeighbourInfoLease m_neighbourInfo;
    FlatNormalBlocks m_flatNormals;
    UnitSumMemo m_unitSums;
    detail::LargeFanMemo m_largeFans;
    UniformFanMemo m_fans;
    SharedNormalMemo m_sharedNormals;
    SharedNormalRun m_run;
    std::size_t m_lastCompact = std::size_t(-1);  // the compact triangle written last
};

// Smooth shading computed once, on the first Reset, into a cache registered with the
// mesh's masks, and decoded while streaming. Later Resets reuse the cache, even if the
// mesh changed: the owner of a source makes a new one then.
class StlTriangleCachedSmoothNormal {
public:
    StlTriangleCachedSmoothNormal(KStlBase& mesh, double cosSmoothingAngle) noexcept
        : m_mesh(&mesh),
          m_hybrid(&mesh.GetStlHybrid()),
          m_compact(m_hybrid->GetStlCompact()),
          m_cosSmoothingAngle(cosSmoothingAngle) {}
    StlTriangleCachedSmoothNormal(StlTriangleCachedSmoothNormal&&) noexcept = default;
    StlTriangleCachedSmoothNormal& operator=(StlTriangleCachedSmoothNormal&&) = delete;
    ~StlTriangleCachedSmoothNormal() {
        if (m_hybrid != nullptr) m_neighbourInfo.Release(*m_hybrid);
    }

    template <class V>
    void Write(KStlTriangle const& triangle, V* out) {
        Decode(m_normalCache->GetInfo(triangle), out);
    }
    template <class V>
    void Write(std::size_t index, CompactContext const&, V* out) {
        Decode(m_normalCache->GetInfo(index), out);
    }
    void Reset() {
        if (!m_normalCache) InitializeStandardMask();
        m_decoded.Clear();
    }
    void CleanUp() {
        m_neighbourInfo.Release(*m_hybrid);
        m_decoded.Release();
    }

    // Builds the cache: flat normals of all triangle objects, then in parallel each corner's
    // sum of the flat normals around its point within the smoothing angle; compact corners
    // from the store's neighbour information.
    void InitializeStandardMask();

    double GetCosSmoothingAngle() const noexcept { return m_cosSmoothingAngle; }
    NormalCache const* GetCache() const noexcept { return m_normalCache.get(); }
    bool HoldsNeighbourInfo() const noexcept { return m_neighbourInfo.IsHeld(); }

    static std::int8_t Compress(float component) noexcept {
        return static_cast<std::int8_t>(std::trunc(static_cast<double>(component) * 127.0));
    }

    // The compact store's rule gives each corner of a vertex its own normal, then the others
    // within the angle in the fan's order: an order of its own, so the corners' sums differ in
    // their last bits. Where every one of the `count` normals lies within the angle of every
    // other, each sum holds all of them, and where the unit vector of the sum in the fan's order
    // lies far enough from the bytes' borders that no order's rounding can carry it across,
    // every corner has the same bytes: then true, with those bytes in `bytes`.
    static bool SameBytesAtEveryCorner(Vornix::Math::point<float, 3> const* normals, std::uint32_t count,
                                       double cosAngle, std::array<std::int8_t, 3>& bytes) noexcept;

private:
    // Each corner's bytes b give float(b) / 127, normalised. Corners around one point
    // usually carry the same bytes, so decoded corners are remembered by their bytes.
    template <class V>
    void Decode(CompressedNormals const& record, V* out) {
        for (int k = 0; k < 3; ++k) {
            std::int8_t const* b = &record.values[3 * k];
            auto const key = static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[0])) |
                             static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[1])) << 8 |
                             static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[2])) << 16;
            out[k].normal = m_decoded.Get(key, [b] {
                return detail::Normalised(static_cast<float>(b[0]) / 127.0f, static_cast<float>(b[1]) / 127.0f,
                                          static_cast<float>(b[2]) / 127.0f);
            });
        }
    }

    KStlBase* m_mesh;
    KStlHybrid* m_hybrid;
    KStlCompact* m_compact;
    double m_cosSmoothingAngle;
    NeighbourInfoLease m_neighbourInfo;
    std::unique_ptr<NormalCache> m_normalCache;
    NormalMemo m_decoded;
};

}  // namespace Vornix::Rendering
