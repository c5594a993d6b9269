#pragma once

// Turning a mesh into a picture with the library and the OpenGL renderer: what the
// command-line program and the demo share.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "vornix/common/color.h"
#include "vornix/renderer/opengl/opengl_renderer.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Tools {

enum class NormalMode { Flat, Smooth, Cached };

struct SceneOptions {
    std::uint32_t width = 1280;
    std::uint32_t height = 960;
    std::uint32_t samples = 4;
    // From the model towards the eye, and the up direction of the picture.
    Vornix::Math::point<float, 3> viewDirection{1.0f, -1.3f, 0.9f};
    Vornix::Math::point<float, 3> up{0.0f, 0.0f, 1.0f};
    bool orthographic = false;
    NormalMode normals = NormalMode::Smooth;
    double creaseDegrees = 15.0;
    // Colours from the file: per corner or per point (the first such colour mask), else the
    // triangles' own, and textures with an image; uncoloured triangles take surfaceColor.
    bool fileColors = true;
    Vornix::Common::Color surfaceColor{0.72f, 0.74f, 0.78f, 1.0f};
    Vornix::Common::Color background{1.0f, 1.0f, 1.0f, 1.0f};
    // Positions in internal units instead of millimetres (the picture is the same).
    bool internalUnits = false;
    // Line overlays: every edge of the mesh, the bad edges (not shared by exactly two
    // consistently oriented triangles), and the mesh's graphs.
    bool wireframe = false;
    bool badEdges = false;
    bool graphs = true;
    // Graphs as tubes (their edges' thickness, else a radius that suits the model's size)
    // instead of lines.
    bool graphTubes = false;
    // Graphs as beam lattices: solid beams with the edges' thickness and caps (beam_lattice.h).
    bool graphBeams = false;
    // Each visible surface (STL shell, OBJ group, 3MF object) in a colour of its own
    // (SurfaceColor), the file's colours off.
    bool surfaces = false;
};

// The colour of the i-th surface with SceneOptions::surfaces: hues a golden angle apart, so
// that neighbouring indices differ clearly.
Vornix::Common::Color SurfaceColor(std::size_t i);

// Whether any graph edge of the mesh has a thickness (its own or its graph's default), as the
// beam lattices of 3MF files do.
bool GraphsCarryThickness(Vornix::Triangles::KStlBase& mesh);

// Sets options.viewDirection and options.up from a view name (iso, front, back, left, right,
// top, bottom) or a direction "X,Y,Z" from the model towards the eye, and the model's up axis
// (x, y, z, -x, -y, -z): views are named for a model whose up axis is z, and another up axis
// turns them with it. Throws std::invalid_argument naming the bad value.
void SetView(SceneOptions& options, std::string const& view, std::string const& upAxis);

// Throws std::runtime_error "<name>: holds ...; nothing to draw" when the options would draw
// nothing of the mesh (no triangles, and no graph edges or graphs left out); `unusedPoints`
// are points the reader read past, named in the message. A blank picture is never success.
void CheckSomethingToDraw(Vornix::Triangles::KStlBase& mesh, SceneOptions const& options, std::string const& name,
                          std::size_t unusedPoints = 0);

// Multisampling that suits the mesh: 4 for meshes of up to 2 million triangles, none above
// (the software rasterizer keeps per-sample data for every binned triangle) and none for a
// beam lattice alone (beams are ray-cast per pixel).
std::uint32_t DefaultSamples(Vornix::Triangles::KStlBase const& mesh, SceneOptions const& options);

// Draws the mesh into the renderer's target as RenderMesh does, without writing a file (read
// the picture with ReadPixels). Throws on failure.
void DrawMesh(std::shared_ptr<Vornix::Triangles::KStlBase> const& mesh, SceneOptions const& options,
              std::shared_ptr<Vornix::Rendering::OpenGL::OpenGLRenderer> const& renderer);

// Renders the mesh into the renderer's target and writes the PNG. Throws on failure.
// Textures of the mesh with an image are drawn textured (the image's colours as they are,
// lit), and their triangles are left out of the plain drawing: they are hidden while the frame
// is drawn and shown again afterwards. For that a mesh in the compact state with such textures
// is turned into triangle objects (it stays so).
void RenderMesh(std::shared_ptr<Vornix::Triangles::KStlBase> const& mesh, SceneOptions const& options,
                std::shared_ptr<Vornix::Rendering::OpenGL::OpenGLRenderer> const& renderer,
                std::filesystem::path const& output);

// A camera that looks along -fromTarget and frames the points as seen: their projection is
// centred and fills the picture on its tighter side up to `margin` (a share of the width or
// height) on either side. Perspective with a vertical field of view of 40 degrees unless
// `orthographic`. RenderMesh frames the mesh's points and its beams' bounding boxes so.
Vornix::Rendering::OpenGL::Camera FrameCamera(std::span<Vornix::Math::point<float, 3> const> points,
                                              Vornix::Math::point<float, 3> const& fromTarget,
                                              Vornix::Math::point<float, 3> const& up, float aspect, bool orthographic,
                                              double margin = 0.04);

// A renderer for the options' picture size.
std::shared_ptr<Vornix::Rendering::OpenGL::OpenGLRenderer> MakeRenderer(SceneOptions const& options);

}  // namespace Vornix::Tools
