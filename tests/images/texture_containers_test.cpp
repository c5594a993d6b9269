/*
 * Tests the two vertex containers: CreateVertexContainer draws a texture's triangles,
 * CreateMarkedTrianglesVertexContainer draws a mesh's marked triangles, and each hands its records
 * to a recording renderer's container. The configuration picks the record: position always, a
 * normal with smoothNormals, texture coordinates only in the textured container, and a colour with
 * useUniformColor. visibleOnly and markedOnly filter the triangles. Each test runs in both hybrid
 * states. The records are checked value by value, against the vertex sources of the same
 * configuration, and against a table of checksums; the tests also check that smoothing and
 * failures leave the mesh as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "meshes.h"
#include "random_meshes.h"
#include "recording_renderer.h"
#include "vertex_reading.h"
#include "vornix/rendering/texture_containers.h"
#include "vornix/rendering/vertex_layouts.h"
#include "vornix/rendering/vertex_sources.h"
#include "vornix/triangles/stl_texture.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;
using Vornix::Triangles::KStlColor;
using Vornix::Triangles::KStlTexture;
using Vornix::Triangles::KStlTextureCoordinates;

// A layout as its attribute names, "position normal color", for comparisons.
std::string Names(VertexLayout const& layout) {
    // A VertexLayout has a fixed number of slots, and the first slot with a null name ends the
    // list.
    std::string names;
    for (auto const& a : layout) {
        if (a.name == nullptr) break;
        names += names.empty() ? a.name : std::string(" ") + a.name;
    }
    return names;
}

// Four separate triangles in the plane z = 0, triangle i with corner 0 at (100 i, 0, 0):
// 0 plain and red (200, 10, 10), 1 hidden and marked, 2 marked, 3 marked and red.
void FourTriangles(KStlBuilder& b) {
    // Each triangle has its own three points, so no two share a corner or an edge. Corner 0 comes
    // first, which Which relies on.
    auto const s = b.AddSurface("four");
    for (int i = 0; i < 4; ++i) {
        b.AddTriangle(b.AddPoint(100 * i, 0, 0), b.AddPoint(100 * i + 100, 0, 0), b.AddPoint(100 * i, 100, 0), s);
    }
    b.SetTriangleColor(0, KStlColor(200, 10, 10));
    b.SetTriangleColor(3, KStlColor(200, 10, 10));
    b.SetTriangleVisible(1, false);
    b.SetTriangleMarked(1, true);
    b.SetTriangleMarked(2, true);
    b.SetTriangleMarked(3, true);
}

// Triangle i of a container, by the x of its corner 0 in internal units / 100.
int Which(float x) { return static_cast<int>(std::lround(x)) / 100; }

class TextureContainerTest : public ::testing::TestWithParam<KStlHybridState> {
protected:
    // The texture takes triangles 2, 0 and 1 in that order, triangle 0 without coordinates;
    // triangle 3 is never in it. Positions in internal units let Which find each triangle.
    void SetUp() override {
        mesh = MakeMesh(FourTriangles, GetParam());
        texture = &mesh->AddTexture("checker");
        KStlTextureCoordinates coordinates;
        coordinates.u[0] = 0.25f, coordinates.u[1] = 0.5f, coordinates.u[2] = 0.75f;
        coordinates.v[0] = 0.125f, coordinates.v[1] = 0.375f, coordinates.v[2] = 0.625f;
        texture->AddTriangle(2, coordinates);
        texture->AddTriangle(0);  // without coordinates
        texture->AddTriangle(1, coordinates);
        configuration.positionVariant = true;
    }
    template <class V>
    static std::vector<V> Vertices(std::shared_ptr<IGeometry> const& container) {
        // Containers from a RecordingRenderer are RecordingContainers; the downcast reads back
        // what was appended as records of type V.
        return dynamic_cast<RecordingContainer const&>(*container).GetVertices<V>();
    }

    RecordingRenderer renderer;
    std::unique_ptr<KStlBase> mesh;
    KStlTexture* texture = nullptr;
    TriangleGeometryConfiguration configuration;
};

// With hidden triangle 1 included, the three triangles come out in the mesh's order 0, 1, 2, not
// in the order they were added. Each triangle runs counter-clockwise in z = 0: (100, 0, 0) x (0,
// 100, 0) points along +z, hence the normal (0, 0, 1).
TEST_P(TextureContainerTest, TrianglesWithoutCoordinatesGetTheDefaultOnes) {
    configuration.visibleOnly = false;
    auto const vertices = Vertices<VertexPNT>(CreateVertexContainer(*texture, configuration, renderer));
    ASSERT_EQ(vertices.size(), 9u) << "three triangles, in the mesh's order";
    std::vector<TexCoord> const own{{0.25f, 0.125f}, {0.5f, 0.375f}, {0.75f, 0.625f}};
    std::vector<TexCoord> const fallback{{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}};
    std::vector<int> const order{0, 1, 2};
    for (std::size_t t = 0; t < 3; ++t) {
        EXPECT_EQ(Which(vertices[3 * t].position.x), order[t]);
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(vertices[3 * t + k].texcoord, t == 0 ? fallback[k] : own[k]) << t << " " << k;
            EXPECT_EQ(vertices[3 * t + k].normal, (Vornix::Math::point<float, 3>{0.0f, 0.0f, 1.0f}));
        }
    }
}

// Triangle 1 is hidden and 0 is unmarked; triangle 3 never appears, because the texture leaves it
// out.
TEST_P(TextureContainerTest, VisibleOnlyAndMarkedOnlyFilterTheTexture) {
    struct Case {
        char const* name;
        bool visibleOnly;
        bool markedOnly;
        std::vector<int> triangles;
    };
    std::vector<Case> const cases{
        {"all", false, false, {0, 1, 2}},
        {"visible", true, false, {0, 2}},
        {"marked", false, true, {1, 2}},
        {"visible and marked", true, true, {2}},
    };
    for (auto const& c : cases) {
        configuration.visibleOnly = c.visibleOnly;
        configuration.markedOnly = c.markedOnly;
        auto const vertices = Vertices<VertexPNT>(CreateVertexContainer(*texture, configuration, renderer));
        std::vector<int> taken;
        for (std::size_t i = 0; i < vertices.size(); i += 3) taken.push_back(Which(vertices[i].position.x));
        EXPECT_EQ(taken, c.triangles) << c.name;
    }
}

// Only triangles 0 and 3 have a colour of their own. In the texture, triangle 0 comes first, so
// the first three vertices are red and the rest take the uniform colour. The marked container
// draws 1, 2 and 3, so the last three are red.
TEST_P(TextureContainerTest, TheUniformColourStandsInForTrianglesWithoutOne) {
    configuration.visibleOnly = false;
    configuration.useUniformColor = true;
    configuration.uniformColor = Vornix::Common::Color(0.0f, 0.0f, 1.0f, 0.5f);
    auto const& c = configuration.uniformColor;
    ColorRgba8 const uniform{c.GetRedByte(), c.GetGreenByte(), c.GetBlueByte(), c.GetAlphaByte()};
    ColorRgba8 const own{200, 10, 10, 255};

    auto const textured = Vertices<VertexPNTC>(CreateVertexContainer(*texture, configuration, renderer));
    ASSERT_EQ(textured.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(textured[i].color, i < 3 ? own : uniform) << i;

    auto const marked = Vertices<VertexPNC>(CreateMarkedTrianglesVertexContainer(*mesh, configuration, renderer));
    ASSERT_EQ(marked.size(), 9u) << "triangles 1, 2 and 3";
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(marked[i].color, i < 6 ? uniform : own) << i;
}

// Every pairing of the two flags, checked against the attribute names of the record each container
// is expected to use.
TEST_P(TextureContainerTest, TheConfigurationChoosesTheRecord) {
    struct Case {
        bool smoothNormals;
        bool useUniformColor;
        VertexLayout texture;
        VertexLayout marked;
    };
    std::vector<Case> const cases{
        {true, true, VertexPNTC::Attributes(), VertexPNC::Attributes()},
        {true, false, VertexPNT::Attributes(), VertexPN::Attributes()},
        {false, true, VertexPTC::Attributes(), VertexPC::Attributes()},
        {false, false, VertexPT::Attributes(), VertexP::Attributes()},
    };
    for (auto const& c : cases) {
        configuration.smoothNormals = c.smoothNormals;
        configuration.useUniformColor = c.useUniformColor;
        auto const textured = CreateVertexContainer(*texture, configuration, renderer);
        auto const marked = CreateMarkedTrianglesVertexContainer(*mesh, configuration, renderer);
        EXPECT_EQ(Names(textured->GetAttributes()), Names(c.texture)) << c.smoothNormals << c.useUniformColor;
        EXPECT_EQ(Names(marked->GetAttributes()), Names(c.marked)) << c.smoothNormals << c.useUniformColor;
    }
    // visibleOnly keeps its default here, and the check expects the hidden triangle 1 to be left
    // out: plain[3] is corner 0 of triangle 2 at x = 200, and plain[5] is its third corner.
    configuration.smoothNormals = false;
    configuration.useUniformColor = false;
    auto const plain = Vertices<VertexPT>(CreateVertexContainer(*texture, configuration, renderer));
    ASSERT_EQ(plain.size(), 6u) << "the visible triangles 0 and 2";
    EXPECT_EQ(plain[3].position, (Vornix::Math::point<float, 3>{200.0f, 0.0f, 0.0f}));
    EXPECT_EQ(plain[5].texcoord, (TexCoord{0.75f, 0.625f}));
}

// The marked container draws only marked triangles whatever markedOnly says, while visibleOnly
// still drops the hidden triangle 1.
TEST_P(TextureContainerTest, TheMarkedContainerTakesOnlyMarkedTriangles) {
    struct Case {
        char const* name;
        bool visibleOnly;
        bool markedOnly;
        std::vector<int> triangles;
    };
    std::vector<Case> const cases{
        {"markedOnly false still takes only marked ones", false, false, {1, 2, 3}},
        {"markedOnly true", false, true, {1, 2, 3}},
        {"visibleOnly leaves the hidden one out", true, false, {2, 3}},
    };
    for (auto const& c : cases) {
        configuration.visibleOnly = c.visibleOnly;
        configuration.markedOnly = c.markedOnly;
        auto const vertices = Vertices<VertexPN>(CreateMarkedTrianglesVertexContainer(*mesh, configuration, renderer));
        std::vector<int> taken;
        for (std::size_t i = 0; i < vertices.size(); i += 3) taken.push_back(Which(vertices[i].position.x));
        EXPECT_EQ(taken, c.triangles) << c.name;
    }
}

// The strip is expected to have no marked triangles, and the bare texture has no triangles at all.
// Both containers must still exist, with no appends.
TEST_P(TextureContainerTest, NothingToDrawGivesAnEmptyContainerNotANullOne) {
    auto unmarked = MakeMesh(Fixtures::FiveTriangleStrip, GetParam());
    auto const marked = CreateMarkedTrianglesVertexContainer(*unmarked, configuration, renderer);
    ASSERT_NE(marked, nullptr);
    EXPECT_TRUE(dynamic_cast<RecordingContainer const&>(*marked).GetAppends().empty());

    KStlTexture& bare = unmarked->AddTexture("bare");
    auto const textured = CreateVertexContainer(bare, configuration, renderer);
    ASSERT_NE(textured, nullptr);
    EXPECT_TRUE(dynamic_cast<RecordingContainer const&>(*textured).GetAppends().empty());
}

// Smoothing every triangle of a sphere must leave the mesh's mask count unchanged and compact
// neighbour information off, both with and without streamable, while giving unit normals.
TEST_P(TextureContainerTest, SmoothNormalsLeaveTheMeshAsTheyFoundIt) {
    auto sphere = MakeMesh([](KStlBuilder& b) { Fixtures::Sphere(b, 6, 8, 1000); }, GetParam());
    KStlTexture& all = sphere->AddTexture("all");
    for (std::size_t t = 0; t < sphere->GetStlHybrid().GetNumTriangles(); ++t)
        all.AddTriangle(static_cast<std::uint32_t>(t));
    auto const& registry = dynamic_cast<Vornix::Common::KDataMaskRegistry const&>(sphere->GetMasks());
    auto const masks = registry.GetNumberOfMasks();
    for (bool streamable : {false, true}) {
        configuration.streamable = streamable;
        auto const vertices = Vertices<VertexPNT>(CreateVertexContainer(all, configuration, renderer));
        EXPECT_EQ(registry.GetNumberOfMasks(), masks) << "no cached normals left behind";
        ASSERT_EQ(vertices.size(), 3 * sphere->GetStlHybrid().GetNumTriangles());
        for (auto const& v : vertices) EXPECT_NEAR(std::hypot(v.normal.x, v.normal.y, v.normal.z), 1.0f, 1e-5f);
        if (auto const* compact = sphere->GetStlHybrid().GetStlCompact()) {
            EXPECT_FALSE(compact->HasNeighbourInfo());
        }
    }
}

// Six vertices per append means two triangles per chunk, so the three textured triangles need a
// second append after the first one throws. Compact neighbour information must be off again once
// the exception has passed.
TEST_P(TextureContainerTest, AFailingContainerReachesTheCaller) {
    // Chunks of two triangles: the container fails in the middle of the walk.
    configuration.visibleOnly = false;
    renderer.SetMaxAppendCount(6);
    renderer.ThrowAt("container 1: AppendVertices");
    EXPECT_THROW(CreateVertexContainer(*texture, configuration, renderer), InjectedFailure);
    if (auto const* compact = mesh->GetStlHybrid().GetStlCompact()) {
        EXPECT_FALSE(compact->HasNeighbourInfo()) << "switched off again";
    }
    // The marked container is expected to refuse a limit of five vertices per append with
    // std::invalid_argument.
    renderer.SetMaxAppendCount(5);
    EXPECT_THROW(CreateMarkedTrianglesVertexContainer(*mesh, configuration, renderer), std::invalid_argument);
}

// Each test runs once per hybrid state, named after it.
INSTANTIATE_TEST_SUITE_P(States, TextureContainerTest, ::testing::ValuesIn(BothStates()), StateParamName());

// Both states give the same records (flat normals: the two states smooth by different rules).
TEST(TextureContainerStates, BothStatesDrawTheSameTriangles) {
    // An angle of 0 gives flat normals, which both states compute alike. The texture holds
    // triangles 3 and 0, with triangle 3 having only u[1] = 1 set. The marked container draws 1, 2
    // and 3.
    auto const draw = [](KStlHybridState state, bool marked) {
        auto mesh = MakeMesh(FourTriangles, state);
        KStlTexture& texture = mesh->AddTexture("t");
        KStlTextureCoordinates coordinates;
        coordinates.u[1] = 1.0f;
        texture.AddTriangle(3, coordinates);
        texture.AddTriangle(0);
        RecordingRenderer renderer;
        TriangleGeometryConfiguration configuration;
        configuration.smoothingAngle = 0.0;
        configuration.useUniformColor = true;
        configuration.visibleOnly = false;
        auto const container = marked ? CreateMarkedTrianglesVertexContainer(*mesh, configuration, renderer)
                                      : CreateVertexContainer(texture, configuration, renderer);
        return dynamic_cast<RecordingContainer const&>(*container).GetAppends();
    };
    for (bool marked : {false, true}) {
        auto const objects = draw(KStlHybridState::Triangles, marked);
        auto const compact = draw(KStlHybridState::Compact, marked);
        // Each fill is small enough for one append: 6 textured vertices and 9 marked ones, with
        // the same bytes in both states.
        ASSERT_EQ(objects.size(), 1u) << marked;
        ASSERT_EQ(compact.size(), 1u) << marked;
        EXPECT_EQ(compact[0].count, objects[0].count) << marked;
        EXPECT_EQ(compact[0].count, marked ? 9u : 6u);
        EXPECT_EQ(compact[0].bytes, objects[0].bytes) << marked;
    }
}

// A bumpy grid of 2 * n * n triangles, every other one marked, coordinates up to tens of
// millions of internal units (a few thousand millimetres).
MeshFixture BumpyGrid(int n) {
    // (n + 1)^2 points on a grid. Point (x, y) has index y * (n + 1) + x, and x runs from -7000000
    // up to n * 99991 - 7000000, which is 11998290 for n = 190.
    return [n](KStlBuilder& b) {
        auto const s = b.AddSurface("grid");
        for (int y = 0; y <= n; ++y) {
            for (int x = 0; x <= n; ++x) {
                auto const z = static_cast<int>(40000.0 * std::sin(x * 0.3) * std::cos(y * 0.2));
                b.AddPoint(x * 99991 - 7000000, y * 100003 + 123457, z);
            }
        }
        auto const at = [n](int x, int y) { return static_cast<std::uint32_t>(y * (n + 1) + x); };
        std::uint32_t t = 0;
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                // Each cell gives two triangles. Only the first of each pair, the even index t, is
                // marked, so half of all triangles are marked.
                b.AddTriangle(at(x, y), at(x + 1, y), at(x + 1, y + 1), s);
                b.AddTriangle(at(x, y), at(x + 1, y + 1), at(x, y + 1), s);
                b.SetTriangleMarked(t, true);
                t += 2;
            }
        }
    };
}

// Every hand-over of a container, concatenated, as records V; each hand-over whole triangles.
template <class V>
std::vector<V> HandedOver(std::shared_ptr<IGeometry> const& container, std::size_t& appends) {
    // appends returns how many hand-overs there were. Each hand-over must hold whole triangles and
    // exactly count * sizeof(V) bytes before it is copied onto the end.
    std::vector<V> all;
    auto const& list = dynamic_cast<RecordingContainer const&>(*container).GetAppends();
    appends = list.size();
    for (auto const& append : list) {
        EXPECT_EQ(append.count % 3, 0u);
        EXPECT_EQ(append.bytes.size(), append.count * sizeof(V));
        std::size_t const first = all.size();
        all.resize(first + append.count);
        std::memcpy(static_cast<void*>(all.data() + first), append.bytes.data(), append.bytes.size());
    }
    return all;
}

template <class V>
void ExpectSameBytes(std::vector<V> const& a, std::vector<V> const& b, std::string const& what) {
    // The sizes are asserted first, so memcmp never reads past the shorter vector.
    ASSERT_EQ(a.size(), b.size()) << what;
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(V)), 0) << what;
}

// Fills of megabytes cross many chunks of the gathering memory: the records handed over,
// joined, are those the vertex sources of the same configuration stream, with no normals,
// flat and smooth normals, in millimetres and in internal units.
class LargeContainerFill : public ::testing::TestWithParam<KStlHybridState> {};

TEST_P(LargeContainerFill, EqualsTheVertexSourcesRecords) {
    // 190 x 190 cells, two triangles each: 72200 triangles.
    auto mesh = MakeMesh(BumpyGrid(190), GetParam());  // 72200 triangles, half of them marked
    KStlTexture& texture = mesh->AddTexture("whole");
    std::size_t const count = mesh->GetStlHybrid().GetNumTriangles();
    // Triangles are added from the last to the first, with coordinates that vary by index, so a
    // container that dropped or reordered any triangle would no longer match the source.
    for (std::size_t t = 0; t < count; ++t) {
        KStlTextureCoordinates coordinates;
        coordinates.u[2] = static_cast<float>(t % 17) / 17.0f;
        coordinates.v[1] = static_cast<float>(t % 5) / 5.0f;
        texture.AddTriangle(static_cast<std::uint32_t>(count - 1 - t), coordinates);
    }
    struct Normals {
        char const* name;
        bool present;
        double angle;
    };
    // Three kinds of normals, each in both units: six fills in all.
    for (Normals const normals :
         {Normals{"none", false, 0.0}, Normals{"flat", true, 0.0}, Normals{"smooth", true, 0.3}}) {
        for (bool const internalUnits : {false, true}) {
            std::string const what = std::string(normals.name) + (internalUnits ? ", internal units" : ", millimetres");
            TriangleGeometryConfiguration configuration;
            configuration.smoothNormals = normals.present;
            configuration.smoothingAngle = normals.angle;
            configuration.positionVariant = internalUnits;
            configuration.visibleOnly = false;
            RecordingRenderer renderer;
            std::size_t textureAppends = 0;
            std::size_t markedAppends = 0;
            auto texture0 = CreateVertexContainer(texture, configuration, renderer);
            auto marked0 = CreateMarkedTrianglesVertexContainer(*mesh, configuration, renderer);
            auto textureSource = MakeTexturedVertexSource(texture, configuration);
            auto markedSource = MakeMarkedTriangleVertexSource(*mesh, configuration);
            if (normals.present) {
                auto const records = HandedOver<VertexPNT>(texture0, textureAppends);
                EXPECT_EQ(records.size(), 3 * count) << what;
                ExpectSameBytes(records, ReadAll<VertexPNT>(*textureSource, 999), what);
                ExpectSameBytes(HandedOver<VertexPN>(marked0, markedAppends), ReadAll<VertexPN>(*markedSource, 999),
                                what);
            } else {
                auto const records = HandedOver<VertexPT>(texture0, textureAppends);
                EXPECT_EQ(records.size(), 3 * count) << what;
                ExpectSameBytes(records, ReadAll<VertexPT>(*textureSource, 999), what);
                ExpectSameBytes(HandedOver<VertexP>(marked0, markedAppends), ReadAll<VertexP>(*markedSource, 999),
                                what);
            }
            // More than one hand-over shows that each fill crossed a chunk boundary.
            EXPECT_GT(textureAppends, 1u) << what;
            EXPECT_GT(markedAppends, 1u) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(States, LargeContainerFill, ::testing::ValuesIn(BothStates()), StateParamName());

// The bytes both containers hand over, fixed as a table of checksums: random meshes with a
// texture over part of their triangles (added out of order, some without coordinates), in
// both states, under configurations that choose every record and normal, the filters, and
// hand-overs small enough that the fill crosses chunk boundaries.
struct ContainerBytesCase {
    char const* name;
    std::uint32_t seed;
    KStlHybridState state;
    bool smoothNormals;
    double smoothingAngle;
    bool streamable;
    bool useUniformColor;
    bool visibleOnly;
    bool markedOnly;
    std::size_t maxAppendCount;
    std::uint64_t textureChecksum;
    std::uint64_t markedChecksum;
};

// FNV-1a over every hand-over: its vertex count, then its bytes.
std::uint64_t Checksum(std::shared_ptr<IGeometry> const& container) {
    // The count is mixed in as eight bytes, lowest first, so splitting the same bytes into
    // hand-overs differently changes the checksum.
    std::uint64_t h = 14695981039346656037ULL;
    auto const mix = [&h](std::uint8_t byte) { h = (h ^ byte) * 1099511628211ULL; };
    for (auto const& append : dynamic_cast<RecordingContainer const&>(*container).GetAppends()) {
        for (int shift = 0; shift < 64; shift += 8) mix(static_cast<std::uint8_t>(append.count >> shift));
        for (std::uint8_t byte : append.bytes) mix(byte);
    }
    return h;
}

void PrintTo(ContainerBytesCase const& c, std::ostream* out) { *out << c.name; }

class ContainerBytes : public ::testing::TestWithParam<ContainerBytesCase> {};

TEST_P(ContainerBytes, AreThoseOfTheTable) {
    ContainerBytesCase const& c = GetParam();
    // The checks below need more than ten triangles.
    auto mesh = MakeMesh(RandomMesh(c.seed), c.state);
    std::size_t const count = mesh->GetStlHybrid().GetNumTriangles();
    ASSERT_GT(count, 10u);
    KStlTexture& texture = mesh->AddTexture("part");
    for (std::size_t k = 0; k < count; ++k) {
        // Every triangle but each fifth, from the back: most with coordinates of their own.
        auto const t = static_cast<std::uint32_t>(count - 1 - k);
        // Walking from the last triangle, t % 5 == 4 is skipped and t % 7 == 3 goes in without
        // coordinates. For example, t = 24 is skipped, t = 38 gets none, and t = 10 gets u = 10 /
        // 13 + 0.01 i.
        if (t % 5 == 4) continue;
        if (t % 7 == 3) {
            texture.AddTriangle(t);
            continue;
        }
        KStlTextureCoordinates coordinates;
        for (int i = 0; i < 3; ++i) {
            coordinates.u[i] = static_cast<float>(t % 13) / 13.0f + 0.01f * static_cast<float>(i);
            coordinates.v[i] = static_cast<float>(t % 11) / 11.0f - 0.02f * static_cast<float>(i);
        }
        texture.AddTriangle(t, coordinates);
    }
    TriangleGeometryConfiguration configuration;
    configuration.smoothNormals = c.smoothNormals;
    configuration.smoothingAngle = c.smoothingAngle;
    configuration.streamable = c.streamable;
    configuration.useUniformColor = c.useUniformColor;
    configuration.uniformColor = {0.0f, 0.25f, 1.0f, 0.5f};
    configuration.visibleOnly = c.visibleOnly;
    configuration.markedOnly = c.markedOnly;
    // Even seeds draw in internal units and odd seeds in millimetres.
    configuration.positionVariant = c.seed % 2 == 0;
    RecordingRenderer renderer;
    // Twelve vertices per append, four triangles, in the SmallChunks cases; the others allow 2^20.
    renderer.SetMaxAppendCount(c.maxAppendCount);
    EXPECT_EQ(Checksum(CreateVertexContainer(texture, configuration, renderer)), c.textureChecksum);
    EXPECT_EQ(Checksum(CreateMarkedTrianglesVertexContainer(*mesh, configuration, renderer)), c.markedChecksum);
}

constexpr auto Objects = KStlHybridState::Triangles;
constexpr auto Compact = KStlHybridState::Compact;
constexpr std::size_t Large = std::size_t{1} << 20;
constexpr double Angle = 0.2617993877991494;  // 15 degrees

// Where the checksums of the two states agree, the fills are identical byte for byte. The smooth
// cases hold a checksum for each state.
INSTANTIATE_TEST_SUITE_P(TextureContainers, ContainerBytes,
                         ::testing::Values(
                             // name, seed, state, normals, angle, cached, colour, visible only, marked only, chunk
                             ContainerBytesCase{"PlainObjects", 3, Objects, false, Angle, false, false, false, false,
                                                Large, 11065090910248828054ULL, 12197030010362914790ULL},
                             ContainerBytesCase{"PlainCompact", 3, Compact, false, Angle, false, false, false, false,
                                                Large, 11065090910248828054ULL, 12197030010362914790ULL},
                             ContainerBytesCase{"FlatColouredObjects", 4, Objects, true, 0.0, false, true, true, false,
                                                Large, 3451628059497182091ULL, 12792871914211610734ULL},
                             ContainerBytesCase{"FlatColouredCompact", 4, Compact, true, 0.0, false, true, true, false,
                                                Large, 3451628059497182091ULL, 12792871914211610734ULL},
                             ContainerBytesCase{"SmoothObjects", 5, Objects, true, Angle, false, false, false, false,
                                                Large, 4401157479233302090ULL, 9650366971466480555ULL},
                             ContainerBytesCase{"SmoothCompact", 5, Compact, true, Angle, false, false, false, false,
                                                Large, 7463111761103873525ULL, 1451806350749126495ULL},
                             ContainerBytesCase{"CachedColouredObjects", 6, Objects, true, Angle, true, true, false,
                                                true, Large, 15655771615300869260ULL, 15218278706873751140ULL},
                             ContainerBytesCase{"CachedColouredCompact", 6, Compact, true, Angle, true, true, false,
                                                true, Large, 15655771615300869260ULL, 15218278706873751140ULL},
                             ContainerBytesCase{"SmallChunksObjects", 7, Objects, true, Angle, false, true, true, false,
                                                12, 194319994329779914ULL, 14902902067738808368ULL},
                             ContainerBytesCase{"SmallChunksCompact", 7, Compact, true, Angle, false, true, true, false,
                                                12, 18249991164478468924ULL, 5970104248856099940ULL}),
                         [](auto const& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace Vornix::Tests
