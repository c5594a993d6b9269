#include "viewer_scene.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "vornix/rendering/beam_lattice.h"
#include "vornix/rendering/graph_geometry.h"
#include "vornix/rendering/mesh_utilities.h"
#include "vornix/rendering/triangle_geometry.h"
#include "vornix/rendering/wide_lines.h"
#include "vornix/triangles/stl_graph.h"

namespace Vornix::Tools::Viewer {

using namespace Vornix::Rendering;
using namespace Vornix::Rendering::OpenGL;

namespace {
// An exact comparison of all four channels, used for option equality and to skip a surface colour
// that has not changed.
bool SameColor(Vornix::Common::Color const& a, Vornix::Common::Color const& b) {
    return a.GetRed() == b.GetRed() && a.GetGreen() == b.GetGreen() && a.GetBlue() == b.GetBlue() &&
           a.GetAlpha() == b.GetAlpha();
}
}  // namespace

// Every field is compared, and graphs as given: Automatic and Lines differ even when both draw
// lines.
bool operator==(DisplayOptions const& a, DisplayOptions const& b) {
    return a.normals == b.normals && a.creaseDegrees == b.creaseDegrees && a.fileColors == b.fileColors &&
           SameColor(a.surfaceColor, b.surfaceColor) && SameColor(a.background, b.background) &&
           a.surfaces == b.surfaces && a.wireframe == b.wireframe && a.badEdges == b.badEdges && a.graphs == b.graphs &&
           a.showSelection == b.showSelection && SameColor(a.selectionColor, b.selectionColor);
}

// A main triangle colour mask counts without looking at the triangles; otherwise one triangle with
// a defined colour is enough. An empty mesh has none.
bool HasTriangleColors(Vornix::Triangles::KStlBase const& mesh) {
    if (mesh.GetColorMasks().GetMainTriangleColorMask() != nullptr) return true;
    return std::any_of(mesh.Triangles().begin(), mesh.Triangles().end(),
                       [](auto const& triangle) { return triangle.GetColor().IsDefined(); });
}

ViewerScene::ViewerScene(std::shared_ptr<Vornix::Triangles::KStlBase> mesh, std::shared_ptr<OpenGLRenderer> renderer,
                         DisplayOptions const& options, std::size_t standInBudget)
    : m_mesh(std::move(mesh)), m_renderer(std::move(renderer)), m_options(options), m_standIn(standInBudget) {
    // Both flags are set before Configuration and Drawn read them.
    m_hasTriangleColors = HasTriangleColors(*m_mesh);
    m_thickGraphs = GraphsCarryThickness(*m_mesh);
    m_triangles = MakeTriangleGeometry(m_mesh, m_renderer);
    m_triangles->SetConfiguration(Configuration());
    // Normals and colours are kept, since the triangle geometry is already configured with them,
    // while every overlay starts off so SetOptions sees it as newly wanted and makes it.
    DisplayOptions const wanted = m_options;
    // Overlays come through SetOptions from a state without any.
    m_options.wireframe = false;
    m_options.badEdges = false;
    m_options.graphs = GraphMode::None;
    m_options.surfaces = false;
    m_options.showSelection = false;
    SetOptions(wanted);
}

TriangleGeometryConfiguration ViewerScene::Configuration() const {
    TriangleGeometryConfiguration configuration;
    // Degrees become radians: 15 gives about 0.2618; Flat gives 0.
    configuration.smoothingAngle =
        m_options.normals == NormalMode::Flat ? 0.0 : m_options.creaseDegrees * std::numbers::pi / 180.0;
    configuration.streamable = m_options.normals == NormalMode::Cached;
    configuration.visibleOnly = true;
    // True only with fileColors on, surfaces off and a mesh that has triangle colours.
    configuration.useUniformColor = m_options.fileColors && !m_options.surfaces && m_hasTriangleColors;
    configuration.uniformColor = m_options.surfaceColor;
    return configuration;
}

void ViewerScene::SetOptions(DisplayOptions const& options) {
    DisplayOptions const old = m_options;
    m_options = options;
    TriangleGeometryConfiguration const configuration = Configuration();
    // Each setting through the object's own setter; an unchanged value does nothing there.
    if (old.normals != options.normals || old.creaseDegrees != options.creaseDegrees) {
        // Entering or leaving Cached changes streamable, which only the full configuration
        // carries; any other normal change sets just the angle.
        if ((old.normals == NormalMode::Cached) != (options.normals == NormalMode::Cached)) {
            m_triangles->SetConfiguration(configuration);
        } else {
            m_triangles->SetSmoothingAngle(configuration.smoothingAngle);
        }
        if (m_surfaces) m_surfaces->SetConfiguration(configuration);
        if (m_marked) m_marked->SetSmoothingAngle(configuration.smoothingAngle);
        if (m_standInTriangles) m_standInTriangles->SetSmoothingAngle(configuration.smoothingAngle);
    }
    // Set on every call, because it depends on fileColors, surfaces, surfaceColor and the mesh's
    // colours.
    m_triangles->SetUniformColor(configuration.useUniformColor, configuration.uniformColor);
    if (options.surfaces && !m_surfaces) {
        m_surfaces = CreateColoredSurfaceGeometry(m_renderer);
        m_surfaces->SetConfiguration(configuration);
        // Its result is unused: the call only brings the stamp and the counts up to the mesh as it
        // is now, so SyncSurfaces starts from there.
        TouchedSurfaces();  // from the mesh as it is now
        SyncSurfaces();
    }
    // Overlay objects are made once and kept when switched off.
    if (options.wireframe && !m_wireframe) m_wireframe = MakeWireframeGeometry(m_mesh, m_renderer);
    if (Drawn(options.graphs) == GraphMode::Lines && !m_graphLines)
        m_graphLines = MakeGraphGeometry(m_mesh, m_renderer);
    if (options.showSelection && !m_marked) {
        m_marked = MakeMarkedTriangleGeometry(m_mesh, m_renderer);
        // The marked geometry draws only marked triangles, in the selection colour given at draw
        // time.
        TriangleGeometryConfiguration marked = configuration;
        marked.markedOnly = true;
        marked.useUniformColor = false;
        m_marked->SetConfiguration(marked);
    }
    // Overlays built from the mesh are rebuilt only when what is drawn changes: Automatic to Beams
    // on thick graphs resolves the same and rebuilds nothing.
    if (old.badEdges != options.badEdges || Drawn(old.graphs) != Drawn(options.graphs)) MakeStaticOverlays();
}

void ViewerScene::SyncSurfaces() {
    if (!m_surfaces) return;
    // A surface that went hidden leaves, one that came back joins, in its own colour.
    std::vector<Vornix::Triangles::KStlSurface const*> visible;
    for (std::size_t i = 0; i < m_mesh->GetNumberOfSurfaces(); ++i)
        if (m_mesh->GetSurface(i).GetVisible()) visible.push_back(&m_mesh->GetSurface(i));
    // A held surface that is no longer visible leaves the geometry.
    for (auto const* surface : m_surfacesHeld)
        if (std::find(visible.begin(), visible.end(), surface) == visible.end()) m_surfaces->RemoveSurface(surface);
    // A visible surface that is not held joins in its given or default colour.
    for (auto const* surface : visible)
        if (std::find(m_surfacesHeld.begin(), m_surfacesHeld.end(), surface) == m_surfacesHeld.end())
            m_surfaces->AddSurface(surface, ToRgba(GetSurfaceColor(surface->GetIndex())));
    m_surfacesHeld = std::move(visible);
}

Vornix::Common::Color ViewerScene::GetSurfaceColor(std::size_t surface) const {
    auto const given = m_surfaceColors.find(surface);
    return given != m_surfaceColors.end() ? given->second : SurfaceColor(surface);
}

void ViewerScene::SetSurfaceColor(std::size_t surface, Vornix::Common::Color const& color) {
    // A surface index out of range, or the same colour, does nothing.
    if (surface >= m_mesh->GetNumberOfSurfaces() || SameColor(GetSurfaceColor(surface), color)) return;
    m_surfaceColors[surface] = color;
    auto const* held = &m_mesh->GetSurface(surface);
    // Only a held surface is added again; otherwise the stored colour is used when SyncSurfaces
    // next adds it.
    if (m_surfaces && std::find(m_surfacesHeld.begin(), m_surfacesHeld.end(), held) != m_surfacesHeld.end())
        m_surfaces->AddSurface(held, ToRgba(color));
}

std::vector<Vornix::Triangles::KStlSurface const*> ViewerScene::TouchedSurfaces() {
    using Vornix::Triangles::KStlChange;
    using Vornix::Triangles::KStlSurface;
    std::vector<KStlChange> changes;
    // The journal can be trusted only if it still covers the last stamp, the surface count is
    // unchanged and the mesh is in the triangle state; otherwise every surface counts as touched.
    bool const known = m_mesh->GetChanges().GetChangesSince(m_surfacesStamp, changes) &&
                       m_surfaceCounts.size() == m_mesh->GetNumberOfSurfaces() &&
                       m_mesh->GetStlHybrid().GetState() == Vornix::Triangles::KStlHybridState::Triangles;
    m_surfacesStamp = m_mesh->GetChanges().GetStamp();
    std::vector<std::uint8_t> touched(m_mesh->GetNumberOfSurfaces(), known ? 0 : 1);
    if (known) {
        auto const triangles = m_mesh->Triangles();
        auto const points = m_mesh->Points();
        auto touch = [&](std::uint32_t t) {
            // A triangle index beyond the current triangles is ignored.
            if (t >= triangles.size()) return;
            if (KStlSurface const* surface = triangles[t].GetSurface()) touched[surface->GetIndex()] = 1;
        };
        for (KStlChange const& change : changes) {
            if (change.kind == KStlChange::Kind::Point) {
                // Smooth normals there follow the triangles around the point, of any surface.
                if (change.first >= points.size()) continue;
                auto const& point = points[change.first];
                for (std::uint32_t j = 0; j < point.GetNumberOfNeighbourTriangles(); ++j)
                    touch(point.GetNeighbourTriangleIndex(j));
            } else {
                touch(change.first);
                if (change.kind == KStlChange::Kind::Swapped) touch(change.second);
            }
        }
        // A surface that lost a triangle.
        for (std::size_t i = 0; i < touched.size(); ++i)
            if (m_mesh->GetSurface(i).GetNumberOfTriangles() != m_surfaceCounts[i]) touched[i] = 1;
    }
    m_surfaceCounts.resize(m_mesh->GetNumberOfSurfaces());
    std::vector<KStlSurface const*> result;
    for (std::size_t i = 0; i < touched.size(); ++i) {
        // Counts are refreshed for every surface, touched or not, for the next comparison.
        m_surfaceCounts[i] = m_mesh->GetSurface(i).GetNumberOfTriangles();
        if (touched[i] != 0) result.push_back(&m_mesh->GetSurface(i));
    }
    return result;
}

void ViewerScene::MakeStaticOverlays() {
    m_badEdges.reset();
    m_tubes.clear();
    m_beams.clear();
    EdgeGeometryConfiguration const edgeConfiguration;
    if (m_options.badEdges) m_badEdges = CreateBadContourWideVertexContainer(*m_mesh, edgeConfiguration, *m_renderer);
    if (Drawn(m_options.graphs) == GraphMode::Tubes) {
        auto const box = StlUtilities::GetStlBoundingBoxFloat(*m_mesh, false);
        float const diagonal =
            IsInitialized(box) ? std::hypot(box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z) : 1.0f;
        GraphGeometryConfiguration tubeConfiguration;
        // The radius follows the mesh size: a 100 mm diagonal gives 0.8 mm tubes.
        tubeConfiguration.radius = 0.008f * diagonal;
        tubeConfiguration.segmentCount = 16;
        for (std::size_t g = 0; g < m_mesh->GetNumberOfGraphs(); ++g)
            if (m_mesh->GetGraph(g).GetVisible())
                m_tubes.push_back(CreateGraphGeometry(m_mesh->GetGraph(g), *m_renderer, tubeConfiguration));
    }
    if (Drawn(m_options.graphs) == GraphMode::Beams) {
        for (std::size_t g = 0; g < m_mesh->GetNumberOfGraphs(); ++g)
            if (m_mesh->GetGraph(g).GetVisible())
                m_beams.push_back(CreateBeamLatticeData(*m_renderer, m_mesh->GetGraph(g), true));
    }
}

void ViewerScene::MeshChanged(bool marksOnly) {
    auto const start = std::chrono::steady_clock::now();
    if (marksOnly) {
        // The main triangles' records do not change; their Update keeps up with the journal.
        m_triangles->Update();
        if (m_marked) m_marked->Update();
        // Marks are journal entries too; moving the stamp past them keeps them from rebuilding
        // surfaces later.
        if (m_surfaces) m_surfacesStamp = m_mesh->GetChanges().GetStamp();
        m_lastUpdateSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return;
    }
    // The stand-in of before shows what is gone: the full mesh is drawn until the new one is ready.
    m_standInTriangles.reset();
    // Before the first Draw no worker is started; Draw starts the first one itself.
    if (m_standInStarted) m_standIn.MeshChanged(*m_mesh);
    // Edits bring no colours to a mesh without any (undo makes triangles again with the
    // colours they had), so only a mesh with colours is looked at again.
    if (m_hasTriangleColors) m_hasTriangleColors = HasTriangleColors(*m_mesh);
    TriangleGeometryConfiguration const configuration = Configuration();
    m_triangles->SetUniformColor(configuration.useUniformColor, configuration.uniformColor);
    m_triangles->Update();
    if (m_marked) m_marked->Update();
    if (m_wireframe) m_wireframe->Update();
    if (m_graphLines) m_graphLines->Update();
    if (m_surfaces) {
        // The surfaces whose triangles the edits touched are made again (their groups only);
        // a hidden or shown one leaves or joins.
        for (auto const* surface : TouchedSurfaces()) {
            // A touched surface that is held is removed and unlisted, so SyncSurfaces adds it
            // back, rebuilt, if it is still visible.
            if (std::find(m_surfacesHeld.begin(), m_surfacesHeld.end(), surface) == m_surfacesHeld.end()) continue;
            m_surfaces->RemoveSurface(surface);
            m_surfacesHeld.erase(std::find(m_surfacesHeld.begin(), m_surfacesHeld.end(), surface));
        }
        SyncSurfaces();
    }
    // Bad edges, tubes and beams hold no live link to the mesh, so they are rebuilt whenever any
    // of them is shown.
    if (m_options.badEdges || Drawn(m_options.graphs) == GraphMode::Tubes ||
        Drawn(m_options.graphs) == GraphMode::Beams)
        MakeStaticOverlays();
    m_lastUpdateSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool ViewerScene::PollStandIn() {
    if (!m_standIn.Poll()) return false;
    MakeStandInGeometry();
    return true;
}

void ViewerScene::WaitForStandIn() {
    if (!m_standIn.IsPending()) return;
    m_standIn.Wait();
    MakeStandInGeometry();
}

void ViewerScene::MakeStandInGeometry() {
    m_standInTriangles.reset();
    if (!m_standIn.GetMesh()) return;
    m_standInTriangles = MakeTriangleGeometry(m_standIn.GetMesh(), m_renderer);
    // The same normals; the stand-in has no colours of its own: the uniform colour. All its
    // triangles are visible ones, outside any surface, which the visible-only walk (over the
    // visible surfaces) would skip: all are drawn.
    TriangleGeometryConfiguration configuration = Configuration();
    configuration.streamable = false;
    configuration.useUniformColor = false;
    configuration.visibleOnly = false;
    m_standInTriangles->SetConfiguration(configuration);
}

void ViewerScene::Draw(Camera const& camera, bool moving) {
    FrameSettings frame;
    frame.background = ToRgba(m_options.background);
    frame.surfaceColor = ToRgba(m_options.surfaceColor);
    frame.camera = camera;
    m_renderer->BeginFrame(frame);
    try {
        // The marked triangles first: the same triangles drawn after them at the same depth
        // do not pass the depth test, so the marks show, and whatever lies in front still
        // covers them.
        bool const standIn = DrawsStandIn(moving);
        // Marks are drawn only with the full mesh and only when there is at least one marked
        // triangle.
        if (!standIn && m_options.showSelection && m_marked && m_mesh->GetNumberOfMarkedTriangles() > 0)
            m_renderer->Draw(*m_marked, DrawStyle{.color = ToRgba(m_options.selectionColor)});
        if (standIn)
            m_renderer->Draw(*m_standInTriangles);
        else if (m_options.surfaces)
            m_renderer->Draw(*m_surfaces);
        else
            m_renderer->Draw(*m_triangles);
        auto const lines = [](Rgba color, float width) {
            return DrawStyle{.primitive = Primitive::Lines, .lit = false, .color = color, .lineWidth = width};
        };
        if (m_options.wireframe && !standIn) m_renderer->Draw(*m_wireframe, lines({0.12f, 0.14f, 0.18f, 1.0f}, 1.0f));
        if (Drawn(m_options.graphs) == GraphMode::Lines)
            m_renderer->Draw(*m_graphLines, lines({0.1f, 0.3f, 0.85f, 1.0f}, 2.5f));
        for (auto const& tube : m_tubes) m_renderer->Draw(*tube, DrawStyle{.color = Rgba{0.25f, 0.45f, 0.85f, 1.0f}});
        for (auto const& lattice : m_beams) m_renderer->Draw(*lattice);
        if (m_badEdges)
            m_renderer->Draw(*m_badEdges, DrawStyle{.color = Rgba{0.9f, 0.1f, 0.1f, 1.0f}, .lineWidth = 3.0f});
    } catch (...) {
        // The frame is closed before the exception goes on, so the renderer is not left inside a
        // frame.
        m_renderer->EndFrame();
        throw;
    }
    m_renderer->EndFrame();
    // The stand-in's worker starts once the mesh is on screen: on a machine of few cores it
    // would otherwise take from the first frame's time.
    if (!m_standInStarted) {
        // Set first, so later frames never start another job; later changes go through
        // MeshChanged.
        m_standInStarted = true;
        m_standIn.MeshChanged(*m_mesh);
    }
}

}  // namespace Vornix::Tools::Viewer
