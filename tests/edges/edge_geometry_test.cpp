/*
 * Checks the edge geometry objects by running them against a RecordingRenderer that logs each call
 * by name, together with its object pointer and count. Live geometries create one dynamic renderer
 * geometry and hand it a vertex source. They hand over a fresh source when the unit setting
 * changes, invalidate the current source on Update, and relay drawing and streaming calls to the
 * renderer geometry. Static geometries are read once into a single static renderer geometry. The
 * tests also cover mesh lifetime through shared pointers and errors thrown by the renderer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "meshes.h"
#include "recording_renderer.h"
#include "vertex_reading.h"
#include "vornix/rendering/edge_geometry.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;

using LiveMaker = std::shared_ptr<IEdgeGeometry> (*)(KStlBase&, std::shared_ptr<IRenderer> const&);
using SharedLiveMaker = std::shared_ptr<IEdgeGeometry> (*)(std::shared_ptr<KStlBase> const&,
                                                           std::shared_ptr<IRenderer> const&);
using StaticMaker = std::shared_ptr<IGeometry> (*)(KStlBase&, EdgeGeometryConfiguration const&, IRenderer&);

// The three kinds, each with a mesh on which it draws something.
struct Kind {
    // Label shown by SCOPED_TRACE.
    char const* name;
    // Factory taking the mesh by reference.
    LiveMaker live;
    // Factory taking shared ownership of the mesh.
    SharedLiveMaker shared;
    // Factory for the read-once form.
    StaticMaker makeStatic;
    // Mesh on which this kind draws at least one edge.
    MeshFixture fixture;
    // Two vertices per edge: 9 bad edges give 18, 5 graph edges give 10, and the cube's 18 edges
    // give 36.
    std::size_t vertices;
};
Kind const Kinds[] = {
    {"bad edges", MakeBadEdgeGeometry, MakeBadEdgeGeometry, MakeStaticBadEdgeGeometry, Fixtures::DefectiveCubes, 18},
    {"graphs", MakeGraphGeometry, MakeGraphGeometry, MakeStaticGraphGeometry, Fixtures::CubeWithGraphs, 10},
    {"wireframe", MakeWireframeGeometry, MakeWireframeGeometry, MakeStaticWireframeGeometry, Fixtures::UnitCube, 36},
};

// The source that the last "SetVertexSource" handed to the renderer's geometry, which keeps it.
IVertexSource& LastSource(RecordingRenderer const& renderer) {
    // Searching from the newest call finds the source the geometry installed most recently, which
    // is the one a rebuild left in place.
    auto const& calls = renderer.GetCalls();
    for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
        if (call->what == "geometry 1: SetVertexSource") {
            // The recorder stores the handed-over object as a const void pointer, so it is cast
            // back to the source type it was handed as.
            return *static_cast<IVertexSource*>(const_cast<void*>(call->object));
        }
    }
    // Reaching here means the geometry never installed a source.
    throw std::logic_error("no source handed over");
}

using Calls = std::vector<std::string>;

TEST(EdgeGeometry, IsBuiltWithOneSourceOfItsKind) {
    for (Kind const& kind : Kinds) {
        SCOPED_TRACE(kind.name);
        auto renderer = std::make_shared<RecordingRenderer>();
        auto mesh = MakeMesh(kind.fixture, KStlHybridState::Triangles);
        auto geometry = kind.live(*mesh, renderer);
        ASSERT_NE(geometry, nullptr);
        // Construction makes exactly two renderer calls, in this order.
        EXPECT_EQ(renderer->GetCallNames(), (Calls{"CreateDynamicGeometry", "geometry 1: SetVertexSource"}));
        // The first call's count holds the creation flags, which must be zero.
        EXPECT_EQ(renderer->GetCalls()[0].count, 0u) << "flags";
        EXPECT_EQ(ReadAll<VertexP>(LastSource(*renderer)).size(), kind.vertices);
        // A new live geometry streams millimetres and starts enabled.
        EXPECT_FALSE(geometry->GetUseInternalUnits());
        EXPECT_TRUE(geometry->IsEnabled());
    }
}

TEST(EdgeGeometry, NameFallsBackToTheTypeName) {
    auto mesh = MakeMesh(Fixtures::UnitCube, KStlHybridState::Triangles);
    auto geometry = MakeWireframeGeometry(*mesh, std::make_shared<RecordingRenderer>());
    EXPECT_STREQ(geometry->GetName(), "EdgeGeometry");
    geometry->SetName("edges of the part");
    EXPECT_STREQ(geometry->GetName(), "edges of the part");
    // An empty name counts as no name and brings back the fallback.
    geometry->SetName("");
    EXPECT_STREQ(geometry->GetName(), "EdgeGeometry");
}

TEST(EdgeGeometry, RebuildsOnlyWhenTheUnitChanges) {
    auto renderer = std::make_shared<RecordingRenderer>();
    auto mesh = MakeMesh(Fixtures::DefectiveCubes, KStlHybridState::Compact);
    auto geometry = MakeBadEdgeGeometry(*mesh, renderer);
    // Construction calls are cleared so only those made by the setters below are checked.
    renderer->ClearCalls();

    geometry->SetUseInternalUnits(false);
    // Both setters change the same unit flag, and setting it to its current value must not
    // rebuild.
    geometry->SetConfiguration(EdgeGeometryConfiguration{false});
    EXPECT_TRUE(renderer->GetCalls().empty()) << "an unchanged value does nothing";

    geometry->SetUseInternalUnits(true);
    EXPECT_EQ(renderer->GetCallNames(), (Calls{"geometry 1: SetVertexSource"}));
    EXPECT_TRUE(geometry->GetUseInternalUnits());
    EXPECT_TRUE(geometry->GetConfiguration().useInternalUnits);
    // The new source writes internal units: the defective cubes reach x = 5000.
    EXPECT_EQ(LastSource(*renderer).GetBoundingBox().max.x, 5000.0f);

    renderer->ClearCalls();
    geometry->SetConfiguration(EdgeGeometryConfiguration{true});
    // The flag is already true after the configuration change above, so this second setter makes
    // no call.
    geometry->SetUseInternalUnits(true);
    EXPECT_TRUE(renderer->GetCalls().empty());
    geometry->SetConfiguration(EdgeGeometryConfiguration{false});
    EXPECT_EQ(renderer->GetCallNames(), (Calls{"geometry 1: SetVertexSource"}));
    EXPECT_FALSE(geometry->GetConfiguration().useInternalUnits);
    // The rebuilt source writes millimetres, so its box is the internal value converted.
    EXPECT_EQ(LastSource(*renderer).GetBoundingBox().max.x, StlUtilities::IU2Mmf(5000));
}

TEST(EdgeGeometry, UpdateOnlyInvalidatesTheSourceItHas) {
    auto renderer = std::make_shared<RecordingRenderer>();
    auto mesh = MakeMesh(Fixtures::CubeWithHole, KStlHybridState::Triangles);
    auto geometry = MakeBadEdgeGeometry(*mesh, renderer);
    // The installed source, kept so it can be read again after the mesh changes.
    IVertexSource& source = LastSource(*renderer);
    // Six vertices for the hole's three bad edges.
    EXPECT_EQ(ReadAll<VertexP>(source).size(), 6u);

    // The caller closes the hole and tells the geometry; the same source, read again, finds
    // no bad edge.
    mesh->AddTriangle(0, 2, 3, &mesh->GetSurface(0));
    renderer->ClearCalls();
    geometry->Update();
    // Update makes exactly one call, and it invalidates the renderer geometry instead of handing
    // over a new source.
    EXPECT_EQ(renderer->GetCallNames(), (Calls{"geometry 1: Invalidate"}));
    EXPECT_TRUE(ReadAll<VertexP>(source).empty());
}

TEST(EdgeGeometry, RelaysDrawingCallsAndTheStreamableFlag) {
    auto renderer = std::make_shared<RecordingRenderer>();
    auto mesh = MakeMesh(Fixtures::CubeWithGraphs, KStlHybridState::Triangles);
    auto geometry = MakeGraphGeometry(*mesh, renderer);
    renderer->ClearCalls();
    int a = 0, b = 0, c = 0;
    // Each Dispatch overload is logged under its argument count.
    geometry->Dispatch(&a, &b, &c);
    geometry->Dispatch(&a, &b);
    geometry->Dispatch(&a);
    auto const box = geometry->GetBoundingBox();
    auto const layout = geometry->GetAttributes();
    IStreamableResource& streamable = *geometry;
    streamable.SetStreamable(true);
    EXPECT_TRUE(streamable.IsStreamable());
    EXPECT_EQ(renderer->GetCallNames(),
              (Calls{"geometry 1: Dispatch3", "geometry 1: Dispatch2", "geometry 1: Dispatch1",
                     "geometry 1: GetBoundingBox", "geometry 1: GetAttributes", "geometry 1: SetStreamable"}));
    // The first argument is passed through as the recorded object.
    EXPECT_EQ(renderer->GetCalls()[0].object, &a);
    // The streamable flag reaches the renderer as a count of 1.
    EXPECT_EQ(renderer->GetCalls()[5].count, 1u);
    // The box of a default geometry is in millimetres, hence the converted 1000.
    EXPECT_EQ(box.max.x, StlUtilities::IU2Mmf(1000));
    EXPECT_STREQ(layout[0].name, "position");
    // The layout has a single position attribute and ends at an entry with a null name.
    EXPECT_EQ(layout[1].name, nullptr);
}

TEST(EdgeGeometry, MadeFromASharedPointerKeepsTheMeshAlive) {
    for (Kind const& kind : Kinds) {
        SCOPED_TRACE(kind.name);
        auto renderer = std::make_shared<RecordingRenderer>();
        std::shared_ptr<KStlBase> mesh = MakeMesh(kind.fixture, KStlHybridState::Compact);
        std::weak_ptr<KStlBase> const watch = mesh;
        auto geometry = kind.shared(mesh, renderer);
        mesh.reset();
        // The geometry has taken over ownership, so the mesh outlives the test's own pointer.
        EXPECT_FALSE(watch.expired());
        // Forces a rebuild, so a new source has to read the kept mesh.
        geometry->SetUseInternalUnits(true);
        EXPECT_EQ(ReadAll<VertexP>(LastSource(*renderer)).size(), kind.vertices);
        geometry.reset();
        // No reference is left once the geometry is gone.
        EXPECT_TRUE(watch.expired());
    }
}

TEST(EdgeGeometry, StaticGeometryIsReadOnceAndKeepsNothing) {
    for (Kind const& kind : Kinds) {
        SCOPED_TRACE(kind.name);
        RecordingRenderer renderer;
        auto mesh = MakeMesh(kind.fixture, KStlHybridState::Triangles);
        // The configuration asks for internal units, so the recorded box starts at x = 0 rather
        // than a converted value.
        auto geometry = kind.makeStatic(*mesh, EdgeGeometryConfiguration{true}, renderer);
        // The read-once path makes only this one renderer call.
        EXPECT_EQ(renderer.GetCallNames(), (Calls{"CreateStaticGeometry"}));
        // The recorder's static geometry exposes the vertex count it was given.
        auto const* recorded = dynamic_cast<RecordedStaticGeometry const*>(geometry.get());
        ASSERT_NE(recorded, nullptr);
        EXPECT_EQ(recorded->GetVertexCount(), kind.vertices);
        EXPECT_EQ(recorded->GetBoundingBox().min.x, 0.0f) << "internal units";
    }
    // Without graphs the renderer still makes its geometry, of no vertices.
    RecordingRenderer renderer;
    auto cube = MakeMesh(Fixtures::UnitCube, KStlHybridState::Compact);
    auto geometry = MakeStaticGraphGeometry(*cube, EdgeGeometryConfiguration{}, renderer);
    auto const* recorded = dynamic_cast<RecordedStaticGeometry const*>(geometry.get());
    ASSERT_NE(recorded, nullptr);
    // A mesh without graphs still yields a geometry, with a vertex count of zero.
    EXPECT_EQ(recorded->GetVertexCount(), 0u);
}

TEST(EdgeGeometry, RendererFailuresPassThrough) {
    auto mesh = MakeMesh(Fixtures::DefectiveCubes, KStlHybridState::Triangles);
    for (char const* failing : {"CreateDynamicGeometry", "geometry 1: SetVertexSource"}) {
        SCOPED_TRACE(failing);
        auto renderer = std::make_shared<RecordingRenderer>();
        // Makes the named renderer call throw InjectedFailure, which must reach the caller of the
        // factory.
        renderer->ThrowAt(failing);
        EXPECT_THROW(MakeBadEdgeGeometry(*mesh, renderer), InjectedFailure);
    }
    // A failing rebuild leaves the object usable with its old configuration answered.
    auto renderer = std::make_shared<RecordingRenderer>();
    auto geometry = MakeBadEdgeGeometry(*mesh, renderer);
    renderer->ThrowAt("geometry 1: SetVertexSource");
    // The rebuild for internal units fails at the hand-over.
    EXPECT_THROW(geometry->SetUseInternalUnits(true), InjectedFailure);
    renderer->ThrowAt("");
    geometry->SetUseInternalUnits(false);
    // The geometry must still stream all 18 vertices of the nine bad edges.
    EXPECT_EQ(ReadAll<VertexP>(LastSource(*renderer)).size(), 18u);
}

}  // namespace
}  // namespace Vornix::Tests
