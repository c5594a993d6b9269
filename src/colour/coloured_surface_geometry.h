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

// The normals of the group built last, in the order its records were written (three per
// triangle), kept so that the group made again for nothing but a new colour copies them instead
// of working out smooth normals over its triangles once more. They hold while the group keeps its
// surfaces, the configuration stays and the mesh's change journal has not moved: then the build
// takes the same triangles in the same order.
struct ColoredSurfaceKeptNormals {
    static constexpr std::size_t NoGroup = static_cast<std::size_t>(-1);
    std::size_t group = NoGroup;
    Vornix::Triangles::KStlBase const* mesh = nullptr;  // the mesh of all the group's surfaces
    std::uint64_t stamp = 0;                            // its change journal's stamp then
    std::vector<Vornix::Math::point<float, 3>> normals;

    void Forget() noexcept {
        group = NoGroup;
        mesh = nullptr;
        normals.clear();
    }
    void Release() noexcept {
        Forget();
        std::vector<Vornix::Math::point<float, 3>>().swap(normals);
    }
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
    // The largest group whose normals are kept (12 bytes a corner: at most 72 MiB).
    static constexpr std::size_t MaxKeptTriangles = std::size_t{1} << 21;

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
    ColoredSurfaceKeptNormals const& GetKeptNormals() const noexcept { return m_keptNormals; }

    // The colour bytes of a channel: trunc(clamp(c, 0, 1) * 255), NaN as 0.
    static std::uint8_t ColorByte(float channel) noexcept;

private:
    // The surface's (group, entry), adding it to a group first if it is not held.
    ColoredSurfaceIndexEntry FindOrAdd(KStlSurface const* surface);
    std::vector<ColoredSurfaceIndexEntry>::iterator LowerBound(KStlSurface const* surface);
    static void Recount(ColoredSurfaceGroup& group) noexcept;
    void BringUpToDate();
    class NeighbourInfoHold;
    // How a group's normals are come by: worked out by the calculators, worked out and kept,
    // or copied from those kept.
    enum class NormalRoad { Calculated, Kept, Copied };
    // The mesh of all the group's surfaces, or null when they belong to several meshes.
    static Vornix::Triangles::KStlBase* OnlyMesh(ColoredSurfaceGroup const& group) noexcept;
    std::shared_ptr<IVertexContainer> BuildGroup(std::size_t g, bool keep, NeighbourInfoHold& neighbourInfo);
    std::shared_ptr<IVertexContainer> Build(ColoredSurfaceGroup const& group, NormalRoad road,
                                            NeighbourInfoHold& neighbourInfo);

    std::shared_ptr<ICoreFactory> m_factory;
    TriangleGeometryConfiguration m_configuration;
    Vornix::Math::boundingbox<float, 3> m_boundingBox;
    std::size_t m_maxTrianglesPerGroup;
    bool m_dirty = false;
    std::vector<ColoredSurfaceGroup> m_groups;
    std::vector<ColoredSurfaceIndexEntry> m_index;
    ColoredSurfaceKeptNormals m_keptNormals;
};

}  // namespace Vornix::Rendering
