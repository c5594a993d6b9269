/*
 * Gathers points, surfaces, triangles, graphs, curves and colour masks for a mesh in internal
 * coordinates, checking every index against what has been added so far and throwing KStlDataError
 * with the builder's origin in front. Everything except the masks lives in m_arrays; the three
 * mask lists hold plain records until Build. Per-triangle surfaces, colours and flags, and
 * per-edge thickness and caps, stay empty until the first value that needs them, then are filled
 * to full length and kept in step by later additions. Points must exist before triangles, edges or
 * curves use them, and surfaces before triangles name them; Build hands everything to a new
 * KStlBase and leaves the builder empty.
 */
#include "vornix/triangles/stl_builder.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>

#include "vornix/triangles/internal/huge_pages.h"

namespace Vornix::Triangles {

KStlDataError::~KStlDataError() = default;

// Scales by the internal units per millimetre and rounds to the nearest unit, so with 1000 units
// per mm, 1.2346 mm gives 1234.6 and then 1235.
Coordinate MillimetresToCoordinate(double millimetres, std::string const& where) {
    // NaN has to be caught here, because both range comparisons below are false for it and it
    // would reach the cast.
    if (!std::isfinite(millimetres)) throw KStlDataError(where + ": coordinate is not finite");
    double const units = std::nearbyint(millimetres * Vornix::Common::KInternalUnits::Get());
    if (units < static_cast<double>(std::numeric_limits<Coordinate>::min()) ||
        units > static_cast<double>(std::numeric_limits<Coordinate>::max())) {
        throw KStlDataError(where + ": coordinate " + std::to_string(millimetres) +
                            " mm does not fit the internal units (" +
                            std::to_string(Vornix::Common::KInternalUnits::Get()) + " per mm, 32 bits)");
    }
    return static_cast<Coordinate>(units);
}

// The origin starts every message thrown through Fail.
KStlBuilder::KStlBuilder(std::string origin) : m_origin(std::move(origin)) {}

// Always throws, so the checks that call it need no return after it.
void KStlBuilder::Fail(std::string const& message) const { throw KStlDataError(m_origin + ": " + message); }

void KStlBuilder::Reserve(std::size_t points, std::size_t triangles) {
    m_arrays.points.reserve(points);
    m_arrays.triangles.reserve(triangles);
}

std::uint32_t KStlBuilder::AddPoint(Coordinate x, Coordinate y, Coordinate z) {
    // Refusing at the limit keeps every returned index below the largest uint32_t value.
    if (m_arrays.points.size() >= std::numeric_limits<std::uint32_t>::max()) Fail("too many points");
    m_arrays.points.push_back({x, y, z});
    return static_cast<std::uint32_t>(m_arrays.points.size() - 1);
}

// Converts all three values before checking any of them; MillimetresToCoordinate is called only to
// build the message, and it throws for the first out-of-range or non-finite value because it
// repeats the same scaling and rounding.
std::uint32_t KStlBuilder::AddPointMm(double x, double y, double z) {
    double const scale = Vornix::Common::KInternalUnits::Get();
    double const units[3] = {std::nearbyint(x * scale), std::nearbyint(y * scale), std::nearbyint(z * scale)};
    bool const fits = std::all_of(std::begin(units), std::end(units), [](double u) {
        return u >= static_cast<double>(std::numeric_limits<Coordinate>::min()) &&
               u <= static_cast<double>(std::numeric_limits<Coordinate>::max());
    });
    if (!fits) {
        // The message is only worth building for a bad value; this throws for the first one.
        std::string const where = m_origin + ": point " + std::to_string(m_arrays.points.size());
        MillimetresToCoordinate(x, where + ", x");
        MillimetresToCoordinate(y, where + ", y");
        MillimetresToCoordinate(z, where + ", z");
    }
    return AddPoint(static_cast<Coordinate>(units[0]), static_cast<Coordinate>(units[1]),
                    static_cast<Coordinate>(units[2]));
}

std::uint32_t KStlBuilder::AddSurface(std::string name, bool visible) {
    // Keeping the count below NoSurface means that value never names a real surface.
    if (m_arrays.surfaces.size() >= NoSurface) Fail("too many surfaces");
    m_arrays.surfaces.push_back({std::move(name), visible});
    return static_cast<std::uint32_t>(m_arrays.surfaces.size() - 1);
}

// Checks the corners and the surface before anything is appended, so a failing call leaves every
// array unchanged.
std::uint32_t KStlBuilder::AddTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t surface) {
    std::size_t const index = m_arrays.triangles.size();
    if (index >= std::numeric_limits<std::uint32_t>::max()) Fail("too many triangles");
    std::size_t const numPoints = m_arrays.points.size();
    for (std::uint32_t corner : {a, b, c}) {
        if (corner >= numPoints) {
            Fail("triangle " + std::to_string(index) + " uses point " + std::to_string(corner) +
                 ", but there are only " + std::to_string(numPoints) + " points");
        }
    }
    if (surface != NoSurface && surface >= m_arrays.surfaces.size()) {
        Fail("triangle " + std::to_string(index) + " belongs to surface " + std::to_string(surface) +
             ", but there are only " + std::to_string(m_arrays.surfaces.size()) + " surfaces");
    }
    m_arrays.triangles.push_back({a, b, c});
    // Surfaces, colours and flags stay empty until the first triangle that needs them.
    if (surface != NoSurface && m_arrays.triangleSurfaces.size() < index) {
        // With triangles 0 to 2 added without a surface and triangle 3 given surface 0, this fills
        // three NoSurface entries and the push below makes the fourth.
        m_arrays.triangleSurfaces.assign(index, NoSurface);
    }
    // Once the surfaces exist, every later triangle adds an entry, NoSurface included, so their
    // length keeps matching the triangles.
    if (surface != NoSurface || !m_arrays.triangleSurfaces.empty()) m_arrays.triangleSurfaces.push_back(surface);
    // A new triangle gets the default colour, as SetTriangleColor gives the triangles it did not
    // set.
    if (!m_arrays.triangleColors.empty()) m_arrays.triangleColors.emplace_back();
    // A new triangle starts visible and unmarked, matching the fill used by SetTriangleVisible and
    // SetTriangleMarked.
    if (!m_arrays.triangleFlags.empty()) m_arrays.triangleFlags.push_back(KStlMeshArrays::VisibleFlag);
    return static_cast<std::uint32_t>(index);
}

// Takes whole arrays at once, and only into a builder without points or triangles; the surfaces it
// names must already have been added. Caller misuse throws std::logic_error, while bad indices
// throw KStlDataError as AddTriangle would.
void KStlBuilder::AddPointsAndTriangles(std::vector<std::array<Coordinate, 3>>&& points,
                                        std::vector<std::array<std::uint32_t, 3>>&& triangles,
                                        std::vector<std::uint32_t>&& triangleSurfaces) {
    if (!m_arrays.points.empty() || !m_arrays.triangles.empty()) {
        throw std::logic_error("KStlBuilder::AddPointsAndTriangles: the builder already holds points or triangles");
    }
    if (!triangleSurfaces.empty() && triangleSurfaces.size() != triangles.size()) {
        throw std::logic_error("KStlBuilder::AddPointsAndTriangles: " + std::to_string(triangleSurfaces.size()) +
                               " triangle surfaces for " + std::to_string(triangles.size()) + " triangles");
    }
    if (points.size() > std::numeric_limits<std::uint32_t>::max()) Fail("too many points");
    if (triangles.size() > std::numeric_limits<std::uint32_t>::max()) Fail("too many triangles");
    // One pass that only finds whether anything is wrong; the messages come from the first
    // bad triangle, as AddTriangle would give them.
    auto const numPoints = static_cast<std::uint32_t>(points.size());
    auto const numSurfaces = static_cast<std::uint32_t>(m_arrays.surfaces.size());
    bool bad = false;
    // Bitwise OR does not stop early, so the whole array is scanned and only the result counts.
    for (auto const& c : triangles) bad |= (c[0] >= numPoints) | (c[1] >= numPoints) | (c[2] >= numPoints);
    bool anySurface = false;
    for (std::uint32_t s : triangleSurfaces) {
        bad |= s != NoSurface && s >= numSurfaces;
        anySurface |= s != NoSurface;
    }
    if (bad) {
        // AddTriangle over the taken points finds the bad triangle and says what is wrong.
        m_arrays.points = std::move(points);
        // Constant locals take the input so that it is freed on leaving, whichever way the call
        // ends.
        std::vector<std::array<std::uint32_t, 3>> const taken = std::move(triangles);
        std::vector<std::uint32_t> const surfaces = std::move(triangleSurfaces);
        try {
            for (std::size_t t = 0; t < taken.size(); ++t) {
                AddTriangle(taken[t][0], taken[t][1], taken[t][2], surfaces.empty() ? NoSurface : surfaces[t]);
            }
            // The scan above found a bad index, so the replay is expected to throw before reaching
            // this line.
            throw std::logic_error("KStlBuilder::AddPointsAndTriangles: a bad triangle was not found again");
        } catch (...) {
            // Swapping with empty vectors frees the storage and leaves points, triangles and their
            // surfaces empty again, as they were before the call.
            std::vector<std::array<Coordinate, 3>>().swap(m_arrays.points);
            std::vector<std::array<std::uint32_t, 3>>().swap(m_arrays.triangles);
            std::vector<std::uint32_t>().swap(m_arrays.triangleSurfaces);
            throw;
        }
    }
    // With no bad index, the arrays are taken without copying.
    m_arrays.points = std::move(points);
    m_arrays.triangles = std::move(triangles);
    // Without any surface the triangles' surfaces stay empty, as AddTriangle leaves them.
    if (anySurface) m_arrays.triangleSurfaces = std::move(triangleSurfaces);
}

std::uint32_t KStlBuilder::AddGraph(std::string name, bool visible) {
    if (m_arrays.graphs.size() >= std::numeric_limits<std::uint32_t>::max()) Fail("too many graphs");
    // The new graph starts with no edges and no per-edge thickness or caps.
    m_arrays.graphs.push_back({std::move(name), visible, {}, {}, {}, {}});
    return static_cast<std::uint32_t>(m_arrays.graphs.size() - 1);
}

std::uint32_t KStlBuilder::AddGraphEdge(std::uint32_t graph, std::uint32_t a, std::uint32_t b) {
    if (graph >= m_arrays.graphs.size()) {
        Fail("graph edge added to graph " + std::to_string(graph) + ", but there are only " +
             std::to_string(m_arrays.graphs.size()) + " graphs");
    }
    auto& edges = m_arrays.graphs[graph].edges;
    if (edges.size() >= std::numeric_limits<std::uint32_t>::max()) {
        Fail("too many edges in graph " + std::to_string(graph));
    }
    std::size_t const numPoints = m_arrays.points.size();
    for (std::uint32_t end : {a, b}) {
        if (end >= numPoints) {
            Fail("edge " + std::to_string(edges.size()) + " of graph " + std::to_string(graph) + " uses point " +
                 std::to_string(end) + ", but there are only " + std::to_string(numPoints) + " points");
        }
    }
    edges.push_back({a, b});
    KStlGraphInfo& info = m_arrays.graphs[graph];
    // Per-edge thickness and caps exist only once set; when present, a default entry keeps them as
    // long as the edges.
    if (!info.edgeThickness.empty()) info.edgeThickness.emplace_back();
    if (!info.edgeCaps.empty()) info.edgeCaps.emplace_back();
    return static_cast<std::uint32_t>(edges.size() - 1);
}

std::uint32_t KStlBuilder::AddCurve(std::vector<std::uint32_t> points, bool closed, bool attached, std::string name,
                                    bool visible) {
    std::size_t const index = m_arrays.curves.size();
    if (index >= std::numeric_limits<std::uint32_t>::max()) Fail("too many curves");
    // A closed curve needs at least three points and an open one two, so a closed curve of two
    // points fails.
    std::size_t const least = closed ? 3 : 2;
    if (points.size() < least) {
        Fail("curve " + std::to_string(index) + " has " + std::to_string(points.size()) + " points; a" +
             (closed ? " closed" : "n open") + " curve needs at least " + std::to_string(least));
    }
    if (points.size() >= std::numeric_limits<std::uint32_t>::max())
        Fail("too many points in curve " + std::to_string(index));
    std::size_t const numPoints = m_arrays.points.size();
    for (std::uint32_t point : points) {
        if (point >= numPoints) {
            Fail("curve " + std::to_string(index) + " uses point " + std::to_string(point) + ", but there are only " +
                 std::to_string(numPoints) + " points");
        }
    }
    m_arrays.curves.push_back({std::move(name), visible, closed, attached, std::move(points)});
    return static_cast<std::uint32_t>(index);
}

// An unknown index here is the caller's mistake rather than bad data, so it throws
// std::out_of_range and not KStlDataError.
void KStlBuilder::CheckTriangle(std::uint32_t triangle, char const* what) const {
    if (triangle >= m_arrays.triangles.size()) {
        throw std::out_of_range(std::string("KStlBuilder::") + what + ": no triangle " + std::to_string(triangle));
    }
}

void KStlBuilder::SetTriangleColor(std::uint32_t triangle, KStlColor color) {
    CheckTriangle(triangle, "SetTriangleColor");
    if (m_arrays.triangleColors.empty()) {
        // The first colour fills every existing triangle with a default colour; each later
        // triangle gets one from AddTriangle.
        detail::ReserveOnHugePages(m_arrays.triangleColors, m_arrays.triangles.size());
        m_arrays.triangleColors.resize(m_arrays.triangles.size());
    }
    m_arrays.triangleColors[triangle] = color;
}

void KStlBuilder::SetTriangleVisible(std::uint32_t triangle, bool visible) {
    CheckTriangle(triangle, "SetTriangleVisible");
    if (m_arrays.triangleFlags.empty())
        m_arrays.triangleFlags.assign(m_arrays.triangles.size(), KStlMeshArrays::VisibleFlag);
    auto& flags = m_arrays.triangleFlags[triangle];
    // Only the visible bit changes: a marked, visible triangle made invisible keeps its marked
    // bit.
    flags = static_cast<std::uint8_t>(visible ? (flags | KStlMeshArrays::VisibleFlag)
                                              : (flags & ~KStlMeshArrays::VisibleFlag));
}

void KStlBuilder::SetTriangleMarked(std::uint32_t triangle, bool marked) {
    CheckTriangle(triangle, "SetTriangleMarked");
    if (m_arrays.triangleFlags.empty())
        m_arrays.triangleFlags.assign(m_arrays.triangles.size(), KStlMeshArrays::VisibleFlag);
    auto& flags = m_arrays.triangleFlags[triangle];
    // Only the marked bit changes; the visible bit is kept.
    flags = static_cast<std::uint8_t>(marked ? (flags | KStlMeshArrays::MarkedFlag)
                                             : (flags & ~KStlMeshArrays::MarkedFlag));
}

void KStlBuilder::CheckGraphEdge(std::uint32_t graph, std::uint32_t edge, char const* what) const {
    if (graph >= m_arrays.graphs.size() || edge >= m_arrays.graphs[graph].edges.size()) {
        throw std::out_of_range(std::string("KStlBuilder::") + what + ": no edge " + std::to_string(edge) +
                                " in graph " + std::to_string(graph));
    }
}

void KStlBuilder::SetGraphEdgeThickness(std::uint32_t graph, std::uint32_t edge, KStlGraphEdgeThickness thickness) {
    CheckGraphEdge(graph, edge, "SetGraphEdgeThickness");
    KStlGraphInfo& info = m_arrays.graphs[graph];
    if (info.edgeThickness.empty()) {
        // Setting an undefined thickness before any thickness exists does nothing, so the array is
        // created only for a defined value.
        if (!thickness.IsDefined()) return;
        info.edgeThickness.resize(info.edges.size());
    }
    // Once the array exists, an undefined thickness is stored as the default-constructed one.
    info.edgeThickness[edge] = thickness.IsDefined() ? thickness : KStlGraphEdgeThickness();
}

void KStlBuilder::SetGraphEdgeCaps(std::uint32_t graph, std::uint32_t edge, KStlGraphEdgeCaps caps) {
    CheckGraphEdge(graph, edge, "SetGraphEdgeCaps");
    KStlGraphInfo& info = m_arrays.graphs[graph];
    if (info.edgeCaps.empty()) {
        // Default caps on an edge of a graph without caps are skipped, so the array stays absent.
        if (caps == KStlGraphEdgeCaps()) return;
        info.edgeCaps.resize(info.edges.size());
    }
    info.edgeCaps[edge] = caps;
}

void KStlBuilder::SetGraphDefaultThickness(std::uint32_t graph, KStlGraphEdgeThickness thickness) {
    if (graph >= m_arrays.graphs.size()) {
        throw std::out_of_range("KStlBuilder::SetGraphDefaultThickness: no graph " + std::to_string(graph));
    }
    // Undefined thickness is stored as the default-constructed one, as for single edges.
    m_arrays.graphs[graph].defaultThickness = thickness.IsDefined() ? thickness : KStlGraphEdgeThickness();
}

namespace {

// Grows the records to the current total on the first write past their end; with 10 points,
// setting point 3 makes 10 records, and after 5 more points, setting point 12 makes 15. Records
// never written keep the default value.
template <class V>
void SetRecord(std::vector<V>& records, std::size_t index, std::size_t count, V value) {
    if (records.size() <= index) records.resize(count);
    records[index] = std::move(value);
}

}  // namespace

std::uint32_t KStlBuilder::AddPointColorMask(std::string name) {
    // Records start empty and grow only when a colour is set.
    m_pointMasks.push_back({std::move(name), {}});
    return static_cast<std::uint32_t>(m_pointMasks.size() - 1);
}

void KStlBuilder::SetPointColor(std::uint32_t mask, std::uint32_t point, KStlColor color) {
    if (mask >= m_pointMasks.size() || point >= m_arrays.points.size()) {
        throw std::out_of_range("KStlBuilder::SetPointColor: no point " + std::to_string(point) + " or no mask " +
                                std::to_string(mask));
    }
    // Records may stay shorter than the final point count if later points are never coloured.
    SetRecord(m_pointMasks[mask].records, point, m_arrays.points.size(), color);
}

std::uint32_t KStlBuilder::AddTriangleColorMask(std::string name) {
    m_triangleMasks.push_back({std::move(name), {}});
    return static_cast<std::uint32_t>(m_triangleMasks.size() - 1);
}

void KStlBuilder::SetTriangleMaskColor(std::uint32_t mask, std::uint32_t triangle, KStlColor color) {
    CheckTriangle(triangle, "SetTriangleMaskColor");
    if (mask >= m_triangleMasks.size()) {
        throw std::out_of_range("KStlBuilder::SetTriangleMaskColor: no mask " + std::to_string(mask));
    }
    // The records are sized to the triangles present at the time of the write.
    SetRecord(m_triangleMasks[mask].records, triangle, m_arrays.triangles.size(), color);
}

std::uint32_t KStlBuilder::AddTrianglePointColorMask(std::string name) {
    m_trianglePointMasks.push_back({std::move(name), {}});
    return static_cast<std::uint32_t>(m_trianglePointMasks.size() - 1);
}

void KStlBuilder::SetTrianglePointColors(std::uint32_t mask, std::uint32_t triangle, KStlColorTrianglePoints colors) {
    CheckTriangle(triangle, "SetTrianglePointColors");
    if (mask >= m_trianglePointMasks.size()) {
        throw std::out_of_range("KStlBuilder::SetTrianglePointColors: no mask " + std::to_string(mask));
    }
    // Each record holds the colours of one triangle's corners.
    SetRecord(m_trianglePointMasks[mask].records, triangle, m_arrays.triangles.size(), colors);
}

std::unique_ptr<KStlBase> KStlBuilder::Build(KStlHybridState state) {
    auto stl = std::make_unique<KStlBase>();
    // The arrays are moved into the mesh, which decides how to store them for the given state.
    stl->Assign(std::move(m_arrays), state);
    // A moved-from vector is left in a valid but unspecified state, so the arrays are reset so the
    // builder can start afresh.
    m_arrays = KStlMeshArrays{};
    // Mask records are indexed alike in both states, so they go in after the storage is made.
    KStlColorMasks& masks = stl->GetColorMasks();
    auto fill = [](auto& mask, auto const& records) {
        // Only recorded indices are set; any past the end of the records keep whatever the new
        // mask gives them.
        for (std::size_t i = 0; i < records.size(); ++i) mask.SetInfo(i, records[i]);
    };
    for (auto& m : m_pointMasks) fill(masks.AddPointColorMask(std::move(m.name)), m.records);
    for (auto& m : m_triangleMasks) fill(masks.AddTriangleColorMask(std::move(m.name)), m.records);
    for (auto& m : m_trianglePointMasks) fill(masks.AddTrianglePointColorMask(std::move(m.name)), m.records);
    // Clearing the mask lists, together with resetting m_arrays, lets the same builder gather
    // another mesh.
    m_pointMasks.clear();
    m_triangleMasks.clear();
    m_trianglePointMasks.clear();
    return stl;
}

}  // namespace Vornix::Triangles
