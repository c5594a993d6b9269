#include "scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "vornix/common/internal_units.h"
#include "vornix/renderer/opengl/camera.h"
#include "vornix/rendering/beam_lattice.h"
#include "vornix/rendering/colour_masks.h"
#include "vornix/rendering/coloured_surfaces.h"
#include "vornix/rendering/edge_geometry.h"
#include "vornix/rendering/graph_geometry.h"
#include "vornix/rendering/images.h"
#include "vornix/rendering/mesh_utilities.h"
#include "vornix/rendering/triangle_geometry.h"
#include "vornix/rendering/wide_lines.h"
#include "vornix/triangles/stl_graph.h"
#include "vornix/triangles/stl_texture.h"

namespace Vornix::Tools {

using namespace Vornix::Rendering;
using namespace Vornix::Rendering::OpenGL;

namespace {
using Vector = std::array<double, 3>;

double Dot3(Vector const& a, Vector const& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vector Cross3(Vector const& a, Vector const& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vector Unit3(Vector const& a, Vector const& fallback) {
    double const length = std::sqrt(Dot3(a, a));
    return length > 0.0 && std::isfinite(length) ? Vector{a[0] / length, a[1] / length, a[2] / length} : fallback;
}

// Whether any triangle has a colour of its own; records without colours are smaller.
bool HasTriangleColors(Vornix::Triangles::KStlBase const& mesh) {
    if (mesh.GetColorMasks().GetMainTriangleColorMask() != nullptr) return true;
    for (auto const& triangle : mesh.Triangles()) {
        if (triangle.GetColor().IsDefined()) return true;
    }
    return false;
}

// Triangles drawn textured are hidden from the plain drawing while the frame is drawn, so that
// none is drawn twice; their visibility comes back afterwards.
class HiddenTriangles {
public:
    HiddenTriangles() = default;
    HiddenTriangles(HiddenTriangles const&) = delete;
    HiddenTriangles& operator=(HiddenTriangles const&) = delete;
    ~HiddenTriangles() {
        for (Vornix::Triangles::KStlTriangle* triangle : m_hidden) triangle->SetVisible(true);
    }
    void Hide(Vornix::Triangles::KStlTexture const& texture) {
        texture._SpreadInvalidity();
        if (!texture.IsVectorValid()) texture._ValidateVector();
        for (Vornix::Triangles::KStlTriangle* triangle : texture.GetTriangles()) {
            if (!triangle->IsVisible()) continue;
            triangle->SetVisible(false);
            m_hidden.push_back(triangle);
        }
    }

private:
    std::vector<Vornix::Triangles::KStlTriangle*> m_hidden;
};

}  // namespace

Vornix::Common::Color SurfaceColor(std::size_t i) {
    double const hue = std::fmod(static_cast<double>(i) * 0.6180339887498949 + 0.08, 1.0) * 6.0;
    double const value = 0.92, chroma = value * 0.6;
    // From hue, saturation and value: each channel falls from the value over its sectors.
    auto const channel = [&](double n) {
        double const k = std::fmod(n + hue, 6.0);
        return static_cast<float>(value - chroma * std::max(0.0, std::min({k, 4.0 - k, 1.0})));
    };
    return {channel(5.0), channel(3.0), channel(1.0), 1.0f};
}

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

namespace {

// FrameCamera over the points that `visit` hands to its argument, one by one (a mesh's points
// are not copied for it).
template <class Visit>
Camera FrameCameraOver(Visit const& visit, Vornix::Math::point<float, 3> const& fromTarget,
                       Vornix::Math::point<float, 3> const& up, float aspect, bool orthographic, double margin) {
    // The view's axes: `back` towards the eye, `right` and `upward` across the picture.
    Vector const back = Unit3({fromTarget.x, fromTarget.y, fromTarget.z}, {0.0, 0.0, 1.0});
    Vector upHint{up.x, up.y, up.z};
    if (std::fabs(Dot3(Unit3(upHint, {0.0, 0.0, 1.0}), back)) > 0.999)
        upHint = std::fabs(back[2]) < 0.9 ? Vector{0, 0, 1} : Vector{0, 1, 0};
    Vector const right = Unit3(Cross3(upHint, back), {1.0, 0.0, 0.0});
    Vector const upward = Cross3(back, right);
    // Extents in view coordinates (x right, y up, z towards the eye).
    std::size_t count = 0;
    Vector low{1e300, 1e300, 1e300}, high{-1e300, -1e300, -1e300};
    auto const view = [&](Vector const& p) { return Vector{Dot3(p, right), Dot3(p, upward), Dot3(p, back)}; };
    visit([&](Vector const& p) {
        Vector const v = view(p);
        for (std::size_t k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], v[k]);
            high[k] = std::max(high[k], v[k]);
        }
        ++count;
    });
    if (count == 0) return FitCamera(Box3{{1, 1, 1}, {0, 0, 0}}, fromTarget, up, aspect, orthographic);
    double radius = 0.5 * std::sqrt((high[0] - low[0]) * (high[0] - low[0]) + (high[1] - low[1]) * (high[1] - low[1]) +
                                    (high[2] - low[2]) * (high[2] - low[2]));
    if (!(radius > 0.0)) radius = 0.5;
    double const safeAspect = aspect > 0.0f ? aspect : 1.0;
    double const fill = 1.0 - 2.0 * margin;  // the share of the picture's width or height the model may take
    Camera camera;
    camera.up = {static_cast<float>(upward[0]), static_cast<float>(upward[1]), static_cast<float>(upward[2])};
    camera.orthographic = orthographic;
    // The eye at (a, b, d) in view coordinates, looking along -z.
    double a = (low[0] + high[0]) * 0.5, b = (low[1] + high[1]) * 0.5, d = high[2] + radius;
    if (orthographic) {
        double const height = std::max(high[1] - low[1], (high[0] - low[0]) / safeAspect) / fill;
        camera.orthographicHeight = static_cast<float>(height > 0.0 ? height : 2.0 * radius);
    } else {
        // A point (x, y, z) is inside the picture when |x - a| <= t (d - z), with t the tangent
        // of the half field of view shrunk by the margin. The least d for which some a fits
        // every point is half the largest of (x_i - x_j) / t + z_i + z_j, and that separates
        // into the largest x / t + z plus the largest -x / t + z.
        double const tanVertical = std::tan(40.0 * std::numbers::pi / 360.0) * fill;
        double const tangent[2] = {tanVertical * safeAspect, tanVertical};
        double plus[2] = {-1e300, -1e300}, minus[2] = {-1e300, -1e300};
        visit([&](Vector const& p) {
            Vector const v = view(p);
            for (std::size_t k = 0; k < 2; ++k) {
                plus[k] = std::max(plus[k], v[k] / tangent[k] + v[2]);
                minus[k] = std::max(minus[k], -v[k] / tangent[k] + v[2]);
            }
        });
        d = std::max({high[2] + 0.05 * radius, (plus[0] + minus[0]) * 0.5, (plus[1] + minus[1]) * 0.5});
        // The shift that centres the projection: the outermost points on either side as far
        // from the middle of the picture, found by halving the interval in which it lies.
        double shift[2];
        for (std::size_t k = 0; k < 2; ++k) {
            double from = low[k], to = high[k];
            for (int step = 0; step < 60 && to - from > 1e-9 * radius; ++step) {
                double const s = (from + to) * 0.5;
                double most = -1e300, least = 1e300;
                visit([&](Vector const& p) {
                    Vector const v = view(p);
                    double const seen = (v[k] - s) / (d - v[2]);
                    most = std::max(most, seen);
                    least = std::min(least, seen);
                });
                (most + least > 0.0 ? from : to) = s;
            }
            shift[k] = (from + to) * 0.5;
        }
        a = shift[0];
        b = shift[1];
    }
    // View coordinates are the world's along the three axes: the line of sight passes
    // a * right + b * upward; the target on it lies at the middle of the model's depth.
    Vector const target{a * right[0] + b * upward[0], a * right[1] + b * upward[1], a * right[2] + b * upward[2]};
    double const middle = (low[2] + high[2]) * 0.5;
    camera.target = {static_cast<float>(target[0] + middle * back[0]), static_cast<float>(target[1] + middle * back[1]),
                     static_cast<float>(target[2] + middle * back[2])};
    camera.eye = {static_cast<float>(target[0] + d * back[0]), static_cast<float>(target[1] + d * back[1]),
                  static_cast<float>(target[2] + d * back[2])};
    double const nearest = d - high[2], farthest = d - low[2];
    camera.nearPlane = static_cast<float>(std::max(nearest - 0.05 * radius, farthest * 1e-3));
    camera.farPlane = static_cast<float>(farthest + 0.05 * radius);
    return camera;
}

}  // namespace

Camera FrameCamera(std::span<Vornix::Math::point<float, 3> const> points,
                   Vornix::Math::point<float, 3> const& fromTarget, Vornix::Math::point<float, 3> const& up,
                   float aspect, bool orthographic, double margin) {
    return FrameCameraOver(
        [&](auto const& take) {
            for (auto const& p : points) take(Vector{p.x, p.y, p.z});
        },
        fromTarget, up, aspect, orthographic, margin);
}

std::shared_ptr<OpenGLRenderer> MakeRenderer(SceneOptions const& options) {
    return std::make_shared<OpenGLRenderer>(
        RendererOptions{.width = options.width, .height = options.height, .samples = options.samples});
}

void SetView(SceneOptions& options, std::string const& view, std::string const& upAxis) {
    std::map<std::string, Vornix::Math::point<float, 3>> const views{
        {"iso", {1.0f, -1.3f, 0.9f}}, {"front", {0, -1, 0}}, {"back", {0, 1, 0}},   {"left", {-1, 0, 0}},
        {"right", {1, 0, 0}},         {"top", {0, 0, 1}},    {"bottom", {0, 0, -1}}};
    // The images of the x, y and z axes under a rotation that takes z to the up axis.
    std::map<std::string, std::array<Vornix::Math::point<float, 3>, 3>> const turns{
        {"z", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},  {"-z", {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}},
        {"y", {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}}}, {"-y", {{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}}},
        {"x", {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}}},  {"-x", {{{0, -1, 0}, {0, 0, 1}, {-1, 0, 0}}}}};
    auto const turn = turns.find(upAxis);
    if (turn == turns.end()) throw std::invalid_argument("'" + upAxis + "' is no up axis (x, y, z, -x, -y or -z)");
    Vornix::Math::point<float, 3> direction{};
    if (auto it = views.find(view); it != views.end()) {
        direction = it->second;
    } else {
        float x = 0, y = 0, z = 0;
        char tail = 0;
        if (std::sscanf(view.c_str(), "%f,%f,%f%c", &x, &y, &z, &tail) != 3 || (x == 0 && y == 0 && z == 0) ||
            !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
            throw std::invalid_argument("'" + view + "' is no view name nor a direction X,Y,Z");
        }
        direction = {x, y, z};
    }
    Vornix::Math::point<float, 3> up = view == "top" || view == "bottom" ? Vornix::Math::point<float, 3>{0, 1, 0}
                                                                         : Vornix::Math::point<float, 3>{0, 0, 1};
    auto const& axes = turn->second;
    auto const turned = [&](Vornix::Math::point<float, 3> const& v) {
        return Vornix::Math::point<float, 3>{axes[0].x * v.x + axes[1].x * v.y + axes[2].x * v.z,
                                             axes[0].y * v.x + axes[1].y * v.y + axes[2].y * v.z,
                                             axes[0].z * v.x + axes[1].z * v.y + axes[2].z * v.z};
    };
    options.viewDirection = turned(direction);
    options.up = turned(up);
}

void CheckSomethingToDraw(Vornix::Triangles::KStlBase& mesh, SceneOptions const& options, std::string const& name,
                          std::size_t unusedPoints) {
    std::size_t const triangles = mesh.GetStlHybrid().GetNumTriangles();
    std::size_t edges = 0;
    for (std::size_t g = 0; g < mesh.GetNumberOfGraphs(); ++g) edges += mesh.GetGraph(g).GetNumberOfEdges();
    if (triangles > 0 || (edges > 0 && options.graphs)) return;
    std::size_t const points = mesh.GetStlHybrid().GetNumberOfVertices() + unusedPoints;
    throw std::runtime_error(name + ": " +
                             (edges > 0 ? std::string("holds no triangles, only lines, which --graphs none leaves out")
                              : points > 0 ? "holds only points (" + std::to_string(points) + "), no triangles"
                                           : std::string("holds no triangles")) +
                             "; nothing to draw");
}

std::uint32_t DefaultSamples(Vornix::Triangles::KStlBase const& mesh, SceneOptions const& options) {
    std::size_t const triangles = mesh.GetStlHybrid().GetNumTriangles();
    return triangles == 0 && options.graphBeams ? 0u : triangles <= 2'000'000 ? 4u : 0u;
}

void RenderMesh(std::shared_ptr<Vornix::Triangles::KStlBase> const& mesh, SceneOptions const& options,
                std::shared_ptr<OpenGLRenderer> const& renderer, std::filesystem::path const& output) {
    DrawMesh(mesh, options, renderer);
    renderer->WritePng(output.string());
}

void DrawMesh(std::shared_ptr<Vornix::Triangles::KStlBase> const& mesh, SceneOptions const& options,
              std::shared_ptr<OpenGLRenderer> const& renderer) {
    TriangleGeometryConfiguration configuration;
    configuration.smoothingAngle =
        options.normals == NormalMode::Flat ? 0.0 : options.creaseDegrees * std::numbers::pi / 180.0;
    configuration.streamable = options.normals == NormalMode::Cached;
    configuration.visibleOnly = true;
    configuration.positionVariant = options.internalUnits;
    // The uniform colour only fills triangles without a colour of their own; without file
    // colours the records carry none and the frame's surface colour applies.
    configuration.useUniformColor = options.fileColors && !options.surfaces && HasTriangleColors(*mesh);
    configuration.uniformColor = options.surfaceColor;

    // Textures with an image are drawn textured, with the texture's colours as they are; their
    // triangles are left out of the rest. Triangles are hidden through their objects, so a
    // compact mesh is turned into objects first.
    std::vector<std::size_t> textured;
    for (std::size_t t = 0; options.fileColors && t < mesh->GetNumberOfTextures(); ++t) {
        if (mesh->GetTexture(t).GetImage() != nullptr) textured.push_back(t);
    }
    if (!textured.empty() && mesh->GetStlHybrid().GetState() != Vornix::Triangles::KStlHybridState::Triangles) {
        mesh->GetStlHybrid().SetState(Vornix::Triangles::KStlHybridState::Triangles);
    }
    TriangleGeometryConfiguration texturedConfiguration = configuration;
    texturedConfiguration.useUniformColor = false;
    texturedConfiguration.visibleOnly = false;  // the textured triangles are the hidden ones
    std::vector<std::pair<std::shared_ptr<IGeometry>, std::shared_ptr<IImage2d>>> textures;
    for (std::size_t t : textured) {
        Vornix::Triangles::KStlTexture const& texture = mesh->GetTexture(t);
        textures.emplace_back(MakeStaticTexturedGeometry(texture, texturedConfiguration, *renderer),
                              MakeStaticImage(*texture.GetImage(), *renderer));
    }
    HiddenTriangles hidden;
    for (std::size_t t : textured) hidden.Hide(mesh->GetTexture(t));

    // Colours per corner or per point come from the mesh's colour masks, as a picture drawn
    // once; otherwise a live geometry of the mesh with its triangles' colours.
    std::shared_ptr<IVertexSource> maskColours;
    if (options.fileColors && !options.surfaces) {
        auto const& masks = mesh->GetColorMasks();
        if (masks.GetNumberOfTrianglePointColorMasks() > 0) {
            maskColours = MakeTriangleVertexSource(masks.GetTrianglePointColorMask(0), configuration);
        } else if (masks.GetNumberOfPointColorMasks() > 0) {
            maskColours = MakeTriangleVertexSource(masks.GetPointColorMask(0), configuration);
        }
    }
    std::shared_ptr<IGeometry> geometry;
    if (options.surfaces) {
        std::shared_ptr<IColoredSurfaceGeometry> coloured = CreateColoredSurfaceGeometry(renderer);
        coloured->SetConfiguration(configuration);
        for (std::size_t i = 0; i < mesh->GetNumberOfSurfaces(); ++i) {
            auto const& surface = mesh->GetSurface(i);
            if (surface.GetVisible()) coloured->AddSurface(&surface, ToRgba(SurfaceColor(i)));
        }
        geometry = coloured;
    } else if (maskColours) {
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
        float const diagonal =
            IsInitialized(box) ? std::hypot(box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z) : 1.0f;
        GraphGeometryConfiguration tubeConfiguration;
        tubeConfiguration.useInternalUnits = options.internalUnits;
        tubeConfiguration.radius = 0.008f * diagonal;
        tubeConfiguration.segmentCount = 16;
        for (std::size_t g = 0; g < mesh->GetNumberOfGraphs(); ++g) {
            if (mesh->GetGraph(g).GetVisible())
                tubes.push_back(CreateGraphGeometry(mesh->GetGraph(g), *renderer, tubeConfiguration));
        }
    }
    std::vector<std::shared_ptr<IGeometry>> beams;
    if (options.graphs && options.graphBeams) {
        for (std::size_t g = 0; g < mesh->GetNumberOfGraphs(); ++g) {
            if (!mesh->GetGraph(g).GetVisible()) continue;
            beams.push_back(CreateBeamLatticeData(*renderer, mesh->GetGraph(g), !options.internalUnits));
        }
    }
    // Bad edges as wide lines, which the renderer widens itself: they stay 3 pixels wide
    // where plain lines would be drawn one pixel wide.
    std::shared_ptr<IWideLineVertexContainer> badEdges;
    if (options.badEdges) badEdges = CreateBadContourWideVertexContainer(*mesh, edgeConfiguration, *renderer);

    FrameSettings frame;
    frame.background = ToRgba(options.background);
    frame.surfaceColor = ToRgba(options.surfaceColor);
    // The camera frames what is drawn: the mesh's points, and the bounding boxes of the beams
    // (which stand out of their points by their radii).
    std::vector<Vornix::Math::point<float, 3>> corners;
    for (auto const& lattice : beams) {
        auto const b = lattice->GetBoundingBox();
        if (!IsInitialized(b)) continue;
        for (int k = 0; k < 8; ++k)
            corners.push_back({(k & 1) ? b.max.x : b.min.x, (k & 2) ? b.max.y : b.min.y, (k & 4) ? b.max.z : b.min.z});
    }
    double const unit = options.internalUnits ? 1.0 : 1.0 / Vornix::Common::KInternalUnits::Get();
    frame.camera = FrameCameraOver(
        [&](auto const& take) {
            auto const point = [&](auto const& p) {
                take(Vector{static_cast<float>(p.GetX() * unit), static_cast<float>(p.GetY() * unit),
                            static_cast<float>(p.GetZ() * unit)});
            };
            for (auto const& p : mesh->Points()) point(p);
            // In the compact state the triangles' corners live in the compact store.
            if (auto const* compact = mesh->GetStlHybrid().GetStlCompact()) {
                for (std::size_t v = 0; v < compact->GetNumVertices(); ++v) point(compact->GetVertex(v));
            }
            for (auto const& p : corners) take(Vector{p.x, p.y, p.z});
        },
        options.viewDirection, options.up, renderer->GetAspect(), options.orthographic, 0.04);
    renderer->BeginFrame(frame);
    renderer->Draw(*geometry);
    for (auto const& [texturedGeometry, image] : textures) {
        renderer->Draw(*texturedGeometry, DrawStyle{.color = Rgba{1.0f, 1.0f, 1.0f, 1.0f},
                                                    .texture = static_cast<std::uint32_t>(image->Describe())});
    }
    for (auto const& [edges, style] : overlays) renderer->Draw(*edges, style);
    for (auto const& tube : tubes) renderer->Draw(*tube, DrawStyle{.color = Rgba{0.25f, 0.45f, 0.85f, 1.0f}});
    for (auto const& lattice : beams) renderer->Draw(*lattice);
    if (badEdges) renderer->Draw(*badEdges, DrawStyle{.color = Rgba{0.9f, 0.1f, 0.1f, 1.0f}, .lineWidth = 3.0f});
    renderer->EndFrame();
}

}  // namespace Vornix::Tools
