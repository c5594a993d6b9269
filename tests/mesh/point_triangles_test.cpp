#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vornix/triangles/internal/point_triangles.h"

namespace Vornix::Tests {
namespace {

using Vornix::Triangles::detail::BuildPointTriangles;
using Vornix::Triangles::detail::PointTriangles;

// The lists of the shared normals' neighbour information, built in parts over the points.
struct ListsCase {
    std::string name;
    std::size_t numPoints;
    std::vector<std::array<std::uint32_t, 3>> triangles;
};

std::vector<ListsCase> Cases() {
    std::vector<ListsCase> cases;
    cases.push_back({"NoPoints", 0, {}});
    cases.push_back({"PointsWithoutTriangles", 5, {}});
    cases.push_back({"OneTriangle", 3, {{0, 1, 2}}});
    // Points 0, 4 and 6 have no triangle, at both ends of the range and in the middle.
    cases.push_back({"PointsWithNoTriangleBetween", 7, {{1, 2, 3}, {5, 3, 2}, {1, 5, 2}}});
    // A triangle that uses a point twice is listed once there; one that uses it three times too.
    cases.push_back({"RepeatedCorners", 4, {{0, 1, 0}, {2, 2, 3}, {3, 1, 1}, {2, 2, 2}}});
    // A busy vertex in the middle of the points: a closed fan of 5000 triangles.
    ListsCase fan{"BusyVertex", 5001, {}};
    for (std::uint32_t i = 0; i < 5000; ++i) fan.triangles.push_back({1 + i, 0, 1 + (i + 1) % 5000});
    std::swap(fan.triangles.front(), fan.triangles.back());  // not in the order of the rim
    cases.push_back(std::move(fan));
    // Random corners over all of the points, some repeated: every list has triangles from
    // all over the mesh.
    ListsCase random{"RandomCorners", 3000, {}};
    std::mt19937 engine(5);
    for (int t = 0; t < 20000; ++t) {
        std::array<std::uint32_t, 3> c{static_cast<std::uint32_t>(engine() % 3000),
                                       static_cast<std::uint32_t>(engine() % 3000),
                                       static_cast<std::uint32_t>(engine() % 3000)};
        if (t % 7 == 0) c[1] = c[2];
        random.triangles.push_back(c);
    }
    cases.push_back(std::move(random));
    return cases;
}

// Each point's triangles as the lists must hold them: in triangle order, each once.
std::vector<std::vector<std::uint32_t>> Expected(ListsCase const& c) {
    std::vector<std::vector<std::uint32_t>> lists(c.numPoints);
    for (std::size_t t = 0; t < c.triangles.size(); ++t) {
        for (std::uint32_t v : c.triangles[t]) {
            if (lists[v].empty() || lists[v].back() != t) lists[v].push_back(static_cast<std::uint32_t>(t));
        }
    }
    return lists;
}

std::vector<std::vector<std::uint32_t>> ListsOf(PointTriangles const& built) {
    std::vector<std::vector<std::uint32_t>> lists;
    for (std::size_t v = 0; v < built.first.size(); ++v) {
        auto const begin = built.triangles.begin() + built.first[v];
        lists.emplace_back(begin, begin + built.count[v]);
    }
    return lists;
}

using Runner = std::function<void(std::size_t, std::function<void(std::size_t)> const&)>;

void InOrder(std::size_t n, std::function<void(std::size_t)> const& part) {
    for (std::size_t p = 0; p < n; ++p) part(p);
}
void Backwards(std::size_t n, std::function<void(std::size_t)> const& part) {
    for (std::size_t p = n; p-- > 0;) part(p);
}
// Each part on a thread of its own, all at once.
void OnThreads(std::size_t n, std::function<void(std::size_t)> const& part) {
    std::vector<std::thread> threads;
    for (std::size_t p = 0; p < n; ++p) threads.emplace_back(part, p);
    for (auto& thread : threads) thread.join();
}

PointTriangles Build(ListsCase const& c, std::size_t parts, Runner const& runner) {
    PointTriangles built;
    BuildPointTriangles(c.triangles.empty() ? nullptr : c.triangles.front().data(), c.triangles.size(), c.numPoints,
                        parts, runner, built);
    return built;
}

class SharedNormalLists : public ::testing::TestWithParam<ListsCase> {};

// One part alone is the serial build; any number of parts, run in any order or at once, must
// give the same arrays, packed: each list starts where the one before ends.
TEST_P(SharedNormalLists, AnyNumberOfPartsGivesTheSerialArrays) {
    ListsCase const& c = GetParam();
    PointTriangles const serial = Build(c, 1, InOrder);
    ASSERT_EQ(ListsOf(serial), Expected(c));
    std::uint32_t next = 0;
    for (std::size_t v = 0; v < c.numPoints; ++v) {
        EXPECT_EQ(serial.first[v], next) << "point " << v;
        next += serial.count[v];
    }
    EXPECT_EQ(serial.triangles.size(), next);
    auto expectSerial = [&](std::size_t parts, char const* runnerName, Runner const& runner) {
        PointTriangles const built = Build(c, parts, runner);
        EXPECT_EQ(built.first, serial.first) << parts << " parts " << runnerName;
        EXPECT_EQ(built.count, serial.count) << parts << " parts " << runnerName;
        EXPECT_EQ(built.triangles, serial.triangles) << parts << " parts " << runnerName;
    };
    for (std::size_t parts : {2, 3, 7}) {
        expectSerial(parts, "in order", InOrder);
        expectSerial(parts, "backwards", Backwards);
        expectSerial(parts, "on threads", OnThreads);
    }
    expectSerial(c.numPoints + 3, "in order", InOrder);  // more parts than points: one point each
}

INSTANTIATE_TEST_SUITE_P(Meshes, SharedNormalLists, ::testing::ValuesIn(Cases()),
                         [](auto const& testInfo) { return testInfo.param.name; });

// A part that throws leaves what the caller had.
TEST(SharedNormalListsBuild, AFailingPartLeavesTheOutputAsItWas) {
    ListsCase const c = Cases()[2];
    PointTriangles out;
    out.count = {7};
    Runner const failing = [](std::size_t n, std::function<void(std::size_t)> const& part) {
        part(0);
        if (n > 1) throw std::runtime_error("no thread");
    };
    EXPECT_THROW(Build(c, 2, failing), std::runtime_error);
    EXPECT_THROW(BuildPointTriangles(c.triangles.front().data(), 1, 3, 2, failing, out), std::runtime_error);
    EXPECT_EQ(out.count, std::vector<std::uint32_t>{7});
    EXPECT_TRUE(out.first.empty());
}

}  // namespace
}  // namespace Vornix::Tests
