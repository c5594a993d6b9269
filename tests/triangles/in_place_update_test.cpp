// Live triangle geometry following edits by rewriting only the records they touched: after
// each edit of a table, the records the renderer holds are the triangles a fresh source
// streams (as a set: slots of removed triangles hold records of no area).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "holding_renderer.h"
#include "meshes.h"
#include "vornix/rendering/triangle_geometry.h"
#include "vornix/rendering/vertex_sources.h"
#include "vornix/triangles/stl_builder.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;
using Vornix::Triangles::KStlBuilder;
using Vornix::Triangles::KStlColor;

// A sphere of 48 x 64 cells in three surfaces (polar caps, northern band, southern band), with
// coloured triangles, two triangles in no surface beside it and one hidden triangle.
void BandedSphere(KStlBuilder& b) {
    int const rings = 48, segments = 64, radius = 10000;
    std::uint32_t const surfaces[3] = {b.AddSurface("caps"), b.AddSurface("north"), b.AddSurface("south")};
    auto const north = b.AddPoint(0, 0, radius);
    std::vector<std::uint32_t> ring;
    for (int r = 1; r < rings; ++r) {
        double const theta = std::numbers::pi * r / rings;
        for (int k = 0; k < segments; ++k) {
            double const phi = 2.0 * std::numbers::pi * k / segments;
            ring.push_back(b.AddPoint(static_cast<int>(std::lround(radius * std::sin(theta) * std::cos(phi))),
                                      static_cast<int>(std::lround(radius * std::sin(theta) * std::sin(phi))),
                                      static_cast<int>(std::lround(radius * std::cos(theta)))));
        }
    }
    auto const south = b.AddPoint(0, 0, -radius);
    auto at = [&](int r, int k) { return ring[static_cast<std::size_t>((r - 1) * segments + (k % segments))]; };
    for (int k = 0; k < segments; ++k) b.AddTriangle(north, at(1, k), at(1, k + 1), surfaces[0]);
    for (int r = 1; r + 1 < rings; ++r) {
        std::uint32_t const s = r < rings / 2 ? surfaces[1] : surfaces[2];
        for (int k = 0; k < segments; ++k) {
            b.AddTriangle(at(r, k), at(r + 1, k), at(r + 1, k + 1), s);
            b.AddTriangle(at(r, k), at(r + 1, k + 1), at(r, k + 1), s);
        }
    }
    for (int k = 0; k < segments; ++k) b.AddTriangle(south, at(rings - 1, k + 1), at(rings - 1, k), surfaces[0]);
    auto const far = b.AddPoint(3 * radius, 0, 0);
    b.AddTriangle(far, b.AddPoint(3 * radius, radius, 0), b.AddPoint(3 * radius, 0, radius));
    b.AddTriangle(far, b.AddPoint(3 * radius, -radius, 0), b.AddPoint(3 * radius, 0, radius));
}

std::unique_ptr<KStlBase> MakeBandedSphere() {
    auto mesh = MakeMesh(BandedSphere, KStlHybridState::Triangles);
    for (std::uint32_t t = 0; t < 40; t += 3)
        mesh->SetTriangleColor(t, KStlColor(200, static_cast<std::uint8_t>(10 + t), 30));
    mesh->SetTriangleVisible(50, false);
    mesh->SetTriangleMarked(60, true);
    return mesh;
}

// Equal sets, or how they differ.
::testing::AssertionResult SameTriangles(std::vector<std::string> const& held, std::vector<std::string> const& fresh) {
    if (held == fresh) return ::testing::AssertionSuccess();
    std::vector<std::string> extra, missing;
    std::set_difference(held.begin(), held.end(), fresh.begin(), fresh.end(), std::back_inserter(extra));
    std::set_difference(fresh.begin(), fresh.end(), held.begin(), held.end(), std::back_inserter(missing));
    return ::testing::AssertionFailure() << held.size() << " triangles held, " << fresh.size() << " fresh; "
                                         << extra.size() << " held that are not fresh, " << missing.size()
                                         << " fresh that are not held";
}

std::vector<std::string> FreshTriangles(KStlBase& mesh, TriangleGeometryConfiguration const& configuration) {
    auto source = MakeTriangleVertexSource(mesh, configuration);
    std::size_t const stride = CalculateStrides(source->GetAttributes())[0];
    std::size_t const capacity = source->GetVertexCountUpperBound();
    std::vector<unsigned char> bytes(capacity * stride + 3 * stride);
    std::size_t count = 0;
    source->Reset();
    while (std::size_t const n =
               source->GetVertices(bytes.data() + count * stride, std::max<std::size_t>(3, capacity - count)))
        count += n;
    source->CleanUp();
    return HoldingGeometry::TrianglesOf(bytes.data(), count, stride);
}

// The triangle of `mesh` over the same corners, turned over, in its place.
void Flip(KStlBase& mesh, std::uint32_t t) {
    auto const& triangle = mesh.Triangles()[t];
    std::uint32_t const a = triangle.GetPoint(0).GetMaskIndex(), b = triangle.GetPoint(1).GetMaskIndex(),
                        c = triangle.GetPoint(2).GetMaskIndex();
    std::uint32_t const added = mesh.AddTriangle(a, c, b, triangle.GetSurface());
    mesh.SwapTriangles(t, added);
    mesh.RemoveTriangle(added);
}

struct Edit {
    char const* name;
    std::function<void(KStlBase&)> apply;
};

std::vector<Edit> const Edits{
    {"unmark all", [](KStlBase& m) { m.SetTriangleMarked(60, false); }},
    {"mark",
     [](KStlBase& m) {
         for (std::uint32_t t = 100; t < 140; ++t) m.SetTriangleMarked(t, true);
     }},
    {"hide triangles",
     [](KStlBase& m) {
         for (std::uint32_t t = 10; t < 300; t += 7) m.SetTriangleVisible(t, false);
     }},
    {"show some again",
     [](KStlBase& m) {
         for (std::uint32_t t = 10; t < 150; t += 7) m.SetTriangleVisible(t, true);
     }},
    {"colour",
     [](KStlBase& m) {
         for (std::uint32_t t = 200; t < 230; ++t) m.SetTriangleColor(t, KStlColor(1, 2, 3));
     }},
    {"remove scattered",
     [](KStlBase& m) {
         for (std::uint32_t t = 5; t < 300; t += 11) m.RemoveTriangle(t);
     }},
    {"remove the last", [](KStlBase& m) { m.RemoveTriangle(static_cast<std::uint32_t>(m.Triangles().size() - 1)); }},
    {"swap",
     [](KStlBase& m) {
         m.SwapTriangles(3, 250);
         m.SwapTriangles(7, 7);
     }},
    {"add",
     [](KStlBase& m) {
         m.AddTriangle(1, 20, 40, &m.GetSurface(1));
         m.AddTriangle(2, 21, 41, nullptr);
     }},
    {"hide a surface", [](KStlBase& m) { m.GetSurface(0).SetVisible(false); }},
    {"flip",
     [](KStlBase& m) {
         for (std::uint32_t t = 0; t < 60; t += 5) Flip(m, t);
     }},
    {"flip in place",
     [](KStlBase& m) {
         for (std::uint32_t t = 90; t < 400; t += 13) m.FlipTriangle(t);
     }},
    {"show the surface", [](KStlBase& m) { m.GetSurface(0).SetVisible(true); }},
    {"remove marked",
     [](KStlBase& m) {
         for (std::size_t t = m.Triangles().size(); t-- > 0;)
             if (m.Triangles()[t].IsMarked()) m.RemoveTriangle(static_cast<std::uint32_t>(t));
     }},
    {"nothing", [](KStlBase&) {}},
};

struct Setting {
    char const* name;
    std::function<void(TriangleGeometryConfiguration&)> change;
    bool inPlace;  // follows edits without reading the source again
};

std::vector<Setting> const Settings{
    {"SmoothVisibleOnly", [](TriangleGeometryConfiguration&) {}, true},
    {"Flat", [](TriangleGeometryConfiguration& c) { c.smoothingAngle = 0.0; }, true},
    {"NoNormalsColoured",
     [](TriangleGeometryConfiguration& c) {
         c.smoothNormals = false;
         c.useUniformColor = true;
     },
     true},
    {"AllTriangles",
     [](TriangleGeometryConfiguration& c) {
         c.visibleOnly = false;
         c.useUniformColor = true;
     },
     true},
    {"MarkedOnly", [](TriangleGeometryConfiguration& c) { c.markedOnly = true; }, true},
    {"MarkedOfAll",
     [](TriangleGeometryConfiguration& c) {
         c.markedOnly = true;
         c.visibleOnly = false;
     },
     true},
    {"InternalUnits", [](TriangleGeometryConfiguration& c) { c.positionVariant = true; }, true},
    {"Cached", [](TriangleGeometryConfiguration& c) { c.streamable = true; }, false},
};

class InPlaceUpdate : public ::testing::TestWithParam<Setting> {};

TEST_P(InPlaceUpdate, HoldsTheTrianglesOfAFreshSourceAfterEachEdit) {
    auto const renderer = std::make_shared<HoldingRenderer>();
    std::shared_ptr<KStlBase> mesh = MakeBandedSphere();
    TriangleGeometryConfiguration configuration;
    GetParam().change(configuration);
    auto geometry = MakeTriangleGeometry(mesh, renderer);
    geometry->SetConfiguration(configuration);
    HoldingGeometry& held = *renderer->geometry;
    held.Read();
    ASSERT_TRUE(SameTriangles(held.Triangles(), FreshTriangles(*mesh, configuration)));
    for (Edit const& edit : Edits) {
        SCOPED_TRACE(edit.name);
        edit.apply(*mesh);
        geometry->Update();
        held.Read();
        EXPECT_TRUE(SameTriangles(held.Triangles(), FreshTriangles(*mesh, configuration)));
    }
    if (GetParam().inPlace) {
        EXPECT_EQ(held.reads, 1);
        EXPECT_GT(held.writes, 0);
    } else {
        EXPECT_EQ(held.reads, 1 + static_cast<int>(Edits.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, InPlaceUpdate, ::testing::ValuesIn(Settings),
                         [](auto const& param) { return std::string(param.param.name); });

// When the renderer has not read the source since the last rebuild, or a setter rebuilt, the
// geometry rebuilds again; a lost journal (a change of state) does as well.
TEST(InPlaceUpdateFallback, RebuildsWhenTheReadIsMissingOrTheJournalIsGone) {
    auto const renderer = std::make_shared<HoldingRenderer>();
    std::shared_ptr<KStlBase> mesh = MakeBandedSphere();
    auto geometry = MakeTriangleGeometry(mesh, renderer);
    HoldingGeometry& held = *renderer->geometry;
    mesh->RemoveTriangle(0);
    geometry->Update();  // nothing read yet
    held.Read();
    EXPECT_EQ(held.reads, 1);
    mesh->RemoveTriangle(0);
    geometry->Update();
    held.Read();
    EXPECT_EQ(held.reads, 1);
    mesh->GetStlHybrid().SetState(KStlHybridState::Compact);
    mesh->GetStlHybrid().SetState(KStlHybridState::Triangles);
    geometry->Update();
    held.Read();
    EXPECT_EQ(held.reads, 2);
    EXPECT_TRUE(SameTriangles(held.Triangles(), FreshTriangles(*mesh, TriangleGeometryConfiguration{})));
}

// Many removals leave many empty slots: beyond a quarter a rebuild packs them.
TEST(InPlaceUpdateFallback, PacksEmptySlotsByARebuild) {
    auto const renderer = std::make_shared<HoldingRenderer>();
    std::shared_ptr<KStlBase> mesh = MakeBandedSphere();
    auto geometry = MakeTriangleGeometry(mesh, renderer);
    HoldingGeometry& held = *renderer->geometry;
    held.Read();
    for (int step = 0; step < 200; ++step) {
        for (std::uint32_t k = 0; k < 10; ++k) mesh->RemoveTriangle(k * 97);
        geometry->Update();
        held.Read();
    }
    EXPECT_TRUE(SameTriangles(held.Triangles(), FreshTriangles(*mesh, TriangleGeometryConfiguration{})));
    EXPECT_GE(held.reads, 2);
    EXPECT_LE(held.reads, 4);
}

// A new smoothing angle: the records held stay where both angles smooth corner by corner, and
// only the triangles around points whose corners may take another sum are rewritten.

// A grid of 40 x 40 cells of 100 internal units with gentle bumps (heights within +-60), in
// two surfaces: neighbouring normals a few degrees apart, so that fans turn from uniform to
// not and back at angles of a few degrees.
void GentleBumps(KStlBuilder& b) { Fixtures::WavyHalves(b, 40, 100, 60.0, 0.3, 0.25); }

struct CreaseMesh {
    char const* name;
    std::function<std::unique_ptr<KStlBase>()> make;
    std::vector<double> angles;  // radians: the first is set before the first read
};

std::vector<CreaseMesh> const CreaseMeshes{
    // From 0.3 to 0.075 radians, 0 to 24 % of the triangles are at a crease.
    {"GentleBumps",
     [] { return MakeMesh(GentleBumps, KStlHybridState::Triangles); },
     {0.3, 0.085, 0.1, 0.075, 0.09, 0.5, 0.08, 0.095}},
    // Corners of three faces at right angles: not uniform below 90 degrees, uniform above.
    {"Cube",
     [] { return MakeMesh([](KStlBuilder& b) { Fixtures::Cube(b); }, KStlHybridState::Triangles); },
     {0.3, 2.0, 0.5, 1.7, 1.4, 3.5}},
    // The apex's 24 normals lie along a cone 45 degrees from its axis: uniform from about 90
    // degrees on.
    {"Cone24",
     [] { return MakeMesh([](KStlBuilder& b) { Fixtures::Cone(b, 24, 1000, 1000); }, KStlHybridState::Triangles); },
     {0.5, 1.0, 2.0, 1.55, 1.62, 0.2}},
    // Surfaces, colours, a hidden and a marked triangle, poles of 64 triangles (large fans).
    {"BandedSphere", [] { return MakeBandedSphere(); }, {0.26, 0.52, 0.3, 1.0, 0.22, 3.5}},
};

class CreaseChange : public ::testing::TestWithParam<CreaseMesh> {};

TEST_P(CreaseChange, HoldsTheTrianglesOfAFreshSourceWithoutReadingAgain) {
    std::vector<std::pair<char const*, std::function<void(TriangleGeometryConfiguration&)>>> const settings{
        {"smooth, visible", [](TriangleGeometryConfiguration&) {}},
        {"all triangles, coloured, internal units",
         [](TriangleGeometryConfiguration& c) {
             c.visibleOnly = false;
             c.useUniformColor = true;
             c.positionVariant = true;
         }},
    };
    for (auto const& [settingName, change] : settings) {
        SCOPED_TRACE(settingName);
        auto const renderer = std::make_shared<HoldingRenderer>();
        std::shared_ptr<KStlBase> mesh = GetParam().make();
        mesh->SetTriangleVisible(1, false);
        TriangleGeometryConfiguration configuration;
        change(configuration);
        configuration.smoothingAngle = GetParam().angles.front();
        auto geometry = MakeTriangleGeometry(mesh, renderer);
        geometry->SetConfiguration(configuration);
        HoldingGeometry& held = *renderer->geometry;
        held.Read();
        for (std::size_t i = 1; i < GetParam().angles.size(); ++i) {
            double const angle = GetParam().angles[i];
            SCOPED_TRACE(angle);
            geometry->SetSmoothingAngle(angle);
            configuration.smoothingAngle = angle;
            held.Read();
            EXPECT_TRUE(SameTriangles(held.Triangles(), FreshTriangles(*mesh, configuration)));
        }
        EXPECT_EQ(held.reads, 1);
        EXPECT_EQ(held.replacements, static_cast<int>(GetParam().angles.size() - 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Meshes, CreaseChange, ::testing::ValuesIn(CreaseMeshes),
                         [](auto const& param) { return std::string(param.param.name); });

// On a smooth sphere only the poles' fans (64 triangles each) are rewritten from 15 to 30
// degrees; the setter of the whole configuration takes the same road when only the angle
// differs.
TEST(CreaseChangeRewrites, OnlyTheTrianglesAroundCreases) {
    auto const renderer = std::make_shared<HoldingRenderer>();
    std::shared_ptr<KStlBase> mesh =
        MakeMesh([](KStlBuilder& b) { Fixtures::Sphere(b, 48, 64, 10000); }, KStlHybridState::Triangles);
    TriangleGeometryConfiguration configuration;
    configuration.smoothingAngle = 15.0 * std::numbers::pi / 180.0;
    auto geometry = MakeTriangleGeometry(mesh, renderer);
    geometry->SetConfiguration(configuration);
    HoldingGeometry& held = *renderer->geometry;
    held.Read();
    configuration.smoothingAngle = 30.0 * std::numbers::pi / 180.0;
    geometry->SetConfiguration(configuration);
    held.Read();
    EXPECT_TRUE(SameTriangles(held.Triangles(), FreshTriangles(*mesh, configuration)));
    EXPECT_EQ(held.reads, 1);
    EXPECT_EQ(held.replacements, 1);
    EXPECT_EQ(held.recordsWritten, 3u * 2u * 64u);
}

// Slots moved and emptied by edits followed in place, and edits not yet followed when the
// angle changes (they are followed first, at the old angle).
TEST(CreaseChangeAfterEdits, HoldsTheTrianglesOfAFreshSource) {
    auto const renderer = std::make_shared<HoldingRenderer>();
    std::shared_ptr<KStlBase> mesh = MakeBandedSphere();
    TriangleGeometryConfiguration configuration;
    auto geometry = MakeTriangleGeometry(mesh, renderer);
    HoldingGeometry& held = *renderer->geometry;
    held.Read();
    double const angles[] = {0.3, 0.6, 0.22, 1.0};
    std::size_t step = 0;
    for (Edit const& edit : Edits) {
        SCOPED_TRACE(edit.name);
        edit.apply(*mesh);
        if (step % 2 == 0) {
            geometry->Update();
            held.Read();
        }
        double const angle = angles[step++ % std::size(angles)];
        geometry->SetSmoothingAngle(angle);
        configuration.smoothingAngle = angle;
        held.Read();
        EXPECT_TRUE(SameTriangles(held.Triangles(), FreshTriangles(*mesh, configuration)));
        geometry->Update();
        held.Read();
        EXPECT_TRUE(SameTriangles(held.Triangles(), FreshTriangles(*mesh, configuration)));
    }
    EXPECT_EQ(held.reads, 1);
    EXPECT_EQ(held.replacements, static_cast<int>(Edits.size()));
}

// The fans' boxes measured at one change follow the edits made before the next: a triangle
// turned over, removed or added joins a fan (within 3.1 radians, not within 0.3) or leaves it.
TEST(CreaseChangeAfterEdits, FollowsTheFansThatEditsChanged) {
    std::vector<Edit> const edits{
        {"flip in place",
         [](KStlBase& m) {
             for (std::uint32_t t = 100; t < 3000; t += 397) m.FlipTriangle(t);
         }},
        {"flip back", [](KStlBase& m) { m.FlipTriangle(100); }},
        {"flip by adding and removing", [](KStlBase& m) { Flip(m, 1500); }},
        {"remove", [](KStlBase& m) { m.RemoveTriangle(2200); }},
        {"add turned over", [](KStlBase& m) { m.AddTriangle(0, 42, 1, &m.GetSurface(0)); }},
    };
    auto const renderer = std::make_shared<HoldingRenderer>();
    std::shared_ptr<KStlBase> mesh = MakeMesh(GentleBumps, KStlHybridState::Triangles);
    TriangleGeometryConfiguration configuration;
    configuration.smoothingAngle = 0.5;
    auto geometry = MakeTriangleGeometry(mesh, renderer);
    geometry->SetConfiguration(configuration);
    HoldingGeometry& held = *renderer->geometry;
    held.Read();
    geometry->SetSmoothingAngle(configuration.smoothingAngle = 0.3);  // measures every fan
    for (Edit const& edit : edits) {
        SCOPED_TRACE(edit.name);
        edit.apply(*mesh);
        geometry->Update();
        held.Read();
        for (double angle : {3.1, 0.3}) {
            geometry->SetSmoothingAngle(configuration.smoothingAngle = angle);
            held.Read();
            EXPECT_TRUE(SameTriangles(held.Triangles(), FreshTriangles(*mesh, configuration)));
        }
    }
    EXPECT_EQ(held.reads, 1);
    EXPECT_EQ(held.replacements, 1 + 2 * static_cast<int>(edits.size()));
}

struct CreaseFallback {
    char const* name;
    std::function<void(KStlBase&, TriangleGeometryConfiguration&)> prepare;  // before the first read
    std::function<void(KStlBase&, ITriangleGeometry&, HoldingGeometry&, TriangleGeometryConfiguration&)> change;
    bool read;  // the first source is read before the change
};

// Each changes the configuration in `configuration` as it changes the geometry's.
std::vector<CreaseFallback> const CreaseFallbacks{
    {"FlatToSmooth", [](KStlBase&, TriangleGeometryConfiguration& c) { c.smoothingAngle = 0.0; },
     [](KStlBase&, ITriangleGeometry& g, HoldingGeometry&, TriangleGeometryConfiguration& c) {
         g.SetSmoothingAngle(c.smoothingAngle = 0.5);
     },
     true},
    {"SmoothToFlat", [](KStlBase&, TriangleGeometryConfiguration&) {},
     [](KStlBase&, ITriangleGeometry& g, HoldingGeometry&, TriangleGeometryConfiguration& c) {
         g.SetSmoothingAngle(-1.0);
         c.smoothingAngle = 0.0;
     },
     true},
    {"NaN", [](KStlBase&, TriangleGeometryConfiguration&) {},
     [](KStlBase&, ITriangleGeometry& g, HoldingGeometry&, TriangleGeometryConfiguration& c) {
         g.SetSmoothingAngle(c.smoothingAngle = std::numeric_limits<double>::quiet_NaN());
     },
     true},
    {"Infinite", [](KStlBase&, TriangleGeometryConfiguration&) {},
     [](KStlBase&, ITriangleGeometry& g, HoldingGeometry&, TriangleGeometryConfiguration& c) {
         g.SetSmoothingAngle(c.smoothingAngle = std::numeric_limits<double>::infinity());
     },
     true},
    {"Cached", [](KStlBase&, TriangleGeometryConfiguration& c) { c.streamable = true; },
     [](KStlBase&, ITriangleGeometry& g, HoldingGeometry&, TriangleGeometryConfiguration& c) {
         g.SetSmoothingAngle(c.smoothingAngle = 0.5);
     },
     true},
    {"AngleAndColour", [](KStlBase&, TriangleGeometryConfiguration&) {},
     [](KStlBase&, ITriangleGeometry& g, HoldingGeometry&, TriangleGeometryConfiguration& c) {
         c.smoothingAngle = 0.5;
         c.useUniformColor = true;
         g.SetConfiguration(c);
     },
     true},
    {"NothingRead", [](KStlBase&, TriangleGeometryConfiguration&) {},
     [](KStlBase&, ITriangleGeometry& g, HoldingGeometry&, TriangleGeometryConfiguration& c) {
         g.SetSmoothingAngle(c.smoothingAngle = 0.5);
     },
     false},
    {"CompactState", [](KStlBase&, TriangleGeometryConfiguration&) {},
     [](KStlBase& m, ITriangleGeometry& g, HoldingGeometry&, TriangleGeometryConfiguration& c) {
         m.GetStlHybrid().SetState(KStlHybridState::Compact);
         g.SetSmoothingAngle(c.smoothingAngle = 0.5);
     },
     true},
    {"RendererCannotSwap", [](KStlBase&, TriangleGeometryConfiguration&) {},
     [](KStlBase&, ITriangleGeometry& g, HoldingGeometry& h, TriangleGeometryConfiguration& c) {
         h.refuseReplace = true;
         g.SetSmoothingAngle(c.smoothingAngle = 0.5);
     },
     true},
    // From 1 degree nearly every fan of the bumps is a crease: more than a quarter to rewrite.
    {"MostOfTheMesh", [](KStlBase&, TriangleGeometryConfiguration& c) { c.smoothingAngle = 0.5; },
     [](KStlBase&, ITriangleGeometry& g, HoldingGeometry&, TriangleGeometryConfiguration& c) {
         g.SetSmoothingAngle(c.smoothingAngle = 0.0175);
     },
     true},
};

class CreaseChangeFallback : public ::testing::TestWithParam<CreaseFallback> {};

TEST_P(CreaseChangeFallback, ReadsTheNewSourceWhole) {
    auto const renderer = std::make_shared<HoldingRenderer>();
    std::shared_ptr<KStlBase> mesh = MakeMesh(GentleBumps, KStlHybridState::Triangles);
    TriangleGeometryConfiguration configuration;
    configuration.smoothingAngle = 0.1;
    GetParam().prepare(*mesh, configuration);
    auto geometry = MakeTriangleGeometry(mesh, renderer);
    geometry->SetConfiguration(configuration);
    HoldingGeometry& held = *renderer->geometry;
    if (GetParam().read) held.Read();
    GetParam().change(*mesh, *geometry, held, configuration);
    held.Read();
    EXPECT_TRUE(SameTriangles(held.Triangles(), FreshTriangles(*mesh, configuration)));
    EXPECT_EQ(held.reads, GetParam().read ? 2 : 1);
    EXPECT_EQ(held.replacements, 0);
    EXPECT_EQ(held.recordsWritten, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CreaseChangeFallback, ::testing::ValuesIn(CreaseFallbacks),
                         [](auto const& param) { return std::string(param.param.name); });

// A renderer whose write throws in the middle of a change: the exception reaches the caller,
// the renderer reads the new source whole, and later changes are followed in place again.
TEST(CreaseChangeFailure, TheNewSourceIsReadWholeAfterAFailedWrite) {
    auto const renderer = std::make_shared<HoldingRenderer>();
    std::shared_ptr<KStlBase> mesh = MakeMesh(GentleBumps, KStlHybridState::Triangles);
    TriangleGeometryConfiguration configuration;
    configuration.smoothingAngle = 0.3;
    auto geometry = MakeTriangleGeometry(mesh, renderer);
    geometry->SetConfiguration(configuration);
    HoldingGeometry& held = *renderer->geometry;
    held.Read();
    held.throwOnWrite = true;
    EXPECT_THROW(geometry->SetSmoothingAngle(0.08), std::runtime_error);
    held.throwOnWrite = false;
    configuration.smoothingAngle = 0.08;
    EXPECT_EQ(geometry->GetSmoothingAngle(), 0.08);
    held.Read();
    EXPECT_EQ(held.reads, 2);
    EXPECT_TRUE(SameTriangles(held.Triangles(), FreshTriangles(*mesh, configuration)));
    geometry->Update();  // starts following the new read
    geometry->SetSmoothingAngle(configuration.smoothingAngle = 0.5);
    held.Read();
    EXPECT_EQ(held.reads, 2);
    EXPECT_TRUE(SameTriangles(held.Triangles(), FreshTriangles(*mesh, configuration)));
}

// The marked triangles' geometry asks only the points of the triangles it holds.
TEST(CreaseChangeMarked, HoldsTheMarkedTrianglesOfAFreshSource) {
    auto const renderer = std::make_shared<HoldingRenderer>();
    std::shared_ptr<KStlBase> mesh = MakeMesh(GentleBumps, KStlHybridState::Triangles);
    for (std::uint32_t t = 0; t < 3200; t += 17) mesh->SetTriangleMarked(t, true);
    auto geometry = MakeMarkedTriangleGeometry(mesh, renderer);
    TriangleGeometryConfiguration configuration = geometry->GetConfiguration();
    HoldingGeometry& held = *renderer->geometry;
    held.Read();
    for (double angle : {0.05, 0.12, 0.03, 0.9}) {
        geometry->SetSmoothingAngle(angle);
        configuration.smoothingAngle = angle;
        held.Read();
        EXPECT_TRUE(SameTriangles(held.Triangles(), FreshTriangles(*mesh, configuration)));
    }
    EXPECT_EQ(held.reads, 1);
    EXPECT_EQ(held.replacements, 4);
}

}  // namespace
}  // namespace Vornix::Tests
