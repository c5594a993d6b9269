#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "meshes.h"
#include "random_meshes.h"
#include "triangles/normal_calculators.h"
#include "vertex_reading.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;
using Vornix::Math::point;

template <class Normal>
using NormalSource = CustomTriangleSource<
    CustomVertexCalculator<VertexPN, StlTrianglePosition<1>, Normal, NullVertexCalculator, NullVertexCalculator>,
    PartTriangleSource<AnyTriangleSelector, AnySurfaceSelector>>;

template <class Normal>
std::vector<VertexPN> Stream(KStlBase& mesh, Normal normal, std::size_t capacity = 30) {
    using Source = NormalSource<Normal>;
    using Walk = typename Source::Walk;
    Source source({StlTrianglePosition<1>{}, std::move(normal), {}, {}}, Walk(mesh));
    return ReadAll<VertexPN>(source, capacity);
}

double Degrees(point<float, 3> const& a, point<double, 3> const& b) {
    double const la = std::sqrt(double{a.x} * a.x + double{a.y} * a.y + double{a.z} * a.z);
    double const lb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
    double const c = (a.x * b.x + a.y * b.y + a.z * b.z) / (la * lb);
    return std::acos(std::clamp(c, -1.0, 1.0)) * 180.0 / std::numbers::pi;
}

double const Cos15 = std::cos(std::numbers::pi / 12.0);

class NormalTest : public ::testing::TestWithParam<KStlHybridState> {
protected:
    std::unique_ptr<KStlBase> Mesh(MeshFixture const& f) const { return MakeMesh(f, GetParam()); }
    static void FineSphere(KStlBuilder& b) { Fixtures::Sphere(b, 40, 80, 1000000); }
};

TEST_P(NormalTest, FlatNormalsAreTheFaceNormals) {
    auto mesh = Mesh(Fixtures::UnitCube);
    auto const vertices = Stream(*mesh, StlTriangleNormal{});
    ASSERT_EQ(vertices.size(), 36u);
    std::vector<point<float, 3>> const faces{{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
    for (std::size_t i = 0; i < vertices.size(); ++i) EXPECT_EQ(vertices[i].normal, faces[i / 6]) << i;
}

// On a fine sphere every smooth normal lies close to the true normal, in both states and
// with or without the cache.
TEST_P(NormalTest, SmoothNormalsOfASphereFollowTheSurface) {
    auto mesh = Mesh(FineSphere);
    auto const smooth = Stream(*mesh, StlTriangleSmoothNormal(mesh->GetStlHybrid(), Cos15));
    auto const cached = Stream(*mesh, StlTriangleCachedSmoothNormal(*mesh, Cos15));
    auto const flat = Stream(*mesh, StlTriangleNormal{});
    ASSERT_EQ(smooth.size(), cached.size());
    double worstSmooth = 0.0, worstCached = 0.0, worstFlat = 0.0, worstQuantisation = 0.0;
    for (std::size_t i = 0; i < smooth.size(); ++i) {
        point<double, 3> const truth{smooth[i].position.x, smooth[i].position.y, smooth[i].position.z};
        worstSmooth = std::max(worstSmooth, Degrees(smooth[i].normal, truth));
        worstCached = std::max(worstCached, Degrees(cached[i].normal, truth));
        worstFlat = std::max(worstFlat, Degrees(flat[i].normal, truth));
        point<double, 3> const s{smooth[i].normal.x, smooth[i].normal.y, smooth[i].normal.z};
        worstQuantisation = std::max(worstQuantisation, Degrees(cached[i].normal, s));
    }
    EXPECT_LT(worstSmooth, 1.0);
    EXPECT_LT(worstCached, 1.5);
    EXPECT_GT(worstFlat, 2.0) << "the sphere must be coarse enough for flat normals to show";
    if (GetParam() == KStlHybridState::Triangles) {
        // The same sums, quantised to a byte per component: within the rounding of a byte.
        EXPECT_LT(worstQuantisation, 1.0);
    }
}

TEST_P(NormalTest, FacesMeetingAtARightAngleKeepTheirOwnNormals) {
    auto mesh = Mesh(Fixtures::RightAngle);
    for (auto const& vertices : {Stream(*mesh, StlTriangleSmoothNormal(mesh->GetStlHybrid(), Cos15)),
                                 Stream(*mesh, StlTriangleCachedSmoothNormal(*mesh, Cos15))}) {
        ASSERT_EQ(vertices.size(), 6u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(vertices[static_cast<std::size_t>(k)].normal, (point<float, 3>{0, 0, 1}));
            EXPECT_EQ(vertices[static_cast<std::size_t>(3 + k)].normal, (point<float, 3>{0, 1, 0}));
        }
    }
}

// A strip that bends by 20 degrees: a 15-degree smoothing angle keeps both faces flat and a
// 25-degree one smooths them, whichever state the mesh is in.
TEST_P(NormalTest, TheSmoothingAngleDecidesInBothStates) {
    auto bent = [](KStlBuilder& b) {
        auto const p = b.AddPoint(0, 0, 0);
        auto const q = b.AddPoint(1000, 0, 0);
        b.AddTriangle(p, q, b.AddPoint(0, 1000, 0));
        b.AddTriangle(q, p, b.AddPoint(500, -1000, 364));  // tan(20 degrees) = 0.364
    };
    auto mesh = Mesh(bent);
    auto const flat = Stream(*mesh, StlTriangleNormal{});
    for (double degrees : {15.0, 25.0}) {
        SCOPED_TRACE(degrees);
        auto const smooth =
            Stream(*mesh, StlTriangleSmoothNormal(mesh->GetStlHybrid(), std::cos(degrees * std::numbers::pi / 180.0)));
        ASSERT_EQ(smooth.size(), flat.size());
        // Corners 0 and 1 lie on the bend.
        for (std::size_t k : {0u, 1u}) {
            double const apart = Degrees(smooth[k].normal, {flat[k].normal.x, flat[k].normal.y, flat[k].normal.z});
            if (degrees < 20.0) {
                EXPECT_LT(apart, 1e-3) << k;
            } else {
                EXPECT_NEAR(apart, 10.0, 0.1) << k;
            }
        }
    }
}

TEST_P(NormalTest, CacheIsBuiltOnceAndHoldsBytes) {
    auto mesh = Mesh(Fixtures::RightAngle);
    StlTriangleCachedSmoothNormal calculator(*mesh, Cos15);
    EXPECT_EQ(calculator.GetCache(), nullptr);
    calculator.Reset();
    NormalCache const* cache = calculator.GetCache();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->GetSize(), 2u);
    CompressedNormals const& first = cache->GetInfo(std::size_t{0});
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(first.values[3 * k], 0);
        EXPECT_EQ(first.values[3 * k + 1], 0);
        EXPECT_EQ(first.values[3 * k + 2], 127);
    }
    calculator.CleanUp();
    mesh->SwapTriangles(0, 1);
    calculator.Reset();
    EXPECT_EQ(calculator.GetCache(), cache) << "the second Reset reuses the cache";
    EXPECT_EQ(cache->GetInfo(std::size_t{1}).values[2], 127) << "the records moved with their triangles";
}

TEST_P(NormalTest, DegenerateTrianglesGetZeroNormals) {
    auto mesh = Mesh(Fixtures::Degenerate);
    for (auto const& vertices :
         {Stream(*mesh, StlTriangleCachedSmoothNormal(*mesh, Cos15)), Stream(*mesh, StlTriangleNormal{}),
          Stream(*mesh, StlTriangleSmoothNormal(mesh->GetStlHybrid(), Cos15))}) {
        ASSERT_EQ(vertices.size(), 6u);
        for (auto const& v : vertices) EXPECT_EQ(v.normal, (point<float, 3>{0, 0, 0}));
    }
}

INSTANTIATE_TEST_SUITE_P(States, NormalTest, ::testing::ValuesIn(BothStates()), StateParamName());

// Large enough for the preparation to run in several parallel tasks (the thread sanitizer
// build runs this one).
TEST(CachedNormals, OfALargeMeshAreTheSmoothNormalsInBytes) {
    auto mesh = MakeMesh([](KStlBuilder& b) { Fixtures::Grid(b, 160); }, KStlHybridState::Triangles);
    ASSERT_GT(mesh->Triangles().size(), 50000u);
    auto const smooth = Stream(*mesh, StlTriangleSmoothNormal(mesh->GetStlHybrid(), Cos15), 3000);
    auto const cached = Stream(*mesh, StlTriangleCachedSmoothNormal(*mesh, Cos15), 3000);
    ASSERT_EQ(smooth.size(), cached.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < smooth.size(); ++i) {
        point<double, 3> const s{smooth[i].normal.x, smooth[i].normal.y, smooth[i].normal.z};
        worst = std::max(worst, Degrees(cached[i].normal, s));
    }
    EXPECT_LT(worst, 1.0);
}

// A grid of n x n squares whose triangles come in a shuffled order, so that a walk meets
// the corners of one vertex far apart.
void ShuffledGrid(KStlBuilder& b, int n) {
    for (int y = 0; y <= n; ++y) {
        for (int x = 0; x <= n; ++x) {
            b.AddPoint(x * 100, y * 100, static_cast<Coordinate>(500.0 * std::sin(x * 0.3) * std::cos(y * 0.2)));
        }
    }
    auto index = [n](int x, int y) { return static_cast<std::uint32_t>(y * (n + 1) + x); };
    std::vector<std::array<std::uint32_t, 3>> triangles;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            triangles.push_back({index(x, y), index(x + 1, y), index(x + 1, y + 1)});
            triangles.push_back({index(x, y), index(x + 1, y + 1), index(x, y + 1)});
        }
    }
    std::shuffle(triangles.begin(), triangles.end(), std::mt19937(7));
    for (auto const& t : triangles) b.AddTriangle(t[0], t[1], t[2]);
}

// A grid whose triangles belong to two surfaces in stretches of growing length, so that a
// walk by surface goes through the store in order for a while and then jumps.
void StripedGrid(KStlBuilder& b, int n) {
    std::uint32_t const surfaces[2] = {b.AddSurface("even"), b.AddSurface("odd")};
    for (int y = 0; y <= n; ++y) {
        for (int x = 0; x <= n; ++x) {
            b.AddPoint(x * 100, y * 100, static_cast<Coordinate>(400.0 * std::sin(x * 0.2) * std::cos(y * 0.3)));
        }
    }
    auto index = [n](int x, int y) { return static_cast<std::uint32_t>(y * (n + 1) + x); };
    std::uint32_t stretch = 1, left = 1, surface = 0;
    auto add = [&](std::uint32_t p, std::uint32_t q, std::uint32_t r) {
        b.AddTriangle(p, q, r, surfaces[surface]);
        if (--left == 0) {
            surface ^= 1;
            stretch = stretch * 3 % 1000 + 1;
            left = stretch;
        }
    };
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            add(index(x, y), index(x + 1, y), index(x + 1, y + 1));
            add(index(x, y), index(x + 1, y + 1), index(x, y + 1));
        }
    }
}

std::vector<std::pair<std::string, MeshFixture>> CompactNormalFixtures() {
    std::vector<std::pair<std::string, MeshFixture>> fixtures;
    for (std::uint32_t seed = 0; seed < 30; ++seed)
        fixtures.emplace_back("seed " + std::to_string(seed), RandomMesh(seed));
    fixtures.emplace_back("shuffled grid", [](KStlBuilder& b) { ShuffledGrid(b, 100); });
    fixtures.emplace_back("grid", [](KStlBuilder& b) { Fixtures::Grid(b, 100); });
    return fixtures;
}

// A position calculator that writes the compact triangle's index into the first record's x,
// so that a test can tell which triangle each group of three records belongs to.
struct CompactIndexAsPosition {
    static constexpr bool InInternalUnits = true;
    template <class V>
    void Write(KStlTriangle const&, V*) const noexcept {}
    template <class V>
    void Write(std::size_t index, CompactContext const&, V* out) const noexcept {
        out[0].position.x = std::bit_cast<float>(static_cast<std::uint32_t>(index));
    }
    template <class V>
    void Stage(KStlTriangle const& triangle, V* out) const noexcept {
        Write(triangle, out);
    }
    template <class V>
    void Stage(std::size_t index, CompactContext const& context, V* out) const noexcept {
        Write(index, context, out);
    }
    template <class V>
    void Finish(V*, std::size_t) const noexcept {}
    void Reset() noexcept {}
    void CleanUp() noexcept {}
};

// Streaming smooth normals from the compact store gives its shared normals made unit length,
// bit for bit, whether the walk goes through the store in order (all triangles), or by
// surface, in stretches and jumps, and in chunks of any size.
TEST(CompactSmoothNormals, AreTheStoresSharedNormalsMadeUnitLength) {
    auto fixtures = CompactNormalFixtures();
    fixtures.emplace_back("large grid", [](KStlBuilder& b) { Fixtures::Grid(b, 160); });
    fixtures.emplace_back("striped grid", [](KStlBuilder& b) { StripedGrid(b, 120); });
    // Vertices with hundreds of triangles, met by several runs of the walk.
    fixtures.emplace_back("copies of one triangle", [](KStlBuilder& b) {
        auto const s = b.AddSurface("copies");
        auto const p = b.AddPoint(0, 0, 0), q = b.AddPoint(1000, 0, 0), r = b.AddPoint(0, 1000, 300);
        for (int i = 0; i < 1200; ++i) b.AddTriangle(p, q, r, s);
    });
    fixtures.emplace_back("cone of 700", [](KStlBuilder& b) {
        auto const s = b.AddSurface("cone");
        auto const apex = b.AddPoint(0, 0, 300000);
        std::vector<std::uint32_t> rim;
        for (int i = 0; i < 700; ++i) {
            double const angle = 2.0 * std::numbers::pi * i / 700;
            rim.push_back(b.AddPoint(static_cast<Coordinate>(std::lround(1000000 * std::cos(angle))),
                                     static_cast<Coordinate>(std::lround(1000000 * std::sin(angle))), (i % 7) * 20000));
        }
        for (int i = 0; i < 700; ++i) b.AddTriangle(apex, rim[i], rim[(i + 1) % 700], s);
    });
    using AllTriangles = PartTriangleSource<AnyTriangleSelector, AnySurfaceSelector>;
    using BySurface = PartTriangleSource<VisibleTriangleSelector, VisibleSurfaceSelector>;
    for (auto const& [name, fixture] : fixtures) {
        SCOPED_TRACE(name);
        auto mesh = MakeMesh(fixture, KStlHybridState::Compact);
        KStlCompact& compact = *mesh->GetStlHybrid().GetStlCompact();
        compact.EnableNeighbourInfo(true);
        for (double cosAngle : {Cos15, std::cos(std::numbers::pi / 3.0)}) {
            SCOPED_TRACE(cosAngle);
            auto stream = [&](auto walk, std::size_t capacity) {
                using Calculator = CustomVertexCalculator<VertexPN, CompactIndexAsPosition, StlTriangleSmoothNormal,
                                                          NullVertexCalculator, NullVertexCalculator>;
                CustomTriangleSource<Calculator, decltype(walk)> source(
                    {{}, StlTriangleSmoothNormal(mesh->GetStlHybrid(), cosAngle), {}, {}}, std::move(walk));
                return ReadAll<VertexPN>(source, capacity);
            };
            std::size_t const numTriangles = compact.GetNumTriangles();
            std::vector<point<float, 3>> expected(3 * numTriangles);
            for (std::size_t t = 0; t < numTriangles; ++t) {
                for (int k = 0; k < 3; ++k) {
                    float shared[3];
                    compact.CalculateSharedNormal(t, compact.GetTriangle(t).GetVertexIndex(k), cosAngle, shared);
                    expected[3 * t + static_cast<std::size_t>(k)] = detail::Normalised(shared[0], shared[1], shared[2]);
                }
            }
            struct Walk {
                std::string name;
                std::vector<VertexPN> records;
            };
            Walk const walks[] = {{"all triangles", stream(AllTriangles(*mesh), 3000)},
                                  {"all triangles, one at a time", stream(AllTriangles(*mesh), 3)},
                                  {"by surface", stream(BySurface(*mesh), 3000)}};
            for (auto const& [walkName, records] : walks) {
                SCOPED_TRACE(walkName);
                if (walkName != "by surface") {
                    ASSERT_EQ(records.size(), 3 * numTriangles);
                }
                std::size_t mismatches = 0;
                for (std::size_t r = 0; r < records.size(); r += 3) {
                    std::size_t const t = std::bit_cast<std::uint32_t>(records[r].position.x);
                    ASSERT_LT(t, numTriangles);
                    for (std::size_t k = 0; k < 3; ++k) {
                        if (std::memcmp(&records[r + k].normal, &expected[3 * t + k], sizeof(point<float, 3>)) != 0) {
                            ++mismatches;
                        }
                    }
                }
                EXPECT_EQ(mismatches, 0u);
            }
        }
    }
}

// Points with many triangles around them, in the object state: each corner's smooth normal,
// streamed and cached, is the one that adds up the whole fan corner by corner, bit for bit,
// whether the fan's triangles all lie within the angle of each other or not.
TEST(ObjectSmoothNormals, OfLargeFansAreThoseOfTheCornerByCornerSum) {
    constexpr int N = 800;
    // A fan of N triangles around a centre, the rim at height rimZ(i), the centre at centreZ;
    // every `degenerateEvery`-th triangle has no area.
    auto fan = [](Coordinate centreZ, auto rimZ, int degenerateEvery) {
        return [=](KStlBuilder& b) {
            auto const centre = b.AddPoint(0, 0, centreZ);
            std::vector<std::uint32_t> rim;
            for (int i = 0; i < N; ++i) {
                double const angle = 2.0 * std::numbers::pi * i / N;
                auto const x = static_cast<Coordinate>(std::lround(1000000 * std::cos(angle)));
                auto const y = static_cast<Coordinate>(std::lround(1000000 * std::sin(angle)));
                rim.push_back(b.AddPoint(x, y, rimZ(i, x, y)));
            }
            for (int i = 0; i < N; ++i) {
                auto const next = degenerateEvery > 0 && i % degenerateEvery == 0 ? rim[i] : rim[(i + 1) % N];
                b.AddTriangle(centre, rim[i], next);
            }
        };
    };
    std::vector<std::pair<std::string, MeshFixture>> const fixtures{
        {"copies of one triangle",
         [](KStlBuilder& b) {
             auto const p = b.AddPoint(0, 0, 0), q = b.AddPoint(1000, 0, 0), r = b.AddPoint(0, 1000, 300);
             for (int i = 0; i < N; ++i) b.AddTriangle(p, q, r);
         }},
        {"tilted flat disc", fan(
                                 0, [](int, Coordinate x, Coordinate y) { return (3 * x + 2 * y) / 10; }, 0)},
        {"shallow cone", fan(
                             30000, [](int, Coordinate, Coordinate) { return 0; }, 0)},
        {"steep cone", fan(
                           2000000, [](int, Coordinate, Coordinate) { return 0; }, 0)},
        {"disc folded in half", fan(
                                    0, [](int i, Coordinate x, Coordinate) { return i < N / 2 ? 0 : x / 2; }, 0)},
        {"cone with degenerate triangles", fan(
                                               30000, [](int, Coordinate, Coordinate) { return 0; }, 7)},
    };
    for (auto const& [name, fixture] : fixtures) {
        SCOPED_TRACE(name);
        auto mesh = MakeMesh(fixture, KStlHybridState::Triangles);
        for (double degrees : {1.0, 15.0, 60.0, 170.0}) {
            SCOPED_TRACE(degrees);
            double const cosAngle = std::cos(degrees * std::numbers::pi / 180.0);
            auto const smooth = Stream(*mesh, StlTriangleSmoothNormal(mesh->GetStlHybrid(), cosAngle), 3000);
            StlTriangleCachedSmoothNormal cached(*mesh, cosAngle);
            cached.Reset();
            ASSERT_EQ(smooth.size(), 3 * mesh->Triangles().size());
            std::size_t smoothMismatches = 0, cachedMismatches = 0;
            for (KStlTriangle const& t : mesh->Triangles()) {
                auto const own = detail::TriangleNormal(t);
                for (int k = 0; k < 3; ++k) {
                    auto const& p = t.GetPoint(k);
                    point<float, 3> sum{0.0f, 0.0f, 0.0f};
                    for (std::uint32_t j = 0; j < p.GetNumberOfNeighbourTriangles(); ++j) {
                        auto const m = detail::TriangleNormal(p.GetNeighbourTriangle(j));
                        if (static_cast<double>(detail::Dot(m, own)) <= cosAngle) continue;
                        sum.x += m.x;
                        sum.y += m.y;
                        sum.z += m.z;
                    }
                    auto const expected = detail::AverageNormal(p, own, cosAngle);
                    auto const& got = smooth[3 * t.GetMaskIndex() + static_cast<std::size_t>(k)].normal;
                    if (std::memcmp(&got, &expected, sizeof got) != 0) ++smoothMismatches;
                    auto const unit = detail::Normalised(sum.x, sum.y, sum.z);
                    std::int8_t const bytes[3] = {StlTriangleCachedSmoothNormal::Compress(unit.x),
                                                  StlTriangleCachedSmoothNormal::Compress(unit.y),
                                                  StlTriangleCachedSmoothNormal::Compress(unit.z)};
                    if (std::memcmp(&cached.GetCache()->GetInfo(t).values[3 * k], bytes, 3) != 0) ++cachedMismatches;
                }
            }
            EXPECT_EQ(smoothMismatches, 0u);
            EXPECT_EQ(cachedMismatches, 0u);
            cached.CleanUp();
        }
    }
}

// The compact store's cache, filled by vertex in parallel, holds for every corner the bytes of
// the sum of its own normal and then, in the order of the vertex's neighbour list, the other
// normals there within the angle: the serial reference below, computed the slow way.
TEST(CachedNormals, OfTheCompactStoreMatchASerialReference) {
    auto fixtures = CompactNormalFixtures();
    fixtures.emplace_back("large grid", [](KStlBuilder& b) { Fixtures::Grid(b, 160); });
    for (auto const& [name, fixture] : fixtures) {
        SCOPED_TRACE(name);
        auto mesh = MakeMesh(fixture, KStlHybridState::Compact);
        StlTriangleCachedSmoothNormal calculator(*mesh, Cos15);
        calculator.Reset();
        KStlCompact const& compact = *mesh->GetStlHybrid().GetStlCompact();
        ASSERT_TRUE(compact.HasNeighbourInfo());
        std::vector<CompressedNormals> expected(compact.GetNumTriangles());
        for (std::uint32_t v = 0; v < compact.GetNumVertices(); ++v) {
            for (std::uint32_t j = 0; j < compact.GetNumNeighbours(v); ++j) {
                auto const own = compact.GetNeighbour(v, j).GetNormal();
                point<float, 3> sum = own;
                for (std::uint32_t l = 0; l < compact.GetNumNeighbours(v); ++l) {
                    auto const other = compact.GetNeighbour(v, l).GetNormal();
                    if (l == j || static_cast<double>(detail::Dot(own, other)) <= Cos15) continue;
                    sum.x += other.x;
                    sum.y += other.y;
                    sum.z += other.z;
                }
                auto const n = detail::Normalised(sum.x, sum.y, sum.z);
                int const corner = compact.GetNeighbour(v, j).IndexOfVertex(v);
                std::int8_t* bytes = &expected[compact.GetNeighbourIndex(v, j)].values[3 * corner];
                bytes[0] = StlTriangleCachedSmoothNormal::Compress(n.x);
                bytes[1] = StlTriangleCachedSmoothNormal::Compress(n.y);
                bytes[2] = StlTriangleCachedSmoothNormal::Compress(n.z);
            }
        }
        std::size_t mismatches = 0;
        for (std::size_t t = 0; t < expected.size(); ++t) {
            auto const& got = calculator.GetCache()->GetInfo(t);
            if (!std::equal(std::begin(got.values), std::end(got.values), std::begin(expected[t].values))) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u);
        calculator.CleanUp();
    }
}

TEST(NormalCacheRecords, AreTruncatedToBytes) {
    struct Case {
        float component;
        std::int8_t stored;
    };
    for (auto [component, stored] : {Case{1.0f, 127}, Case{-1.0f, -127}, Case{0.5f, 63}, Case{-0.5f, -63},
                                     Case{0.0f, 0}, Case{0.999f, 126}, Case{0.00787f, 0}}) {
        EXPECT_EQ(StlTriangleCachedSmoothNormal::Compress(component), stored) << component;
    }
}

TEST(NormalCacheRecords, LieInBlocksOfAThousandAndTwentyFour) {
    auto mesh = MakeMesh([](KStlBuilder& b) { Fixtures::Grid(b, 30); }, KStlHybridState::Triangles);  // 1800 triangles
    NormalCache cache(mesh->GetMasks());
    cache.Register();
    EXPECT_EQ(cache.GetSize(), 1800u);
    EXPECT_EQ(cache.GetCapacity(), 2048u);
    CompressedNormals marker;
    marker.values[4] = 42;
    cache.SetInfo(1500, marker);
    cache.Resize(1024);
    EXPECT_EQ(cache.GetCapacity(), 1024u);
    cache.Resize(1600);
    EXPECT_EQ(cache.GetInfo(std::size_t{1500}).values[4], 0) << "grown records take the default";
    cache.SetInfo(3, marker);
    NormalCache copy(mesh->GetMasks());
    copy.CopyFrom(cache);
    EXPECT_EQ(copy.GetSize(), 1600u);
    EXPECT_EQ(copy.GetInfo(std::size_t{3}).values[4], 42);
    cache.SwapInfo(3, 1599);
    EXPECT_EQ(cache.GetInfo(std::size_t{1599}).values[4], 42);
}

// Neighbour information of the compact store is switched off only by whoever switched it on.
TEST(NeighbourInformation, IsReleasedOnlyByTheCalculatorThatSwitchedItOn) {
    auto mesh = MakeMesh(Fixtures::UnitCube, KStlHybridState::Compact);
    KStlCompact& compact = *mesh->GetStlHybrid().GetStlCompact();
    {
        StlTriangleSmoothNormal smooth(mesh->GetStlHybrid(), Cos15);
        smooth.Reset();
        EXPECT_TRUE(compact.HasNeighbourInfo());
        smooth.CleanUp();
        EXPECT_FALSE(compact.HasNeighbourInfo());
    }
    compact.EnableNeighbourInfo(true);
    {
        StlTriangleSmoothNormal smooth(mesh->GetStlHybrid(), Cos15);
        StlTriangleCachedSmoothNormal cached(*mesh, Cos15);
        smooth.Reset();
        cached.Reset();
        smooth.CleanUp();
        cached.CleanUp();
        EXPECT_TRUE(compact.HasNeighbourInfo()) << "it was on before";
    }
    compact.EnableNeighbourInfo(false);
    {
        StlTriangleCachedSmoothNormal first(*mesh, Cos15);
        first.Reset();
        StlTriangleCachedSmoothNormal second(std::move(first));
        EXPECT_FALSE(first.HoldsNeighbourInfo());
        EXPECT_EQ(first.GetCache(), nullptr);
        EXPECT_TRUE(second.HoldsNeighbourInfo());
        { StlTriangleCachedSmoothNormal dropped(std::move(first)); }
        EXPECT_TRUE(compact.HasNeighbourInfo()) << "the moved-from calculator released nothing";
    }
    EXPECT_FALSE(compact.HasNeighbourInfo()) << "destroying the cached calculator cleans up";
}

// Two sources that stream one compact mesh, their walks overlapping: the one that switched the
// neighbour information on finishes first, and the other still needs it.
TEST(NeighbourInformation, StaysOnWhileAnyCalculatorStillStreams) {
    auto mesh = MakeMesh(Fixtures::UnitCube, KStlHybridState::Compact);
    KStlCompact& compact = *mesh->GetStlHybrid().GetStlCompact();
    auto const expected = Stream(*mesh, StlTriangleSmoothNormal(mesh->GetStlHybrid(), Cos15));
    ASSERT_FALSE(compact.HasNeighbourInfo());

    StlTriangleSmoothNormal first(mesh->GetStlHybrid(), Cos15);
    StlTriangleCachedSmoothNormal cached(*mesh, Cos15);
    first.Reset();
    cached.Reset();
    StlTriangleSmoothNormal second(mesh->GetStlHybrid(), Cos15);
    second.Reset();
    first.CleanUp();
    ASSERT_TRUE(compact.HasNeighbourInfo()) << "the second calculator still streams";
    VertexPN corners[3];
    second.Write(0, CompactContext{*mesh, mesh->GetStlHybrid(), &compact}, corners);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(corners[k].normal, expected[static_cast<std::size_t>(k)].normal) << k;
    second.CleanUp();
    EXPECT_TRUE(compact.HasNeighbourInfo()) << "the cached calculator has not cleaned up";
    cached.CleanUp();
    EXPECT_FALSE(compact.HasNeighbourInfo()) << "the last one out switches it off";
}

}  // namespace
}  // namespace Vornix::Tests
