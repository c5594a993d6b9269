#pragma once

// What the viewer draws of a mesh, as live geometry objects of the library that follow the
// display options through their own setters and the mesh through Update(): triangles (flat,
// smooth or cached normals, the file's triangle colours or not, a colour for the rest), each
// surface in a colour of its own, wireframe, bad edges, graphs as lines, tubes or beams, and
// the marked triangles. With the same options and camera a frame is the picture vornix-render
// draws (RenderMesh of scene.h), as long as nothing is marked.

#include <memory>
#include <vector>

#include "scene.h"
#include "vornix/renderer/opengl/opengl_renderer.h"
#include "vornix/rendering/coloured_surfaces.h"
#include "vornix/rendering/edge_geometry.h"
#include "vornix/rendering/geometry.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Tools::Viewer {

enum class GraphMode { None, Lines, Tubes, Beams };

struct DisplayOptions {
    NormalMode normals = NormalMode::Smooth;
    double creaseDegrees = 15.0;
    bool fileColors = true;  // the triangles' own colours
    Vornix::Common::Color surfaceColor{0.72f, 0.74f, 0.78f, 1.0f};
    Vornix::Common::Color background{1.0f, 1.0f, 1.0f, 1.0f};
    bool surfaces = false;  // each visible surface in a colour of its own
    bool wireframe = false;
    bool badEdges = false;
    GraphMode graphs = GraphMode::Lines;
    bool showSelection = true;
    Vornix::Common::Color selectionColor{1.0f, 0.55f, 0.1f, 1.0f};
};
bool operator==(DisplayOptions const& a, DisplayOptions const& b);

class ViewerScene {
public:
    // Makes the geometry of the options. The mesh stays shared; the renderer draws.
    ViewerScene(std::shared_ptr<Vornix::Triangles::KStlBase> mesh,
                std::shared_ptr<Vornix::Rendering::OpenGL::OpenGLRenderer> renderer, DisplayOptions const& options);

    // Applies what differs from the options of now through the geometry objects' setters;
    // objects for overlays are made the first time they are wanted and kept.
    void SetOptions(DisplayOptions const& options);
    DisplayOptions const& GetOptions() const noexcept { return m_options; }

    // After the mesh's triangles, marks or surfaces' visibility changed: the live geometry
    // re-reads the mesh, what is made once from it (bad edges, tubes, beams) is made again.
    void MeshChanged();

    // Draws one frame with the camera (BeginFrame to EndFrame).
    void Draw(Vornix::Rendering::OpenGL::Camera const& camera);

    // How long the last MeshChanged took in the library, in seconds (the re-reading happens at
    // the next Draw).
    double GetLastUpdateSeconds() const noexcept { return m_lastUpdateSeconds; }

private:
    Vornix::Rendering::TriangleGeometryConfiguration Configuration() const;
    void MakeStaticOverlays();
    void SyncSurfaces();

    std::shared_ptr<Vornix::Triangles::KStlBase> m_mesh;
    std::shared_ptr<Vornix::Rendering::OpenGL::OpenGLRenderer> m_renderer;
    DisplayOptions m_options;
    bool m_hasTriangleColors = false;
    std::shared_ptr<Vornix::Rendering::ITriangleGeometry> m_triangles;
    std::shared_ptr<Vornix::Rendering::ITriangleGeometry> m_marked;
    std::shared_ptr<Vornix::Rendering::IColoredSurfaceGeometry> m_surfaces;
    std::vector<Vornix::Triangles::KStlSurface const*> m_surfacesHeld;
    std::shared_ptr<Vornix::Rendering::IEdgeGeometry> m_wireframe;
    std::shared_ptr<Vornix::Rendering::IEdgeGeometry> m_graphLines;
    std::shared_ptr<Vornix::Rendering::IGeometry> m_badEdges;
    std::vector<std::shared_ptr<Vornix::Rendering::IGeometry>> m_tubes;
    std::vector<std::shared_ptr<Vornix::Rendering::IGeometry>> m_beams;
    double m_lastUpdateSeconds = 0.0;
};

// Whether any triangle of the mesh has a colour of its own.
bool HasTriangleColors(Vornix::Triangles::KStlBase const& mesh);

}  // namespace Vornix::Tools::Viewer
