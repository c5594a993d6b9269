#pragma once

// Triangle vertex sources coloured by one of a mesh's colour masks: the colour of each corner's
// point, of each triangle, or of each triangle corner, opaque. The source walks the mask's
// mesh (GetStl()) with the configuration's selection, positions and normals; the uniform
// colour plays no part. Records are VertexPC, or VertexPNC with normals. The mask and its mesh
// must outlive the source and stay unchanged while it streams.

#include <memory>

#include "vornix/rendering/export.h"
#include "vornix/rendering/vertex_sources.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Rendering {

// A source over the mask's mesh coloured by the mask: by point, or by triangle.
VORNIX_RENDERING_API std::shared_ptr<IVertexSource> MakeTriangleVertexSource(
    Vornix::Triangles::KStlColorMaskPoints const& mask, TriangleGeometryConfiguration const& configuration);
VORNIX_RENDERING_API std::shared_ptr<IVertexSource> MakeTriangleVertexSource(
    Vornix::Triangles::KStlColorMaskTriangles const& mask, TriangleGeometryConfiguration const& configuration);
// Corners without a colour are written as their colour reports (no fallback).
VORNIX_RENDERING_API std::shared_ptr<IVertexSource> MakeTriangleVertexSource(
    Vornix::Triangles::KStlColorMaskTrianglePoints const& mask, TriangleGeometryConfiguration const& configuration);

}  // namespace Vornix::Rendering
