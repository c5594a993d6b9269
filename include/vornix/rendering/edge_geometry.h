#pragma once

// Edge geometry of a mesh, bound to a renderer: its bad edges, its wireframe or its graphs.
//
// A live edge geometry asks the renderer once for a geometry of its own, keeps an
// EdgeGeometryConfiguration (millimetres to begin with) and a vertex source made for it
// (edge_sources.h), and makes a new source on every change of configuration. Update() only
// tells the renderer's geometry to read the existing source again, after the caller changed
// the mesh; drawing calls and the streamable flag are relayed to the renderer's geometry.
// Made from a reference, the mesh must outlive the geometry; made from a shared pointer, the
// geometry keeps the mesh alive.
//
// A static geometry is read by the renderer during the call and keeps nothing of the mesh.
//
// Exceptions of the renderer pass through; nothing half-built is returned.

#include <memory>

#include "vornix/renderer/renderer.h"
#include "vornix/rendering/edge_sources.h"
#include "vornix/rendering/export.h"
#include "vornix/rendering/geometry.h"

namespace Vornix::Rendering {

// Live edge geometry. Setters compare first: an unchanged value does nothing; a changed one
// is stored and a new vertex source goes to the renderer's geometry at once.
class IEdgeGeometry : public IBaseTrianglesGeometry {
public:
    // Positions in internal units instead of millimetres (the configuration's flag).
    virtual void SetUseInternalUnits(bool useInternalUnits) = 0;
    virtual bool GetUseInternalUnits() const = 0;
    // The whole configuration: compared field by field, stored and applied when it differs.
    virtual void SetConfiguration(EdgeGeometryConfiguration const& configuration) = 0;
    virtual EdgeGeometryConfiguration GetConfiguration() const = 0;
};

// Live edge geometry of the mesh's bad edges, graphs or wireframe (see above), each from a
// reference or a shared pointer.
VORNIX_RENDERING_API std::shared_ptr<IEdgeGeometry> MakeBadEdgeGeometry(Vornix::Triangles::KStlBase& mesh,
                                                                        std::shared_ptr<IRenderer> const& renderer);
VORNIX_RENDERING_API std::shared_ptr<IEdgeGeometry> MakeBadEdgeGeometry(
    std::shared_ptr<Vornix::Triangles::KStlBase> const& mesh, std::shared_ptr<IRenderer> const& renderer);
VORNIX_RENDERING_API std::shared_ptr<IEdgeGeometry> MakeGraphGeometry(Vornix::Triangles::KStlBase& mesh,
                                                                      std::shared_ptr<IRenderer> const& renderer);
VORNIX_RENDERING_API std::shared_ptr<IEdgeGeometry> MakeGraphGeometry(
    std::shared_ptr<Vornix::Triangles::KStlBase> const& mesh, std::shared_ptr<IRenderer> const& renderer);
VORNIX_RENDERING_API std::shared_ptr<IEdgeGeometry> MakeWireframeGeometry(Vornix::Triangles::KStlBase& mesh,
                                                                          std::shared_ptr<IRenderer> const& renderer);
VORNIX_RENDERING_API std::shared_ptr<IEdgeGeometry> MakeWireframeGeometry(
    std::shared_ptr<Vornix::Triangles::KStlBase> const& mesh, std::shared_ptr<IRenderer> const& renderer);

// Static edge geometry of the mesh's bad edges, graphs or wireframe, as the configuration says.
VORNIX_RENDERING_API std::shared_ptr<IGeometry> MakeStaticBadEdgeGeometry(
    Vornix::Triangles::KStlBase& mesh, EdgeGeometryConfiguration const& configuration, IRenderer& renderer);
VORNIX_RENDERING_API std::shared_ptr<IGeometry> MakeStaticGraphGeometry(Vornix::Triangles::KStlBase& mesh,
                                                                        EdgeGeometryConfiguration const& configuration,
                                                                        IRenderer& renderer);
VORNIX_RENDERING_API std::shared_ptr<IGeometry> MakeStaticWireframeGeometry(
    Vornix::Triangles::KStlBase& mesh, EdgeGeometryConfiguration const& configuration, IRenderer& renderer);

}  // namespace Vornix::Rendering
