#pragma once

// The coloured surface geometry behind CreateColoredSurfaceGeometry
// (vornix/rendering/coloured_surfaces.h): surfaces in groups of bounded triangle totals, a
// sorted index from surface to its place, and one lazily built container per group.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vornix/rendering/coloured_surfaces.h"

namespace Vornix::Rendering {

using Vornix::Triangles::KStlSurface;

// One surface of a group; a removed surface leaves the entry free (surface null).
struct ColoredSurfaceEntry {
    KStlSurface const* surface = nullptr;
    Rgba color;
};

struct ColoredSurfaceGroup {
    std::vector<ColoredSurfaceEntry> entries;
    // Empty while the group needs building.
    std::shared_ptr<IVertexContainer> container;
    // The triangles of the entries that hold a surface.
    std::size_t triangleCount = 0;
    // Some entry may be free.
    bool hasFreeEntry = false;
};

// Where a surface is held: entries[entry] of groups[group].
struct ColoredSurfaceIndexEntry {
    KStlSurface const* surface = nullptr;
    std::size_t group = 0;
    std::size_t entry = 0;
};

class ColoredSurfaceGeometry final : public NamedObjectMixin<IColoredSurfaceGeometry, ColoredSurfaceGeometryName> {
public:
    // Drawn in the configuration's colour.
    static constexpr Rgba UndefinedColor{-1.0f, -1.0f, -1.0f, -1.0f};
    static constexpr std::size_t DefaultMaxTrianglesPerGroup = 200000;

    ColoredSurfaceGeometry(std::shared_ptr<ICoreFactory> factory, std::size_t maxTrianglesPerGroup);
    ~ColoredSurfaceGeometry() override;

    Vornix::Math::boundingbox<float, 3> GetBoundingBox() const override { return m_boundingBox; }
    VertexLayout GetAttributes() const override;
    void Dispatch(DispatchArgument a, DispatchArgument b, DispatchArgument c) override;
    void Dispatch(DispatchArgument a, DispatchArgument b) override;
    void Dispatch(DispatchArgument a) override;
    void SetConfiguration(TriangleGeometryConfiguration const& configuration) override;
    void AddSurface(KStlSurface const* surface, Rgba const& color) override;
    void AddSurface(KStlSurface const* surface) override;
    void RemoveSurface(KStlSurface const* surface) override;

    // For tests: the state behind the operations.
    std::vector<ColoredSurfaceGroup> const& GetGroups() const noexcept { return m_groups; }
    std::vector<ColoredSurfaceIndexEntry> const& GetIndex() const noexcept { return m_index; }
    TriangleGeometryConfiguration const& GetConfiguration() const noexcept { return m_configuration; }
    bool IsDirty() const noexcept { return m_dirty; }

    // The colour bytes of a channel: trunc(clamp(c, 0, 1) * 255), NaN as 0.
    static std::uint8_t ColorByte(float channel) noexcept;

private:
    // The surface's (group, entry), adding it to a group first if it is not held.
    ColoredSurfaceIndexEntry FindOrAdd(KStlSurface const* surface);
    std::vector<ColoredSurfaceIndexEntry>::iterator LowerBound(KStlSurface const* surface);
    static void Recount(ColoredSurfaceGroup& group) noexcept;
    void BringUpToDate();
    class NeighbourInfoHold;
    std::shared_ptr<IVertexContainer> Build(ColoredSurfaceGroup const& group, NeighbourInfoHold& neighbourInfo) const;

    std::shared_ptr<ICoreFactory> m_factory;
    TriangleGeometryConfiguration m_configuration;
    Vornix::Math::boundingbox<float, 3> m_boundingBox;
    std::size_t m_maxTrianglesPerGroup;
    bool m_dirty = false;
    std::vector<ColoredSurfaceGroup> m_groups;
    std::vector<ColoredSurfaceIndexEntry> m_index;
};

}  // namespace Vornix::Rendering
