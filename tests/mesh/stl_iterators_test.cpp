/*
 * Tests how const iterators walk a mesh's triangle objects and a surface's triangle list, and how
 * the two hybrid states (triangle objects and the compact store) report the same marks, visibility
 * and texture coordinates. Each test builds a mesh from a fixture with MakeMesh in a chosen state,
 * then switches state with SetState and checks what the iterators and the compact store report.
 * The texture test runs in both states and calls _SpreadInvalidity and then _ValidateVector before
 * reading the texture's lists, because an edit leaves those vectors invalid until they are
 * validated again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "meshes.h"
#include "vornix/triangles/stl_iterators.h"
#include "vornix/triangles/stl_texture.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Triangles;

// Mask indices of the triangles an iterator walks from begin to end.
template <class Iterator>
std::vector<std::uint32_t> Walk(Iterator it, Iterator end) {
    std::vector<std::uint32_t> indices;
    // Each step dereferences through operator->, so the loop stops before end; an empty range
    // yields an empty vector.
    for (; it != end; ++it) indices.push_back(it->GetMaskIndex());
    return indices;
}

TEST(KStlIteratorStlTriangleConst, WalksEveryTriangleObjectInOrderAndNoneInTheCompactState) {
    // MixedSurfaces holds four triangles, so the walk expects mask indices 0 to 3 in storage
    // order.
    auto mesh = MakeMesh(Fixtures::MixedSurfaces, KStlHybridState::Triangles);
    KStlBase const& constMesh = *mesh;
    EXPECT_EQ(Walk(KStlIteratorStlTriangleConst::Begin(constMesh), KStlIteratorStlTriangleConst::End(constMesh)),
              (std::vector<std::uint32_t>{0, 1, 2, 3}));
    // The begin iterator refers to the stored triangle object itself: its address equals that of
    // element 0.
    EXPECT_EQ(&*KStlIteratorStlTriangleConst::Begin(constMesh), &mesh->Triangles()[0]);

    // In the compact state there are no triangle objects to walk, so begin equals end.
    mesh->GetStlHybrid().SetState(KStlHybridState::Compact);
    EXPECT_TRUE(KStlIteratorStlTriangleConst::Begin(constMesh) == KStlIteratorStlTriangleConst::End(constMesh));
    // A mesh with no triangles also gives an empty range in the triangles state.
    auto empty = MakeMesh(Fixtures::Empty, KStlHybridState::Triangles);
    EXPECT_TRUE(KStlIteratorStlTriangleConst::Begin(*empty) == KStlIteratorStlTriangleConst::End(*empty));
}

TEST(KStlIteratorSurfaceTriangleConst, WalksASurfacesListToItsEnd) {
    struct Case {
        std::size_t surface;
        std::vector<std::uint32_t> triangles;
    };
    // Surfaces of MixedSurfaces: 0 {0}, 1 {1} (hidden), 2 {} (empty), 3 {3}; triangle 2 in none.
    std::vector<Case> const cases{{0, {0}}, {1, {1}}, {2, {}}, {3, {3}}};
    auto mesh = MakeMesh(Fixtures::MixedSurfaces, KStlHybridState::Triangles);
    for (auto const& c : cases) {
        KStlSurface const& surface = mesh->GetSurface(c.surface);
        EXPECT_EQ(
            Walk(KStlIteratorSurfaceTriangleConst::Begin(surface), KStlIteratorSurfaceTriangleConst::End(surface)),
            c.triangles)
            << c.surface;
        // The surface's own count must match the walk, including 0 for the empty surface 2.
        EXPECT_EQ(surface.GetNumberOfTriangles(), c.triangles.size()) << c.surface;
        EXPECT_EQ(&surface.GetStl(), mesh.get());
    }

    // A longer list, after an edit that moved triangles about.
    auto strip = MakeMesh(Fixtures::FiveTriangleStrip, KStlHybridState::Triangles);
    // Swapping the first and last triangles moves them in storage; the walk must still reach all
    // five, so only its length is checked, not its order.
    strip->SwapTriangles(0, 4);
    KStlSurface const& surface = strip->GetSurface(0);
    auto const walked =
        Walk(KStlIteratorSurfaceTriangleConst::Begin(surface), KStlIteratorSurfaceTriangleConst::End(surface));
    EXPECT_EQ(walked.size(), 5u);
    EXPECT_EQ(surface.GetNumberOfTriangles(), 5u);

    // In the compact state the list is empty; the compact store lists the surface instead.
    strip->GetStlHybrid().SetState(KStlHybridState::Compact);
    // The object list is empty in the compact state, yet the surface's count stays 5 and the
    // compact store still enumerates 5 triangles for it.
    EXPECT_TRUE(KStlIteratorSurfaceTriangleConst::Begin(surface) == KStlIteratorSurfaceTriangleConst::End(surface));
    EXPECT_EQ(surface.GetNumberOfTriangles(), 5u);
    EXPECT_EQ(strip->GetStlHybrid().GetStlCompact()->StartGettingSurfaceTriangles(surface), 5u);
}

TEST(KStlCompact, KeepsTheMarksAndVisibilityOfTheTriangleObjects) {
    auto mesh = MakeMesh(Fixtures::MixedSurfaces, KStlHybridState::Compact);
    KStlCompact const& compact = *mesh->GetStlHybrid().GetStlCompact();
    // Expected flags per triangle index; the compact store must report what the fixture gave the
    // triangle objects.
    std::vector<bool> const visible{true, true, true, false};
    std::vector<bool> const marked{true, true, false, false};
    for (std::size_t t = 0; t < 4; ++t) {
        EXPECT_EQ(compact.IsVisible(t), visible[t]) << t;
        EXPECT_EQ(compact.IsMarked(t), marked[t]) << t;
    }
    // Going back to triangle objects must carry the same flags onto them.
    mesh->GetStlHybrid().SetState(KStlHybridState::Triangles);
    for (std::size_t t = 0; t < 4; ++t) {
        EXPECT_EQ(mesh->Triangles()[t].IsVisible(), visible[t]) << t;
        EXPECT_EQ(mesh->Triangles()[t].IsMarked(), marked[t]) << t;
    }
}

// The texture's vectors and coordinates agree in both states, and follow edits.
class KStlTextureStates : public ::testing::TestWithParam<KStlHybridState> {};

TEST_P(KStlTextureStates, CoordinatesOfATriangleObjectAndOfItsCompactIndexAgree) {
    auto mesh = MakeMesh(Fixtures::FiveTriangleStrip, GetParam());
    KStlTexture& texture = mesh->AddTexture("wood");
    KStlTextureCoordinates given;
    given.u[0] = 0.5f;
    given.v[2] = 0.75f;
    texture.AddTriangle(4, given);
    // Triangle 2 joins the texture without coordinates, so reading it later returns false.
    texture.AddTriangle(2);

    // Validates only when spreading invalidity has left the vector invalid.
    auto const valid = [&texture] {
        texture._SpreadInvalidity();
        if (!texture.IsVectorValid()) texture._ValidateVector();
    };
    auto const read = [&](std::uint32_t t, KStlTextureCoordinates& c) {
        // Uses the triangle-object overload in the triangles state and the compact-index overload
        // otherwise; both return whether coordinates were found.
        if (GetParam() == KStlHybridState::Triangles) return texture.GetCoordinates(&mesh->Triangles()[t], c, true);
        return texture.GetCoordinates(std::size_t{t}, c, true);
    };
    auto const listed = [&] {
        std::vector<std::uint32_t> indices;
        for (KStlTriangle const* t : texture.GetTriangles()) indices.push_back(t->GetMaskIndex());
        // Joining both lists lets one expectation hold in either state.
        for (std::uint32_t i : texture.GetCompactIndices()) indices.push_back(i);
        return indices;
    };

    valid();
    // Triangles were added as 4 then 2, yet after validation they list as 2, 4.
    EXPECT_EQ(listed(), (std::vector<std::uint32_t>{2, 4}));
    KStlTextureCoordinates c;
    EXPECT_TRUE(read(4, c));
    EXPECT_EQ(c.u[0], 0.5f);
    EXPECT_EQ(c.v[2], 0.75f);
    EXPECT_FALSE(read(2, c)) << "in the texture without coordinates";
    EXPECT_FALSE(read(0, c)) << "not in the texture";
    // A null triangle pointer reads as not found.
    EXPECT_FALSE(texture.GetCoordinates(static_cast<KStlTriangle const*>(nullptr), c, true));

    // An edit makes the vectors invalid; validating follows the triangles to their new places.
    mesh->SwapTriangles(4, 0);
    texture._SpreadInvalidity();
    EXPECT_FALSE(texture.IsVectorValid());
    valid();
    EXPECT_EQ(listed(), (std::vector<std::uint32_t>{0, 2}));
    EXPECT_TRUE(read(0, c));
    EXPECT_EQ(c.u[0], 0.5f);
    texture._SpreadInvalidity();
    // Spreading invalidity again with no edit in between keeps the vector valid.
    EXPECT_TRUE(texture.IsVectorValid()) << "no change since";
}

// Every test in the suite runs once per state listed by BothStates.
INSTANTIATE_TEST_SUITE_P(States, KStlTextureStates, ::testing::ValuesIn(BothStates()), StateParamName());

}  // namespace
}  // namespace Vornix::Tests
