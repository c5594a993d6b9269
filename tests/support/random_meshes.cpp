/*
 * Turns a seed into a fixture that builds one random test mesh. RandomMesh makes every random
 * choice at once into plain lists of points, surfaces, triangles and graph edges, then returns a
 * function that replays those lists into a builder, so each build from that fixture gives the same
 * mesh. Draw wraps a std::mt19937 and derives its values with its own modulo arithmetic. Each
 * feature chosen adds a note to the description. Draws are taken in a fixed order, so inserting or
 * moving one changes every mesh that comes after it for a given seed.
 */
#include "random_meshes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace Vornix::Tests {

namespace {

using Vornix::Triangles::Coordinate;
using Vornix::Triangles::KStlColor;

// std::mt19937 is the same everywhere; the distributions are not, so draws are made here.
class Draw {
public:
    explicit Draw(std::uint32_t seed) : m_engine(seed) {}
    // 0 .. n - 1; n > 0.
    std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(m_engine() % n); }
    // True for percent of the 100 values below 100, so Chance(15) holds for 15 of them.
    bool Chance(std::uint32_t percent) { return Below(100) < percent; }
    // Inclusive range made from two 32-bit draws joined into 64 bits: for -20000 .. 20000 the span
    // is 40001, and low + r % 40001 stays within it.
    Coordinate Between(std::int64_t low, std::int64_t high) {
        auto const span = static_cast<std::uint64_t>(high - low) + 1;
        std::uint64_t const r = (static_cast<std::uint64_t>(m_engine()) << 32) | m_engine();
        return static_cast<Coordinate>(low + static_cast<std::int64_t>(r % span));
    }

private:
    std::mt19937 m_engine;
};

}  // namespace

MeshFixture RandomMesh(std::uint32_t seed, std::string* description) {
    // The choices are made here, once, so that the fixture builds the same mesh every time.
    Draw draw(seed);
    std::string chosen;
    // Joins the notes with ", ".
    auto note = [&chosen](char const* what) {
        if (!chosen.empty()) chosen += ", ";
        chosen += what;
    };

    // One triangle's choices kept until replay; visible and marked are redrawn for every triangle
    // at the end.
    struct Triangle {
        std::uint32_t a, b, c, surface;
        bool visible = true, marked = false;
        KStlColor color;
    };
    std::vector<std::array<Coordinate, 3>> points;
    std::vector<std::pair<std::string, bool>> surfaces;
    std::vector<Triangle> triangles;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> graphEdges;

    bool const nearLimits = draw.Chance(15);
    if (nearLimits) note("coordinates near the limits");
    // Near the limits, points may take any Coordinate value; otherwise they stay within -20000 ..
    // 20000.
    std::int64_t const extent = nearLimits ? std::numeric_limits<Coordinate>::max() : 20000;
    std::int64_t const low = nearLimits ? std::numeric_limits<Coordinate>::min() : -extent;
    // Returns the index the builder will give the point, since the replay adds points in the same
    // order.
    auto addPoint = [&](std::array<Coordinate, 3> p) {
        points.push_back(p);
        return static_cast<std::uint32_t>(points.size() - 1);
    };
    auto randomPoint = [&] {
        return addPoint({draw.Between(low, extent), draw.Between(low, extent), draw.Between(low, extent)});
    };

    std::uint32_t const numSurfaces = draw.Below(5);
    // Up to four surfaces, each visible four times in five.
    for (std::uint32_t s = 0; s < numSurfaces; ++s) surfaces.emplace_back("s" + std::to_string(s), !draw.Chance(20));
    if (numSurfaces == 0) note("no surfaces");
    auto randomSurface = [&] {
        // No surface when there are none, and one time in ten otherwise.
        if (numSurfaces == 0 || draw.Chance(10)) return KStlBuilder::NoSurface;
        return draw.Below(numSurfaces);
    };
    auto addTriangle = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t surface) {
        triangles.push_back({a, b, c, surface, true, false, KStlColor{}});
        return triangles.size() - 1;
    };

    if (!draw.Chance(5)) {
        // A patch of a bumpy grid: manifold, with an open rim.
        std::uint32_t const n = 2 + draw.Below(6);
        std::uint32_t const first = static_cast<std::uint32_t>(points.size());
        // Heights are drawn within half a step either way, so the grid stays a single sheet.
        Coordinate const step = nearLimits ? 100000000 : 1000;
        for (std::uint32_t y = 0; y <= n; ++y) {
            for (std::uint32_t x = 0; x <= n; ++x) {
                addPoint({static_cast<Coordinate>(static_cast<std::int64_t>(x) * step),
                          static_cast<Coordinate>(static_cast<std::int64_t>(y) * step),
                          draw.Between(-step / 2, step / 2)});
            }
        }
        std::uint32_t const surface = randomSurface();
        for (std::uint32_t y = 0; y < n; ++y) {
            for (std::uint32_t x = 0; x < n; ++x) {
                // p is point (x, y), p + 1 its right neighbour, p + n + 1 the one above and p + n
                // + 2 the diagonal: for n = 2 and first = 0, cell (0, 0) gives (0, 1, 4) and (0,
                // 4, 3).
                std::uint32_t const p = first + y * (n + 1) + x;
                addTriangle(p, p + 1, p + n + 2, surface);
                addTriangle(p, p + n + 2, p + n + 1, surface);
            }
        }
    } else {
        note("no grid");
    }
    // Zero to seven triangles with fresh random corners.
    for (std::uint32_t i = draw.Below(8); i > 0; --i)
        addTriangle(randomPoint(), randomPoint(), randomPoint(), randomSurface());

    if (!points.empty() && draw.Chance(40)) {
        note("degenerate triangles");
        std::uint32_t const p = draw.Below(static_cast<std::uint32_t>(points.size()));
        addTriangle(p, p, p, randomSurface());
        auto const q = points[p];                              // a copy: adding points moves them
        std::uint32_t const r = addPoint({q[0], q[1], q[2]});  // a second point at the same place
        // Halfway toward the origin, by integer division.
        std::uint32_t const m = addPoint(
            {static_cast<Coordinate>(q[0] / 2), static_cast<Coordinate>(q[1] / 2), static_cast<Coordinate>(q[2] / 2)});
        std::uint32_t const o = addPoint({0, 0, 0});
        // p and r sit at the same place, so this triangle has no area.
        addTriangle(p, r, m, randomSurface());
        addTriangle(o, m, p, randomSurface());  // collinear: the origin, the middle and the point
    }
    if (!triangles.empty() && draw.Chance(40)) {
        note("duplicate triangles");
        // Copied by value, as addTriangle may move the vector it comes from.
        Triangle const t = triangles[draw.Below(static_cast<std::uint32_t>(triangles.size()))];
        addTriangle(t.a, t.b, t.c, draw.Chance(50) ? t.surface : randomSurface());
    }
    if (!triangles.empty() && draw.Chance(40)) {
        note("flipped neighbours");
        Triangle const t = triangles[draw.Below(static_cast<std::uint32_t>(triangles.size()))];
        addTriangle(t.a, t.c, t.b, t.surface);
    }
    if (!triangles.empty() && draw.Chance(40)) {
        note("non-manifold edge");
        Triangle const t = triangles[draw.Below(static_cast<std::uint32_t>(triangles.size()))];
        // One to three extra triangles on t's edge a-b, giving that edge more than two triangles.
        for (std::uint32_t i = 1 + draw.Below(3); i > 0; --i) addTriangle(t.a, t.b, randomPoint(), t.surface);
    }
    if (draw.Chance(30)) {
        note("busy vertex");
        std::uint32_t const centre = randomPoint();
        // 100 to 159 rim points on a circle of radius 5000 round the centre, their heights waving
        // three times round it; offset clamps each coordinate into low .. extent.
        std::uint32_t const count = 100 + draw.Below(60);
        std::uint32_t const surface = randomSurface();
        std::vector<std::uint32_t> rim;
        auto const c = points[centre];
        for (std::uint32_t k = 0; k < count; ++k) {
            double const phi = 6.283185307179586 * k / count;
            auto offset = [&](double v) {
                return static_cast<Coordinate>(std::clamp<std::int64_t>(static_cast<std::int64_t>(v), low, extent));
            };
            rim.push_back(addPoint({offset(c[0] + 5000.0 * std::cos(phi)), offset(c[1] + 5000.0 * std::sin(phi)),
                                    offset(c[2] + 700.0 * std::sin(3 * phi))}));
        }
        bool const closed = draw.Chance(50);
        // An open fan leaves out the last triangle, from rim[count - 1] back to rim[0].
        for (std::uint32_t k = 0; k + (closed ? 0 : 1) < count; ++k)
            addTriangle(centre, rim[k], rim[(k + 1) % count], surface);
    }
    if (draw.Chance(40)) {
        note("isolated points");
        for (std::uint32_t i = 1 + draw.Below(3); i > 0; --i) randomPoint();
    }
    if (numSurfaces > 0 && draw.Chance(30)) note("maybe empty surfaces");

    // Colours only when this is drawn, and then on seven triangles in ten.
    bool const anyColour = draw.Chance(50);
    for (auto& t : triangles) {
        t.visible = !draw.Chance(15);
        t.marked = draw.Chance(30);
        if (anyColour && draw.Chance(70)) {
            t.color = KStlColor(static_cast<std::uint8_t>(draw.Below(256)), static_cast<std::uint8_t>(draw.Below(256)),
                                static_cast<std::uint8_t>(draw.Below(256)));
        }
    }
    if (points.size() >= 2 && draw.Chance(40)) {
        note("graph");
        for (std::uint32_t i = 1 + draw.Below(5); i > 0; --i) {
            // Ends are any points, so an edge may repeat or join a point to itself.
            graphEdges.emplace_back(draw.Below(static_cast<std::uint32_t>(points.size())),
                                    draw.Below(static_cast<std::uint32_t>(points.size())));
        }
    }
    if (triangles.empty()) note("no triangles");
    if (description != nullptr) *description = chosen;

    // The lists are captured by copy, so the fixture outlives this call and can be built any
    // number of times.
    return [points, surfaces, triangles, graphEdges](KStlBuilder& b) {
        for (auto const& p : points) b.AddPoint(p[0], p[1], p[2]);
        for (auto const& [name, visible] : surfaces) b.AddSurface(name, visible);
        for (auto const& t : triangles) {
            std::uint32_t const i = b.AddTriangle(t.a, t.b, t.c, t.surface);
            b.SetTriangleVisible(i, t.visible);
            b.SetTriangleMarked(i, t.marked);
            if (t.color.IsDefined()) b.SetTriangleColor(i, t.color);
        }
        // A graph is added only when edges were drawn.
        if (!graphEdges.empty()) {
            std::uint32_t const g = b.AddGraph("random");
            for (auto const& [a, c] : graphEdges) b.AddGraphEdge(g, a, c);
        }
    };
}

}  // namespace Vornix::Tests
