#include "scene.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "vornix/renderer/opengl/camera.h"
#include "vornix/rendering/beam_lattice.h"
#include "vornix/rendering/colour_masks.h"
#include "vornix/rendering/edge_geometry.h"
#include "vornix/rendering/graph_geometry.h"
#include "vornix/rendering/mesh_utilities.h"
#include "vornix/rendering/triangle_geometry.h"
#include "vornix/rendering/wide_lines.h"
#include "vornix/triangles/stl_graph.h"

namespace Vornix::Tools {

using namespace Vornix::Rendering;
using namespace Vornix::Rendering::OpenGL;

namespace {
// Whether any triangle has a colour of its own; records without colours are smaller.
bool HasTriangleColors(Vornix::Triangles::KStlBase const& mesh) {
    if (mesh.GetColorMasks().GetMainTriangleColorMask() != nullptr) return true;
    for (auto const& triangle : mesh.Triangles()) {
        if (triangle.GetColor().IsDefined()) return true;
    }
    return false;
}
}  // namespace

bool GraphsCarryThickness(Vornix::Triangles::KStlBase& mesh) {
    auto const* info = Vornix::Triangles::KStlBaseElementInfoStlDependency::GetDependency(mesh, false);
    if (info == nullptr) return false;
    for (std::size_t g = 0; g < mesh.GetNumberOfGraphs(); ++g) {
        auto const& graph = mesh.GetGraph(g);
        for (std::size_t e = 0; e < graph.GetNumberOfEdges(); ++e) {
            if (info->GetEdgeThickness(graph, e).IsDefined()) return true;
        }
    }
    return false;
}

std::shared_ptr<OpenGLRenderer> MakeRenderer(SceneOptions const& options) {
    return std::make_shared<OpenGLRenderer>(
        RendererOptions{.width = options.width, .height = options.height, .samples = options.samples});
}

void RenderMesh(std::shared_ptr<Vornix::Triangles::KStlBase> const& mesh, SceneOptions const& options,
                std::shared_ptr<OpenGLRenderer> const& renderer, std::filesystem::path const& output) {
    TriangleGeometryConfiguration configuration;
    configuration.smoothingAngle =
        options.normals == NormalMode::Flat ? 0.0 : options.creaseDegrees * std::numbers::pi / 180.0;
    configuration.streamable = options.normals == NormalMode::Cached;
    configuration.visibleOnly = true;
    configuration.positionVariant = options.internalUnits;
    // The uniform colour only fills triangles without a colour of their own; without file
    // colours the records carry none and the frame's surface colour applies.
    configuration.useUniformColor = options.fileColors && HasTriangleColors(*mesh);
    configuration.uniformColor = options.surfaceColor;

    // Colours per corner or per point come from the mesh's colour masks, as a picture drawn
    // once; otherwise a live geometry of the mesh with its triangles' colours.
    std::shared_ptr<IVertexSource> maskColours;
    if (options.fileColors) {
        auto const& masks = mesh->GetColorMasks();
        if (masks.GetNumberOfTrianglePointColorMasks() > 0) {
            maskColours = MakeTriangleVertexSource(masks.GetTrianglePointColorMask(0), configuration);
        } else if (masks.GetNumberOfPointColorMasks() > 0) {
            maskColours = MakeTriangleVertexSource(masks.GetPointColorMask(0), configuration);
        }
    }
    std::shared_ptr<IGeometry> geometry;
    if (maskColours) {
        geometry = renderer->CreateStaticGeometry(*maskColours, 0);
        maskColours.reset();
    } else {
        std::shared_ptr<ITriangleGeometry> live = MakeTriangleGeometry(mesh, renderer);
        live->SetConfiguration(configuration);
        geometry = live;
    }

    // Overlays draw as lines over the triangles (the renderer offsets triangles behind them).
    std::vector<std::pair<std::shared_ptr<IEdgeGeometry>, DrawStyle>> overlays;
    auto const lines = [](Rgba color, float width) {
        return DrawStyle{.primitive = Primitive::Lines, .lit = false, .color = color, .lineWidth = width};
    };
    EdgeGeometryConfiguration edgeConfiguration;
    edgeConfiguration.useInternalUnits = options.internalUnits;
    auto const addOverlay = [&](std::shared_ptr<IEdgeGeometry> edges, DrawStyle const& style) {
        edges->SetConfiguration(edgeConfiguration);
        overlays.emplace_back(std::move(edges), style);
    };
    if (options.wireframe) addOverlay(MakeWireframeGeometry(mesh, renderer), lines({0.12f, 0.14f, 0.18f, 1.0f}, 1.0f));
    if (options.graphs && !options.graphTubes && !options.graphBeams) {
        addOverlay(MakeGraphGeometry(mesh, renderer), lines({0.1f, 0.3f, 0.85f, 1.0f}, 2.5f));
    }
    std::vector<std::shared_ptr<IGeometry>> tubes;
    if (options.graphs && options.graphTubes) {
        auto const box = StlUtilities::GetStlBoundingBoxFloat(*mesh, options.internalUnits);
        float const diagonal = IsInitialized(box) ? std::hypot(box.max.x - box.min.x, box.max.y - box.min.y,
                                                               box.max.z - box.min.z)
                                                  : 1.0f;
        GraphGeometryConfiguration tubeConfiguration;
        tubeConfiguration.useInternalUnits = options.internalUnits;
        tubeConfiguration.radius = 0.008f * diagonal;
        tubeConfiguration.segmentCount = 16;
        for (std::size_t g = 0; g < mesh->GetNumberOfGraphs(); ++g) {
            if (mesh->GetGraph(g).GetVisible()) tubes.push_back(CreateGraphGeometry(mesh->GetGraph(g), *renderer, tubeConfiguration));
        }
    }
    std::vector<std::shared_ptr<IGeometry>> beams;
    auto box = geometry->GetBoundingBox();
    if (options.graphs && options.graphBeams) {
        for (std::size_t g = 0; g < mesh->GetNumberOfGraphs(); ++g) {
            if (!mesh->GetGraph(g).GetVisible()) continue;
            beams.push_back(CreateBeamLatticeData(*renderer, mesh->GetGraph(g), !options.internalUnits));
            // A lattice may stand alone or stick out of the triangles: the camera sees it whole.
            auto const lattice = beams.back()->GetBoundingBox();
            if (!IsInitialized(lattice)) continue;
            if (!IsInitialized(box)) box = lattice;
            for (std::size_t axis = 0; axis < 3; ++axis) {
                box.min[axis] = std::min(box.min[axis], lattice.min[axis]);
                box.max[axis] = std::max(box.max[axis], lattice.max[axis]);
            }
        }
    }
    // Bad edges as wide lines, which the renderer widens itself: they stay 3 pixels wide
    // where plain lines would be drawn one pixel wide.
    std::shared_ptr<IWideLineVertexContainer> badEdges;
    if (options.badEdges) badEdges = CreateBadContourWideVertexContainer(*mesh, edgeConfiguration, *renderer);

    FrameSettings frame;
    frame.background = ToRgba(options.background);
    frame.surfaceColor = ToRgba(options.surfaceColor);
    frame.camera = FitCamera(box, options.viewDirection, options.up, renderer->GetAspect(),
                             options.orthographic);
    renderer->BeginFrame(frame);
    renderer->Draw(*geometry);
    for (auto const& [edges, style] : overlays) renderer->Draw(*edges, style);
    for (auto const& tube : tubes) renderer->Draw(*tube, DrawStyle{.color = Rgba{0.25f, 0.45f, 0.85f, 1.0f}});
    for (auto const& lattice : beams) renderer->Draw(*lattice);
    if (badEdges) renderer->Draw(*badEdges, DrawStyle{.color = Rgba{0.9f, 0.1f, 0.1f, 1.0f}, .lineWidth = 3.0f});
    renderer->EndFrame();
    renderer->WritePng(output.string());
}

}  // namespace Vornix::Tools
