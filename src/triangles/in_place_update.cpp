#include "triangles/in_place_update.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include "foundations/detail/fan_sums.h"

namespace Vornix::Rendering::detail {

using Vornix::Triangles::KStlChange;

bool InPlaceUpdater::Fail() noexcept {
    m_source = nullptr;
    m_fansMeasured = false;
    m_triangleAt.clear();
    m_slotOf.clear();
    m_free.clear();
    return false;
}

bool InPlaceUpdater::Start(IPartialTriangleSource& partial, IVertexSource const& source) {
    WalkOrder order;
    if (!partial.TakeWalkOrder(order)) return Fail();
    m_triangleAt = std::move(order.triangles);
    m_slotOf.assign(order.triangleCount, None);
    for (std::size_t slot = 0; slot < m_triangleAt.size(); ++slot) {
        std::uint32_t const t = m_triangleAt[slot];
        if (t >= m_slotOf.size() || m_slotOf[t] != None) return Fail();
        m_slotOf[t] = static_cast<std::uint32_t>(slot);
    }
    m_free.clear();
    m_stamp = order.stamp;
    m_surfaceVisible = std::move(order.surfaceVisible);
    m_source = &source;
    return true;
}

void InPlaceUpdater::Kill(std::uint32_t slot) {
    m_triangleAt[slot] = None;
    m_free.push_back(slot);
    m_slotsToWrite.push_back(slot);
}

// Moves the slots along with the triangles, step by step as the mesh made them.
bool InPlaceUpdater::Replay(std::vector<KStlChange> const& changes) {
    auto exchange = [this](std::uint32_t a, std::uint32_t b) {
        std::swap(m_slotOf[a], m_slotOf[b]);
        std::swap(m_dirty[a], m_dirty[b]);
        if (m_slotOf[a] != None) m_triangleAt[m_slotOf[a]] = a;
        if (m_slotOf[b] != None) m_triangleAt[m_slotOf[b]] = b;
    };
    for (KStlChange const& change : changes) {
        std::size_t const count = m_slotOf.size();
        switch (change.kind) {
            case KStlChange::Kind::Triangle:
                if (change.first >= count) return false;
                m_dirty[change.first] = 1;
                break;
            case KStlChange::Kind::Added:
                if (change.first != count) return false;
                m_slotOf.push_back(None);
                m_dirty.push_back(1);
                break;
            case KStlChange::Kind::Removed: {
                if (change.first >= count) return false;
                auto const last = static_cast<std::uint32_t>(count - 1);
                if (change.first != last) exchange(change.first, last);
                if (m_slotOf[last] != None) Kill(m_slotOf[last]);
                m_slotOf.pop_back();
                m_dirty.pop_back();
                break;
            }
            case KStlChange::Kind::Swapped:
                if (change.first >= count || change.second >= count) return false;
                exchange(change.first, change.second);
                break;
            case KStlChange::Kind::Point:
                m_points.push_back(change.first);
                break;
        }
    }
    return true;
}

bool InPlaceUpdater::Update(KStlBase& mesh, IVertexSource& source, IDynamicGeometry& renderer) {
    try {
        return UpdateSlots(mesh, source, renderer);
    } catch (...) {
        // Half followed: the next update starts from a fresh read.
        Fail();
        throw;
    }
}

bool InPlaceUpdater::UpdateSlots(KStlBase& mesh, IVertexSource& source, IDynamicGeometry& renderer) {
    auto* partial = dynamic_cast<IPartialTriangleSource*>(&source);
    if (partial == nullptr || !partial->WritesSingleTriangles() ||
        mesh.GetStlHybrid().GetState() != Vornix::Triangles::KStlHybridState::Triangles)
        return Fail();
    if (m_source != &source && !Start(*partial, source)) return false;
    m_cosSmoothingAngle = partial->GetCosSmoothingAngle();
    if (renderer.GetVertexCount() != 3 * m_triangleAt.size()) return Fail();
    m_changes.clear();
    if (!mesh.GetChanges().GetChangesSince(m_stamp, m_changes)) return Fail();
    if (mesh.GetNumberOfSurfaces() != m_surfaceVisible.size()) return Fail();

    m_dirty.assign(m_slotOf.size(), 0);
    m_points.clear();
    m_slotsToWrite.clear();
    if (!Replay(m_changes)) return Fail();
    auto const triangles = mesh.Triangles();
    if (m_slotOf.size() != triangles.size()) return Fail();
    // The fans' boxes follow the fans that changed (every change of a fan is a point's step).
    if (m_fansMeasured && (m_fansStamp != m_stamp || m_fanCount != mesh.Points().size())) m_fansMeasured = false;
    if (m_fansMeasured) {
        auto const points = std::as_const(mesh).Points();
        for (std::uint32_t p : m_points)
            if (p < points.size()) MeasureFan(p, points[p]);
    }

    for (std::size_t i = 0; i < m_surfaceVisible.size(); ++i) {
        Vornix::Triangles::KStlSurface const& surface = mesh.GetSurface(i);
        std::uint8_t const visible = surface.GetVisible() ? 1 : 0;
        if (visible == m_surfaceVisible[i]) continue;
        m_surfaceVisible[i] = visible;
        for (KStlTriangle const* t = surface.GetFirstTriangle(); t != nullptr; t = t->GetNextInSurface())
            m_dirty[t->GetMaskIndex()] = 1;
    }
    if (partial->ReadsNeighbours()) {
        // The normals at a point follow the triangles around it.
        auto const points = mesh.Points();
        for (std::uint32_t p : m_points) {
            if (p >= points.size()) continue;
            Vornix::Triangles::KStlPoint const& point = points[p];
            for (std::uint32_t j = 0; j < point.GetNumberOfNeighbourTriangles(); ++j)
                m_dirty[point.GetNeighbourTriangleIndex(j)] = 1;
        }
    }

    std::vector<std::uint32_t> changed;
    for (std::size_t t = 0; t < m_dirty.size(); ++t)
        if (m_dirty[t] != 0) changed.push_back(static_cast<std::uint32_t>(t));
    // Beyond a quarter of the mesh a fresh read costs about the same and packs the slots.
    if (changed.size() > triangles.size() / 4 + 64) return Fail();

    for (std::uint32_t t : changed) {
        bool const takes = partial->Takes(triangles[t]);
        std::uint32_t slot = m_slotOf[t];
        if (takes) {
            if (slot == None) {
                if (!m_free.empty()) {
                    slot = m_free.back();
                    m_free.pop_back();
                } else {
                    slot = static_cast<std::uint32_t>(m_triangleAt.size());
                    m_triangleAt.push_back(None);
                }
                m_triangleAt[slot] = t;
                m_slotOf[t] = slot;
            }
            m_slotsToWrite.push_back(slot);
        } else if (slot != None) {
            m_slotOf[t] = None;
            Kill(slot);
        }
    }
    if (m_free.size() > m_triangleAt.size() / EmptySlotShare + 64) return Fail();

    if (!WriteSlots(*partial, renderer)) return Fail();
    m_stamp = mesh.GetChanges().GetStamp();
    if (m_fansMeasured) {
        m_fansStamp = m_stamp;
        m_fansTriangles = triangles.size();
    }
    return true;
}

bool InPlaceUpdater::WriteSlots(IPartialTriangleSource& partial, IDynamicGeometry& renderer) {
    std::sort(m_slotsToWrite.begin(), m_slotsToWrite.end());
    m_slotsToWrite.erase(std::unique(m_slotsToWrite.begin(), m_slotsToWrite.end()), m_slotsToWrite.end());
    // Killed slots that a later triangle took again hold that triangle: each slot is written
    // once, with what it holds now.
    std::vector<std::uint32_t> live;
    live.reserve(m_slotsToWrite.size());
    for (std::uint32_t slot : m_slotsToWrite)
        if (m_triangleAt[slot] != None) live.push_back(m_triangleAt[slot]);
    std::size_t const triangleBytes = 3 * partial.GetRecordSize();
    std::vector<std::byte> written(live.size() * triangleBytes);
    partial.WriteTriangles(live, written.data());

    // Runs of consecutive slots go to the renderer in one call each.
    std::vector<std::byte> run;
    std::size_t next = 0;
    for (std::size_t i = 0; i < m_slotsToWrite.size();) {
        std::size_t end = i + 1;
        while (end < m_slotsToWrite.size() && m_slotsToWrite[end] == m_slotsToWrite[end - 1] + 1) ++end;
        run.assign((end - i) * triangleBytes, std::byte{0});
        for (std::size_t k = i; k < end; ++k) {
            if (m_triangleAt[m_slotsToWrite[k]] == None) continue;
            std::memcpy(run.data() + (k - i) * triangleBytes, written.data() + next * triangleBytes, triangleBytes);
            ++next;
        }
        if (!renderer.WriteVertices(3 * std::size_t{m_slotsToWrite[i]}, run.data(), 3 * (end - i))) return false;
        i = end;
    }
    return true;
}

bool InPlaceUpdater::KeepsItsNormals(Vornix::Triangles::KStlPoint const& p, double cosStricter) {
    using Vornix::Math::point;
    std::uint32_t const count = p.GetNumberOfNeighbourTriangles();
    // A large fan's sums may come from another road at another angle (the cone's sum or a
    // tree's, in double), and a zero sum gives each corner its own normal.
    if (count >= LargeFan::MinSize) return false;
    point<float, 3> normals[LargeFan::MinSize];
    point<float, 3> sum{0.0f, 0.0f, 0.0f};
    for (std::uint32_t j = 0; j < count; ++j) {
        normals[j] = m_flatNormals.Get(p.GetNeighbourTriangleIndex(j), p.GetNeighbourTriangle(j));
        Add(sum, normals[j]);
    }
    if (sum.x == 0.0f && sum.y == 0.0f && sum.z == 0.0f) return false;
    return AllWithinAngleOfEach(normals, count, sum, cosStricter);
}

namespace {

// f(triangle, its flat normal) for every triangle object, in order; the normals worked out a
// batch at a time, as the smooth walk works them out.
template <class F>
void ForEachFlatNormal(std::span<KStlTriangle const> triangles, FlatNormalBatch& batch, F&& f) {
    for (std::size_t first = 0; first < triangles.size(); first += FlatNormalBatch::Size) {
        std::size_t const count = std::min(FlatNormalBatch::Size, triangles.size() - first);
        for (std::size_t i = 0; i < count; ++i) {
            KStlTriangle const& t = triangles[first + i];
            batch.Set(i, t.GetPoint(0), t.GetPoint(1), t.GetPoint(2));
        }
        ComputeFlatNormals(batch, count);
        for (std::size_t i = 0; i < count; ++i) f(triangles[first + i], batch.Normal(i));
    }
}

}  // namespace

inline void InPlaceUpdater::AddToFan(std::size_t p, point<float, 3> const& n, bool unit) noexcept {
    std::uint8_t& size = m_fanSizes[p];
    if (size >= LargeFan::MinSize) return;  // large or unsure already
    if (!unit) {
        size = FanUnsure;
        return;
    }
    Fan& fan = m_fans[p];
    if (size == 0) {
        fan = Fan{{n.x, n.y, n.z}, {n.x, n.y, n.z}};
    } else {
        fan.low[0] = std::min(fan.low[0], n.x);
        fan.low[1] = std::min(fan.low[1], n.y);
        fan.low[2] = std::min(fan.low[2], n.z);
        fan.high[0] = std::max(fan.high[0], n.x);
        fan.high[1] = std::max(fan.high[1], n.y);
        fan.high[2] = std::max(fan.high[2], n.z);
    }
    ++size;
}

namespace {

// Whether a normal's length is 1 within float rounding (false for NaN).
bool UnitLength(point<float, 3> const& n) noexcept {
    double const squared = double{n.x} * n.x + double{n.y} * n.y + double{n.z} * n.z;
    return std::fabs(squared - 1.0) < 1e-6;
}

}  // namespace

void InPlaceUpdater::MeasureFan(std::size_t p, Vornix::Triangles::KStlPoint const& fanPoint) noexcept {
    m_fanSizes[p] = 0;
    std::uint32_t const count = fanPoint.GetNumberOfNeighbourTriangles();
    for (std::uint32_t j = 0; j < count && m_fanSizes[p] < LargeFan::MinSize; ++j) {
        point<float, 3> const n = TriangleNormal(fanPoint.GetNeighbourTriangle(j));
        AddToFan(p, n, UnitLength(n));
    }
    if (m_fanSizes[p] != count) m_fanSizes[p] = FanUnsure;
}

void InPlaceUpdater::MeasureEveryFan(KStlBase const& mesh) {
    auto const triangles = mesh.Triangles();
    auto const points = mesh.Points();
    Vornix::Triangles::KStlPoint const* const first = points.data();
    m_fansMeasured = false;
    if (!m_batch) m_batch = std::make_unique<FlatNormalBatch>();
    // The boxes are written before they are read (a fan's first normal sets its box): no
    // pass over fresh memory to clear them.
    if (m_fanRoom < points.size()) {
        m_fans.reset();
        m_fans.reset(new Fan[points.size()]);
        m_fanRoom = points.size();
    }
    m_fanSizes.assign(points.size(), 0);

    // One pass over the triangles: each point's box of its fan's normals. A point is in a
    // neighbour list once, even where a degenerate triangle has it twice.
    ForEachFlatNormal(triangles, *m_batch, [&](KStlTriangle const& t, point<float, 3> const& n) {
        bool const unit = UnitLength(n);
        auto const* a = &t.GetPoint(0);
        auto const* b = &t.GetPoint(1);
        auto const* c = &t.GetPoint(2);
        AddToFan(static_cast<std::size_t>(a - first), n, unit);
        if (b != a) AddToFan(static_cast<std::size_t>(b - first), n, unit);
        if (c != a && c != b) AddToFan(static_cast<std::size_t>(c - first), n, unit);
    });
    // Fans of another count than the neighbour list's (none in a sound mesh) are not measured.
    for (std::size_t p = 0; p < points.size(); ++p)
        if (m_fanSizes[p] != points[p].GetNumberOfNeighbourTriangles()) m_fanSizes[p] = FanUnsure;
    m_fansMeasured = true;
    m_fansStamp = mesh.GetChanges().GetStamp();
    m_fansTriangles = triangles.size();
    m_fanCount = points.size();
}

void InPlaceUpdater::AskEveryFan(KStlBase const& mesh, double cosStricter) {
    enum : std::uint8_t { Keeps = 1, Changes = 2 };  // as in ChangeAngleOfSlots
    auto const points = mesh.Points();
    // The boxes depend on the mesh alone: a change of angle after another, with no edit
    // between, only compares them again.
    if (!m_fansMeasured || m_fansStamp != mesh.GetChanges().GetStamp() || m_fanCount != points.size() ||
        m_fansTriangles != mesh.Triangles().size())
        MeasureEveryFan(mesh);
    for (std::size_t p = 0; p < points.size(); ++p) {
        // A box small enough keeps; the others are asked pair by pair.
        bool keeps = false;
        std::uint8_t const size = m_fanSizes[p];
        if (size != 0 && size < LargeFan::MinSize) {
            // The box admits normals within 1e-6 of unit length (AddToFan), where the rule
            // counts on 2e-7: their dot products may fall short by up to 1e-6 more.
            Fan const& fan = m_fans[p];
            keeps = FlatNormalBox({fan.low[0], fan.low[1], fan.low[2]}, {fan.high[0], fan.high[1], fan.high[2]})
                        .AllWithinAngle(cosStricter + 1e-6);
        }
        if (!keeps) keeps = KeepsItsNormals(points[p], cosStricter);
        m_pointKept[p] = keeps ? Keeps : Changes;
    }
}

bool InPlaceUpdater::ChangeAngle(KStlBase& mesh, std::shared_ptr<IVertexSource> const& next,
                                 IDynamicGeometry& renderer) {
    try {
        bool const changed = ChangeAngleOfSlots(mesh, next, renderer);
        m_flatNormals.Release();
        return changed;
    } catch (...) {
        m_flatNormals.Release();
        Fail();
        throw;
    }
}

bool InPlaceUpdater::ChangeAngleOfSlots(KStlBase& mesh, std::shared_ptr<IVertexSource> const& next,
                                        IDynamicGeometry& renderer) {
    auto* partial = dynamic_cast<IPartialTriangleSource*>(next.get());
    if (m_source == nullptr || partial == nullptr || !partial->WritesSingleTriangles() || !partial->ReadsNeighbours() ||
        mesh.GetStlHybrid().GetState() != Vornix::Triangles::KStlHybridState::Triangles)
        return Fail();
    double const cosBefore = m_cosSmoothingAngle;
    double const cosAfter = partial->GetCosSmoothingAngle();
    if (std::isnan(cosBefore) || std::isnan(cosAfter)) return Fail();
    // The slots hold the mesh as it is now, read in the renderer.
    auto const triangles = std::as_const(mesh).Triangles();
    if (mesh.GetChanges().GetStamp() != m_stamp || m_slotOf.size() != triangles.size() ||
        renderer.GetVertexCount() != 3 * m_triangleAt.size())
        return Fail();

    // Each point of the triangles held is asked once; points of no triangle held never, unless
    // the geometry holds much of the mesh: then all at once.
    enum : std::uint8_t { NotAsked, Keeps, Changes };
    auto const points = mesh.Points();
    m_pointKept.assign(points.size(), NotAsked);
    m_flatNormals.Clear(triangles);
    double const cosStricter = std::max(cosBefore, cosAfter);
    if (m_triangleAt.size() - m_free.size() > triangles.size() / 8) AskEveryFan(mesh, cosStricter);
    std::size_t const most = triangles.size() / 4 + 64;
    m_slotsToWrite.clear();
    for (std::size_t slot = 0; slot < m_triangleAt.size(); ++slot) {
        std::uint32_t const t = m_triangleAt[slot];
        if (t == None) continue;
        KStlTriangle const& triangle = triangles[t];
        for (int k = 0; k < 3; ++k) {
            Vornix::Triangles::KStlPoint const& p = triangle.GetPoint(k);
            std::uint8_t& kept = m_pointKept[static_cast<std::size_t>(&p - points.data())];
            if (kept == NotAsked) kept = KeepsItsNormals(p, cosStricter) ? Keeps : Changes;
            if (kept == Changes) {
                m_slotsToWrite.push_back(static_cast<std::uint32_t>(slot));
                break;
            }
        }
        // Beyond a quarter of the mesh a fresh read costs about the same.
        if (m_slotsToWrite.size() > most) return Fail();
    }

    if (!renderer.ReplaceVertexSource(next)) return Fail();
    m_source = next.get();
    m_cosSmoothingAngle = cosAfter;
    if (!WriteSlots(*partial, renderer)) return Fail();
    return true;
}

}  // namespace Vornix::Rendering::detail
