// A failure at every step: each call that the renderer, the factory, a container or the GPU
// receives fails in turn, and so does each allocation, inside every entry point of the
// library and every operation of its live objects. The failure must reach the caller
// unchanged, nothing that was made may survive it (the sanitizer build checks for leaks),
// and afterwards the same call succeeds and gives what it gives without a failure.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "allocation_hook.h"
#include "meshes.h"
#include "recording_gpu.h"
#include "recording_renderer.h"
#include "vornix/common/image_bitmap.h"
#include "vornix/rendering/beam_lattice.h"
#include "vornix/rendering/coloured_surfaces.h"
#include "vornix/rendering/edge_geometry.h"
#include "vornix/rendering/graph_geometry.h"
#include "vornix/rendering/images.h"
#include "vornix/rendering/line_containers.h"
#include "vornix/rendering/texture_containers.h"
#include "vornix/rendering/triangle_geometry.h"
#include "vornix/rendering/vertex_sources.h"
#include "vornix/rendering/wide_lines.h"
#include "vornix/triangles/stl_border.h"
#include "vornix/triangles/stl_graph.h"
#include "vornix/triangles/stl_texture.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;
using Vornix::Triangles::KStlColor;
using Vornix::Triangles::KStlGraphEdgeThickness;
using Vornix::Triangles::KStlTextureCoordinates;

// A closed cube and an open square lid beside it, in two surfaces: bad edges, a wireframe and
// surface borders. Some triangles are marked, one is hidden; a graph of two beams with
// thicknesses and two curves, one attached and closed, one detached.
void Everything(KStlBuilder& b) {
    Fixtures::Cube(b, 1000);
    auto const lid = b.AddSurface("lid");
    std::uint32_t q[4];
    // Bit 0 of i picks x as 3000 or 4000 and bit 1 picks y as 0 or 1000, so q[0..3] are (3000,0),
    // (4000,0), (3000,1000) and (4000,1000).
    for (int i = 0; i < 4; ++i) q[i] = b.AddPoint(3000 + (i & 1) * 1000, ((i >> 1) & 1) * 1000, 0);
    // The two triangles share the diagonal q[0]-q[3], together cover the square, and both go to
    // the lid surface.
    b.AddTriangle(q[0], q[1], q[3], lid);
    b.AddTriangle(q[0], q[3], q[2], lid);
    for (std::uint32_t t : {0u, 1u, 2u, 12u}) b.SetTriangleMarked(t, true);
    b.SetTriangleVisible(5, false);
    b.SetTriangleColor(3, KStlColor(10, 200, 30));
    auto const beams = b.AddGraph("beams");
    b.AddGraphEdge(beams, 0, 7);
    b.AddGraphEdge(beams, 1, 6);
    // Edge 0 gets a thickness of its own and edge 1 does not, so the graph holds one edge with an
    // explicit thickness and one without, next to a graph default.
    b.SetGraphEdgeThickness(beams, 0, KStlGraphEdgeThickness(100, 60));
    b.SetGraphDefaultThickness(beams, KStlGraphEdgeThickness(80));
    // The rim visits (3000,0), (4000,0), (4000,1000), (3000,1000), going round the lid's edge
    // rather than across it.
    b.AddCurve({q[0], q[1], q[3], q[2]}, true, true, "rim");
    b.AddCurve({0, 7}, false, false, "spike");
    auto const mask = b.AddTriangleColorMask("paint");
    b.SetTriangleMaskColor(mask, 4, KStlColor(1, 2, 3));
}

std::shared_ptr<KStlBase> MakeEverything(KStlHybridState state) {
    // The texture is added on the built mesh rather than through the builder, and it covers
    // triangles 0 and 7 with the same coordinates.
    std::shared_ptr<KStlBase> mesh = MakeMesh(Everything, state);
    auto& texture = mesh->AddTexture("checker");
    KStlTextureCoordinates uv;
    uv.u[1] = 1.0f;
    uv.v[2] = 1.0f;
    texture.AddTriangle(0, uv);
    texture.AddTriangle(7, uv);
    return mesh;
}

// What an entry point made, kept alive while the test looks at the renderer.
using Made = std::shared_ptr<void>;

struct EntryPoint {
    std::string name;
    // Gets the renderer and the GPU; only the beam lattice entry uses the GPU.
    std::function<Made(std::shared_ptr<RecordingRenderer> const&, RecordingGpu&)> call;
};

// Every entry point that makes something, over `mesh`. Vertex sources are read through, since
// their work happens when a renderer reads them.
std::vector<EntryPoint> EntryPoints(std::shared_ptr<KStlBase> const& mesh, Vornix::Common::ImageBitmap const& bitmap) {
    // The lambdas below hold references into the mesh, its texture and its graph, which stay valid
    // only while the mesh lives; Fresh keeps the mesh next to its entries for that reason.
    KStlBase& m = *mesh;
    auto const& texture = m.GetTexture(0);
    auto const& graph = m.GetGraph(0);
    TriangleGeometryConfiguration triangles;
    triangles.visibleOnly = false;
    EdgeGeometryConfiguration edges;
    // Turns any shared_ptr result into Made.
    auto made = [](auto p) { return Made(std::move(p)); };
    // Reads the whole source through the renderer, ignores the count and returns the source as the
    // product, so a source's work happens inside the entry point.
    auto read = [](std::shared_ptr<IVertexSource> source, RecordingRenderer const& r) {
        std::size_t count = 0;
        r.ReadSource(*source, count);
        return Made(std::move(source));
    };
    // The border is fetched each time an entry runs, not when the list is built, so fetching it
    // falls under the failure as well.
    auto border = [&m] { return m.GetBorderBadEdges(true); };
    // The entries marked shared copy the mesh's shared_ptr into their lambda, so each adds one to
    // the mesh's use count; Fresh counts those copies in holders.
    return {
        {"MakeTriangleGeometry", [&m, made](auto const& r, auto&) { return made(MakeTriangleGeometry(m, r)); }},
        {"MakeTriangleGeometry, shared", [=](auto const& r, auto&) { return made(MakeTriangleGeometry(mesh, r)); }},
        {"MakeMarkedTriangleGeometry",
         [&m, made](auto const& r, auto&) { return made(MakeMarkedTriangleGeometry(m, r)); }},
        {"MakeTexturedGeometry",
         [&texture, made](auto const& r, auto&) { return made(MakeTexturedGeometry(texture, r)); }},
        {"MakeStaticTriangleGeometry",
         [&m, made, triangles](auto const& r, auto&) { return made(MakeStaticTriangleGeometry(m, triangles, *r)); }},
        {"MakeStaticTexturedGeometry",
         [&texture, made, triangles](auto const& r, auto&) {
             return made(MakeStaticTexturedGeometry(texture, triangles, *r));
         }},
        {"MakeTriangleVertexSource",
         [&m, read, triangles](auto const& r, auto&) { return read(MakeTriangleVertexSource(m, triangles), *r); }},
        {"MakeMarkedTriangleVertexSource",
         [&m, read, triangles](auto const& r, auto&) {
             return read(MakeMarkedTriangleVertexSource(m, triangles), *r);
         }},
        {"MakeTexturedVertexSource",
         [&texture, read, triangles](auto const& r, auto&) {
             return read(MakeTexturedVertexSource(texture, triangles), *r);
         }},
        {"MakeBadEdgeGeometry", [&m, made](auto const& r, auto&) { return made(MakeBadEdgeGeometry(m, r)); }},
        {"MakeBadEdgeGeometry, shared", [=](auto const& r, auto&) { return made(MakeBadEdgeGeometry(mesh, r)); }},
        {"MakeGraphGeometry", [&m, made](auto const& r, auto&) { return made(MakeGraphGeometry(m, r)); }},
        {"MakeWireframeGeometry", [&m, made](auto const& r, auto&) { return made(MakeWireframeGeometry(m, r)); }},
        {"MakeStaticBadEdgeGeometry",
         [&m, made, edges](auto const& r, auto&) { return made(MakeStaticBadEdgeGeometry(m, edges, *r)); }},
        {"MakeStaticGraphGeometry",
         [&m, made, edges](auto const& r, auto&) { return made(MakeStaticGraphGeometry(m, edges, *r)); }},
        {"MakeStaticWireframeGeometry",
         [&m, made, edges](auto const& r, auto&) { return made(MakeStaticWireframeGeometry(m, edges, *r)); }},
        {"MakeBadEdgeVertexSource",
         [&m, read, edges](auto const& r, auto&) { return read(MakeBadEdgeVertexSource(m, edges), *r); }},
        {"MakeWireframeVertexSource",
         [&m, read, edges](auto const& r, auto&) { return read(MakeWireframeVertexSource(m, edges), *r); }},
        {"MakeGraphVertexSource",
         [&m, read, edges](auto const& r, auto&) { return read(MakeGraphVertexSource(m, edges), *r); }},
        {"CreateGraphGeometry", [&graph, made](auto const& r, auto&) { return made(CreateGraphGeometry(graph, *r)); }},
        {"CreateGraphGeometry, fixed radius",
         [&graph, made](auto const& r, auto&) {
             GraphGeometryConfiguration c;
             c.useFixedRadius = true;
             c.segmentCount = 5;
             return made(CreateGraphGeometry(graph, *r, c));
         }},
        {"CreateVertexContainer, border",
         [border, made, edges](auto const& r, auto&) { return made(CreateVertexContainer(*border(), edges, *r)); }},
        {"CreateVertexContainer, contour",
         [border, made, edges](auto const& r, auto&) {
             return made(CreateVertexContainer(*border()->GetFirstContour(), edges, *r));
         }},
        {"CreateSurfaceBordersVertexContainer",
         [&m, made, edges](auto const& r, auto&) { return made(CreateSurfaceBordersVertexContainer(m, edges, *r)); }},
        {"CreateBadContourVertexContainer",
         [&m, made, edges](auto const& r, auto&) { return made(CreateBadContourVertexContainer(m, edges, *r)); }},
        {"CreateMarkedTrianglesBorderVertexContainer",
         [&m, made, edges](auto const& r, auto&) {
             return made(CreateMarkedTrianglesBorderVertexContainer(m, edges, *r));
         }},
        {"CreateCurvesVertexContainer",
         [&m, made, edges](auto const& r, auto&) { return made(CreateCurvesVertexContainer(m, edges, *r)); }},
        {"CreateAttachedCurvesVertexContainer",
         [&m, made, edges](auto const& r, auto&) { return made(CreateAttachedCurvesVertexContainer(m, edges, *r)); }},
        {"CreateDetachedCurvesVertexContainer",
         [&m, made, edges](auto const& r, auto&) { return made(CreateDetachedCurvesVertexContainer(m, edges, *r)); }},
        {"CreateWideLineVertexContainer, border",
         [border, made, edges](auto const& r, auto&) {
             return made(CreateWideLineVertexContainer(*border(), edges, *r));
         }},
        {"CreateWideLineVertexContainer, contour",
         [border, made, edges](auto const& r, auto&) {
             return made(CreateWideLineVertexContainer(*border()->GetFirstContour(), edges, *r));
         }},
        {"CreateSurfaceBordersWideLineVertexContainer",
         [&m, made, edges](auto const& r, auto&) {
             return made(CreateSurfaceBordersWideLineVertexContainer(m, edges, *r));
         }},
        {"CreateBadContourWideVertexContainer",
         [&m, made, edges](auto const& r, auto&) { return made(CreateBadContourWideVertexContainer(m, edges, *r)); }},
        {"CreateVertexContainer, texture",
         [&texture, made, triangles](auto const& r, auto&) {
             return made(CreateVertexContainer(texture, triangles, *r));
         }},
        {"CreateMarkedTrianglesVertexContainer",
         [&m, made, triangles](auto const& r, auto&) {
             return made(CreateMarkedTrianglesVertexContainer(m, triangles, *r));
         }},
        {"CreateColoredSurfaceGeometry, drawn",
         [&m, made](auto const& r, auto&) {
             // Adds two surfaces, the second with no colour given. Dispatch does the building
             // work, so that work also runs under the failure.
             auto surfaces = CreateColoredSurfaceGeometry(r, 8);
             surfaces->AddSurface(&m.GetSurface(0), Rgba{0.0f, 0.5f, 1.0f, 1.0f});
             surfaces->AddSurface(&m.GetSurface(1));
             surfaces->Dispatch(nullptr);
             return made(surfaces);
         }},
        {"MakeImage", [&bitmap, made](auto const& r, auto&) { return made(MakeImage(bitmap, r)); }},
        {"MakeStaticImage", [&bitmap, made](auto const& r, auto&) { return made(MakeStaticImage(bitmap, *r)); }},
        {"CreateBeamLatticeData",
         [&graph, made](auto const&, RecordingGpu& gpu) { return made(CreateBeamLatticeData(gpu, graph, true)); }},
    };
}

// What a call gives: the renderer's calls with their counts, and the GPU's lists.
struct Outcome {
    // Names of the renderer's calls, parallel to counts.
    std::vector<std::string> calls;
    std::vector<std::size_t> counts;
    std::size_t beamVertices = 0;
    std::size_t beams = 0;
    // The defaulted comparison checks all four members, so any change in call names, counts or GPU
    // list sizes shows up in EXPECT_EQ.
    friend bool operator==(Outcome const&, Outcome const&) = default;
};

// Copies the renderer's log into parallel name and count lists and takes the sizes of the GPU's
// vertex and edge lists.
Outcome OutcomeOf(RecordingRenderer const& renderer, RecordingGpu const& gpu) {
    Outcome o;
    for (auto const& call : renderer.GetCalls()) {
        o.calls.push_back(call.what);
        o.counts.push_back(call.count);
    }
    o.beamVertices = gpu.vertices.size();
    o.beams = gpu.edges.size();
    return o;
}

// Nothing that a failed call made lives on: no renderer geometry or image, no hold on the mesh.
void ExpectNothingSurvived(RecordingRenderer const& renderer, std::shared_ptr<KStlBase> const& mesh, long holders) {
    // The renderer keeps only weak references to what it made, so every entry must have expired.
    // The mesh's use count must be back to the holders counted before any call, which shows that
    // no product still owns the mesh.
    for (auto const& g : renderer.GetGeometries()) EXPECT_TRUE(g.expired()) << "a geometry survived";
    for (auto const& i : renderer.GetImages()) EXPECT_TRUE(i.expired()) << "an image survived";
    EXPECT_EQ(mesh.use_count(), holders) << "an object survived to hold the mesh";
}

class FailureAtEveryStep : public ::testing::TestWithParam<KStlHybridState> {
protected:
    // A 4 by 3 bitmap filled with one value, used by the two image entry points.
    Vornix::Common::ImageBitmap bitmap{4, 3, 0xff336699u};

    // A mesh of its own for each try, so that what a mesh finds on the first request (borders,
    // the wireframe) is found again under the failure.
    struct Fresh {
        std::shared_ptr<KStlBase> mesh;
        std::vector<EntryPoint> entries;
        long holders;  // the references the test and the entry points hold
    };
    Fresh MakeFresh() {
        // holders is read after the entries are built, so it includes the mesh copies that the
        // shared entries captured.
        Fresh f{MakeEverything(GetParam()), {}, 0};
        f.entries = EntryPoints(f.mesh, bitmap);
        f.holders = f.mesh.use_count();
        return f;
    }

    // The outcome of entry point `i` on a fresh mesh, renderer and GPU, with no failure.
    Outcome Baseline(std::size_t i) {
        // The baseline uses a fresh mesh of its own, so it starts from the same untouched state
        // that each failing try starts from.
        Fresh f = MakeFresh();
        auto renderer = std::make_shared<RecordingRenderer>();
        RecordingGpu gpu;
        Made made = f.entries[i].call(renderer, gpu);
        EXPECT_NE(made, nullptr);
        return OutcomeOf(*renderer, gpu);
    }

    // After a failure: nothing survived, and the same call on the same mesh now succeeds and
    // gives what it gives without a failure.
    void ExpectRecovered(Fresh const& f, std::size_t i, RecordingRenderer const& failed, Outcome const& expected) {
        // The retry runs on the same mesh the failure ran on, so whatever the failed call left
        // cached there must still give the baseline's outcome. A new renderer and GPU keep the old
        // logs out of the comparison.
        ExpectNothingSurvived(failed, f.mesh, f.holders);
        auto again = std::make_shared<RecordingRenderer>();
        RecordingGpu gpu;
        Made made = f.entries[i].call(again, gpu);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(OutcomeOf(*again, gpu), expected) << "the mesh's state was not harmed by the failure";
    }
};

TEST_P(FailureAtEveryStep, ARendererOrGpuFailureReachesTheCallerAndLeavesNothingBehind) {
    // Counts the tries that failed, so the test cannot pass without injecting anything.
    int injectionPoints = 0;
    // The list is built here only to learn its length; each try builds its own.
    std::size_t const count = MakeFresh().entries.size();
    for (std::size_t i = 0; i < count; ++i) {
        Outcome const expected = Baseline(i);
        // k moves forward one renderer call at a time until a run makes fewer than k calls and
        // succeeds. Each try starts over with a fresh mesh, renderer and GPU.
        for (int k = 1;; ++k) {
            Fresh const f = MakeFresh();
            SCOPED_TRACE(f.entries[i].name + ", renderer call " + std::to_string(k));
            auto failing = std::make_shared<RecordingRenderer>();
            RecordingGpu gpu;
            // The k-th renderer call throws InjectedFailure. The GPU fails only at k = 1, which
            // covers the beam lattice entry, whose work goes to the GPU rather than the renderer.
            failing->ThrowAtCall(k);
            gpu.fail = k == 1;
            Made made;
            // InjectedFailure is handled before std::runtime_error, so the second handler sees
            // only other exceptions, and the GPU's message must arrive exactly as it was thrown.
            try {
                made = f.entries[i].call(failing, gpu);
            } catch (InjectedFailure const&) {
                ++injectionPoints;
                // made is still null because the assignment never took place.
                EXPECT_EQ(made, nullptr);
                ExpectRecovered(f, i, *failing, expected);
                continue;
            } catch (std::runtime_error const& e) {
                ASSERT_STREQ(e.what(), "recording GPU: out of memory") << "the GPU's own exception, unchanged";
                ++injectionPoints;
                // A failed GPU call must leave no geometry set on the GPU.
                EXPECT_EQ(gpu.geometry, nullptr);
                ExpectRecovered(f, i, *failing, expected);
                continue;
            }
            // No exception means k is past the last call this entry makes, so the product must
            // exist and the walk ends.
            ASSERT_NE(made, nullptr);
            break;  // k is past the calls that this entry point makes
        }
    }
    // RecordProperty writes the count into the test's XML report.
    RecordProperty("injection points", injectionPoints);
    EXPECT_GT(injectionPoints, 0);
}

TEST_P(FailureAtEveryStep, AnAllocationFailureReachesTheCallerAndLeavesNothingBehind) {
    int injectionPoints = 0;
    std::size_t const count = MakeFresh().entries.size();
    for (std::size_t i = 0; i < count; ++i) {
        Outcome const expected = Baseline(i);
        // The same walk, one allocation at a time.
        for (long k = 1;; ++k) {
            Fresh const f = MakeFresh();
            SCOPED_TRACE(f.entries[i].name + ", allocation " + std::to_string(k));
            auto renderer = std::make_shared<RecordingRenderer>();
            RecordingGpu gpu;
            Made made;
            bool threw = false;
            // The k-th allocation from here on throws std::bad_alloc. The hook is armed only after
            // the mesh, renderer and GPU exist, so only the entry point's own allocations are
            // counted.
            FailAllocationAt(k);
            try {
                made = f.entries[i].call(renderer, gpu);
            } catch (std::bad_alloc const&) {
                threw = true;
            }
            // The hook is switched off before any assertion, so the test's own reporting can
            // allocate; the result tells whether the k-th allocation was reached.
            bool const failed = StopFailingAllocations();
            if (threw) {
                ASSERT_TRUE(failed) << "a std::bad_alloc that no allocation threw";
                ++injectionPoints;
                EXPECT_EQ(made, nullptr);
                ExpectRecovered(f, i, *renderer, expected);
                continue;
            }
            // A success must not hide an injected failure, and it must match the baseline.
            ASSERT_FALSE(failed) << "an allocation failed and the call reported success";
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(OutcomeOf(*renderer, gpu), expected);
            break;
        }
    }
    RecordProperty("injection points", injectionPoints);
    EXPECT_GT(injectionPoints, 0);
}

// The operations of live objects: after a failure at any step the object works again, and its
// next rebuild gives what an object that never failed gives.
struct Operation {
    std::string name;
    std::function<void(std::shared_ptr<void> const&)> act;
};

// Wraps a typed action so that operations on different interfaces fit in one list. The object
// behind the void pointer must be exactly an Object, since a static_cast from void does no type
// check.
template <class Object>
Operation On(std::string name, std::function<void(Object&)> act) {
    return {std::move(name), [act](std::shared_ptr<void> const& o) { act(*static_cast<Object*>(o.get())); }};
}

TEST_P(FailureAtEveryStep, ALiveObjectWorksAgainAfterAFailureInAnyOperation) {
    struct Live {
        std::string name;
        // Makes the object on the renderer it is given, so each try's calls land in that try's
        // log.
        std::function<std::shared_ptr<void>(std::shared_ptr<RecordingRenderer> const&)> make;
        std::vector<Operation> operations;
        // Draws the object as a renderer would: the geometry's calls land in the renderer's log.
        std::function<void(std::shared_ptr<void> const&)> draw;
    };
    // The setters flip the current value, so each call asks the geometry for a real change.
    auto edgeOperations = std::vector<Operation>{
        On<IEdgeGeometry>("Update", [](IEdgeGeometry& g) { g.Update(); }),
        On<IEdgeGeometry>("SetUseInternalUnits",
                          [](IEdgeGeometry& g) { g.SetUseInternalUnits(!g.GetUseInternalUnits()); }),
        On<IEdgeGeometry>("SetConfiguration",
                          [](IEdgeGeometry& g) {
                              auto c = g.GetConfiguration();
                              c.useInternalUnits = !c.useInternalUnits;
                              g.SetConfiguration(c);
                          }),
        On<IEdgeGeometry>("SetStreamable", [](IEdgeGeometry& g) { g.SetStreamable(!g.IsStreamable()); }),
        On<IEdgeGeometry>("Dispatch", [](IEdgeGeometry& g) { g.Dispatch(nullptr); }),
    };
    // Drawing here means Dispatch with no target.
    auto drawEdges = [](std::shared_ptr<void> const& o) { static_cast<IEdgeGeometry*>(o.get())->Dispatch(nullptr); };
    // One mesh serves every object in this test, while each try still makes its own renderer and
    // object.
    std::shared_ptr<KStlBase> const mesh = MakeEverything(GetParam());
    KStlBase& m = *mesh;
    auto triangleOperations = std::vector<Operation>{
        On<ITriangleGeometry>("Update", [](ITriangleGeometry& g) { g.Update(); }),
        On<ITriangleGeometry>("SetSmoothNormals",
                              [](ITriangleGeometry& g) { g.SetSmoothNormals(!g.GetSmoothNormals()); }),
        On<ITriangleGeometry>("SetSmoothingAngle",
                              [](ITriangleGeometry& g) { g.SetSmoothingAngle(g.GetSmoothingAngle() + 0.1); }),
        On<ITriangleGeometry>("SetMarkedOnly", [](ITriangleGeometry& g) { g.SetMarkedOnly(!g.GetMarkedOnly()); }),
        On<ITriangleGeometry>("SetUniformColor",
                              [](ITriangleGeometry& g) { g.SetUniformColor(!g.IsUniformColorEnabled()); }),
        On<ITriangleGeometry>("SetPositionVariant",
                              [](ITriangleGeometry& g) { g.SetPositionVariant(!g.GetPositionVariant()); }),
        On<ITriangleGeometry>("SetName", [](ITriangleGeometry& g) { g.SetName("renamed"); }),
        On<ITriangleGeometry>("Dispatch", [](ITriangleGeometry& g) { g.Dispatch(nullptr); }),
    };
    auto drawTriangles = [](std::shared_ptr<void> const& o) {
        static_cast<ITriangleGeometry*>(o.get())->Dispatch(nullptr);
    };
    // Each entry gives how to make the object, the operations to try on it, and how to draw it.
    // The coloured surfaces start with surface 0 added and dispatched.
    std::vector<Live> const objects{
        {"triangles", [&m](auto const& r) { return std::shared_ptr<void>(MakeTriangleGeometry(m, r)); },
         triangleOperations, drawTriangles},
        {"textured triangles",
         [&m](auto const& r) { return std::shared_ptr<void>(MakeTexturedGeometry(m.GetTexture(0), r)); },
         triangleOperations, drawTriangles},
        {"bad edges", [&m](auto const& r) { return std::shared_ptr<void>(MakeBadEdgeGeometry(m, r)); }, edgeOperations,
         drawEdges},
        {"wireframe", [&m](auto const& r) { return std::shared_ptr<void>(MakeWireframeGeometry(m, r)); },
         edgeOperations, drawEdges},
        {"graph", [&m](auto const& r) { return std::shared_ptr<void>(MakeGraphGeometry(m, r)); }, edgeOperations,
         drawEdges},
        {"coloured surfaces",
         [&m](auto const& r) {
             auto g = CreateColoredSurfaceGeometry(r, 8);
             g->AddSurface(&m.GetSurface(0), Rgba{0.0f, 0.5f, 1.0f, 1.0f});
             g->Dispatch(nullptr);
             return std::shared_ptr<void>(g);
         },
         {
             On<IColoredSurfaceGeometry>("AddSurface",
                                         [&m](IColoredSurfaceGeometry& g) {
                                             // Dispatching right after the change puts the rebuild
                                             // inside the operation that is made to fail.
                                             g.AddSurface(&m.GetSurface(1), Rgba{1.0f, 0.0f, 0.0f, 1.0f});
                                             g.Dispatch(nullptr);
                                         }),
             On<IColoredSurfaceGeometry>("RemoveSurface",
                                         [&m](IColoredSurfaceGeometry& g) {
                                             g.RemoveSurface(&m.GetSurface(0));
                                             g.Dispatch(nullptr);
                                         }),
             On<IColoredSurfaceGeometry>("SetConfiguration",
                                         [](IColoredSurfaceGeometry& g) {
                                             TriangleGeometryConfiguration c;
                                             c.smoothNormals = false;
                                             g.SetConfiguration(c);
                                             g.Dispatch(nullptr);
                                         }),
         },
         [](std::shared_ptr<void> const& o) { static_cast<IColoredSurfaceGeometry*>(o.get())->Dispatch(nullptr); }},
    };

    int injectionPoints = 0;
    for (Live const& live : objects) {
        for (Operation const& operation : live.operations) {
            // What an object that never failed gives for the operation, then a draw.
            auto reference = std::make_shared<RecordingRenderer>();
            auto referenceObject = live.make(reference);
            operation.act(referenceObject);
            reference->ClearCalls();
            live.draw(referenceObject);
            auto const expected = reference->GetCallNames();

            // Mode 0 fails renderer calls and mode 1 fails allocations. In both, k grows until the
            // operation completes without reaching the k-th step.
            for (int mode = 0; mode < 2; ++mode) {
                for (long k = 1;; ++k) {
                    SCOPED_TRACE(live.name + ", " + operation.name +
                                 (mode == 0 ? ", renderer call " : ", allocation ") + std::to_string(k));
                    auto renderer = std::make_shared<RecordingRenderer>();
                    // The object is made before the failure is armed, so only the operation itself
                    // is under test.
                    auto object = live.make(renderer);
                    bool threw = false;
                    if (mode == 0) renderer->ThrowAtCall(static_cast<int>(k));
                    if (mode == 1) FailAllocationAt(k);
                    try {
                        operation.act(object);
                    } catch (InjectedFailure const&) {
                        // threw is set only for the failure this mode injects; any other outcome
                        // counts as a success and ends the walk.
                        threw = mode == 0;
                    } catch (std::bad_alloc const&) {
                        threw = mode == 1;
                    }
                    // Both failures are switched off before anything else, so the recovery below
                    // runs on a working renderer and allocator; ThrowAtCall(0) is what switches
                    // the renderer's failure off here.
                    bool const failed = StopFailingAllocations();
                    renderer->ThrowAtCall(0);
                    if (!threw) {
                        ASSERT_FALSE(failed) << "an allocation failed and the operation reported success";
                        break;
                    }
                    ++injectionPoints;
                    // The object works again: the operation succeeds now, and draws what the
                    // reference draws.
                    operation.act(object);
                    renderer->ClearCalls();
                    live.draw(object);
                    // Only the number of the draw's calls is compared with the reference, not
                    // their names.
                    EXPECT_EQ(renderer->GetCallNames().size(), expected.size())
                        << "the object draws as one that never failed";
                }
            }
        }
    }
    RecordProperty("injection points", injectionPoints);
    EXPECT_GT(injectionPoints, 0);
}

// Names each instance after its mesh state.
INSTANTIATE_TEST_SUITE_P(States, FailureAtEveryStep, ::testing::ValuesIn(BothStates()), StateParamName());

}  // namespace
}  // namespace Vornix::Tests
