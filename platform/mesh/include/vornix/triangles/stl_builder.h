#pragma once

// Making meshes from points and triangles. Tests, examples and the file readers all build
// meshes here, so every mesh passes the same checks.

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vornix/triangles/stl_base.h"

namespace Vornix::Triangles {

// Bad input for a mesh. The message says what is wrong and where ("<origin>: ...").
class VORNIX_TRIANGLES_API KStlDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ~KStlDataError() override;
};

// Gathers a mesh's points, triangles, surfaces, graphs, curves and colours, checks each as it
// comes, and makes the mesh (Build).
class VORNIX_TRIANGLES_API KStlBuilder {
public:
    // The surface of a triangle of no surface.
    static constexpr std::uint32_t NoSurface = KStlMeshArrays::NoSurface;

    // `origin` names the input in error messages (a file name, or what made the mesh).
    explicit KStlBuilder(std::string origin = "mesh builder");

    // Makes room for this many points and triangles in all; only saves reallocations.
    void Reserve(std::size_t points, std::size_t triangles);

    // Adds a point in internal units and returns its index.
    std::uint32_t AddPoint(Coordinate x, Coordinate y, Coordinate z);
    // Adds a point in millimetres, rounded to the nearest internal unit. Throws
    // KStlDataError for a coordinate that is not finite or does not fit 32 bits.
    std::uint32_t AddPointMm(double x, double y, double z);
    // Adds a surface and returns its index.
    std::uint32_t AddSurface(std::string name = {}, bool visible = true);
    // Adds a triangle over three existing points and returns its index. Throws
    // KStlDataError for a point or surface index out of range. Degenerate triangles
    // (repeated or collinear corners) are kept.
    std::uint32_t AddTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t surface = NoSurface);
    // Takes all points and triangles at once, without copying them, in place of AddPoint and
    // AddTriangle calls; the builder must hold no points or triangles yet (std::logic_error
    // otherwise). `triangleSurfaces` is empty or one per triangle, each NoSurface or a surface
    // added before. Throws KStlDataError for the first triangle that AddTriangle would refuse,
    // with its message; the builder then holds no points or triangles.
    void AddPointsAndTriangles(std::vector<std::array<Coordinate, 3>>&& points,
                               std::vector<std::array<std::uint32_t, 3>>&& triangles,
                               std::vector<std::uint32_t>&& triangleSurfaces = {});

    // Adds a graph (stl_graph.h) and returns its index.
    std::uint32_t AddGraph(std::string name = {}, bool visible = true);
    // Adds an edge between two existing points to a graph and returns its index in the
    // graph. Throws KStlDataError for a graph or point index out of range.
    std::uint32_t AddGraphEdge(std::uint32_t graph, std::uint32_t a, std::uint32_t b);

    // Adds a curve (stl_curve.h) through existing points, in order, and returns its index.
    // `closed` makes a loop (its last edge leads back to its first point); `attached` says
    // whether it runs on the mesh's surface. Throws KStlDataError for a point index out of
    // range, for an open curve of fewer than 2 points and a closed one of fewer than 3.
    std::uint32_t AddCurve(std::vector<std::uint32_t> points, bool closed, bool attached, std::string name = {},
                           bool visible = true);

    // Properties of a triangle already added (std::out_of_range otherwise).
    void SetTriangleColor(std::uint32_t triangle, KStlColor color);
    void SetTriangleVisible(std::uint32_t triangle, bool visible);
    void SetTriangleMarked(std::uint32_t triangle, bool marked);

    // Element information of a graph edge already added (std::out_of_range otherwise), see
    // KStlBaseElementInfo in stl_graph.h. Thickness is in internal units; an undefined record
    // means none.
    void SetGraphEdgeThickness(std::uint32_t graph, std::uint32_t edge, KStlGraphEdgeThickness thickness);
    void SetGraphEdgeCaps(std::uint32_t graph, std::uint32_t edge, KStlGraphEdgeCaps caps);
    void SetGraphDefaultThickness(std::uint32_t graph, KStlGraphEdgeThickness thickness);

    // Named colour masks (KStlColorMasks), made with the mesh in the order added; each Add
    // returns the mask's index among those of its kind. Records not set stay undefined. The
    // Set calls take a mask index and a point or triangle already added (std::out_of_range
    // otherwise).
    std::uint32_t AddPointColorMask(std::string name);
    void SetPointColor(std::uint32_t mask, std::uint32_t point, KStlColor color);
    std::uint32_t AddTriangleColorMask(std::string name);
    void SetTriangleMaskColor(std::uint32_t mask, std::uint32_t triangle, KStlColor color);
    std::uint32_t AddTrianglePointColorMask(std::string name);
    void SetTrianglePointColors(std::uint32_t mask, std::uint32_t triangle, KStlColorTrianglePoints colors);

    // What it holds so far, and the name it gives the input.
    std::size_t GetNumberOfPoints() const noexcept { return m_arrays.points.size(); }
    std::size_t GetNumberOfTriangles() const noexcept { return m_arrays.triangles.size(); }
    std::string const& GetOrigin() const noexcept { return m_origin; }

    // Makes the mesh in the given state; the builder is empty afterwards.
    std::unique_ptr<KStlBase> Build(KStlHybridState state = KStlHybridState::Triangles);

private:
    void CheckTriangle(std::uint32_t triangle, char const* what) const;
    [[noreturn]] void Fail(std::string const& message) const;

    void CheckGraphEdge(std::uint32_t graph, std::uint32_t edge, char const* what) const;

    template <class V>
    struct MaskRecords {
        std::string name;
        std::vector<V> records;  // grown on demand; missing ones are undefined
    };

    std::string m_origin;
    KStlMeshArrays m_arrays;
    std::vector<MaskRecords<KStlColor>> m_pointMasks;
    std::vector<MaskRecords<KStlColor>> m_triangleMasks;
    std::vector<MaskRecords<KStlColorTrianglePoints>> m_trianglePointMasks;
};

// Converts millimetres to internal units, rounded to nearest; throws KStlDataError naming
// `where` when the value is not finite or does not fit a 32-bit coordinate.
VORNIX_TRIANGLES_API Coordinate MillimetresToCoordinate(double millimetres, std::string const& where);

}  // namespace Vornix::Triangles
