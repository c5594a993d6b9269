#include "colour/coloured_surface_geometry.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "triangles/calculator_choice.h"
#include "triangles/container_fill.h"
#include "vornix/rendering/mesh_utilities.h"
#include "vornix/rendering/vertex_container_builder.h"

namespace Vornix::Rendering {

IColoredSurfaceGeometry::~IColoredSurfaceGeometry() = default;

namespace {

// Every corner in one colour: the colour of the surface being streamed.
class SurfaceColor {
public:
    explicit SurfaceColor(ColorRgba8 color) noexcept : m_color(color) {}

    template <class V>
    void Write(KStlTriangle const&, V* out) const noexcept {
        for (int k = 0; k < 3; ++k) out[k].color = m_color;
    }
    template <class V>
    void Write(std::size_t, CompactContext const&, V* out) const noexcept {
        for (int k = 0; k < 3; ++k) out[k].color = m_color;
    }
    void Reset() noexcept {}
    void CleanUp() noexcept {}

private:
    ColorRgba8 m_color;
};

// The normals of another calculator, kept in order in `kept` as they are written.
template <class Inner>
class KeepingNormal {
public:
    KeepingNormal(Inner inner, std::vector<Vornix::Math::point<float, 3>>& kept)
        : m_inner(std::move(inner)), m_kept(&kept) {}

    template <class V>
    void Write(KStlTriangle const& triangle, V* out) {
        m_inner.Write(triangle, out);
        Keep(out);
    }
    template <class V>
    void Write(std::size_t index, CompactContext const& context, V* out) {
        m_inner.Write(index, context, out);
        Keep(out);
    }
    void Reset() { m_inner.Reset(); }
    void CleanUp() { m_inner.CleanUp(); }

private:
    template <class V>
    void Keep(V const* out) {
        for (int k = 0; k < 3; ++k) m_kept->push_back(out[k].normal);
    }

    Inner m_inner;
    std::vector<Vornix::Math::point<float, 3>>* m_kept;
};

// Normals kept by an earlier build, three a triangle, in order, over all surfaces of a group.
// Past their end (which a build of the same triangles never reaches) it writes none and
// remembers that it ran out.
class NormalCopier {
public:
    explicit NormalCopier(std::vector<Vornix::Math::point<float, 3>> const& kept) noexcept
        : m_next(kept.data()), m_end(kept.data() + kept.size()) {}

    template <class V>
    void Copy(V* out) noexcept {
        if (m_end - m_next < 3) [[unlikely]] {
            m_ranOut = true;
            return;
        }
        for (int k = 0; k < 3; ++k) out[k].normal = m_next[k];
        m_next += 3;
    }
    bool RanOut() const noexcept { return m_ranOut; }
    // Whether it gave exactly the normals kept, no fewer and no more.
    bool UsedUp() const noexcept { return m_next == m_end && !m_ranOut; }

private:
    Vornix::Math::point<float, 3> const* m_next;
    Vornix::Math::point<float, 3> const* m_end;
    bool m_ranOut = false;
};

// The normal calculator of one surface over the group's copier.
class CopiedNormal {
public:
    explicit CopiedNormal(NormalCopier& copier) noexcept : m_copier(&copier) {}

    template <class V>
    void Write(KStlTriangle const&, V* out) noexcept {
        m_copier->Copy(out);
    }
    template <class V>
    void Write(std::size_t, CompactContext const&, V* out) noexcept {
        m_copier->Copy(out);
    }
    void Reset() noexcept {}
    void CleanUp() noexcept {}

private:
    NormalCopier* m_copier;
};

// Whether the configuration's normals are smooth ones, worth keeping (flat ones cost less to
// work out than to copy).
bool SmoothNormals(TriangleGeometryConfiguration const& configuration) noexcept {
    return configuration.smoothingAngle > 0.0 || std::isnan(configuration.smoothingAngle);
}

bool IsUndefined(Rgba const& c) noexcept {
    Rgba const u = ColoredSurfaceGeometry::UndefinedColor;
    return c.red == u.red && c.green == u.green && c.blue == u.blue && c.alpha == u.alpha;
}

void Widen(Vornix::Math::boundingbox<float, 3>& box, Vornix::Math::boundingbox<float, 3> const& other) noexcept {
    box.min.x = std::min(box.min.x, other.min.x);
    box.min.y = std::min(box.min.y, other.min.y);
    box.min.z = std::min(box.min.z, other.min.z);
    box.max.x = std::max(box.max.x, other.max.x);
    box.max.y = std::max(box.max.y, other.max.y);
    box.max.z = std::max(box.max.z, other.max.z);
}

// Compares like the setters of the geometry objects: field by field, NaN never equal.
bool SameConfiguration(TriangleGeometryConfiguration const& a, TriangleGeometryConfiguration const& b) noexcept {
    auto const& x = a.uniformColor;
    auto const& y = b.uniformColor;
    return a.smoothNormals == b.smoothNormals && a.streamable == b.streamable && a.smoothingAngle == b.smoothingAngle &&
           a.visibleOnly == b.visibleOnly && a.markedOnly == b.markedOnly && a.useUniformColor == b.useUniformColor &&
           x.GetRed() == y.GetRed() && x.GetGreen() == y.GetGreen() && x.GetBlue() == y.GetBlue() &&
           x.GetAlpha() == y.GetAlpha() && a.positionVariant == b.positionVariant;
}

}  // namespace

// Holds the compact stores' neighbour information on while groups are built, so that the
// smooth normal calculators, made afresh per surface, do not switch it on and off again for
// every surface and group. Switches off only what it switched on; the store keeps what it
// switched on for the next update (KStlCompact::ReleaseNeighbourInfo), so that re-colouring
// a surface costs the time of its group, not of the whole mesh.
class ColoredSurfaceGeometry::NeighbourInfoHold {
public:
    NeighbourInfoHold() = default;
    NeighbourInfoHold(NeighbourInfoHold const&) = delete;
    NeighbourInfoHold& operator=(NeighbourInfoHold const&) = delete;
    ~NeighbourInfoHold() {
        for (auto& [hybrid, lease] : m_leases) {
            try {
                lease.Release(*hybrid);
            } catch (...) {
                // Switching off only frees memory; a destructor cannot report.
            }
        }
    }
    void Hold(KStlHybrid& hybrid) {
        if (hybrid.GetState() != KStlHybridState::Compact) return;
        for (auto const& held : m_leases) {
            if (held.first == &hybrid) return;
        }
        m_leases.emplace_back(&hybrid, NeighbourInfoLease{});
        m_leases.back().second.Acquire(hybrid);
    }

private:
    std::vector<std::pair<KStlHybrid*, NeighbourInfoLease>> m_leases;
};

ColoredSurfaceGeometry::ColoredSurfaceGeometry(std::shared_ptr<ICoreFactory> factory, std::size_t maxTrianglesPerGroup)
    : m_factory(std::move(factory)),
      m_boundingBox(EmptyFloatBoundingBox()),
      m_maxTrianglesPerGroup(maxTrianglesPerGroup) {
    m_configuration.smoothNormals = true;
    m_configuration.streamable = false;
    m_configuration.smoothingAngle = 0.2617993877991494;
    m_configuration.visibleOnly = true;
    m_configuration.markedOnly = false;
    m_configuration.useUniformColor = false;
    m_configuration.uniformColor = Vornix::Common::Color(1.0f, 0.0f, 0.0f, 1.0f);
    m_configuration.positionVariant = false;
}

ColoredSurfaceGeometry::~ColoredSurfaceGeometry() = default;

VertexLayout ColoredSurfaceGeometry::GetAttributes() const {
    return m_configuration.smoothNormals ? VertexPNC::Attributes() : VertexPC::Attributes();
}

void ColoredSurfaceGeometry::Dispatch(DispatchArgument a, DispatchArgument b, DispatchArgument c) {
    BringUpToDate();
    for (auto const& group : m_groups) {
        if (group.container) group.container->Dispatch(a, b, c);
    }
}

void ColoredSurfaceGeometry::Dispatch(DispatchArgument a, DispatchArgument b) {
    BringUpToDate();
    for (auto const& group : m_groups) {
        if (group.container) group.container->Dispatch(a, b);
    }
}

void ColoredSurfaceGeometry::Dispatch(DispatchArgument a) {
    BringUpToDate();
    for (auto const& group : m_groups) {
        if (group.container) group.container->Dispatch(a);
    }
}

void ColoredSurfaceGeometry::SetConfiguration(TriangleGeometryConfiguration const& configuration) {
    if (SameConfiguration(configuration, m_configuration)) return;
    for (auto& group : m_groups) group.container.reset();
    m_keptNormals.Release();
    m_dirty = true;
    m_configuration = configuration;
}

std::vector<ColoredSurfaceIndexEntry>::iterator ColoredSurfaceGeometry::LowerBound(KStlSurface const* surface) {
    return std::lower_bound(m_index.begin(), m_index.end(), surface,
                            [](ColoredSurfaceIndexEntry const& e, KStlSurface const* s) {
                                return std::less<KStlSurface const*>()(e.surface, s);
                            });
}

void ColoredSurfaceGeometry::Recount(ColoredSurfaceGroup& group) noexcept {
    std::size_t count = 0;
    for (auto const& entry : group.entries) {
        if (entry.surface != nullptr) count += entry.surface->GetNumberOfTriangles();
    }
    group.triangleCount = count;
}

ColoredSurfaceIndexEntry ColoredSurfaceGeometry::FindOrAdd(KStlSurface const* surface) {
    auto position = LowerBound(surface);
    if (position != m_index.end() && position->surface == surface) return *position;
    // Room for the new index record first, so that a failed allocation leaves no entry
    // behind that the index does not know.
    if (m_index.size() == m_index.capacity()) {
        std::ptrdiff_t const offset = position - m_index.begin();
        m_index.reserve(std::max<std::size_t>(4, 2 * m_index.size()));
        position = m_index.begin() + offset;
    }

    m_dirty = true;
    std::size_t const n = surface->GetNumberOfTriangles();
    std::size_t g = 0;
    while (g < m_groups.size() && !(m_groups[g].triangleCount + n <= m_maxTrianglesPerGroup)) ++g;
    if (g == m_groups.size()) m_groups.emplace_back();
    ColoredSurfaceGroup& group = m_groups[g];

    std::size_t e = group.entries.size();
    if (group.hasFreeEntry) {
        for (std::size_t i = 0; i < group.entries.size(); ++i) {
            if (group.entries[i].surface == nullptr) {
                e = i;
                break;
            }
        }
    }
    if (e < group.entries.size()) {
        group.entries[e] = {surface, UndefinedColor};
    } else {
        group.hasFreeEntry = false;
        group.entries.push_back({surface, UndefinedColor});
        group.triangleCount += n;
        group.container.reset();
    }
    if (m_keptNormals.group == g) m_keptNormals.Forget();
    ColoredSurfaceIndexEntry const record{surface, g, e};
    m_index.insert(position, record);
    return record;
}

void ColoredSurfaceGeometry::AddSurface(KStlSurface const* surface, Rgba const& color) {
    if (surface == nullptr) return;
    ColoredSurfaceIndexEntry const place = FindOrAdd(surface);
    ColoredSurfaceGroup& group = m_groups[place.group];
    group.entries[place.entry].color = color;
    Recount(group);
    group.container.reset();
    // Until the next update, the box covers the whole mesh, in the unit of the positions.
    auto const meshBox = StlUtilities::GetStlBoundingBoxFloat(surface->GetStl(), m_configuration.positionVariant);
    if (IsInitialized(meshBox)) {
        if (IsInitialized(m_boundingBox)) {
            Widen(m_boundingBox, meshBox);
        } else {
            m_boundingBox = meshBox;
        }
    }
    m_dirty = true;
}

void ColoredSurfaceGeometry::AddSurface(KStlSurface const* surface) { AddSurface(surface, UndefinedColor); }

void ColoredSurfaceGeometry::RemoveSurface(KStlSurface const* surface) {
    auto const position = LowerBound(surface);
    if (position == m_index.end() || position->surface != surface) return;
    ColoredSurfaceGroup& group = m_groups[position->group];
    group.entries[position->entry] = {nullptr, UndefinedColor};
    Recount(group);
    group.hasFreeEntry = true;
    group.container.reset();
    if (m_keptNormals.group == position->group) m_keptNormals.Forget();
    m_index.erase(position);
    m_dirty = true;
}

std::uint8_t ColoredSurfaceGeometry::ColorByte(float channel) noexcept {
    if (std::isnan(channel)) return 0;
    double const clamped = std::max(std::min(static_cast<double>(channel), 1.0), 0.0);
    return static_cast<std::uint8_t>(std::trunc(clamped * 255.0));
}

void ColoredSurfaceGeometry::BringUpToDate() {
    if (!m_dirty) return;
    {
        NeighbourInfoHold neighbourInfo;
        // Normals are kept of a group made again alone (a new colour, as a rule), not of each
        // group of a first build.
        std::size_t toBuild = 0;
        for (auto const& group : m_groups) toBuild += !group.container && group.triangleCount > 0 ? 1 : 0;
        for (std::size_t g = 0; g < m_groups.size(); ++g) {
            ColoredSurfaceGroup& group = m_groups[g];
            if (!group.container && group.triangleCount > 0)
                group.container = BuildGroup(g, toBuild == 1, neighbourInfo);
        }
    }
    auto box = EmptyFloatBoundingBox();
    for (auto const& group : m_groups) {
        if (!group.container) continue;
        auto const groupBox = group.container->GetBoundingBox();
        if (!IsInitialized(groupBox)) continue;
        if (IsInitialized(box)) {
            Widen(box, groupBox);
        } else {
            box = groupBox;
        }
    }
    m_boundingBox = box;
    m_dirty = false;
}

KStlBase* ColoredSurfaceGeometry::OnlyMesh(ColoredSurfaceGroup const& group) noexcept {
    KStlBase* mesh = nullptr;
    for (auto const& entry : group.entries) {
        if (entry.surface == nullptr) continue;
        KStlBase* const own = &entry.surface->GetStl();
        if (mesh != nullptr && own != mesh) return nullptr;
        mesh = own;
    }
    return mesh;
}

std::shared_ptr<IVertexContainer> ColoredSurfaceGeometry::BuildGroup(std::size_t g, bool keep,
                                                                     NeighbourInfoHold& neighbourInfo) {
    ColoredSurfaceGroup const& group = m_groups[g];
    KStlBase const* const mesh = OnlyMesh(group);
    if (mesh == nullptr || !SmoothNormals(m_configuration)) {
        return Build(group, NormalRoad::Calculated, neighbourInfo);
    }
    std::uint64_t const stamp = mesh->GetChanges().GetStamp();
    ColoredSurfaceKeptNormals& kept = m_keptNormals;
    if (kept.group == g && kept.mesh == mesh && kept.stamp == stamp) {
        if (auto copied = Build(group, NormalRoad::Copied, neighbourInfo)) return copied;
        // The triangles were not those of the last build after all: work the normals out.
        kept.Forget();
        keep = true;
    }
    if (!keep || group.triangleCount > MaxKeptTriangles) {
        if (kept.group == g) kept.Forget();
        return Build(group, NormalRoad::Calculated, neighbourInfo);
    }
    // Kept only once the build is whole: a failure midway leaves nothing to copy.
    kept.Forget();
    kept.normals.reserve(3 * group.triangleCount);
    auto container = Build(group, NormalRoad::Kept, neighbourInfo);
    if (mesh->GetChanges().GetStamp() == stamp) {
        kept.group = g;
        kept.mesh = mesh;
        kept.stamp = stamp;
    } else {
        kept.Forget();
    }
    return container;
}

std::shared_ptr<IVertexContainer> ColoredSurfaceGeometry::Build(ColoredSurfaceGroup const& group, NormalRoad road,
                                                                NeighbourInfoHold& neighbourInfo) {
    std::shared_ptr<IVertexContainer> container = m_factory->CreateContainer();
    VertexContainerBuilder<VertexPNC> builder(*container, detail::GatheringBytes);
    detail::TriangleFlagFilter const filter{m_configuration.visibleOnly, m_configuration.markedOnly};
    // The surfaces follow each other in the kept normals.
    NormalCopier copier(m_keptNormals.normals);
    for (auto const& entry : group.entries) {
        if (entry.surface == nullptr) continue;
        KStlSurface const& surface = *entry.surface;
        KStlBase& mesh = surface.GetStl();
        if (SmoothNormals(m_configuration) && road != NormalRoad::Copied) neighbourInfo.Hold(mesh.GetStlHybrid());
        Rgba const color = IsUndefined(entry.color) ? ToRgba(m_configuration.uniformColor) : entry.color;
        SurfaceColor const surfaceColor(
            {ColorByte(color.red), ColorByte(color.green), ColorByte(color.blue), ColorByte(color.alpha)});
        // A calculator of its own per surface: the surface's mesh is the one its normals are
        // computed on.
        auto const stream = [&](auto position, auto normal) {
            auto calculator = detail::MeshCalculator(std::move(position), std::move(normal), surfaceColor);
            detail::TriangleFill fill(calculator, builder, filter);
            detail::FillSurface(fill, surface);
            fill.Finish();
        };
        detail::WithPosition(m_configuration, [&](auto position) {
            if (road == NormalRoad::Copied) {
                stream(std::move(position), CopiedNormal(copier));
            } else {
                detail::WithNormalAlways(mesh, m_configuration, [&](auto normal) {
                    if (road == NormalRoad::Kept) {
                        stream(std::move(position), KeepingNormal(std::move(normal), m_keptNormals.normals));
                    } else {
                        stream(std::move(position), std::move(normal));
                    }
                });
            }
        });
        if (copier.RanOut()) return nullptr;
    }
    if (road == NormalRoad::Copied && !copier.UsedUp()) return nullptr;
    builder.Finish();
    return container;
}

std::shared_ptr<IColoredSurfaceGeometry> CreateColoredSurfaceGeometry(std::shared_ptr<ICoreFactory> const& factory,
                                                                      std::size_t maxTrianglesPerGroup) {
    return std::make_shared<ColoredSurfaceGeometry>(factory, maxTrianglesPerGroup);
}

std::shared_ptr<IColoredSurfaceGeometry> CreateColoredSurfaceGeometry(std::shared_ptr<ICoreFactory> const& factory) {
    return CreateColoredSurfaceGeometry(factory, ColoredSurfaceGeometry::DefaultMaxTrianglesPerGroup);
}

}  // namespace Vornix::Rendering
