#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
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

// Small fans in the object state, streamed: a walk adds up a point's fan once when every
// normal there lies within the angle of every other, so each corner must still get the
// corner-by-corner sum, bit for bit, also where pairs lie exactly at the angle. A grid of
// random heights, at random angles and at the exact cosines of some of its own pairs.
TEST(ObjectSmoothNormals, OfSmallFansAreThoseOfTheCornerByCornerSum) {
    constexpr int N = 60;
    for (int roughness : {3, 40, 400}) {
        SCOPED_TRACE(roughness);
        std::mt19937 random(static_cast<unsigned>(roughness));
        auto mesh = MakeMesh(
            [&random, roughness](KStlBuilder& b) {
                std::uniform_int_distribution<int> height(-roughness, roughness);
                for (int y = 0; y <= N; ++y) {
                    for (int x = 0; x <= N; ++x) b.AddPoint(x * 100, y * 100, height(random));
                }
                auto index = [](int x, int y) { return static_cast<std::uint32_t>(y * (N + 1) + x); };
                for (int y = 0; y < N; ++y) {
                    for (int x = 0; x < N; ++x) {
                        b.AddTriangle(index(x, y), index(x + 1, y), index(x + 1, y + 1));
                        b.AddTriangle(index(x, y), index(x + 1, y + 1), index(x, y + 1));
                    }
                }
            },
            KStlHybridState::Triangles);
        auto const triangles = mesh->Triangles();
        std::vector<double> angles{std::cos(2.0 * std::numbers::pi / 180.0), Cos15, std::cos(std::numbers::pi / 3.0)};
        for (int i = 0; i < 6; ++i) {
            auto const& p = triangles[random() % triangles.size()].GetPoint(0);
            auto const a = detail::TriangleNormal(p.GetNeighbourTriangle(0));
            auto const b = detail::TriangleNormal(p.GetNeighbourTriangle(p.GetNumberOfNeighbourTriangles() - 1));
            angles.push_back(static_cast<double>(detail::Dot(a, b)));
            angles.push_back(std::nextafter(angles.back(), -2.0));
        }
        for (double const cosAngle : angles) {
            SCOPED_TRACE(cosAngle);
            auto const smooth = Stream(*mesh, StlTriangleSmoothNormal(mesh->GetStlHybrid(), cosAngle), 500);
            ASSERT_EQ(smooth.size(), 3 * triangles.size());
            std::size_t mismatches = 0;
            for (KStlTriangle const& t : triangles) {
                auto const own = detail::TriangleNormal(t);
                for (int k = 0; k < 3; ++k) {
                    auto const expected = detail::AverageNormal(t.GetPoint(k), own, cosAngle);
                    auto const& got = smooth[3 * t.GetMaskIndex() + static_cast<std::size_t>(k)].normal;
                    if (std::memcmp(&got, &expected, sizeof got) != 0) ++mismatches;
                }
            }
            EXPECT_EQ(mismatches, 0u);
        }
    }
}

// The cache's bytes of one corner's sum.
void SetBytes(CompressedNormals& record, int corner, point<float, 3> const& sum) {
    auto const n = detail::Normalised(sum.x, sum.y, sum.z);
    std::int8_t* bytes = &record.values[3 * corner];
    bytes[0] = StlTriangleCachedSmoothNormal::Compress(n.x);
    bytes[1] = StlTriangleCachedSmoothNormal::Compress(n.y);
    bytes[2] = StlTriangleCachedSmoothNormal::Compress(n.z);
}

// The compact store's cache the slow way, vertex by vertex: every corner holds the bytes of
// the sum of its own normal and then, in the order of the vertex's neighbour list, the other
// normals there within the angle.
std::vector<CompressedNormals> CompactCacheReference(KStlCompact const& compact, double cosAngle) {
    std::vector<CompressedNormals> expected(compact.GetNumTriangles());
    for (std::uint32_t v = 0; v < compact.GetNumVertices(); ++v) {
        for (std::uint32_t j = 0; j < compact.GetNumNeighbours(v); ++j) {
            auto const own = compact.GetNeighbour(v, j).GetNormal();
            point<float, 3> sum = own;
            for (std::uint32_t l = 0; l < compact.GetNumNeighbours(v); ++l) {
                auto const other = compact.GetNeighbour(v, l).GetNormal();
                if (l == j || static_cast<double>(detail::Dot(own, other)) <= cosAngle) continue;
                sum.x += other.x;
                sum.y += other.y;
                sum.z += other.z;
            }
            SetBytes(expected[compact.GetNeighbourIndex(v, j)], compact.GetNeighbour(v, j).IndexOfVertex(v), sum);
        }
    }
    return expected;
}

// The triangle objects' cache the slow way, corner by corner: the bytes of the sum, in the
// point's order, of the normals there within the angle of the corner's own triangle's.
std::vector<CompressedNormals> ObjectCacheReference(KStlBase const& mesh, double cosAngle) {
    std::vector<CompressedNormals> expected(mesh.Triangles().size());
    for (KStlTriangle const& t : mesh.Triangles()) {
        auto const own = detail::TriangleNormal(t);
        for (int k = 0; k < 3; ++k) {
            auto const& p = t.GetPoint(k);
            auto const sum = detail::SumWithinAngle(
                p.GetNumberOfNeighbourTriangles(),
                [&p](std::uint32_t j) { return detail::TriangleNormal(p.GetNeighbourTriangle(j)); }, own, cosAngle);
            SetBytes(expected[t.GetMaskIndex()], k, sum);
        }
    }
    return expected;
}

std::size_t CacheMismatches(NormalCache const& cache, std::vector<CompressedNormals> const& expected) {
    std::size_t mismatches = 0;
    for (std::size_t t = 0; t < expected.size(); ++t) {
        auto const& got = cache.GetInfo(t);
        if (!std::equal(std::begin(got.values), std::end(got.values), std::begin(expected[t].values))) ++mismatches;
    }
    return mismatches;
}

// The compact store's cache, filled by vertex in parallel, holds the serial reference's bytes.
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
        EXPECT_EQ(CacheMismatches(*calculator.GetCache(), CompactCacheReference(compact, Cos15)), 0u);
        calculator.CleanUp();
    }
}

// A grid of n x n squares with random heights up to `roughness` (the squares are 100 wide).
void BumpyGrid(KStlBuilder& b, int n, int roughness, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> height(-roughness, roughness);
    for (int y = 0; y <= n; ++y) {
        for (int x = 0; x <= n; ++x) b.AddPoint(x * 100, y * 100, height(random));
    }
    auto index = [n](int x, int y) { return static_cast<std::uint32_t>(y * (n + 1) + x); };
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            b.AddTriangle(index(x, y), index(x + 1, y), index(x + 1, y + 1));
            b.AddTriangle(index(x, y), index(x + 1, y + 1), index(x, y + 1));
        }
    }
}

// Both caches add up a fan once when every normal there lies within the angle of every other;
// every corner must still hold the bytes of its own sum, also where pairs lie exactly at the
// angle: bumpy grids, at fixed angles and at the exact cosines of pairs of their own normals
// (and the next double below), in both states.
TEST(CachedNormals, OfSmallFansNearTheAngleAreTheBytesOfEachCornersSum) {
    constexpr int N = 75;  // 11250 triangles: more than one block of the parallel preparation
    for (KStlHybridState const state : BothStates()) {
        for (int const roughness : {3, 40, 400}) {
            SCOPED_TRACE(::testing::Message() << "state " << static_cast<int>(state) << ", roughness " << roughness);
            auto mesh = MakeMesh([roughness](KStlBuilder& b) { BumpyGrid(b, N, roughness, 7u + roughness); }, state);
            std::mt19937 random(static_cast<unsigned>(roughness));
            std::vector<double> angles{std::cos(2.0 * std::numbers::pi / 180.0), Cos15,
                                       std::cos(std::numbers::pi / 3.0)};
            // Pairs of a fan: around a compact vertex, or around a point of the triangle objects.
            auto addPair = [&angles](point<float, 3> const& a, point<float, 3> const& b) {
                angles.push_back(static_cast<double>(detail::Dot(a, b)));
                angles.push_back(std::nextafter(angles.back(), -2.0));
            };
            KStlCompact* compact = state == KStlHybridState::Compact ? mesh->GetStlHybrid().GetStlCompact() : nullptr;
            if (compact != nullptr) compact->AcquireNeighbourInfo();  // for the pairs and the reference
            for (int i = 0; i < 6; ++i) {
                if (state == KStlHybridState::Compact) {
                    auto const v = static_cast<std::uint32_t>(random() % compact->GetNumVertices());
                    std::uint32_t const last = compact->GetNumNeighbours(v) - 1;
                    addPair(compact->GetNeighbour(v, 0).GetNormal(), compact->GetNeighbour(v, last).GetNormal());
                } else {
                    auto const& p = mesh->Triangles()[random() % mesh->Triangles().size()].GetPoint(0);
                    addPair(detail::TriangleNormal(p.GetNeighbourTriangle(0)),
                            detail::TriangleNormal(p.GetNeighbourTriangle(p.GetNumberOfNeighbourTriangles() - 1)));
                }
            }
            for (double const cosAngle : angles) {
                SCOPED_TRACE(cosAngle);
                StlTriangleCachedSmoothNormal calculator(*mesh, cosAngle);
                calculator.Reset();
                auto const expected = state == KStlHybridState::Compact ? CompactCacheReference(*compact, cosAngle)
                                                                        : ObjectCacheReference(*mesh, cosAngle);
                EXPECT_EQ(CacheMismatches(*calculator.GetCache(), expected), 0u);
                calculator.CleanUp();
            }
            if (compact != nullptr) compact->ReleaseNeighbourInfo();
        }
    }
}

// The compact cache's shortcut: fans whose sum in the fan's order made unit length lies on or
// near a border of the bytes (a component at m / 127), from normals a hair apart (so that the
// corners' sums differ in their last bits) to a few degrees. Wherever the shortcut answers,
// every corner's own sum (its normal, then the others within the angle in the fan's order)
// must give its bytes; near the borders it must decline some fans.
TEST(CachedNormals, SameBytesAtEveryCornerOnlyWhereEveryCornersSumGivesThem) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::size_t answered = 0, declined = 0, wrong = 0;
    for (std::uint32_t const count : {1u, 2u, 3u, 5u, 6u, 8u, 12u, 47u, 300u}) {
        for (double const spread : {1e-7, 1e-5, 1e-3, 0.03}) {
            for (int trial = 0; trial < 60; ++trial) {
                // A direction whose x lies within 1e-6 of m / 127.
                double const x = std::floor(unit(random) * 127.0) / 127.0 + 1e-6 * unit(random);
                double const rest = std::sqrt(std::max(0.0, 1.0 - x * x));
                double const turn = std::numbers::pi * unit(random);
                double const axis[3] = {x, rest * std::cos(turn), rest * std::sin(turn)};
                std::vector<point<float, 3>> normals(count);
                for (auto& n : normals) {
                    double const v[3] = {axis[0] + spread * unit(random), axis[1] + spread * unit(random),
                                         axis[2] + spread * unit(random)};
                    double const l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                    n = {static_cast<float>(v[0] / l), static_cast<float>(v[1] / l), static_cast<float>(v[2] / l)};
                }
                std::array<std::int8_t, 3> same{};
                if (!StlTriangleCachedSmoothNormal::SameBytesAtEveryCorner(normals.data(), count, Cos15, same)) {
                    ++declined;
                    continue;
                }
                ++answered;
                for (std::uint32_t j = 0; j < count; ++j) {
                    point<float, 3> sum = normals[j];
                    for (std::uint32_t l = 0; l < count; ++l) {
                        if (l == j || static_cast<double>(detail::Dot(normals[j], normals[l])) <= Cos15) continue;
                        sum.x += normals[l].x;
                        sum.y += normals[l].y;
                        sum.z += normals[l].z;
                    }
                    CompressedNormals record;
                    SetBytes(record, 0, sum);
                    if (!std::equal(same.begin(), same.end(), record.values)) ++wrong;
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(answered, 0u);
    EXPECT_GT(declined, 0u);

    // Fans it must decline: none, one normal beyond the angle, a zero normal at an angle under
    // 90 degrees (which is not within the angle of itself), a NaN.
    point<float, 3> const up{0.0f, 0.0f, 1.0f}, tilted{0.0f, 0.6f, 0.8f}, zero{0.0f, 0.0f, 0.0f};
    float const nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::vector<point<float, 3>>> const refused{
        {}, {up, up, tilted}, {up, zero, up}, {up, {nan, 0.0f, 1.0f}}};
    for (auto const& fan : refused) {
        std::array<std::int8_t, 3> same{};
        EXPECT_FALSE(StlTriangleCachedSmoothNormal::SameBytesAtEveryCorner(
            fan.data(), static_cast<std::uint32_t>(fan.size()), Cos15, same));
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

// Busy vertices: the apex of a cone and the pole of a UV sphere with 10 to 100,000 triangles
// around them, in both states, streamed and cached, against the corner-by-corner sums. Fans of
// up to detail::ExactFanLimit triangles give those sums bit for bit. Larger fans add the same
// normals in double and round once: their unit normals lie within 4 units in the last place
// (2^-22) of the corner-by-corner sum carried out in double, and their cached bytes within 1
// of its bytes; the corner-by-corner sum in float differs from both by its own rounding, at
// most about n 2^-24 for n normals.
class BusyVertexReference {
public:
    explicit BusyVertexReference(double cosAngle) : m_cosAngle(cosAngle) {}

    struct Sums {
        point<float, 3> inFloat{0.0f, 0.0f, 0.0f};  // in the order the old roads added them
        double inDouble[3] = {0.0, 0.0, 0.0};
        std::uint32_t count = 0;  // the size of the fan
        void Add(point<float, 3> const& n, bool toFloat = true) {
            if (toFloat) {
                inFloat.x += n.x;
                inFloat.y += n.y;
                inFloat.z += n.z;
            }
            inDouble[0] += n.x;
            inDouble[1] += n.y;
            inDouble[2] += n.z;
        }
        point<float, 3> RoundedDouble() const {
            return {static_cast<float>(inDouble[0]), static_cast<float>(inDouble[1]), static_cast<float>(inDouble[2])};
        }
    };

    // Object state: the normals around the point within the angle of the triangle's own, in
    // the point's order.
    Sums Object(KStlTriangle const& t, int k) const {
        auto const own = detail::TriangleNormal(t);
        auto const& p = t.GetPoint(k);
        Sums sums;
        sums.count = p.GetNumberOfNeighbourTriangles();
        for (std::uint32_t j = 0; j < sums.count; ++j) {
            auto const m = detail::TriangleNormal(p.GetNeighbourTriangle(j));
            if (static_cast<double>(detail::Dot(m, own)) > m_cosAngle) sums.Add(m);
        }
        return sums;
    }

    // Compact store, cached: its own normal, then the others within the angle in list order.
    Sums CompactCached(KStlCompact const& compact, std::uint32_t v, std::uint32_t j) const {
        Sums sums;
        sums.count = compact.GetNumNeighbours(v);
        auto const own = compact.GetNeighbour(v, j).GetNormal();
        sums.Add(own);
        for (std::uint32_t l = 0; l < sums.count; ++l) {
            auto const other = compact.GetNeighbour(v, l).GetNormal();
            if (l != j && static_cast<double>(detail::Dot(own, other)) > m_cosAngle) sums.Add(other);
        }
        // In double the fast road adds them in no fixed order; the order here is as good.
        return sums;
    }

    // Compact store, streamed: the triangles reached across smooth edges (two triangles, run
    // in opposite directions, normals within the angle), in float in the order of a
    // breadth-first walk that takes the edge to the next corner first; in double in list
    // order.
    Sums CompactShared(KStlCompact const& compact, std::uint32_t v, std::uint32_t start) {
        Fan const& fan = FanOf(compact, v);
        Sums sums;
        sums.count = static_cast<std::uint32_t>(fan.normals.size());
        std::vector<std::uint8_t> seen(sums.count, 0);
        std::vector<std::uint32_t> reached{start};
        seen[start] = 1;
        sums.inFloat = fan.normals[start];
        for (std::size_t r = 0; r < reached.size(); ++r) {
            for (std::uint32_t const across : fan.across[reached[r]]) {
                if (across == None || seen[across] != 0) continue;
                seen[across] = 1;
                reached.push_back(across);
                auto const& n = fan.normals[across];
                sums.inFloat.x += n.x;
                sums.inFloat.y += n.y;
                sums.inFloat.z += n.z;
            }
        }
        for (std::uint32_t j = 0; j < sums.count; ++j) {
            if (seen[j] != 0) sums.Add(fan.normals[j], false);
        }
        return sums;
    }

private:
    static constexpr std::uint32_t None = 0xffffffffu;
    struct Fan {
        std::vector<point<float, 3>> normals;
        std::vector<std::array<std::uint32_t, 2>> across;  // to the next corner, to the previous
    };
    Fan const& FanOf(KStlCompact const& compact, std::uint32_t v) {
        auto [found, added] = m_fans.try_emplace(v);
        Fan& fan = found->second;
        if (!added) return fan;
        std::uint32_t const count = compact.GetNumNeighbours(v);
        std::vector<std::array<std::uint32_t, 2>> sides(count);
        std::map<std::uint32_t, std::vector<std::uint32_t>> onEdge;
        for (std::uint32_t j = 0; j < count; ++j) {
            auto const t = compact.GetNeighbour(v, j);
            fan.normals.push_back(t.GetNormal());
            int const c = t.IndexOfVertex(v);
            sides[j] = {t.GetVertexIndex((c + 1) % 3), t.GetVertexIndex((c + 2) % 3)};
            for (std::uint32_t far : sides[j]) {
                if (far != v && (onEdge[far].empty() || onEdge[far].back() != j)) onEdge[far].push_back(j);
            }
        }
        fan.across.assign(count, {None, None});
        for (std::uint32_t j = 0; j < count; ++j) {
            for (int side = 0; side < 2; ++side) {
                std::uint32_t const far = sides[j][side];
                if (far == v || onEdge[far].size() != 2) continue;
                std::uint32_t const other = onEdge[far][0] == j ? onEdge[far][1] : onEdge[far][0];
                if ((sides[j][0] == far) == (sides[other][0] == far)) continue;
                auto const& n = fan.normals[j];
                auto const& m = fan.normals[other];
                if (double{n.x * m.x + n.y * m.y + n.z * m.z} <= m_cosAngle) continue;
                fan.across[j][side] = other;
            }
        }
        return fan;
    }

    double m_cosAngle;
    std::map<std::uint32_t, Fan> m_fans;
};

std::array<std::int8_t, 3> Bytes(point<float, 3> const& sum) {
    auto const n = detail::Normalised(sum.x, sum.y, sum.z);
    return {StlTriangleCachedSmoothNormal::Compress(n.x), StlTriangleCachedSmoothNormal::Compress(n.y),
            StlTriangleCachedSmoothNormal::Compress(n.z)};
}

// Counts corners that break the rule above; the first few are printed.
class BusyVertexCheck {
public:
    // `unit` makes a sum unit length as the road under test does.
    template <class UnitOf>
    void Unit(BusyVertexReference::Sums const& sums, point<float, 3> const& got, std::string const& where,
              UnitOf const& unit) {
        if (sums.count <= detail::ExactFanLimit) {
            auto const expected = unit(sums.inFloat);
            Count(std::memcmp(&got, &expected, sizeof got) != 0, where, got, expected);
            return;
        }
        auto const exact = unit(sums.RoundedDouble());
        auto const inFloat = unit(sums.inFloat);
        double const floatBound = 4.0 * sums.count * std::ldexp(1.0, -24) + std::ldexp(1.0, -22);
        bool bad = false;
        for (int a = 0; a < 3; ++a) {
            double const g = a == 0 ? got.x : a == 1 ? got.y : got.z;
            double const e = a == 0 ? exact.x : a == 1 ? exact.y : exact.z;
            double const f = a == 0 ? inFloat.x : a == 1 ? inFloat.y : inFloat.z;
            bad |= std::fabs(g - e) > std::ldexp(1.0, -22) || std::fabs(g - f) > floatBound;
        }
        Count(bad, where, got, exact);
    }
    void Cached(BusyVertexReference::Sums const& sums, std::int8_t const* got, std::string const& where) {
        bool bad = false;
        if (sums.count <= detail::ExactFanLimit) {
            auto const expected = Bytes(sums.inFloat);
            bad = !std::equal(expected.begin(), expected.end(), got);
        } else {
            auto const expected = Bytes(sums.RoundedDouble());
            for (int a = 0; a < 3; ++a) bad |= std::abs(got[a] - expected[static_cast<std::size_t>(a)]) > 1;
        }
        Count(bad, where, {float(got[0]), float(got[1]), float(got[2])}, {});
    }
    std::size_t Mismatches() const { return m_mismatches; }
    std::size_t Checked() const { return m_checked; }

private:
    void Count(bool bad, std::string const& where, point<float, 3> const& got, point<float, 3> const& expected) {
        ++m_checked;
        if (!bad) return;
        if (m_mismatches++ < 5) {
            ADD_FAILURE() << where << ": got (" << got.x << ", " << got.y << ", " << got.z << "), expected ("
                          << expected.x << ", " << expected.y << ", " << expected.z << ")";
        }
    }
    std::size_t m_mismatches = 0;
    std::size_t m_checked = 0;
};

TEST(SmoothNormals, OfBusyVerticesAreTheCornerByCornerSums) {
    constexpr int Size = 10000000;
    struct Busy {
        std::string name;
        MeshFixture fixture;
        std::vector<double> degrees;  // smoothing angles
    };
    std::vector<Busy> fixtures;
    // Fans under, at and over the limit, and of 100,000 triangles (one angle: the test runs
    // under the sanitizers too).
    for (int n : {10, 1024, 1025, 100000}) {
        fixtures.push_back({"cone of " + std::to_string(n), [n](KStlBuilder& b) { Fixtures::Cone(b, n, Size, Size); },
                            n > 2000 ? std::vector<double>{15.0} : std::vector<double>{15.0, 60.0}});
    }
    for (int n : {10, 1025, 100000}) {
        fixtures.push_back({"pole of " + std::to_string(n), [n](KStlBuilder& b) { Fixtures::Sphere(b, 3, n, Size); },
                            n > 2000 ? std::vector<double>{60.0} : std::vector<double>{15.0, 60.0}});
    }
    for (auto const& [name, fixture, angles] : fixtures) {
        SCOPED_TRACE(name);
        for (KStlHybridState const meshState : BothStates()) {
            SCOPED_TRACE(static_cast<int>(meshState));
            auto mesh = MakeMesh(fixture, meshState);
            for (double degrees : angles) {
                SCOPED_TRACE(degrees);
                double const cosAngle = std::cos(degrees * std::numbers::pi / 180.0);
                BusyVertexReference reference(cosAngle);
                BusyVertexCheck check;
                auto const smooth = Stream(*mesh, StlTriangleSmoothNormal(mesh->GetStlHybrid(), cosAngle), 3000);
                StlTriangleCachedSmoothNormal cached(*mesh, cosAngle);
                cached.Reset();
                std::size_t const numTriangles = mesh->GetStlHybrid().GetNumTriangles();
                ASSERT_EQ(smooth.size(), 3 * numTriangles);
                // Every triangle of a small mesh; of a large one about 150, spread over it.
                std::size_t const stride = std::max<std::size_t>(1, numTriangles / 150);
                if (meshState == KStlHybridState::Triangles) {
                    for (KStlTriangle const& t : mesh->Triangles()) {
                        if (t.GetMaskIndex() % stride != 0) continue;
                        for (int k = 0; k < 3; ++k) {
                            std::string const where =
                                "triangle " + std::to_string(t.GetMaskIndex()) + " corner " + std::to_string(k);
                            auto const sums = reference.Object(t, k);
                            auto const own = detail::TriangleNormal(t);
                            auto const unit = [&own](point<float, 3> const& sum) {
                                double const length = detail::Hypot3(sum.x, sum.y, sum.z);
                                if (length == 0.0) return own;
                                return point<float, 3>{static_cast<float>(sum.x / length),
                                                       static_cast<float>(sum.y / length),
                                                       static_cast<float>(sum.z / length)};
                            };
                            check.Unit(sums, smooth[3 * t.GetMaskIndex() + static_cast<std::size_t>(k)].normal, where,
                                       unit);
                            check.Cached(sums, &cached.GetCache()->GetInfo(t).values[3 * k], where);
                        }
                    }
                } else {
                    KStlCompact const& compact = *mesh->GetStlHybrid().GetStlCompact();
                    ASSERT_TRUE(compact.HasNeighbourInfo());
                    for (std::size_t t = 0; t < numTriangles; t += stride) {
                        for (int k = 0; k < 3; ++k) {
                            std::string const where = "triangle " + std::to_string(t) + " corner " + std::to_string(k);
                            std::uint32_t const v = compact.GetTriangle(t).GetVertexIndex(k);
                            std::uint32_t j = 0;
                            while (compact.GetNeighbourIndex(v, j) != t) ++j;
                            check.Unit(
                                reference.CompactShared(compact, v, j),
                                smooth[3 * t + static_cast<std::size_t>(k)].normal, where,
                                [](point<float, 3> const& sum) { return detail::Normalised(sum.x, sum.y, sum.z); });
                            check.Cached(reference.CompactCached(compact, v, j),
                                         &cached.GetCache()->GetInfo(t).values[3 * k], where);
                        }
                    }
                }
                EXPECT_EQ(check.Mismatches(), 0u) << "of " << check.Checked();
                cached.CleanUp();
            }
        }
    }
}

}  // namespace
}  // namespace Vornix::Tests
