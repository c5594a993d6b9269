#pragma once

// Picking: which triangle of a mesh lies under the cursor, by a ray cast over a bounding-volume
// hierarchy of the drawn triangles; and which are seen inside a box on the screen.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "camera_control.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Tools::Viewer {

struct Hit {
    std::uint32_t triangle = 0;                                            // the mesh's triangle index
    std::uint32_t surface = Vornix::Triangles::KStlMeshArrays::NoSurface;  // its surface, or NoSurface
    double distance = 0.0;                                                 // along the ray
};

// The visible triangles of a mesh (their own flag and their surface's) at the positions the
// geometry draws them: millimetres as float. Made from the mesh in either state; an edit of
// the mesh's triangles or of visibility needs a new one (Build again).
class TrianglePicker {
public:
    // Reads the mesh; the picker keeps no reference to it. Positions in millimetres, or in
    // internal units when `internalUnits`.
    void Build(Vornix::Triangles::KStlBase const& mesh, bool internalUnits = false);
    std::size_t GetTriangleCount() const noexcept { return m_triangles.size(); }

    // The nearest visible triangle the ray meets in front of its origin, back faces included
    // (the renderer draws both sides). A ray along a shared edge or through a shared corner
    // meets one of the triangles there, never none. Nothing when it meets none.
    std::optional<Hit> Pick(Ray const& ray) const;
    // The visible triangles whose centroid projects inside the window rectangle between the
    // two corners (in any order) and is seen there: the line of sight to the centroid (from
    // the eye, or along the view in an orthographic view) meets no other triangle nearer than
    // it (one at the same depth within a relative 1e-6 does not hide it). In increasing order.
    // One ray cast per triangle in the rectangle.
    std::vector<std::uint32_t> InsideBox(CameraControl const& camera, float x0, float y0, float x1, float y1) const;

private:
    struct Node {
        float low[3];
        float high[3];
        std::uint32_t first = 0;   // leaf: first of its triangles; inner: the left child
        std::uint32_t second = 0;  // inner: the right child
        std::uint32_t count = 0;   // leaf: its number of triangles; 0 for an inner node
    };
    struct Triangle {
        Point3 corners[3];
        std::uint32_t index = 0;
        std::uint32_t surface = Vornix::Triangles::KStlMeshArrays::NoSurface;
    };
    std::uint32_t BuildNode(std::uint32_t first, std::uint32_t count, int depth);

    std::vector<Triangle> m_triangles;
    std::vector<Node> m_nodes;
};

}  // namespace Vornix::Tools::Viewer
