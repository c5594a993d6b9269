/*
 * Finds the first visible triangle a ray hits, and which triangles are visible inside a window
 * rectangle. Build copies the visible triangles' corners into float positions and builds a
 * bounding volume hierarchy over them by median splits. Pick walks the hierarchy with a stack,
 * nearer child first, and prunes boxes that start beyond the best hit so far. InsideBox projects
 * each triangle's centre through the camera and keeps those inside the rectangle whose centre Pick
 * does not find hidden behind a nearer triangle.
 */
#include "picking.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vornix/common/internal_units.h"

namespace Vornix::Tools::Viewer {

namespace {

using D3 = Vornix::Math::point<double, 3>;

// Möller and Trumbore's test in double precision, inclusive at the edges so that a ray through
// a shared edge meets at least one of its triangles. Returns the distance or a negative value.
double Intersect(Ray const& ray, Point3 const (&corners)[3]) {
    auto const corner = [&](std::size_t k) { return D3{corners[k].x, corners[k].y, corners[k].z}; };
    D3 const a = corner(0);
    D3 const e1 = corner(1) - a;
    D3 const e2 = corner(2) - a;
    D3 const& d = ray.direction;
    D3 const p = cross(d, e2);
    double const det = dot(e1, p);
    // A zero determinant means the ray is parallel to the triangle's plane or the triangle is
    // degenerate. A non-finite one comes from non-finite coordinates.
    if (det == 0.0 || !std::isfinite(det)) return -1.0;
    double const inverse = 1.0 / det;
    D3 const t = ray.origin - a;
    double const u = dot(t, p) * inverse;
    if (u < 0.0 || u > 1.0) return -1.0;
    D3 const q = cross(t, e1);
    double const v = dot(d, q) * inverse;
    if (v < 0.0 || u + v > 1.0) return -1.0;
    // Can be negative for a triangle behind the ray's origin; Pick keeps only t >= 0.
    return dot(e2, q) * inverse;
}

// The entry distance of the ray into the box, or infinity when it misses it or the box lies
// beyond `limit`.
double EnterBox(Ray const& ray, float const (&low)[3], float const (&high)[3], double limit) {
    // Starting enter at 0 ignores the part of the ray behind its origin. Starting leave at limit
    // rejects boxes the ray enters only beyond the best hit so far.
    double enter = 0.0, leave = limit;
    for (std::size_t k = 0; k < 3; ++k) {
        double const o = ray.origin[k], d = ray.direction[k];
        // A ray parallel to this axis stays between the two slab planes only if its origin lies
        // between low and high.
        if (d == 0.0) {
            if (o < low[k] || o > high[k]) return std::numeric_limits<double>::infinity();
            continue;
        }
        double t0 = (low[k] - o) / d, t1 = (high[k] - o) / d;
        if (t0 > t1) std::swap(t0, t1);
        enter = std::max(enter, t0);
        leave = std::min(leave, t1);
        if (enter > leave) return std::numeric_limits<double>::infinity();
    }
    return enter;
}

}  // namespace

void TrianglePicker::Build(Vornix::Triangles::KStlBase const& mesh, bool internalUnits) {
    using Vornix::Triangles::KStlMeshArrays;
    KStlMeshArrays const arrays = mesh.ExtractArrays();
    // With internalUnits false, the coordinates are divided by the internal-unit factor.
    double const scale = internalUnits ? 1.0 : 1.0 / Vornix::Common::KInternalUnits::Get();
    m_triangles.clear();
    m_nodes.clear();
    m_triangles.reserve(arrays.triangles.size());
    for (std::size_t i = 0; i < arrays.triangles.size(); ++i) {
        // Triangles hidden by their own flag or by their surface are left out, so neither Pick nor
        // InsideBox can return them. The index field keeps the mesh index even though the array
        // skips them.
        if (!arrays.triangleFlags.empty() && (arrays.triangleFlags[i] & KStlMeshArrays::VisibleFlag) == 0) continue;
        std::uint32_t const surface =
            arrays.triangleSurfaces.empty() ? KStlMeshArrays::NoSurface : arrays.triangleSurfaces[i];
        if (surface != KStlMeshArrays::NoSurface && !mesh.GetSurface(surface).GetVisible()) continue;
        Triangle triangle;
        for (std::size_t k = 0; k < 3; ++k) {
            auto const& p = arrays.points[arrays.triangles[i][k]];
            // As the geometry's positions are made: the coordinate scaled, rounded once to float.
            triangle.corners[k] = {static_cast<float>(p[0] * scale), static_cast<float>(p[1] * scale),
                                   static_cast<float>(p[2] * scale)};
        }
        triangle.index = static_cast<std::uint32_t>(i);
        triangle.surface = surface;
        m_triangles.push_back(triangle);
    }
    if (!m_triangles.empty()) {
        m_nodes.reserve(m_triangles.size() / 2 + 1);
        // When nothing is visible, m_nodes stays empty and Pick returns nothing.
        BuildNode(0, static_cast<std::uint32_t>(m_triangles.size()), 0);
    }
}

std::uint32_t TrianglePicker::BuildNode(std::uint32_t first, std::uint32_t count, int depth) {
    Node node;
    std::fill(std::begin(node.low), std::end(node.low), std::numeric_limits<float>::max());
    std::fill(std::begin(node.high), std::end(node.high), -std::numeric_limits<float>::max());
    float centreLow[3] = {node.low[0], node.low[1], node.low[2]};
    float centreHigh[3] = {node.high[0], node.high[1], node.high[2]};
    // The sum of the three corners, which is three times the centroid. The factor does not change
    // comparisons along an axis.
    auto centre = [](Triangle const& t, std::size_t k) { return t.corners[0][k] + t.corners[1][k] + t.corners[2][k]; };
    for (std::uint32_t i = first; i < first + count; ++i)
        for (std::size_t k = 0; k < 3; ++k) {
            for (Point3 const& p : m_triangles[i].corners) {
                node.low[k] = std::min(node.low[k], p[k]);
                node.high[k] = std::max(node.high[k], p[k]);
            }
            centreLow[k] = std::min(centreLow[k], centre(m_triangles[i], k));
            centreHigh[k] = std::max(centreHigh[k], centre(m_triangles[i], k));
        }
    // The node is held by index rather than by reference, because the recursive calls below push
    // to m_nodes and can reallocate it.
    auto const self = static_cast<std::uint32_t>(m_nodes.size());
    m_nodes.push_back(node);
    // A leaf holds up to four triangles, or any number beyond depth 60; its first and count give
    // its slice of m_triangles. An inner node has count 0, with first and second as its child node
    // indices.
    if (count <= 4 || depth > 60) {
        m_nodes[self].first = first;
        m_nodes[self].count = count;
        return self;
    }
    // Splits along the axis on which the triangle centres spread most.
    std::size_t axis = 0;
    for (std::size_t k = 1; k < 3; ++k)
        if (centreHigh[k] - centreLow[k] > centreHigh[axis] - centreLow[axis]) axis = k;
    std::uint32_t const half = count / 2;
    // Partitions around the median centre. For example, count 10 gives two halves of 5, and each
    // half is split again into 2 and 3, which become leaves.
    std::nth_element(m_triangles.begin() + first, m_triangles.begin() + first + half,
                     m_triangles.begin() + first + count,
                     [&](Triangle const& a, Triangle const& b) { return centre(a, axis) < centre(b, axis); });
    std::uint32_t const left = BuildNode(first, half, depth + 1);
    std::uint32_t const right = BuildNode(first + half, count - half, depth + 1);
    m_nodes[self].first = left;
    m_nodes[self].second = right;
    m_nodes[self].count = 0;
    return self;
}

std::optional<Hit> TrianglePicker::Pick(Ray const& ray) const {
    if (m_nodes.empty()) return std::nullopt;
    double best = std::numeric_limits<double>::infinity();
    Triangle const* found = nullptr;
    std::vector<std::uint32_t> stack{0};
    while (!stack.empty()) {
        Node const& node = m_nodes[stack.back()];
        stack.pop_back();
        // Skips boxes the ray misses, or enters only beyond the best hit so far, together with
        // their whole subtrees.
        if (!std::isfinite(EnterBox(ray, node.low, node.high, best))) continue;
        if (node.count > 0) {
            for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
                double const t = Intersect(ray, m_triangles[i].corners);
                // Equal distances (a shared edge) go to the lower triangle index, whatever the
                // order of the walk.
                if (t >= 0.0 && (t < best || (t == best && found != nullptr && m_triangles[i].index < found->index))) {
                    best = t;
                    found = &m_triangles[i];
                }
            }
            continue;
        }
        // Nearer child last, so that it is taken first.
        std::uint32_t a = node.first, b = node.second;
        double const ta = EnterBox(ray, m_nodes[a].low, m_nodes[a].high, best);
        double const tb = EnterBox(ray, m_nodes[b].low, m_nodes[b].high, best);
        // After the swap b is the nearer child. A hit found in it shrinks best, which can let
        // EnterBox prune the farther box.
        if (ta < tb) std::swap(a, b);
        stack.push_back(a);
        stack.push_back(b);
    }
    if (found == nullptr) return std::nullopt;
    return Hit{found->index, found->surface, best};
}

std::vector<std::uint32_t> TrianglePicker::InsideBox(CameraControl const& camera, float x0, float y0, float x1,
                                                     float y1) const {
    float const left = std::min(x0, x1), right = std::max(x0, x1);
    float const top = std::min(y0, y1), bottom = std::max(y0, y1);
    auto const& view = camera.GetCamera();
    D3 const eye{view.eye.x, view.eye.y, view.eye.z};
    D3 const forward = normalised(D3{view.target.x, view.target.y, view.target.z} - eye, D3{0, 0, -1});
    std::vector<std::uint32_t> inside;
    for (Triangle const& t : m_triangles) {
        Point3 const c{(t.corners[0].x + t.corners[1].x + t.corners[2].x) / 3.0f,
                       (t.corners[0].y + t.corners[1].y + t.corners[2].y) / 3.0f,
                       (t.corners[0].z + t.corners[1].z + t.corners[2].z) / 3.0f};
        auto const at = camera.Project(c);
        // Drops triangles whose centre does not project (it lies behind the eye) or lands outside
        // the rectangle, before any ray is cast.
        if (!at || (*at)[0] < left || (*at)[0] > right || (*at)[1] < top || (*at)[1] > bottom) continue;
        // Seen when the line of sight to its centre meets nothing nearer: from the eye, or along
        // the view from the eye's plane in an orthographic view. A triangle met at the same
        // depth (a shared edge, a coplanar twin) hides nothing; one seen edge-on is not seen.
        D3 const centre{c.x, c.y, c.z};
        Ray ray;
        double depth = 0.0;
        if (view.orthographic) {
            depth = dot(centre - eye, forward);
            ray = {centre - forward * depth, forward};
        } else {
            depth = length(centre - eye);
            ray = {eye, normalised(centre - eye, forward)};
        }
        auto const hit = Pick(ray);
        // The tolerance grows with scale. For example, with depth 100 and a centre 50 from the
        // origin, a hit up to 1.5e-4 nearer than the centre still counts as not hiding it.
        if (hit && (hit->triangle == t.index || hit->distance >= depth - 1e-6 * (std::fabs(depth) + length(centre))))
            inside.push_back(t.index);
    }
    // Sorted by mesh index, since the loop follows m_triangles, which BuildNode reordered.
    std::sort(inside.begin(), inside.end());
    return inside;
}

}  // namespace Vornix::Tools::Viewer
