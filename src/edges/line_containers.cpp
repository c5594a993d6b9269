/*
 * Turns the borders and curves of a triangle mesh into line-list geometry, where each contour edge
 * becomes two vertices: the positions of its start and end points. Each public Create function
 * wraps a feed lambda that picks which borders or contours to emit. CreateLines hands that feed,
 * with a fresh container from the factory, to detail::FillLines. Every feed ends in AddVertices,
 * which picks the position variant from configuration.useInternalUnits and walks the contour in
 * AddContour. AddSurfaceBorders sits in detail so the wide-line builders can emit the same
 * borders.
 */
#include "vornix/rendering/line_containers.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "edges/detail/line_fill.h"
#include "edges/edge_source.h"
#include "vornix/triangles/stl_curve.h"
#include "vornix/triangles/stl_iterators.h"

namespace Vornix::Rendering {

using Vornix::Triangles::KStlFeatureItemCurve;
using Vornix::Triangles::KStlIteratorBorderContourConst;
using Vornix::Triangles::KStlIteratorFeatureSurfaceConst;
using Vornix::Triangles::KStlIteratorStlCurveConst;
using Vornix::Triangles::KStlSurfaceBorder;
using Vornix::Triangles::KStlSurfaceBorderPoint;

namespace {

// Walks numEdges steps along GetNextPoint from the first point. N picks the StlEdgePosition
// variant: AddVertices passes 1 for internal units and 0 otherwise.
template <int N>
void AddContour(KStlSurfaceBorderContour const& contour, VertexContainerBuilder<VertexP>& builder) {
    std::uint32_t const numEdges = contour.GetNumEdges();
    KStlSurfaceBorderPoint const* point = contour.GetFirstPoint();
    // A contour with no edges or no first point adds nothing, so the builder is never called for
    // it.
    if (numEdges == 0 || point == nullptr) return;
    // In state 1 border points have no point object; their vertex index leads into the
    // compact store, so contours of both states give the same positions.
    KStlCompact const* compact = contour.GetStl().GetStlHybrid().GetStlCompact();
    StlEdgePosition<N> position;
    position.Reset();
    auto positionOf = [&](KStlSurfaceBorderPoint const& p) {
        VertexP v;
        // A point with its own object is read from it; one without falls back to its vertex index
        // in the compact store, so such contours need compact to be non-null.
        if (KStlPoint const* stlPoint = p.GetStlPoint()) {
            position.Write(*stlPoint, v);
        } else {
            position.Write(p.GetVertexIndex(), *compact, v);
        }
        return v;
    };

    // Edges are gathered here and given to the builder in runs: it sees the same vertices in
    // the same order, and hands them over in the same chunks, as with one Add per edge, at a
    // fraction of the calls.
    constexpr std::size_t RunVertices = 1024;
    std::array<VertexP, RunVertices> run;
    std::size_t filled = 0;
    // first carries the end of the previous edge, so each point is positioned once though written
    // twice: 3 edges over p0..p3 give p0 p1, p1 p2, p2 p3, six vertices from four positions.
    VertexP first = positionOf(*point);
    for (std::uint32_t e = 0; e < numEdges; ++e) {
        point = point->GetNextPoint();
        VertexP const second = positionOf(*point);
        run[filled] = first;
        run[filled + 1] = second;
        filled += 2;
        // RunVertices is even and filled grows by two, so it hits exactly 1024 after 512 edges and
        // run[filled + 1] stays in range. For example, 1300 edges make 2600 vertices, handed over
        // as 1024, 1024 and a final 552.
        if (filled == RunVertices) {
            builder.Add(run.data(), filled);
            filled = 0;
        }
        first = second;
    }
    // When the edge count is a multiple of 512 nothing is left, and no empty Add is made.
    if (filled != 0) builder.Add(run.data(), filled);
}

// Visits every curve of the mesh in iterator order and emits the contour of each one that select
// accepts.
template <class Select>
void AddCurves(KStlBase const& mesh, EdgeGeometryConfiguration const& configuration, Select select,
               VertexContainerBuilder<VertexP>& builder) {
    for (auto it = KStlIteratorStlCurveConst::Begin(mesh); it != KStlIteratorStlCurveConst::End(mesh); ++it) {
        KStlSurfaceBorderContour const& contour = it->GetContour();
        if (select(contour)) AddVertices(contour, configuration, builder);
    }
}

// The feed is a callable that takes the builder and adds vertices to it.
template <class Feed>
std::shared_ptr<IGeometry> CreateLines(ICoreFactory& factory, Feed&& feed) {
    return detail::FillLines(factory.CreateContainer(), std::forward<Feed>(feed));
}

}  // namespace

namespace detail {

// Surfaces whose GetBorder(true) is null are skipped. The wide-line builders use this too.
void AddSurfaceBorders(KStlBase const& mesh, EdgeGeometryConfiguration const& configuration,
                       VertexContainerBuilder<VertexP>& builder) {
    for (auto it = KStlIteratorFeatureSurfaceConst::Begin(mesh); it != KStlIteratorFeatureSurfaceConst::End(mesh);
         ++it) {
        if (KStlSurfaceBorder const* border = it->GetBorder(true)) AddVertices(*border, configuration, builder);
    }
}

}  // namespace detail

void AddVertices(KStlSurfaceBorderContour const& contour, EdgeGeometryConfiguration const& configuration,
                 VertexContainerBuilder<VertexP>& builder) {
    if (configuration.useInternalUnits) {
        AddContour<1>(contour, builder);
    } else {
        AddContour<0>(contour, builder);
    }
}

// first restarts in each AddContour call, so no edge joins the end of one contour to the start of
// the next.
void AddVertices(KStlSurfaceBorder const& border, EdgeGeometryConfiguration const& configuration,
                 VertexContainerBuilder<VertexP>& builder) {
    for (auto it = KStlIteratorBorderContourConst::Begin(border); it != KStlIteratorBorderContourConst::End(border);
         ++it) {
        AddVertices(*it, configuration, builder);
    }
}

std::shared_ptr<IGeometry> CreateVertexContainer(KStlSurfaceBorder const& border,
                                                 EdgeGeometryConfiguration const& configuration,
                                                 ICoreFactory& factory) {
    return CreateLines(factory, [&](auto& builder) { AddVertices(border, configuration, builder); });
}

std::shared_ptr<IGeometry> CreateVertexContainer(KStlSurfaceBorderContour const& contour,
                                                 EdgeGeometryConfiguration const& configuration,
                                                 ICoreFactory& factory) {
    return CreateLines(factory, [&](auto& builder) { AddVertices(contour, configuration, builder); });
}

std::shared_ptr<IGeometry> CreateSurfaceBordersVertexContainer(KStlBase const& mesh,
                                                               EdgeGeometryConfiguration const& configuration,
                                                               ICoreFactory& factory) {
    return CreateLines(factory, [&](auto& builder) { detail::AddSurfaceBorders(mesh, configuration, builder); });
}

// A mesh without a bad-edge border yields a container with nothing added.
std::shared_ptr<IGeometry> CreateBadContourVertexContainer(KStlBase& mesh,
                                                           EdgeGeometryConfiguration const& configuration,
                                                           ICoreFactory& factory) {
    return CreateLines(factory, [&](auto& builder) {
        if (KStlSurfaceBorder const* border = mesh.GetBorderBadEdges(true))
            AddVertices(*border, configuration, builder);
    });
}

std::shared_ptr<IGeometry> CreateMarkedTrianglesBorderVertexContainer(KStlBase& mesh,
                                                                      EdgeGeometryConfiguration const& configuration,
                                                                      ICoreFactory& factory) {
    return CreateLines(factory, [&](auto& builder) {
        // A null border of marked triangles likewise leaves the container empty.
        if (KStlSurfaceBorder const* border = mesh.GetBorderOfMarkedTriangles()) {
            AddVertices(*border, configuration, builder);
        }
    });
}

std::shared_ptr<IGeometry> CreateCurvesVertexContainer(KStlBase const& mesh,
                                                       EdgeGeometryConfiguration const& configuration,
                                                       ICoreFactory& factory) {
    return CreateLines(factory, [&](auto& builder) {
        AddCurves(
            mesh, configuration, [](KStlSurfaceBorderContour const&) { return true; }, builder);
    });
}

// The attached and detached filters test HasBadEdges in opposite ways, so every curve that
// CreateCurvesVertexContainer emits lands in exactly one of the two.
std::shared_ptr<IGeometry> CreateAttachedCurvesVertexContainer(KStlBase const& mesh,
                                                               EdgeGeometryConfiguration const& configuration,
                                                               ICoreFactory& factory) {
    return CreateLines(factory, [&](auto& builder) {
        AddCurves(
            mesh, configuration, [](KStlSurfaceBorderContour const& c) { return !c.HasBadEdges(); }, builder);
    });
}

std::shared_ptr<IGeometry> CreateDetachedCurvesVertexContainer(KStlBase const& mesh,
                                                               EdgeGeometryConfiguration const& configuration,
                                                               ICoreFactory& factory) {
    return CreateLines(factory, [&](auto& builder) {
        AddCurves(
            mesh, configuration, [](KStlSurfaceBorderContour const& c) { return c.HasBadEdges(); }, builder);
    });
}

}  // namespace Vornix::Rendering
