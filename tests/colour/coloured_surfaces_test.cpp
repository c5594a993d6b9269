/*
 * Checks `ColoredSurfaceGeometry`, which packs surfaces of meshes into groups capped by a triangle
 * count and builds one renderer container per group on `Dispatch`. Each vertex carries its
 * surface's colour as bytes. The tests cover group placement and reuse of freed entries,
 * rebuilding only dirty groups, the configuration fields that count as changes, triangle
 * filtering, bounding boxes, unchanged neighbour information in the compact store, bit-exact
 * recolouring and recovery from failed builds. A `RecordingRenderer` logs calls, so
 * `ContainersMade` can count rebuilds after `ClearCalls` and `Vertices` can read back what each
 * container received.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "colour/coloured_surface_geometry.h"
#include "meshes.h"
#include "recording_renderer.h"
#include "vornix/common/internal_units.h"
#include "vornix/rendering/coloured_surfaces.h"
#include "vornix/rendering/mesh_utilities.h"
#include "vornix/rendering/vertex_layouts.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;
using Vornix::Triangles::KStlSurface;

// A layout as its attribute names, "position normal color", for comparisons.
std::string Names(VertexLayout const& layout) {
    // Attributes are joined with single spaces up to the first entry with a null name, which ends
    // the layout.
    std::string names;
    for (auto const& a : layout) {
        if (a.name == nullptr) break;
        names += names.empty() ? a.name : std::string(" ") + a.name;
    }
    return names;
}

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// One surface per count, surface s a row of `counts[s]` separate triangles in the plane
// z = 0: triangle i of surface s has its corner 0 at (100 i, 1000 s, 0).
MeshFixture Rows(std::vector<int> counts) {
    // `counts` is captured by value so the returned fixture stays usable after `Rows` returns.
    // Every triangle adds its own three points, so no two triangles share a point and flat and
    // smooth normals agree.
    return [counts](KStlBuilder& b) {
        for (std::size_t s = 0; s < counts.size(); ++s) {
            auto const surface = b.AddSurface("row " + std::to_string(s));
            int const y = 1000 * static_cast<int>(s);
            for (int i = 0; i < counts[s]; ++i) {
                b.AddTriangle(b.AddPoint(100 * i, y, 0), b.AddPoint(100 * i + 100, y, 0),
                              b.AddPoint(100 * i, y + 100, 0), surface);
            }
        }
    };
}

// A surface of four triangles: 0 plain, 1 hidden, 2 marked, 3 hidden and marked.
void FlaggedRow(KStlBuilder& b) {
    // `Rows({4})` makes triangles 0 to 3 with corner 0 at x = 0, 100, 200 and 300, so a drawn
    // triangle's index is its x / 100.
    Rows({4})(b);
    b.SetTriangleVisible(1, false);
    b.SetTriangleMarked(2, true);
    b.SetTriangleVisible(3, false);
    b.SetTriangleMarked(3, true);
}

class ColoredSurfaceTest : public ::testing::TestWithParam<KStlHybridState> {
protected:
    // The default cap of 200000 is large enough that every test fixture fits one group; the
    // downcast reaches the group and index accessors used below.
    std::shared_ptr<ColoredSurfaceGeometry> Make(std::size_t maxTrianglesPerGroup = 200000) {
        auto geometry = CreateColoredSurfaceGeometry(renderer, maxTrianglesPerGroup);
        return std::dynamic_pointer_cast<ColoredSurfaceGeometry>(geometry);
    }
    std::unique_ptr<KStlBase> Mesh(MeshFixture const& fixture) { return MakeMesh(fixture, GetParam()); }
    KStlSurface const* Surface(KStlBase const& mesh, std::size_t i) { return &mesh.GetSurface(i); }

    // The containers the last Dispatch made, in the order they were made.
    std::size_t ContainersMade() const {
        std::size_t n = 0;
        // The count covers every call recorded since the last `ClearCalls`, so callers clear the
        // log before the `Dispatch` they measure.
        for (auto const& name : renderer->GetCallNames()) n += name == "CreateContainer" ? 1 : 0;
        return n;
    }
    static std::vector<VertexPNC> Vertices(ColoredSurfaceGroup const& group) {
        if (!group.container) return {};
        // The `static_cast` relies on the recording renderer having made every container.
        return static_cast<RecordingContainer const&>(*group.container).GetVertices<VertexPNC>();
    }

    std::shared_ptr<RecordingRenderer> renderer = std::make_shared<RecordingRenderer>();
};

TEST_P(ColoredSurfaceTest, ANewObjectIsEmptyAndRelaysToNobody) {
    auto geometry = Make();
    EXPECT_STREQ(geometry->GetName(), "ColoredSurfaceGeometry");
    EXPECT_EQ(geometry->GetBoundingBox(), EmptyFloatBoundingBox());
    EXPECT_EQ(Names(geometry->GetAttributes()), Names(VertexPNC::Attributes()));
    EXPECT_TRUE(geometry->IsEnabled());
    // All three `Dispatch` overloads are tried with null arguments; with no surfaces held, none of
    // them may reach the renderer.
    geometry->Dispatch(nullptr);
    geometry->Dispatch(nullptr, nullptr);
    geometry->Dispatch(nullptr, nullptr, nullptr);
    EXPECT_TRUE(renderer->GetCalls().empty());
}

TEST_P(ColoredSurfaceTest, EverySurfaceVertexCarriesTheSurfacesColourBytes) {
    struct Case {
        char const* name;
        Rgba color;
        bool defined;
        ColorRgba8 expected;
    };
    // Each component is clamped to [0, 1], times 255, then truncated: 0.5 gives 127.5, then 127;
    // 1.5 clamps to 255; 0.999 gives 254.7, then 254; 0.0039 gives 0.99, then 0; 0.004 gives 1.02,
    // then 1. NaN becomes 0. The all -1 colour counts as undefined and takes the configuration's
    // red; changing one component makes it a real colour that clamps to black.
    std::vector<Case> const cases{
        {"clamped and truncated", {0.5f, 1.5f, -0.2f, 1.0f}, true, {127, 255, 0, 255}},
        {"just below one", {0.999f, 0.0039f, 0.004f, 0.5f}, true, {254, 0, 1, 127}},
        {"NaN is 0", {NaN, 1.0f, NaN, NaN}, true, {0, 255, 0, 0}},
        {"undefined takes the configuration's colour", {}, false, {255, 0, 0, 255}},
        {"the undefined colour given explicitly", {-1.0f, -1.0f, -1.0f, -1.0f}, true, {255, 0, 0, 255}},
        {"one component off the undefined colour is a colour", {-1.0f, -1.0f, -1.0f, 1.0f}, true, {0, 0, 0, 255}},
    };
    auto mesh = Mesh(Rows({10}));
    for (auto const& c : cases) {
        // A new geometry per case makes each case build exactly one container, which
        // `ContainersMade` then confirms.
        auto geometry = Make();
        renderer->ClearCalls();
        if (c.defined) {
            geometry->AddSurface(Surface(*mesh, 0), c.color);
        } else {
            geometry->AddSurface(Surface(*mesh, 0));
        }
        geometry->Dispatch(nullptr);
        EXPECT_EQ(ContainersMade(), 1u) << c.name;
        ASSERT_EQ(geometry->GetGroups().size(), 1u) << c.name;
        auto const vertices = Vertices(geometry->GetGroups()[0]);
        // 10 triangles of three corners each give 30 vertices.
        ASSERT_EQ(vertices.size(), 30u) << c.name;
        for (auto const& v : vertices) EXPECT_EQ(v.color, c.expected) << c.name;
    }
}

TEST_P(ColoredSurfaceTest, SurfacesJoinTheFirstGroupWithRoomAndOversizedOnesOpenTheirOwn) {
    // With a cap of 100, surface 0 (60) opens group 0; surface 1 (50) would make 110 there, so it
    // opens group 1; surface 2 (40) fills group 0 to exactly 100 as its second entry; surface 3
    // (150) exceeds the cap alone and takes group 2 by itself.
    auto mesh = Mesh(Rows({60, 50, 40, 150}));
    auto geometry = Make(100);
    for (std::size_t s = 0; s < 4; ++s)
        geometry->AddSurface(Surface(*mesh, s), {0.1f * static_cast<float>(s), 0, 0, 1});

    std::map<KStlSurface const*, std::pair<std::size_t, std::size_t>> places;
    for (auto const& record : geometry->GetIndex()) places[record.surface] = {record.group, record.entry};
    EXPECT_EQ(places[Surface(*mesh, 0)], (std::pair<std::size_t, std::size_t>{0, 0}));
    EXPECT_EQ(places[Surface(*mesh, 1)], (std::pair<std::size_t, std::size_t>{1, 0}));
    EXPECT_EQ(places[Surface(*mesh, 2)], (std::pair<std::size_t, std::size_t>{0, 1})) << "60 + 40 = 100 fits";
    EXPECT_EQ(places[Surface(*mesh, 3)], (std::pair<std::size_t, std::size_t>{2, 0}));
    for (std::size_t i = 1; i < geometry->GetIndex().size(); ++i) {
        // The index is ordered by surface pointer, not by the order surfaces were added.
        EXPECT_LT(geometry->GetIndex()[i - 1].surface, geometry->GetIndex()[i].surface) << "sorted by address";
    }

    geometry->Dispatch(nullptr);
    auto const& groups = geometry->GetGroups();
    ASSERT_EQ(groups.size(), 3u);
    std::vector<std::size_t> const counts{100, 50, 150};
    for (std::size_t g = 0; g < 3; ++g) {
        EXPECT_EQ(groups[g].triangleCount, counts[g]) << g;
        EXPECT_EQ(Vertices(groups[g]).size(), 3 * counts[g]) << g;
    }
    // Group 0 streams its entries in order: 60 triangles of surface 0, then 40 of surface 2.
    auto const first = Vertices(groups[0]);
    EXPECT_EQ(first[0].color, (ColorRgba8{0, 0, 0, 255}));
    // Surface 0's 60 triangles fill vertices 0 to 179, so vertex 180 is surface 2's first,
    // coloured 0.2 × 255 = 51.
    EXPECT_EQ(first[180].color, (ColorRgba8{51, 0, 0, 255}));
}

TEST_P(ColoredSurfaceTest, AFreedEntryIsTakenByTheNextSurfaceThatFitsItsGroup) {
    auto mesh = Mesh(Rows({60, 50, 40, 150, 30}));
    auto geometry = Make(100);
    for (std::size_t s = 0; s < 4; ++s) geometry->AddSurface(Surface(*mesh, s));
    geometry->Dispatch(nullptr);

    // Removing surface 0 leaves its entry free and drops group 0's count from 100 to 40, with the
    // index down to three records.
    geometry->RemoveSurface(Surface(*mesh, 0));
    EXPECT_TRUE(geometry->GetGroups()[0].hasFreeEntry);
    EXPECT_EQ(geometry->GetGroups()[0].triangleCount, 40u);
    EXPECT_EQ(geometry->GetIndex().size(), 3u);
    // Surface 4 (30) fits group 0 at 40 + 30 = 70, so it takes the freed entry 0 instead of
    // opening a group or adding an entry.
    geometry->AddSurface(Surface(*mesh, 4), {0, 0, 1, 1});

    auto const& group = geometry->GetGroups()[0];
    ASSERT_EQ(group.entries.size(), 2u) << "no new entry";
    EXPECT_EQ(group.entries[0].surface, Surface(*mesh, 4));
    EXPECT_EQ(group.entries[1].surface, Surface(*mesh, 2)) << "other entries keep their places";
    EXPECT_EQ(group.triangleCount, 70u);
    for (auto const& record : geometry->GetIndex()) {
        if (record.surface == Surface(*mesh, 4)) {
            EXPECT_EQ(record.group, 0u);
            EXPECT_EQ(record.entry, 0u);
        }
    }

    renderer->ClearCalls();
    geometry->Dispatch(nullptr);
    EXPECT_EQ(ContainersMade(), 1u) << "only group 0 is built again";
    auto const vertices = Vertices(geometry->GetGroups()[0]);
    ASSERT_EQ(vertices.size(), 3u * 70u);
    EXPECT_EQ(vertices[0].color, (ColorRgba8{0, 0, 255, 255})) << "the new surface streams first, from entry 0";
    // Surface 4's 30 triangles take vertices 0 to 89. Vertex 90 starts surface 2, which was added
    // without a colour and so shows the configuration's red.
    EXPECT_EQ(vertices[90].color, (ColorRgba8{255, 0, 0, 255}));
}

TEST_P(ColoredSurfaceTest, RecolouringAHeldSurfaceRebuildsOnlyItsGroup) {
    auto mesh = Mesh(Rows({60, 50}));
    auto geometry = Make(100);
    geometry->AddSurface(Surface(*mesh, 0), {1, 1, 1, 1});
    geometry->AddSurface(Surface(*mesh, 1), {1, 1, 1, 1});
    geometry->Dispatch(nullptr);
    // The container pointer is kept so the test can show group 0 is not rebuilt when only group 1
    // changes.
    auto const untouched = geometry->GetGroups()[0].container;

    // Adding a surface that is already held changes its colour in place: no new index record or
    // entry, and group 1 drops its container until the next `Dispatch`.
    geometry->AddSurface(Surface(*mesh, 1), {0, 1, 0, 1});
    EXPECT_EQ(geometry->GetIndex().size(), 2u);
    EXPECT_EQ(geometry->GetGroups()[1].entries.size(), 1u);
    EXPECT_FALSE(geometry->GetGroups()[1].container);
    renderer->ClearCalls();
    geometry->Dispatch(nullptr);
    EXPECT_EQ(ContainersMade(), 1u);
    EXPECT_EQ(geometry->GetGroups()[0].container, untouched);
    EXPECT_EQ(Vertices(geometry->GetGroups()[1])[0].color, (ColorRgba8{0, 255, 0, 255}));

    // The same colour again still rebuilds.
    geometry->AddSurface(Surface(*mesh, 1), {0, 1, 0, 1});
    renderer->ClearCalls();
    geometry->Dispatch(nullptr);
    EXPECT_EQ(ContainersMade(), 1u);
}

TEST_P(ColoredSurfaceTest, AGroupEmptiedByRemovalsKeepsNoContainer) {
    auto mesh = Mesh(Rows({60, 50}));
    auto geometry = Make(100);
    geometry->AddSurface(Surface(*mesh, 0));
    geometry->AddSurface(Surface(*mesh, 1));
    geometry->Dispatch(nullptr);
    geometry->RemoveSurface(Surface(*mesh, 1));
    // A second removal of the same surface finds no record and changes nothing.
    geometry->RemoveSurface(Surface(*mesh, 1));  // not held any more: nothing
    renderer->ClearCalls();
    geometry->Dispatch(nullptr);
    EXPECT_EQ(ContainersMade(), 0u);
    ASSERT_EQ(geometry->GetGroups().size(), 2u) << "groups are never removed";
    EXPECT_EQ(geometry->GetGroups()[1].triangleCount, 0u);
    EXPECT_FALSE(geometry->GetGroups()[1].container);
    // The box shrinks to what is drawn: the row of surface 0, y from 0 to 100.
    EXPECT_NEAR(geometry->GetBoundingBox().max.y, 100.0f / static_cast<float>(Vornix::Common::KInternalUnits::Get()),
                1e-6f);
}

TEST_P(ColoredSurfaceTest, OnlyAChangedConfigurationRebuildsAndSmoothNormalsSwitchTheLayout) {
    auto mesh = Mesh(Rows({3, 4}));
    // With a cap of 5, the rows of 3 and 4 triangles cannot share a group, so there are two groups
    // and two containers per full rebuild.
    auto geometry = Make(5);
    geometry->AddSurface(Surface(*mesh, 0));
    geometry->AddSurface(Surface(*mesh, 1));
    geometry->Dispatch(nullptr);

    TriangleGeometryConfiguration configuration = geometry->GetConfiguration();
    geometry->SetConfiguration(configuration);
    renderer->ClearCalls();
    geometry->Dispatch(nullptr);
    EXPECT_EQ(ContainersMade(), 0u) << "an identical record changes nothing";

    // Each field on its own counts as a change.
    using Change = void (*)(TriangleGeometryConfiguration&);
    std::pair<char const*, Change> const fields[] = {
        {"streamable", [](TriangleGeometryConfiguration& c) { c.streamable = !c.streamable; }},
        {"smoothingAngle", [](TriangleGeometryConfiguration& c) { c.smoothingAngle += 0.01; }},
        {"visibleOnly", [](TriangleGeometryConfiguration& c) { c.visibleOnly = !c.visibleOnly; }},
        {"markedOnly", [](TriangleGeometryConfiguration& c) { c.markedOnly = !c.markedOnly; }},
        {"useUniformColor", [](TriangleGeometryConfiguration& c) { c.useUniformColor = !c.useUniformColor; }},
        {"uniformColor red",
         [](TriangleGeometryConfiguration& c) {
             auto const u = c.uniformColor;
             c.uniformColor = Vornix::Common::Color(u.GetRed() + 0.25f, u.GetGreen(), u.GetBlue(), u.GetAlpha());
         }},
        {"uniformColor green",
         [](TriangleGeometryConfiguration& c) {
             auto const u = c.uniformColor;
             c.uniformColor = Vornix::Common::Color(u.GetRed(), u.GetGreen() + 0.25f, u.GetBlue(), u.GetAlpha());
         }},
        {"uniformColor blue",
         [](TriangleGeometryConfiguration& c) {
             auto const u = c.uniformColor;
             c.uniformColor = Vornix::Common::Color(u.GetRed(), u.GetGreen(), u.GetBlue() + 0.25f, u.GetAlpha());
         }},
        {"uniformColor alpha",
         [](TriangleGeometryConfiguration& c) {
             auto const u = c.uniformColor;
             c.uniformColor = Vornix::Common::Color(u.GetRed(), u.GetGreen(), u.GetBlue(), u.GetAlpha() - 0.25f);
         }},
        {"positionVariant", [](TriangleGeometryConfiguration& c) { c.positionVariant = !c.positionVariant; }},
    };
    // Each field is changed alone, checked for dirtiness, then set back; the `Dispatch` clears any
    // dirt before the next field is tried.
    for (auto const& [name, change] : fields) {
        SCOPED_TRACE(name);
        TriangleGeometryConfiguration changed = geometry->GetConfiguration();
        change(changed);
        geometry->SetConfiguration(changed);
        EXPECT_TRUE(geometry->IsDirty());
        geometry->SetConfiguration(configuration);
        geometry->Dispatch(nullptr);
    }

    configuration.smoothNormals = false;
    geometry->SetConfiguration(configuration);
    // Without smooth normals the object reports the `VertexPC` layout, yet the next check shows it
    // still appends `VertexPNC` records.
    EXPECT_EQ(Names(geometry->GetAttributes()), Names(VertexPC::Attributes()));
    renderer->ClearCalls();
    geometry->Dispatch(nullptr);
    EXPECT_EQ(ContainersMade(), 2u) << "every group";
    auto const& appends = static_cast<RecordingContainer const&>(*geometry->GetGroups()[0].container).GetAppends();
    ASSERT_FALSE(appends.empty());
    EXPECT_EQ(Names(appends[0].layout), Names(VertexPNC::Attributes())) << "records keep their normals";

    configuration.smoothNormals = true;
    geometry->SetConfiguration(configuration);
    EXPECT_EQ(Names(geometry->GetAttributes()), Names(VertexPNC::Attributes()));

    // A NaN angle never equals itself, so setting the same configuration again still counts as a
    // change and both groups are rebuilt.
    configuration.smoothingAngle = std::numeric_limits<double>::quiet_NaN();
    geometry->SetConfiguration(configuration);
    geometry->Dispatch(nullptr);
    renderer->ClearCalls();
    geometry->SetConfiguration(configuration);
    geometry->Dispatch(nullptr);
    EXPECT_EQ(ContainersMade(), 2u) << "NaN never compares equal";
}

TEST_P(ColoredSurfaceTest, VisibleOnlyAndMarkedOnlyChooseTheTriangles) {
    struct Case {
        char const* name;
        bool visibleOnly;
        bool markedOnly;
        std::vector<int> triangles;  // by the x of their corner 0 / 100
    };
    std::vector<Case> const cases{
        {"all", false, false, {0, 1, 2, 3}},
        {"visible", true, false, {0, 2}},
        {"marked", false, true, {2, 3}},
        {"visible and marked", true, true, {2}},
    };
    auto mesh = Mesh(FlaggedRow);
    for (auto const& c : cases) {
        auto geometry = Make();
        TriangleGeometryConfiguration configuration;
        configuration.visibleOnly = c.visibleOnly;
        configuration.markedOnly = c.markedOnly;
        // `positionVariant` keeps positions in internal units, where the row's x = 100 i holds, so
        // x / 100 recovers each triangle's index.
        configuration.positionVariant = true;
        geometry->SetConfiguration(configuration);
        geometry->AddSurface(Surface(*mesh, 0));
        geometry->Dispatch(nullptr);
        auto const vertices = Vertices(geometry->GetGroups()[0]);
        std::vector<int> taken;
        for (std::size_t i = 0; i < vertices.size(); i += 3)
            taken.push_back(static_cast<int>(vertices[i].position.x) / 100);
        EXPECT_EQ(taken, c.triangles) << c.name;
    }
}

TEST_P(ColoredSurfaceTest, TheBoxCoversTheWholeMeshUntilTheNextDispatch) {
    Vornix::Common::KInternalUnitsScope units(100.0);
    auto mesh = Mesh(Rows({2, 3}));
    auto geometry = Make();
    geometry->AddSurface(Surface(*mesh, 0));
    // Before any `Dispatch`, the box is the whole mesh's box, covering both rows, not only the
    // surface added.
    auto const meshBox = StlUtilities::GetStlBoundingBoxFloat(*mesh, false);
    EXPECT_EQ(geometry->GetBoundingBox(), meshBox);
    geometry->Dispatch(nullptr);
    auto const drawn = geometry->GetBoundingBox();
    // After `Dispatch` the box covers only surface 0's two triangles: x up to 200 and y up to 100,
    // divided by the scope's factor 100.
    EXPECT_EQ(drawn.max.x, 2.0f) << "two triangles of 100 internal units";
    EXPECT_EQ(drawn.max.y, 1.0f);

    // In internal units, the box added at once is in internal units too.
    TriangleGeometryConfiguration configuration;
    configuration.positionVariant = true;
    auto other = Make();
    other->SetConfiguration(configuration);
    other->AddSurface(Surface(*mesh, 1));
    // `GetStlBoundingBoxFloat(*mesh, true)` is the box in internal units, matching this object's
    // `positionVariant`.
    EXPECT_EQ(other->GetBoundingBox(), StlUtilities::GetStlBoundingBoxFloat(*mesh, true));
}

TEST_P(ColoredSurfaceTest, TheCompactStoresNeighbourInformationIsLeftAsItWas) {
    auto mesh = Mesh([](KStlBuilder& b) { Fixtures::Sphere(b, 6, 8, 1000); });
    for (bool streamable : {false, true}) {
        auto geometry = Make();
        TriangleGeometryConfiguration configuration;
        configuration.streamable = streamable;
        geometry->SetConfiguration(configuration);
        geometry->AddSurface(Surface(*mesh, 0), {0, 0, 1, 1});
        geometry->Dispatch(nullptr);
        auto const vertices = Vertices(geometry->GetGroups()[0]);
        // Every triangle of the sphere is drawn, and each normal must be unit length whether or
        // not `streamable` is set.
        ASSERT_EQ(vertices.size(), 3 * mesh->GetStlHybrid().GetNumTriangles());
        for (auto const& v : vertices) {
            EXPECT_NEAR(std::hypot(v.normal.x, v.normal.y, v.normal.z), 1.0f, 1e-5f);
        }
        if (auto const* compact = mesh->GetStlHybrid().GetStlCompact()) {
            EXPECT_FALSE(compact->HasNeighbourInfo()) << streamable;
        }
    }
}

// Re-colouring rebuilds a group from what the mesh says now: the same positions and normals,
// bit for bit, as a new object draws, also after the mesh was edited between rebuilds (in the
// compact state the neighbour information is then kept from one rebuild to the next).
TEST_P(ColoredSurfaceTest, RecolouringDrawsWhatANewObjectDraws) {
    auto mesh = Mesh([](KStlBuilder& b) { Fixtures::Sphere(b, 6, 8, 1000); });
    KStlSurface* surface = &mesh->GetSurface(0);
    auto const drawnAfresh = [&](Rgba color) {
        // A cold start: nothing kept from the geometry under test.
        if (auto* compact = mesh->GetStlHybrid().GetStlCompact()) compact->EnableNeighbourInfo(false);
        auto fresh = Make();
        fresh->AddSurface(surface, color);
        fresh->Dispatch(nullptr);
        return Vertices(fresh->GetGroups()[0]);
    };
    auto const same = [](std::vector<VertexPNC> const& a, std::vector<VertexPNC> const& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // `memcmp` compares whole vertices byte for byte, so even a last-bit difference in a
            // position or normal fails the test.
            if (std::memcmp(&a[i], &b[i], sizeof(VertexPNC)) != 0) return false;
        }
        return true;
    };
    auto geometry = Make();
    geometry->AddSurface(surface, {1, 0, 0, 1});
    geometry->Dispatch(nullptr);

    geometry->AddSurface(surface, {0, 1, 0, 1});
    geometry->Dispatch(nullptr);
    EXPECT_TRUE(same(Vertices(geometry->GetGroups()[0]), drawnAfresh({0, 1, 0, 1})));

    // The edits add a triangle to a new apex, remove triangle 5 and swap triangles 2 and 9,
    // changing the triangle count, order and neighbourhoods before the next recolour.
    std::uint32_t const apex = mesh->AddPoint(0, 0, 2000);
    mesh->AddTriangle(0, 1, apex, surface);
    mesh->RemoveTriangle(5);
    mesh->SwapTriangles(2, 9);
    geometry->AddSurface(surface, {0, 0, 1, 1});
    geometry->Dispatch(nullptr);
    auto const edited = Vertices(geometry->GetGroups()[0]);
    EXPECT_EQ(edited.size(), 3 * mesh->GetStlHybrid().GetNumTriangles());
    EXPECT_TRUE(same(edited, drawnAfresh({0, 0, 1, 1})));
    if (auto const* compact = mesh->GetStlHybrid().GetStlCompact()) {
        EXPECT_FALSE(compact->HasNeighbourInfo());
    }
}

// A bumpy grid of `rows` x 8 quads, `surfaces` bands of rows, so that smooth normals differ
// from corner to corner and fans reach across the bands' borders.
MeshFixture BumpyBands(int rows, int surfaces) {
    return [rows, surfaces](KStlBuilder& b) {
        std::vector<std::uint32_t> bands;
        for (int s = 0; s < surfaces; ++s) bands.push_back(b.AddSurface("band " + std::to_string(s)));
        constexpr int Columns = 8;
        // Points are stored row by row, `Columns + 1` to a row, so point (i, j) has index j × 9 +
        // i.
        auto point = [&](int i, int j) { return static_cast<std::uint32_t>(j * (Columns + 1) + i); };
        for (int j = 0; j <= rows; ++j) {
            // Heights (7i + 13j) mod 5 × 12 run from 0 to 48, so neighbouring triangles tilt
            // differently and smooth normals vary across corners.
            for (int i = 0; i <= Columns; ++i) b.AddPoint(100 * i, 100 * j, ((i * 7 + j * 13) % 5) * 12);
        }
        for (int j = 0; j < rows; ++j) {
            // Row j goes to band j × surfaces / rows; with 12 rows and 3 surfaces, rows 0–3 go to
            // band 0, 4–7 to band 1 and 8–11 to band 2.
            auto const band = bands[static_cast<std::size_t>(j * surfaces / rows)];
            for (int i = 0; i < Columns; ++i) {
                b.AddTriangle(point(i, j), point(i + 1, j), point(i + 1, j + 1), band);
                b.AddTriangle(point(i, j), point(i + 1, j + 1), point(i, j + 1), band);
            }
        }
    };
}

// A group made again for a new colour copies the normals of its last build while they hold,
// and works them out again after anything that could change them: what it draws is always what
// a new object with the same surfaces, colours and configuration draws, bit for bit, with
// smooth and with cached normals.
TEST_P(ColoredSurfaceTest, ARecolouredGroupDrawsWhatANewObjectDrawsAfterAnyChange) {
    using Change = std::function<void(KStlBase&, ColoredSurfaceGeometry&, TriangleGeometryConfiguration&)>;
    struct Case {
        char const* name;
        Change change;
    };
    auto const noChange = [](KStlBase&, ColoredSurfaceGeometry&, TriangleGeometryConfiguration&) {};
    Case const cases[] = {
        {"nothing", noChange},
        {"a triangle flipped", [](KStlBase& m, auto&, auto&) { m.FlipTriangle(3); }},
        {"a triangle hidden", [](KStlBase& m, auto&, auto&) { m.SetTriangleVisible(20, false); }},
        {"a triangle marked, marked ones drawn",
         [](KStlBase& m, ColoredSurfaceGeometry& g, TriangleGeometryConfiguration& c) {
             m.SetTriangleMarked(5, true);
             m.SetTriangleMarked(40, true);
             c.markedOnly = true;
             g.SetConfiguration(c);
         }},
        {"a triangle added", [](KStlBase& m, auto&, auto&) { m.AddTriangle(0, 10, 9, &m.GetSurface(0)); }},
        {"a triangle removed", [](KStlBase& m, auto&, auto&) { m.RemoveTriangle(17); }},
        {"another angle",
         [](KStlBase&, ColoredSurfaceGeometry& g, TriangleGeometryConfiguration& c) {
             c.smoothingAngle = 1.2;
             g.SetConfiguration(c);
         }},
        {"a surface added to the group",
         [](KStlBase& m, ColoredSurfaceGeometry& g, auto&) {
             g.AddSurface(&m.GetSurface(2), {0.5f, 0.5f, 0.5f, 1.0f});
         }},
        {"a surface removed from the group",
         [](KStlBase& m, ColoredSurfaceGeometry& g, auto&) { g.RemoveSurface(&m.GetSurface(1)); }},
    };
    for (bool const cached : {false, true}) {
        for (Case const& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (cached ? ", cached normals" : ", smooth normals"));
            // Each case builds a new mesh and geometry, so no edit or kept normals carry over from
            // one case to the next.
            auto mesh = Mesh(BumpyBands(12, 3));
            TriangleGeometryConfiguration configuration = Make()->GetConfiguration();
            // `streamable` picks the cached smooth normal calculator, as the composition test of
            // the mask sources shows; `false` uses plain smooth normals.
            configuration.streamable = cached;
            auto geometry = Make();
            geometry->SetConfiguration(configuration);
            geometry->AddSurface(Surface(*mesh, 0), {1, 0, 0, 1});
            geometry->AddSurface(Surface(*mesh, 1), {0, 1, 0, 1});
            geometry->Dispatch(nullptr);
            // The first build keeps the group's normals, the re-colour copies them; the next
            // re-colour, after the change, copies them only if they still hold.
            geometry->AddSurface(Surface(*mesh, 1), {0, 0, 1, 1});
            geometry->Dispatch(nullptr);
            // Both bands fit in one group, so the kept normals must belong to group 0 before the
            // change is applied.
            ASSERT_EQ(geometry->GetKeptNormals().group, 0u);
            c.change(*mesh, *geometry, configuration);
            geometry->AddSurface(Surface(*mesh, 0), {1, 1, 0, 1});
            geometry->Dispatch(nullptr);

            if (auto* compact = mesh->GetStlHybrid().GetStlCompact()) compact->EnableNeighbourInfo(false);
            // Added in the order of the group's entries, the surfaces stream in the same order.
            auto fresh = Make();
            fresh->SetConfiguration(configuration);
            ASSERT_EQ(geometry->GetGroups().size(), 1u);
            for (auto const& entry : geometry->GetGroups()[0].entries) {
                // Entries left free by a removal have a null surface and are skipped; the rest are
                // added in entry order, so the new object streams them in the same order.
                if (entry.surface != nullptr) fresh->AddSurface(entry.surface, entry.color);
            }
            fresh->Dispatch(nullptr);
            auto const got = Vertices(geometry->GetGroups()[0]);
            auto const expected = Vertices(fresh->GetGroups()[0]);
            ASSERT_EQ(got.size(), expected.size());
            ASSERT_FALSE(got.empty());
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(std::memcmp(&got[i], &expected[i], sizeof(VertexPNC)), 0) << "vertex " << i;
            }
        }
    }
}

TEST_P(ColoredSurfaceTest, AFailedBuildLeavesTheGroupToBeBuiltAgain) {
    auto mesh = Mesh(Rows({3, 4}));
    auto geometry = Make(5);
    geometry->AddSurface(Surface(*mesh, 0));
    geometry->AddSurface(Surface(*mesh, 1));
    // The second `CreateContainer` call throws, so group 0 is built and keeps its container while
    // group 1 stays unbuilt and the object stays dirty.
    renderer->ThrowAt("CreateContainer", 2);
    EXPECT_THROW(geometry->Dispatch(nullptr), InjectedFailure);
    EXPECT_TRUE(geometry->IsDirty());
    EXPECT_TRUE(geometry->GetGroups()[0].container);
    EXPECT_FALSE(geometry->GetGroups()[1].container);
    renderer->ClearCalls();
    geometry->Dispatch(nullptr);
    EXPECT_EQ(ContainersMade(), 1u);
    // Only group 1 is rebuilt on the retry: 4 triangles give 12 vertices.
    EXPECT_EQ(Vertices(geometry->GetGroups()[1]).size(), 12u);
}

// A container that fails in the middle of a surface: the build stops, the compact store's
// neighbour information is switched off again, and the group is built on the next Dispatch.
TEST_P(ColoredSurfaceTest, AContainerFailingMidSurfaceLeavesTheMeshAsItWas) {
    auto mesh = Mesh(Rows({3, 4}));
    auto geometry = Make(5);
    geometry->AddSurface(Surface(*mesh, 0));
    geometry->AddSurface(Surface(*mesh, 1));
    // Limiting appends to 6 vertices splits a 3-triangle surface's 9 vertices over several
    // appends, so the injected failure strikes partway through it.
    renderer->SetMaxAppendCount(6);
    renderer->ThrowAt("container 1: AppendVertices");
    EXPECT_THROW(geometry->Dispatch(nullptr), InjectedFailure);
    if (auto const* compact = mesh->GetStlHybrid().GetStlCompact()) {
        EXPECT_FALSE(compact->HasNeighbourInfo());
    }
    EXPECT_FALSE(geometry->GetGroups()[0].container);
    renderer->ClearCalls();
    geometry->Dispatch(nullptr);
    EXPECT_EQ(ContainersMade(), 2u);
    // Both containers are made again, and group 0 gets all 9 vertices of its 3 triangles.
    EXPECT_EQ(Vertices(geometry->GetGroups()[0]).size(), 9u);
}

INSTANTIATE_TEST_SUITE_P(States, ColoredSurfaceTest, ::testing::ValuesIn(BothStates()), StateParamName());

// One object holds surfaces of several meshes, each streamed with its own mesh's normals.
TEST(ColoredSurfaceMeshes, SurfacesOfMeshesInBothStatesShareAGroup) {
    auto objects = MakeMesh(Rows({2}), KStlHybridState::Triangles);
    auto compact = MakeMesh([](KStlBuilder& b) { Fixtures::Sphere(b, 4, 6, 1000); }, KStlHybridState::Compact);
    auto renderer = std::make_shared<RecordingRenderer>();
    // The default cap lets both meshes' surfaces share one group, streamed in the order they were
    // added.
    auto geometry = std::dynamic_pointer_cast<ColoredSurfaceGeometry>(CreateColoredSurfaceGeometry(renderer));
    geometry->AddSurface(&objects->GetSurface(0), {1, 0, 0, 1});
    geometry->AddSurface(&compact->GetSurface(0), {0, 1, 0, 1});
    geometry->Dispatch(nullptr);
    ASSERT_EQ(geometry->GetGroups().size(), 1u);
    auto const vertices =
        static_cast<RecordingContainer const&>(*geometry->GetGroups()[0].container).GetVertices<VertexPNC>();
    std::size_t const sphere = compact->GetStlHybrid().GetNumTriangles();
    ASSERT_EQ(vertices.size(), 3 * (2 + sphere));
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        // The first 6 vertices are the two red triangles of the triangle-state mesh; every later
        // vertex is from the compact sphere.
        EXPECT_EQ(vertices[i].color, i < 6 ? (ColorRgba8{255, 0, 0, 255}) : (ColorRgba8{0, 255, 0, 255})) << i;
        EXPECT_NEAR(std::hypot(vertices[i].normal.x, vertices[i].normal.y, vertices[i].normal.z), 1.0f, 1e-5f) << i;
    }
    EXPECT_FALSE(compact->GetStlHybrid().GetStlCompact()->HasNeighbourInfo());
}

// The same surfaces give the same vertices whichever way the mesh is stored (flat normals:
// the two states compute smooth ones by different rules).
TEST(ColoredSurfaceStates, BothStatesDrawTheSameTriangles) {
    auto const draw = [](KStlHybridState state) {
        auto mesh = MakeMesh(FlaggedRow, state);
        auto renderer = std::make_shared<RecordingRenderer>();
        auto geometry = CreateColoredSurfaceGeometry(renderer);
        TriangleGeometryConfiguration configuration;
        // An angle of 0 gives flat normals, which both states compute alike.
        configuration.smoothingAngle = 0.0;
        geometry->SetConfiguration(configuration);
        geometry->AddSurface(&mesh->GetSurface(0), {0.25f, 0.5f, 0.75f, 1.0f});
        geometry->Dispatch(nullptr);
        auto const& groups = std::dynamic_pointer_cast<ColoredSurfaceGeometry>(geometry)->GetGroups();
        return static_cast<RecordingContainer const&>(*groups[0].container).GetVertices<VertexPNC>();
    };
    auto const objects = draw(KStlHybridState::Triangles);
    auto const compact = draw(KStlHybridState::Compact);
    // The default visible filter drops the two hidden triangles of `FlaggedRow`, leaving 2
    // triangles and 6 vertices.
    ASSERT_EQ(objects.size(), 6u);
    ASSERT_EQ(compact.size(), objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(compact[i].position, objects[i].position) << i;
        EXPECT_EQ(compact[i].normal, objects[i].normal) << i;
        EXPECT_EQ(compact[i].color, objects[i].color) << i;
    }
}

}  // namespace
}  // namespace Vornix::Tests
