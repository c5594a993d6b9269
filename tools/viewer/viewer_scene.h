#pragma once

// What the viewer draws of a mesh, as live geometry objects of the library that follow the
// display options through their own setters and the mesh through Update(): triangles (flat,
// smooth or cached normals, the file's triangle colours or not, a colour for the rest), each
// surface in a colour of its own, wireframe, bad edges, graphs as lines, tubes or beams, and
// the marked triangles. With the same options and camera a frame is the picture vornix-render
// draws (RenderMesh of scene.h), as long as nothing is marked.
//
// While the camera moves, a mesh of more triangles than the stand-in budget is drawn as its
// stand-in (stand_in.h), in place of the triangles or surfaces, without the marks and the
// wireframe (they would cost what the full mesh costs); the other overlays stay. The stand-in
// has geometry of its own; that of the full mesh is left as it is.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "scene.h"
#include "stand_in.h"
#include "vornix/renderer/opengl/opengl_renderer.h"
#include "vornix/rendering/coloured_surfaces.h"
#include "vornix/rendering/edge_geometry.h"
#include "vornix/rendering/geometry.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Tools::Viewer {

// Automatic draws graphs as vornix-render does by default: beams when they carry thickness
// (GraphsCarryThickness), else lines.
enum class GraphMode { None, Lines, Tubes, Beams, Automatic };

struct DisplayOptions {
    NormalMode normals = NormalMode::Smooth;
    double creaseDegrees = 15.0;
    bool fileColors = true;  // the triangles' own colours
    Vornix::Common::Color surfaceColor{0.72f, 0.74f, 0.78f, 1.0f};
    Vornix::Common::Color background{1.0f, 1.0f, 1.0f, 1.0f};
    bool surfaces = false;  // each visible surface in a colour of its own
    bool wireframe = false;
    bool badEdges = false;
    GraphMode graphs = GraphMode::Automatic;
    bool showSelection = true;
    Vornix::Common::Color selectionColor{1.0f, 0.55f, 0.1f, 1.0f};
};
bool operator==(DisplayOptions const& a, DisplayOptions const& b);

class ViewerScene {
public:
    // Makes the geometry of the options. The mesh stays shared; the renderer draws.
    // The mesh's stand-in is made on a worker, from the end of the first Draw on, when it has
    // more visible triangles than `standInBudget`.
    ViewerScene(std::shared_ptr<Vornix::Triangles::KStlBase> mesh,
                std::shared_ptr<Vornix::Rendering::OpenGL::OpenGLRenderer> renderer, DisplayOptions const& options,
                std::size_t standInBudget = StandInMaker::DefaultBudget);

    // Applies what differs from the options of now through the geometry objects' setters;
    // objects for overlays are made the first time they are wanted and kept.
    void SetOptions(DisplayOptions const& options);
    DisplayOptions const& GetOptions() const noexcept { return m_options; }

    // After the mesh's triangles, marks or surfaces' visibility changed: the live geometry
    // re-reads the mesh, what is made once from it (bad edges, tubes, beams) is made again.
    // With `marksOnly` (nothing but marks changed since the last call) only what draws the
    // marks follows; the stand-in, the surfaces and the overlays stay as they are.
    void MeshChanged(bool marksOnly = false);
    // A surface's colour while surfaces are drawn in colours (SurfaceColor of its index until
    // one is given). A new colour goes to the coloured surface geometry's AddSurface, which
    // makes the surface's group again at the next draw; the mesh does not change, so nothing
    // else follows: the stand-in (drawn in the uniform colour) keeps its geometry.
    void SetSurfaceColor(std::size_t surface, Vornix::Common::Color const& color);
    Vornix::Common::Color GetSurfaceColor(std::size_t surface) const;

    // Before the mesh changes: waits until the stand-in's worker no longer reads it.
    void BeforeMeshChange() { m_standIn.WaitForCopy(); }

    // Draws one frame with the camera (BeginFrame to EndFrame): the stand-in when the camera
    // moves and one is ready (DrawsStandIn), else the full mesh.
    void Draw(Vornix::Rendering::OpenGL::Camera const& camera, bool moving = false);

    // Takes a stand-in the worker finished and makes its geometry; true when there is a new one.
    bool PollStandIn();
    // Waits for the worker's stand-in of the mesh as it is now (benchmarks and tests).
    void WaitForStandIn();
    // Whether Draw(camera, moving) draws the stand-in.
    bool DrawsStandIn(bool moving) const noexcept { return moving && m_standInTriangles != nullptr; }
    StandInMaker const& GetStandIn() const noexcept { return m_standIn; }

    // How long the last MeshChanged took in the library, in seconds (the re-reading happens at
    // the next Draw).
    double GetLastUpdateSeconds() const noexcept { return m_lastUpdateSeconds; }

private:
    Vornix::Rendering::TriangleGeometryConfiguration Configuration() const;
    // The way graphs are drawn for `mode`: Automatic resolved for this mesh.
    GraphMode Drawn(GraphMode mode) const noexcept {
        return mode != GraphMode::Automatic ? mode : m_thickGraphs ? GraphMode::Beams : GraphMode::Lines;
    }
    void MakeStaticOverlays();
    void SyncSurfaces();
    // The surfaces whose triangles (or the normals at their points) changed since the last
    // call, by the mesh's change journal; all of them when it cannot tell.
    std::vector<Vornix::Triangles::KStlSurface const*> TouchedSurfaces();
    void MakeStandInGeometry();

    std::shared_ptr<Vornix::Triangles::KStlBase> m_mesh;
    std::shared_ptr<Vornix::Rendering::OpenGL::OpenGLRenderer> m_renderer;
    DisplayOptions m_options;
    bool m_hasTriangleColors = false;
    bool m_thickGraphs = false;  // edits leave the graphs alone: found once
    std::shared_ptr<Vornix::Rendering::ITriangleGeometry> m_triangles;
    std::shared_ptr<Vornix::Rendering::ITriangleGeometry> m_marked;
    std::shared_ptr<Vornix::Rendering::IColoredSurfaceGeometry> m_surfaces;
    std::vector<Vornix::Triangles::KStlSurface const*> m_surfacesHeld;
    std::uint64_t m_surfacesStamp = 0;                             // the mesh's change journal at the last sync
    std::vector<std::size_t> m_surfaceCounts;                      // each surface's triangles then
    std::map<std::size_t, Vornix::Common::Color> m_surfaceColors;  // given by SetSurfaceColor
    std::shared_ptr<Vornix::Rendering::IEdgeGeometry> m_wireframe;
    std::shared_ptr<Vornix::Rendering::IEdgeGeometry> m_graphLines;
    std::shared_ptr<Vornix::Rendering::IGeometry> m_badEdges;
    std::vector<std::shared_ptr<Vornix::Rendering::IGeometry>> m_tubes;
    std::vector<std::shared_ptr<Vornix::Rendering::IGeometry>> m_beams;
    double m_lastUpdateSeconds = 0.0;
    StandInMaker m_standIn;
    bool m_standInStarted = false;  // by the end of the first Draw
    std::shared_ptr<Vornix::Rendering::ITriangleGeometry> m_standInTriangles;
};

// Whether any triangle of the mesh has a colour of its own.
bool HasTriangleColors(Vornix::Triangles::KStlBase const& mesh);

}  // namespace Vornix::Tools::Viewer
