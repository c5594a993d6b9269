/*
 * Tests the live triangle geometries made by MakeTriangleGeometry, MakeMarkedTriangleGeometry and
 * MakeTexturedGeometry, along with their static counterparts. They are observed only through a
 * RecordingRenderer, which logs every call it and its geometries receive. A live geometry asks
 * once for a dynamic renderer geometry, then on each rebuild hands it a new vertex source and
 * invalidates it. The tests check which setters trigger that rebuild, how old sources are
 * released, how drawing calls are relayed and how long a shared mesh is kept. They also check that
 * a renderer failure injected at any call reaches the caller without leaving objects behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include "allocation_hook.h"
#include "meshes.h"
#include "recording_renderer.h"
#include "vertex_reading.h"
#include "vornix/rendering/triangle_geometry.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;
using ::testing::ElementsAre;
using Names = std::vector<std::string>;

// The two calls a rebuild makes on the renderer's first geometry, in this order. Comparing the log
// against this shows a setter caused exactly one rebuild.
Names const Rebuild{"geometry 1: SetVertexSource", "geometry 1: Invalidate"};

class TriangleGeometryTest : public ::testing::Test {
protected:
    // A fresh renderer per test, and a MixedSurfaces mesh in the Triangles state, held shared so
    // tests can watch its lifetime.
    std::shared_ptr<RecordingRenderer> renderer = std::make_shared<RecordingRenderer>();
    std::shared_ptr<KStlBase> mesh = MakeMesh(Fixtures::MixedSurfaces, KStlHybridState::Triangles);

    // The source the renderer's geometry holds now.
    IVertexSource* CurrentSource() const {
        // Scans from the newest call backwards, so the latest SetVertexSource wins. The log stores
        // the source as a const void* in object, hence the casts. After ClearCalls, or before any
        // rebuild, it returns nullptr.
        auto const& calls = renderer->GetCalls();
        for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
            if (it->what == "geometry 1: SetVertexSource")
                return static_cast<IVertexSource*>(const_cast<void*>(it->object));
        }
        return nullptr;
    }
};

TEST_F(TriangleGeometryTest, ConstructionAsksOnceForARendererGeometryThenRebuilds) {
    auto geometry = MakeTriangleGeometry(*mesh, renderer);
    EXPECT_EQ(renderer->GetCallNames(),
              (Names{"CreateDynamicGeometry", "geometry 1: SetVertexSource", "geometry 1: Invalidate"}));
    // CreateDynamicGeometry is asked for with a count of 0.
    EXPECT_EQ(renderer->GetCalls()[0].count, 0u) << "asked with 0";
    EXPECT_STREQ(geometry->GetName(), "PartTriangleGeometry");
    geometry->SetName("part 7");
    EXPECT_STREQ(geometry->GetName(), "part 7");
    // An empty name falls back to the default name.
    geometry->SetName("");
    EXPECT_STREQ(geometry->GetName(), "PartTriangleGeometry");
    EXPECT_TRUE(geometry->IsEnabled());
    EXPECT_EQ(geometry->GetSmoothingAngle(), std::numbers::pi / 12.0);
    // Attribute 1 is the normal, because the defaults use smooth normals.
    EXPECT_EQ(CurrentSource()->GetAttributes()[1].name, std::string("normal"));
}

// Counts the allocations made while the old source still lives.
struct OldSourceWatch {
    // Held weakly, so the watch itself does not keep the old source alive.
    std::weak_ptr<IVertexSource> old;
    std::atomic<int> allocationsWhileAlive{0};
    // Runs for each allocation made while the hook is installed. It only checks the weak pointer
    // and bumps an atomic counter, and it is noexcept so nothing is thrown from inside an
    // allocation.
    static void Hook(void* context) noexcept {
        auto& watch = *static_cast<OldSourceWatch*>(context);
        if (!watch.old.expired()) ++watch.allocationsWhileAlive;
    }
};

// The old source goes before anything of the new one is allocated, so that a rebuild never
// holds two sources (and whatever they keep) at once. The renderer here holds its source only
// weakly, so that the geometry's own reference decides.
TEST_F(TriangleGeometryTest, EveryRebuildHandsOverANewSourceAndLetsTheOldOneGoFirst) {
    renderer->SetGeometriesKeepSources(false);
    std::vector<std::pair<std::string, std::function<std::shared_ptr<ITriangleGeometry>()>>> const makers{
        {"part", [&] { return MakeTriangleGeometry(*mesh, renderer); }},
        {"marked", [&] { return MakeMarkedTriangleGeometry(*mesh, renderer); }},
        {"textured", [&] { return MakeTexturedGeometry(mesh->AddTexture("t"), renderer); }},
    };
    for (auto const& [name, make] : makers) {
        SCOPED_TRACE(name);
        auto geometry = make();
        OldSourceWatch watch;
        // The renderer's newest geometry belongs to the object just made, and its source is the
        // one the next Update must release.
        watch.old = renderer->GetGeometries().back().lock()->GetSource();
        ASSERT_FALSE(watch.old.expired());
        IVertexSource* const first = watch.old.lock().get();
        // Cleared so that the rebuild's own calls are the only ones logged.
        renderer->ClearCalls();
        {
            // The hook is installed only around Update, so allocations made during setup are not
            // counted.
            ScopedAllocationHook const hook(&OldSourceWatch::Hook, &watch);
            geometry->Update();
        }
        EXPECT_EQ(watch.allocationsWhileAlive.load(), 0) << "the new source was made while the old one lived";
        EXPECT_TRUE(watch.old.expired());
        ASSERT_EQ(renderer->GetCalls().size(), 2u);
        // The first logged call is SetVertexSource, and it must carry a non-null source other than
        // the old one.
        EXPECT_NE(renderer->GetCalls()[0].object, first);
        EXPECT_NE(renderer->GetCalls()[0].object, nullptr);
    }
}

// unchanged sets the value the geometry already holds, changed sets a different one, and stored
// checks the configuration afterwards.
struct SetterCase {
    std::string name;
    std::function<void(ITriangleGeometry&)> unchanged;
    std::function<void(ITriangleGeometry&)> changed;
    std::function<bool(TriangleGeometryConfiguration const&)> stored;
};

TEST_F(TriangleGeometryTest, SettersRebuildOnlyOnAChange) {
    Vornix::Common::Color const red(1, 0, 0, 1);
    Vornix::Common::Color const blue(0, 0, 1, 1);
    // Each case starts from the defaults: smooth normals on, angle pi/12, visible only on, marked
    // only off, uniform colour off and position variant off.
    std::vector<SetterCase> const cases{
        {"smooth normals", [](auto& g) { g.SetSmoothNormals(true); }, [](auto& g) { g.SetSmoothNormals(false); },
         [](auto const& c) { return !c.smoothNormals; }},
        {"angle", [](auto& g) { g.SetSmoothingAngle(std::numbers::pi / 12.0); },
         [](auto& g) { g.SetSmoothingAngle(0.5); }, [](auto const& c) { return c.smoothingAngle == 0.5; }},
        {"visible only", [](auto& g) { g.SetVisibleOnly(true); }, [](auto& g) { g.SetVisibleOnly(false); },
         [](auto const& c) { return !c.visibleOnly; }},
        {"marked only", [](auto& g) { g.SetMarkedOnly(false); }, [](auto& g) { g.SetMarkedOnly(true); },
         [](auto const& c) { return c.markedOnly; }},
        {"uniform colour flag", [](auto& g) { g.SetUniformColor(false); }, [](auto& g) { g.SetUniformColor(true); },
         [](auto const& c) { return c.useUniformColor; }},
        {"uniform colour flag and colour", [red](auto& g) { g.SetUniformColor(false, red); },
         [blue](auto& g) { g.SetUniformColor(true, blue); },
         [](auto const& c) { return c.useUniformColor && c.uniformColor.GetBlue() == 1.0f; }},
        {"position variant", [](auto& g) { g.SetPositionVariant(false); }, [](auto& g) { g.SetPositionVariant(true); },
         [](auto const& c) { return c.positionVariant; }},
        {"whole configuration", [](auto& g) { g.SetConfiguration(TriangleGeometryConfiguration{}); },
         [](auto& g) {
             // A negative angle differs from the default, so it rebuilds. The stored check shows
             // that SetConfiguration keeps -3.0 as given, whereas SetSmoothingAngle stores
             // negatives as 0.
             TriangleGeometryConfiguration c;
             c.smoothingAngle = -3.0;
             g.SetConfiguration(c);
         },
         [](auto const& c) { return c.smoothingAngle == -3.0; }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto geometry = MakeTriangleGeometry(*mesh, renderer);
        renderer->ClearCalls();
        c.unchanged(*geometry);
        EXPECT_TRUE(renderer->GetCalls().empty());
        c.changed(*geometry);
        EXPECT_EQ(renderer->GetCallNames(), Rebuild);
        EXPECT_TRUE(c.stored(geometry->GetConfiguration()));
        renderer->ClearCalls();
        // Repeating the same change must not rebuild again.
        c.changed(*geometry);
        EXPECT_TRUE(renderer->GetCalls().empty()) << "the same change again";
        // A fresh renderer per case, so the next geometry is again logged as "geometry 1".
        renderer = std::make_shared<RecordingRenderer>();
    }
}

TEST_F(TriangleGeometryTest, NegativeAnglesAreStoredAsZero) {
    auto geometry = MakeTriangleGeometry(*mesh, renderer);
    // -1 is stored as 0, so the later -2 also maps to 0 and counts as no change.
    geometry->SetSmoothingAngle(-1.0);
    EXPECT_EQ(geometry->GetSmoothingAngle(), 0.0);
    renderer->ClearCalls();
    geometry->SetSmoothingAngle(-2.0);
    EXPECT_TRUE(renderer->GetCalls().empty());
}

// NaN compares unequal to itself, so setting a NaN angle or colour rebuilds every time, even when
// NaN is already stored.
TEST_F(TriangleGeometryTest, NaNAlwaysCountsAsAChange) {
    auto geometry = MakeTriangleGeometry(*mesh, renderer);
    double const nan = std::numeric_limits<double>::quiet_NaN();
    TriangleGeometryConfiguration configuration;
    configuration.smoothingAngle = nan;
    for (int i = 0; i < 2; ++i) {
        renderer->ClearCalls();
        geometry->SetSmoothingAngle(nan);
        EXPECT_EQ(renderer->GetCallNames(), Rebuild);
        renderer->ClearCalls();
        geometry->SetConfiguration(configuration);
        EXPECT_EQ(renderer->GetCallNames(), Rebuild);
    }
    // Turned on first, so the colour calls below change a colour that is in use.
    geometry->SetUniformColor(true);
    renderer->ClearCalls();
    geometry->SetUniformColor(true, Vornix::Common::Color(std::nanf(""), 0, 0, 1));
    geometry->SetUniformColor(true, Vornix::Common::Color(std::nanf(""), 0, 0, 1));
    // Two colour calls, each rebuilding with two calls, make four.
    EXPECT_EQ(renderer->GetCalls().size(), 4u);
}

TEST_F(TriangleGeometryTest, AColourSetWhileOffIsKeptForLater) {
    auto geometry = MakeTriangleGeometry(*mesh, renderer);
    renderer->ClearCalls();
    // With the flag off, the colour is stored but no rebuild happens.
    geometry->SetUniformColor(false, Vornix::Common::Color(0, 1, 0, 1));
    EXPECT_TRUE(renderer->GetCalls().empty());
    EXPECT_EQ(geometry->GetUniformColor().GetGreen(), 1.0f);
    geometry->SetUniformColor(true);
    EXPECT_EQ(renderer->GetCallNames(), Rebuild);
    auto const vertices = ReadAll<VertexPNC>(*CurrentSource());
    ASSERT_FALSE(vertices.empty());
    // Green 1.0 becomes byte 255 once the flag is turned on.
    EXPECT_EQ(vertices[0].color, (ColorRgba8{0, 255, 0, 255}));
}

TEST_F(TriangleGeometryTest, SetStreamableForwardsFirstAndRebuildsOnlyOnAChange) {
    auto geometry = MakeTriangleGeometry(*mesh, renderer);
    renderer->ClearCalls();
    // Every SetStreamable call is passed on to the renderer geometry. Only a change from the
    // stored false also rebuilds the source.
    geometry->SetStreamable(false);
    EXPECT_EQ(renderer->GetCallNames(), (Names{"geometry 1: SetStreamable"}));
    renderer->ClearCalls();
    geometry->SetStreamable(true);
    EXPECT_EQ(renderer->GetCallNames(),
              (Names{"geometry 1: SetStreamable", "geometry 1: SetVertexSource", "geometry 1: Invalidate"}));
    EXPECT_TRUE(geometry->IsStreamable());
    EXPECT_TRUE(geometry->GetConfiguration().streamable);
}

TEST_F(TriangleGeometryTest, DrawingCallsAreRelayed) {
    auto geometry = MakeTriangleGeometry(*mesh, renderer);
    IVertexSource* const source = CurrentSource();
    renderer->ClearCalls();
    int frame = 0;
    // The three Dispatch overloads are relayed as Dispatch1, Dispatch2 and Dispatch3, with the
    // first argument logged as the call's object.
    geometry->Dispatch(&frame);
    geometry->Dispatch(&frame, nullptr);
    geometry->Dispatch(&frame, nullptr, nullptr);
    auto const box = geometry->GetBoundingBox();
    auto const layout = geometry->GetAttributes();
    EXPECT_EQ(renderer->GetCallNames(),
              (Names{"geometry 1: Dispatch1", "geometry 1: Dispatch2", "geometry 1: Dispatch3",
                     "geometry 1: GetBoundingBox", "geometry 1: GetAttributes"}));
    EXPECT_EQ(renderer->GetCalls()[0].object, &frame);
    // The relayed bounding box equals that of the current source.
    EXPECT_EQ(box, source->GetBoundingBox());
    EXPECT_EQ(layout[1].name, std::string("normal"));
}

TEST_F(TriangleGeometryTest, MarkedOnlyDrawsNothingUntilATriangleIsMarked) {
    KStlBuilder builder;
    Fixtures::FiveTriangleStrip(builder);
    std::shared_ptr<KStlBase> unmarked = builder.Build();
    auto geometry = MakeMarkedTriangleGeometry(*unmarked, renderer);
    // Construction logs two rebuilds: the first build, and one more when marked only is turned on.
    EXPECT_EQ(renderer->GetCallNames(),
              (Names{"CreateDynamicGeometry", "geometry 1: SetVertexSource", "geometry 1: Invalidate",
                     "geometry 1: SetVertexSource", "geometry 1: Invalidate"}));
    renderer->ClearCalls();
    geometry->Dispatch(nullptr);
    geometry->Dispatch(nullptr, nullptr);
    geometry->Dispatch(nullptr, nullptr, nullptr);
    // Nothing is relayed while no triangle is marked.
    EXPECT_TRUE(renderer->GetCalls().empty());
    // Marking a triangle on the mesh is enough; the next Dispatch is relayed without calling
    // Update.
    unmarked->Triangles()[2].SetMarked(true);
    geometry->Dispatch(nullptr);
    EXPECT_EQ(renderer->GetCallNames(), (Names{"geometry 1: Dispatch1"})) << "relayed, without a rebuild";
}

TEST_F(TriangleGeometryTest, TexturedGeometryAlwaysRelays) {
    auto& texture = mesh->AddTexture("t");
    texture.AddTriangle(2);
    auto geometry = MakeTexturedGeometry(texture, renderer);
    EXPECT_STREQ(geometry->GetName(), "TexturedTriangleGeometry");
    EXPECT_EQ(CurrentSource()->GetAttributes()[2].name, std::string("texcoord"));
    // The textured geometry relays Dispatch even with marked only set and nothing marked.
    geometry->SetMarkedOnly(true);
    for (auto& t : mesh->Triangles()) t.SetMarked(false);
    renderer->ClearCalls();
    geometry->Dispatch(nullptr, nullptr);
    EXPECT_EQ(renderer->GetCallNames(), (Names{"geometry 1: Dispatch2"}));
}

TEST_F(TriangleGeometryTest, ASharedMeshLivesAsLongAsTheGeometry) {
    std::weak_ptr<KStlBase> watch = mesh;
    // The shared_ptr overloads keep the mesh alive for as long as any such geometry lives, and
    // Update does not drop that reference.
    auto geometry = MakeTriangleGeometry(mesh, renderer);
    auto marked = MakeMarkedTriangleGeometry(mesh, renderer);
    mesh.reset();
    EXPECT_FALSE(watch.expired());
    geometry->Update();
    geometry.reset();
    EXPECT_FALSE(watch.expired());
    marked.reset();
    EXPECT_TRUE(watch.expired());
}

TEST_F(TriangleGeometryTest, StaticGeometryIsReadDuringTheCallAndKeepsNothing) {
    TriangleGeometryConfiguration configuration;
    configuration.smoothNormals = false;
    configuration.visibleOnly = false;
    std::weak_ptr<KStlBase> watch = mesh;
    // Static factories take the renderer by reference and read the mesh during the call.
    auto plain = MakeStaticTriangleGeometry(*mesh, configuration, *renderer);
    auto marked = MakeStaticMarkedTriangleGeometry(*mesh, configuration, *renderer);
    // The marked static factory leaves the passed configuration unchanged.
    EXPECT_FALSE(configuration.markedOnly);
    mesh.reset();
    EXPECT_TRUE(watch.expired()) << "no reference kept";
    auto const* plainRecord = dynamic_cast<RecordedStaticGeometry const*>(plain.get());
    auto const* markedRecord = dynamic_cast<RecordedStaticGeometry const*>(marked.get());
    ASSERT_NE(plainRecord, nullptr);
    ASSERT_NE(markedRecord, nullptr);
    // Twelve vertices for all triangles, and six for the marked two, with no normals.
    EXPECT_EQ(plainRecord->GetVertexCount(), 12u);
    EXPECT_EQ(markedRecord->GetVertexCount(), 6u);
    // The first logged call was made with a count of 0.
    EXPECT_EQ(renderer->GetCalls()[0].count, 0u);
}

TEST_F(TriangleGeometryTest, StaticTexturedGeometryReadsTheTexture) {
    auto& texture = mesh->AddTexture("t");
    texture.AddTriangle(0);
    auto geometry = MakeStaticTexturedGeometry(texture, TriangleGeometryConfiguration{}, *renderer);
    auto const* record = dynamic_cast<RecordedStaticGeometry const*>(geometry.get());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetVertexCount(), 3u);
    // The texture coordinate is attribute 2, after position and normal.
    EXPECT_EQ(record->GetAttributes()[2].name, std::string("texcoord"));
}

// A renderer that fails at a chosen call: the exception reaches the caller and nothing
// stays behind (the sanitizer build checks for leaks).
TEST_F(TriangleGeometryTest, RendererFailuresPassThroughAndLeaveNothing) {
    // call names the logged call to fail, occurrence says which time it is reached, and act makes
    // the object whose construction should then fail.
    struct Case {
        std::string name;
        std::string call;
        int occurrence;
        std::function<void()> act;
    };
    std::vector<Case> const cases{
        {"CreateDynamicGeometry", "CreateDynamicGeometry", 1, [&] { MakeTriangleGeometry(mesh, renderer); }},
        {"first rebuild", "geometry 1: SetVertexSource", 1, [&] { MakeTriangleGeometry(mesh, renderer); }},
        {"first rebuild, textured", "geometry 1: Invalidate", 1,
         [&] { MakeTexturedGeometry(mesh->AddTexture("t"), renderer); }},
        {"SetMarkedOnly", "geometry 1: SetVertexSource", 2, [&] { MakeMarkedTriangleGeometry(mesh, renderer); }},
        {"CreateStaticGeometry", "CreateStaticGeometry", 1,
         [&] { MakeStaticTriangleGeometry(*mesh, TriangleGeometryConfiguration{}, *renderer); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh renderer per case, so call names and occurrence counts start again.
        renderer = std::make_shared<RecordingRenderer>();
        renderer->ThrowAt(c.call, c.occurrence);
        EXPECT_THROW(c.act(), InjectedFailure);
        // Afterwards the fixture's own pointer must be the mesh's only owner.
        EXPECT_EQ(mesh.use_count(), 1) << "no geometry survived to hold the mesh";
        for (auto const& made : renderer->GetGeometries()) {
            EXPECT_TRUE(made.expired()) << "the renderer's geometry of the failed object was let go";
        }
    }
}

// Every call the renderer and its objects receive fails in turn, for every entry point and
// every operation of a live geometry: the failure reaches the caller unchanged, nothing that
// was made survives it (the sanitizer build checks for leaks), and afterwards the same call
// succeeds and a live geometry rebuilds and draws.
TEST_F(TriangleGeometryTest, AFailureAtAnyRendererCallReachesTheCallerAndLeavesNothingBehind) {
    TriangleGeometryConfiguration configuration;
    configuration.visibleOnly = false;
    auto& texture = mesh->AddTexture("t");
    texture.AddTriangle(0);
    // Each factory is wrapped to return shared_ptr<void>, so live and static ones fit a single
    // signature.
    struct EntryPoint {
        std::string name;
        std::function<std::shared_ptr<void>(std::shared_ptr<RecordingRenderer> const&)> call;
    };
    std::vector<EntryPoint> const entryPoints{
        {"MakeTriangleGeometry", [&](auto const& r) { return std::shared_ptr<void>(MakeTriangleGeometry(*mesh, r)); }},
        {"MakeTriangleGeometry, shared mesh",
         [&](auto const& r) { return std::shared_ptr<void>(MakeTriangleGeometry(mesh, r)); }},
        {"MakeMarkedTriangleGeometry",
         [&](auto const& r) { return std::shared_ptr<void>(MakeMarkedTriangleGeometry(*mesh, r)); }},
        {"MakeMarkedTriangleGeometry, shared mesh",
         [&](auto const& r) { return std::shared_ptr<void>(MakeMarkedTriangleGeometry(mesh, r)); }},
        {"MakeTexturedGeometry",
         [&](auto const& r) { return std::shared_ptr<void>(MakeTexturedGeometry(texture, r)); }},
        {"MakeStaticTriangleGeometry",
         [&](auto const& r) { return std::shared_ptr<void>(MakeStaticTriangleGeometry(*mesh, configuration, *r)); }},
        {"MakeStaticMarkedTriangleGeometry",
         [&](auto const& r) {
             return std::shared_ptr<void>(MakeStaticMarkedTriangleGeometry(*mesh, configuration, *r));
         }},
        {"MakeStaticTexturedGeometry",
         [&](auto const& r) { return std::shared_ptr<void>(MakeStaticTexturedGeometry(texture, configuration, *r)); }},
    };
    int injectionPoints = 0;
    for (auto const& entry : entryPoints) {
        // Each pass fails the k-th renderer call on a fresh renderer and raises k, until a pass
        // makes fewer than k calls and so succeeds.
        for (int k = 1;; ++k) {
            SCOPED_TRACE(entry.name + ", call " + std::to_string(k));
            auto failing = std::make_shared<RecordingRenderer>();
            failing->ThrowAtCall(k);
            std::shared_ptr<void> made;
            try {
                made = entry.call(failing);
            } catch (InjectedFailure const&) {
                ++injectionPoints;
                EXPECT_EQ(made, nullptr);
                EXPECT_EQ(mesh.use_count(), 1) << "no geometry survived to hold the mesh";
                for (auto const& g : failing->GetGeometries()) EXPECT_TRUE(g.expired());
                // A retry on the same renderer must succeed, so the failed call left the renderer
                // usable.
                ASSERT_NE(entry.call(failing), nullptr) << "the same call succeeds afterwards";
                continue;
            }
            ASSERT_NE(made, nullptr);
            break;  // k is past the calls that this entry point makes
        }
    }

    // Each operation runs on a live geometry, with the failure armed only after construction, so
    // construction itself succeeds.
    struct Operation {
        std::string name;
        std::function<void(ITriangleGeometry&)> act;
    };
    // Setters flip or shift one value so that each is a real change and goes through a rebuild;
    // the rest are relayed calls.
    std::vector<Operation> const operations{
        {"Update", [](ITriangleGeometry& g) { g.Update(); }},
        {"SetSmoothNormals", [](ITriangleGeometry& g) { g.SetSmoothNormals(!g.GetSmoothNormals()); }},
        {"SetSmoothingAngle", [](ITriangleGeometry& g) { g.SetSmoothingAngle(g.GetSmoothingAngle() + 0.1); }},
        {"SetVisibleOnly", [](ITriangleGeometry& g) { g.SetVisibleOnly(!g.GetVisibleOnly()); }},
        {"SetMarkedOnly", [](ITriangleGeometry& g) { g.SetMarkedOnly(!g.GetMarkedOnly()); }},
        {"SetUniformColor", [](ITriangleGeometry& g) { g.SetUniformColor(!g.IsUniformColorEnabled()); }},
        {"SetPositionVariant", [](ITriangleGeometry& g) { g.SetPositionVariant(!g.GetPositionVariant()); }},
        {"SetStreamable", [](ITriangleGeometry& g) { g.SetStreamable(!g.IsStreamable()); }},
        {"SetConfiguration",
         [](ITriangleGeometry& g) {
             auto c = g.GetConfiguration();
             c.streamable = !c.streamable;
             g.SetConfiguration(c);
         }},
        {"SetName", [](ITriangleGeometry& g) { g.SetName("renamed"); }},
        {"GetBoundingBox", [](ITriangleGeometry& g) { (void)g.GetBoundingBox(); }},
        {"GetAttributes", [](ITriangleGeometry& g) { (void)g.GetAttributes(); }},
        {"Dispatch", [](ITriangleGeometry& g) { g.Dispatch(nullptr); }},
    };
    for (auto const& operation : operations) {
        for (int k = 1;; ++k) {
            SCOPED_TRACE(operation.name + ", call " + std::to_string(k));
            auto failing = std::make_shared<RecordingRenderer>();
            auto geometry = MakeTriangleGeometry(mesh, failing);
            failing->ThrowAtCall(k);
            try {
                operation.act(*geometry);
            } catch (InjectedFailure const&) {
                ++injectionPoints;
                failing->ClearCalls();
                // After the failure the same geometry must still rebuild with exactly the usual
                // two calls, and its new source must yield vertices.
                geometry->Update();
                EXPECT_EQ(failing->GetCallNames(), Rebuild) << "the object rebuilds afterwards";
                auto const source = failing->GetGeometries().back().lock()->GetSource();
                ASSERT_NE(source, nullptr);
                std::size_t count = 0;
                failing->ReadSource(*source, count);
                EXPECT_GT(count, 0u);
                continue;
            }
            // No failure at k means the operation made fewer than k calls.
            break;
        }
    }
    // The number of injected failures is recorded, and at least one must have occurred, or the
    // loops exercised nothing.
    RecordProperty("injection points", injectionPoints);
    EXPECT_GT(injectionPoints, 0) << "the failures were injected at all";
}

}  // namespace
}  // namespace Vornix::Tests
