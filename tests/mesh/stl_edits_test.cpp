// Edits of a mesh in both states, against a reference: the same sequence of edits applied to
// plain arrays, and a mesh built afresh from them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "meshes.h"
#include "random_meshes.h"
#include "vornix/triangles/stl_border.h"
#include "vornix/triangles/stl_builder.h"
#include "vornix/triangles/stl_texture.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Triangles;
using Vornix::Common::KDataMask;

// Applies the same edits to a mesh in either hybrid state and to a Model of plain vectors, then
// checks that the two agree and that a mesh built afresh from the model's arrays agrees too.
// EditedMesh builds the mesh from a fixture, registers triangle and point record masks, colour
// masks and a texture, and seeds the model with matching values. Step picks one random edit and
// applies it to both. ExpectMatches compares corners, flags, colours, masks, texture coordinates,
// neighbour and surface lists, marked count, borders, wireframe and extremes. The remaining tests
// cover rejected indices, storage addresses, a busy point, marked borders, the main colour mask
// and the change journal.
constexpr std::uint32_t None = KStlMeshArrays::NoSurface;

// What the mesh must hold, kept the slow way.
struct Model {
    // Expected state of one triangle, covering the mesh's own data and every mask and texture
    // entry that edits must carry along with it.
    struct Triangle {
        std::array<std::uint32_t, 3> corners{};
        std::uint32_t surface = None;
        // A triangle made by Add starts visible and unmarked, and ExpectMatches holds the mesh's
        // new triangles to the same defaults.
        std::uint8_t flags = KStlMeshArrays::VisibleFlag;
        KStlColor color;
        int record = -1;  // the registered data mask
        KStlColor tint;   // the triangle colour mask
        // One colour per corner; Flip exchanges entries 1 and 2 together with the corners.
        KStlColorTrianglePoints cornerColors;
        int texture = 0;       // 0: not in the texture; 1: without coordinates; 2 + k: coordinates k
        bool flipped = false;  // the texture coordinates' corners 1 and 2 exchanged
    };
    // Record -1 and an undefined colour are what ExpectMatches expects for a point that never had
    // its mask entries set.
    struct Point {
        std::array<Coordinate, 3> at{};
        int record = -1;
        KStlColor color;
    };
    std::vector<Point> points;
    std::vector<Triangle> triangles;
    std::vector<std::vector<std::uint32_t>> surfaces;  // each surface's list, in list order
    // Count of triangles whose marked flag is set; Remove and SetFlag keep it current so it can be
    // compared with the mesh's marked count.
    std::size_t numMarked = 0;

    // The edits, as the mesh's header describes them.
    void Add(std::array<std::uint32_t, 3> corners, std::uint32_t surface) {
        // The new triangle takes index size()-1, and that index is appended to its surface list.
        // The surface must already have an entry in surfaces.
        Triangle t;
        t.corners = corners;
        t.surface = surface;
        triangles.push_back(t);
        if (surface != None) surfaces[surface].push_back(static_cast<std::uint32_t>(triangles.size() - 1));
    }
    // Mirrors a removal that fills the hole with the last triangle. Example with five triangles,
    // removing 1: entry 1 in its surface list is overwritten by that list's last entry and popped,
    // so the list order changes. Then entry 4 in triangle 4's list is renamed 1, triangle 4 is
    // copied to slot 1, and the vector shrinks to four.
    void Remove(std::uint32_t index) {
        // Computed before anything is popped; the model must hold at least one triangle.
        auto const last = static_cast<std::uint32_t>(triangles.size() - 1);
        // Read before the slot is overwritten, or the removed triangle's mark would be lost from
        // the count.
        if ((triangles[index].flags & KStlMeshArrays::MarkedFlag) != 0) --numMarked;
        if (std::uint32_t const s = triangles[index].surface; s != None) {
            auto& list = surfaces[s];
            *std::find(list.begin(), list.end(), index) = list.back();
            list.pop_back();
        }
        // When the removed triangle was the last one, its list entry is already gone and there is
        // nothing to rename.
        if (index != last) {
            if (std::uint32_t const s = triangles[last].surface; s != None) {
                *std::find(surfaces[s].begin(), surfaces[s].end(), last) = index;
            }
            triangles[index] = triangles[last];
        }
        triangles.pop_back();
    }
    // Exchanges two positions and renames both indices in their surface lists, which can be the
    // same list.
    void Swap(std::uint32_t a, std::uint32_t b) {
        // Nothing changes for a self-swap; a = b comes up when Step draws the same index twice.
        if (a == b) return;
        auto rename = [&](std::uint32_t from, std::uint32_t to, std::uint32_t surface) {
            if (surface != None) *std::find(surfaces[surface].begin(), surfaces[surface].end(), from) = to;
        };
        // Rename through a name no triangle has, so that a list holding both stays right.
        rename(a, None - 1, triangles[a].surface);
        rename(b, a, triangles[b].surface);
        // triangles[a] has not been swapped yet, so this is still the surface of the triangle
        // renamed to None - 1. Example, list [a, b]: [None-1, b], then [None-1, a], then [b, a].
        rename(None - 1, b, triangles[a].surface);
        std::swap(triangles[a], triangles[b]);
    }
    // Corners 1 and 2 exchange, with what is kept per corner.
    void Flip(std::uint32_t index) {
        Triangle& t = triangles[index];
        std::swap(t.corners[1], t.corners[2]);
        std::swap(t.cornerColors[1], t.cornerColors[2]);
        // Toggled rather than set, so two flips cancel; ExpectMatches reads texture u[1] and u[2]
        // exchanged while this is true.
        t.flipped = !t.flipped;
    }
    void SetFlag(std::uint32_t index, std::uint8_t flag, bool on) {
        std::uint8_t& flags = triangles[index].flags;
        // The count changes only when the marked bit actually changes, so marking an already
        // marked triangle counts once.
        if (flag == KStlMeshArrays::MarkedFlag && ((flags & flag) != 0) != on) {
            if (on) {
                ++numMarked;
            } else {
                --numMarked;
            }
        }
        flags = static_cast<std::uint8_t>(on ? flags | flag : flags & ~flag);
    }

    // The triangles of every point, each once, in triangle order.
    std::vector<std::uint32_t> Neighbours(std::uint32_t point) const {
        std::vector<std::uint32_t> out;
        for (std::size_t t = 0; t < triangles.size(); ++t) {
            auto const& c = triangles[t].corners;
            // A triangle drawn with a repeated corner still appears once, because the three tests
            // are joined by or.
            if (c[0] == point || c[1] == point || c[2] == point) out.push_back(static_cast<std::uint32_t>(t));
        }
        return out;
    }

    // Builds arrays for a fresh reference mesh. Surfaces, graphs and curves come from the extract
    // of the original, so surface indices agree. Triangle surfaces are filled only when there are
    // surfaces, the same convention the constructor reads back. Point records and colours are not
    // part of the arrays.
    KStlMeshArrays Arrays(KStlMeshArrays const& like) const {
        KStlMeshArrays arrays;
        arrays.surfaces = like.surfaces;
        arrays.graphs = like.graphs;
        arrays.curves = like.curves;
        for (Point const& p : points) arrays.points.push_back(p.at);
        for (Triangle const& t : triangles) {
            arrays.triangles.push_back(t.corners);
            arrays.triangleFlags.push_back(t.flags);
            arrays.triangleColors.push_back(t.color);
            if (!like.surfaces.empty()) arrays.triangleSurfaces.push_back(t.surface);
        }
        return arrays;
    }
};

KStlTextureCoordinates Coordinates(int k) {
    KStlTextureCoordinates c;
    for (int i = 0; i < 3; ++i) {
        c.u[i] = static_cast<float>(k) + 0.125f * static_cast<float>(i);
        c.v[i] = -static_cast<float>(k);
    }
    return c;
}

// Red is the low byte of k, green the next byte, blue always 7. Example k = 300: (44, 1, 7).
// Distinct k below 65536 give distinct colours.
KStlColor Colour(int k) {
    return KStlColor(static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(7));
}

// A mesh with everything that edits must keep in step, and the model of it.
class EditedMesh {
public:
    // Builds the mesh with at least three points, so random additions always have corners, and
    // with one extra surface, so the model's surface count is never zero when Step draws a surface
    // index.
    EditedMesh(MeshFixture const& fixture, KStlHybridState state) {
        mesh = MakeMesh(
            [&](KStlBuilder& b) {
                fixture(b);
                if (b.GetNumberOfPoints() < 3) {
                    // Adds (0, 0, 7), (100, 50, 7) and (200, 200, 7) on top of whatever points the
                    // fixture made.
                    for (Coordinate k = 0; k < 3; ++k) b.AddPoint(k * 100, k * k * 50, 7);
                }
                b.AddSurface("added", true);
            },
            state);
        // Snapshot of the mesh as built; it seeds the model here and supplies surfaces, graphs and
        // curves to Model::Arrays.
        original = mesh->ExtractArrays();
        // Both record masks start from -1, which is the value the model expects for entries never
        // set.
        records = std::make_unique<KDataMask<KStlTriangle, int>>(mesh->GetMasks(), -1);
        records->Register();
        pointRecords = std::make_unique<KDataMask<KStlPoint, int>>(mesh->GetPointMasks(), -1);
        pointRecords->Register();
        KStlColorMasks& masks = mesh->GetColorMasks();
        pointColors = &masks.AddPointColorMask("points");
        tints = &masks.AddTriangleColorMask("tints");
        cornerColors = &masks.AddTrianglePointColorMask("corners");
        texture = &mesh->AddTexture("wood");
        // NeighbourList reads neighbours in the compact state, so neighbour info has to be on. The
        // state-change test turns it on again after converting.
        if (state == KStlHybridState::Compact) mesh->GetStlHybrid().GetStlCompact()->EnableNeighbourInfo(true);

        model.surfaces.resize(original.surfaces.size());
        for (std::size_t p = 0; p < original.points.size(); ++p) {
            Model::Point point;
            point.at = original.points[p];
            // Point p gets record 1000 + p. Only every third point gets a colour; the others keep
            // the undefined colour, so both cases stay covered.
            point.record = static_cast<int>(1000 + p);
            point.color = p % 3 == 0 ? Colour(static_cast<int>(p)) : KStlColor();
            pointRecords->SetInfo(p, point.record);
            pointColors->SetInfo(p, point.color);
            model.points.push_back(point);
        }
        for (std::size_t t = 0; t < original.triangles.size(); ++t) {
            // An empty triangleSurfaces array means no triangle belongs to a surface.
            std::uint32_t const surface = original.triangleSurfaces.empty() ? None : original.triangleSurfaces[t];
            model.Add(original.triangles[t], surface);
            Model::Triangle& m = model.triangles.back();
            m.flags = original.triangleFlags[t];
            m.color = original.triangleColors.empty() ? KStlColor() : original.triangleColors[t];
            model.numMarked += (m.flags & KStlMeshArrays::MarkedFlag) != 0 ? 1 : 0;
            // Triangle t gets records derived from k = t, so after edits every value still shows
            // which original triangle sits in a slot.
            SetRecords(static_cast<std::uint32_t>(t), static_cast<int>(t));
        }
    }

    // Gives triangle t records of its own in every mask and the texture.
    void SetRecords(std::uint32_t t, int k) {
        Model::Triangle& m = model.triangles[t];
        m.record = k;
        records->SetInfo(t, k);
        m.tint = k % 2 == 0 ? Colour(k) : KStlColor();
        tints->SetInfo(t, m.tint);
        m.cornerColors = KStlColorTrianglePoints(Colour(k), KStlColor(), Colour(k + 1));
        // New coordinates are stored unflipped, so any earlier flip state no longer applies.
        m.flipped = false;
        cornerColors->SetInfo(t, m.cornerColors);
        if (k % 3 == 0) {
            texture->AddTriangle(t, Coordinates(k));
            m.texture = 2 + k;
        } else if (k % 3 == 1) {
            texture->AddTriangle(t);
            m.texture = 1;
        }
    }

    std::uint32_t NumTriangles() const { return static_cast<std::uint32_t>(model.triangles.size()); }
    std::uint32_t NumPoints() const { return static_cast<std::uint32_t>(model.points.size()); }

    // One random edit, applied to both.
    std::string Step(std::mt19937& random, int k) {
        // n must be at least one, since n - 1 would wrap for zero. The constructor's minimum of
        // three points and one surface guarantees this for the draws below.
        auto below = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random); };
        std::uint32_t const kind = below(9);
        if (NumTriangles() == 0 || kind <= 1) {
            std::array<std::uint32_t, 3> c{below(NumPoints()), below(NumPoints()), below(NumPoints())};
            if (kind == 1 && NumTriangles() > 0) c = model.triangles[below(NumTriangles())].corners;  // a duplicate
            // One addition in three has no surface.
            std::uint32_t const surface =
                below(3) == 0 ? None : below(static_cast<std::uint32_t>(model.surfaces.size()));
            // The mesh returns the new triangle's index, which must equal the model's count before
            // model.Add.
            EXPECT_EQ(mesh->AddTriangle(c[0], c[1], c[2], surface == None ? nullptr : &mesh->GetSurface(surface)),
                      NumTriangles());
            model.Add(c, surface);
            // Half of the added triangles get records 5000 + k. The rest keep the model defaults,
            // which the masks must also report.
            if (below(2) == 0) SetRecords(NumTriangles() - 1, 5000 + k);
            return "add";
        }
        std::uint32_t const t = below(NumTriangles());
        switch (kind) {
            case 2: {
                mesh->RemoveTriangle(t);
                model.Remove(t);
                return "remove " + std::to_string(t);
            }
            case 3: {
                // other may equal t, which exercises the self-swap case.
                std::uint32_t const other = below(NumTriangles());
                mesh->SwapTriangles(t, other);
                model.Swap(t, other);
                return "swap " + std::to_string(t) + " " + std::to_string(other);
            }
            case 4: {
                bool const on = below(2) == 0;
                mesh->SetTriangleMarked(t, on);
                model.SetFlag(t, KStlMeshArrays::MarkedFlag, on);
                return "mark";
            }
            case 5: {
                bool const on = below(2) == 0;
                mesh->SetTriangleVisible(t, on);
                model.SetFlag(t, KStlMeshArrays::VisibleFlag, on);
                return "hide";
            }
            case 6: {
                // One colour edit in four sets the undefined colour.
                KStlColor const color = below(4) == 0 ? KStlColor() : Colour(k);
                mesh->SetTriangleColor(t, color);
                model.triangles[t].color = color;
                return "colour";
            }
            case 7: {
                mesh->FlipTriangle(t);
                model.Flip(t);
                return "flip " + std::to_string(t);
            }
            default: {
                // x lies in [-20000, 19999], y = 3k and z = -k, so new points can widen the
                // extremes that ExpectMatches compares. Example k = 10: (x, 30, -10).
                std::array<Coordinate, 3> const at{static_cast<Coordinate>(below(40000)) - 20000, 3 * k, -k};
                // The returned point index must equal the model's point count before the push.
                EXPECT_EQ(mesh->AddPoint(at[0], at[1], at[2]), NumPoints());
                Model::Point point;
                point.at = at;
                // Pushed with default records first; for half of the new points the entry is then
                // replaced by one carrying record k and Colour(k).
                model.points.push_back(point);
                if (below(2) == 0) {
                    point.record = k;
                    point.color = Colour(k);
                    pointRecords->SetInfo(NumPoints() - 1, k);
                    pointColors->SetInfo(NumPoints() - 1, point.color);
                    model.points.back() = point;
                }
                return "add point";
            }
        }
    }

    std::unique_ptr<KStlBase> mesh;
    KStlMeshArrays original;
    Model model;
    std::unique_ptr<KDataMask<KStlTriangle, int>> records;
    std::unique_ptr<KDataMask<KStlPoint, int>> pointRecords;
    KStlColorMaskPoints* pointColors = nullptr;
    KStlColorMaskTriangles* tints = nullptr;
    KStlColorMaskTrianglePoints* cornerColors = nullptr;
    KStlTexture* texture = nullptr;
};

using Edge = std::pair<std::uint32_t, std::uint32_t>;

// Turns a border into a sorted list of undirected edges, each stored as (smaller, larger). Contour
// order, start point and direction then do not matter. A null border gives an empty list.
std::vector<Edge> BorderEdges(KStlSurfaceBorder const* border) {
    std::vector<Edge> edges;
    if (border == nullptr) return edges;
    for (KStlSurfaceBorderContour const* c = border->GetFirstContour(); c != nullptr; c = c->GetNextContour()) {
        KStlSurfaceBorderPoint const* p = c->GetFirstPoint();
        for (std::uint32_t e = 0; e < c->GetNumEdges(); ++e) {
            std::uint32_t const a = p->GetVertexIndex(), b = p->GetNextPoint()->GetVertexIndex();
            edges.emplace_back(std::min(a, b), std::max(a, b));
            p = p->GetNextPoint();
        }
    }
    std::sort(edges.begin(), edges.end());
    return edges;
}

// Returns a surface's triangle indices in the order the mesh stores them. The compact state is
// queried by index; the triangles state walks the linked list and checks each triangle points back
// to this surface.
std::vector<std::uint32_t> SurfaceList(KStlBase const& mesh, KStlSurface const& surface) {
    std::vector<std::uint32_t> out;
    if (KStlCompact const* compact = mesh.GetStlHybrid().GetStlCompact()) {
        std::size_t const n = compact->StartGettingSurfaceTriangles(surface);
        for (std::size_t k = 0; k < n; ++k) out.push_back(compact->GetTriangleIndex(k, surface));
        return out;
    }
    for (KStlTriangle const* t = surface.GetFirstTriangle(); t != nullptr; t = t->GetNextInSurface()) {
        out.push_back(t->GetMaskIndex());
        EXPECT_EQ(t->GetSurface(), &surface);
    }
    return out;
}

// Returns a point's neighbour triangles in stored order. In the compact state it also checks that
// each stored normal equals one recomputed from the triangle, so edits that move corners, such as
// flips, must refresh stored normals. In the triangles state each neighbour's mask index must
// agree with the index reported.
std::vector<std::uint32_t> NeighbourList(KStlBase const& mesh, std::uint32_t point) {
    std::vector<std::uint32_t> out;
    if (KStlCompact const* compact = mesh.GetStlHybrid().GetStlCompact()) {
        for (std::uint32_t j = 0; j < compact->GetNumNeighbours(point); ++j) {
            std::uint32_t const t = compact->GetNeighbourIndex(point, j);
            out.push_back(t);
            auto const stored = compact->GetNeighbour(point, j).GetNormal();
            auto const computed = compact->GetTriangle(t).GetNormal();
            EXPECT_TRUE(stored.x == computed.x && stored.y == computed.y && stored.z == computed.z)
                << "normal of triangle " << t;
        }
        return out;
    }
    KStlPoint const& p = mesh.Points()[point];
    for (std::uint32_t j = 0; j < p.GetNumberOfNeighbourTriangles(); ++j) {
        out.push_back(p.GetNeighbourTriangleIndex(j));
        EXPECT_EQ(p.GetNeighbourTriangle(j).GetMaskIndex(), out.back());
    }
    return out;
}

// Reads a triangle's corner point indices in whichever state the mesh is in.
std::array<std::uint32_t, 3> Corners(KStlBase const& mesh, std::uint32_t t) {
    if (KStlCompact const* compact = mesh.GetStlHybrid().GetStlCompact()) {
        auto const triangle = compact->GetTriangle(t);
        return {triangle.GetVertexIndex(0), triangle.GetVertexIndex(1), triangle.GetVertexIndex(2)};
    }
    KStlTriangle const& triangle = mesh.Triangles()[t];
    return {triangle.GetPoint(0).GetMaskIndex(), triangle.GetPoint(1).GetMaskIndex(),
            triangle.GetPoint(2).GetMaskIndex()};
}

// Everything the edits keep in step, against the model and a mesh built from it afresh.
void ExpectMatches(EditedMesh& edited) {
    KStlBase& mesh = *edited.mesh;
    Model const& model = edited.model;
    // The reference is built in the same state, so its neighbour and surface lists are read the
    // same way.
    KStlHybridState const state = mesh.GetStlHybrid().GetState();
    KStlCompact const* compact = mesh.GetStlHybrid().GetStlCompact();
    // ASSERT leaves the function, so the indexed loops below never run past the end when the
    // counts differ.
    ASSERT_EQ(mesh.GetStlHybrid().GetNumTriangles(), model.triangles.size());
    ASSERT_EQ(mesh.GetStlHybrid().GetNumberOfVertices(), model.points.size());

    KStlBase reference;
    reference.Assign(model.Arrays(edited.original), state);
    EXPECT_EQ(TriangleCorners(mesh), TriangleCorners(reference));

    for (std::uint32_t t = 0; t < model.triangles.size(); ++t) {
        SCOPED_TRACE("triangle " + std::to_string(t));
        Model::Triangle const& m = model.triangles[t];
        EXPECT_EQ(Corners(mesh, t), m.corners);
        bool const visible = compact ? compact->IsVisible(t) : mesh.Triangles()[t].IsVisible();
        bool const marked = compact ? compact->IsMarked(t) : mesh.Triangles()[t].IsMarked();
        EXPECT_EQ(visible, (m.flags & KStlMeshArrays::VisibleFlag) != 0);
        EXPECT_EQ(marked, (m.flags & KStlMeshArrays::MarkedFlag) != 0);
        KStlColorMaskTriangles const* main = mesh.GetColorMasks().GetMainTriangleColorMask();
        // In the compact state a triangle's colour lives in the main colour mask; with no mask,
        // every triangle's colour counts as undefined.
        KStlColor const color = compact ? (main ? main->GetInfo(t) : KStlColor()) : mesh.Triangles()[t].GetColor();
        EXPECT_EQ(color, m.color);
        EXPECT_EQ(edited.records->GetInfo(t), m.record);
        EXPECT_EQ(edited.tints->GetInfo(t), m.tint);
        EXPECT_EQ(edited.cornerColors->GetInfo(t), m.cornerColors);
        EXPECT_EQ(edited.texture->Contains(t), m.texture != 0);
        KStlTextureCoordinates read;
        bool const has = compact ? edited.texture->GetCoordinates(std::size_t{t}, read, true)
                                 : edited.texture->GetCoordinates(&mesh.Triangles()[t], read, true);
        EXPECT_EQ(has, m.texture >= 2);
        // Corner 0 never moves under a flip, so v[0] is compared directly. Example for coordinates
        // 3 flipped: u[2] must read 3.125 and u[1] must read 3.25.
        if (has && m.texture >= 2) {
            KStlTextureCoordinates const expected = Coordinates(m.texture - 2);
            EXPECT_EQ(read.u[2], expected.u[m.flipped ? 1 : 2]);
            EXPECT_EQ(read.u[1], expected.u[m.flipped ? 2 : 1]);
            EXPECT_EQ(read.v[0], expected.v[0]);
        }
    }
    // Mask sizes must follow the triangle count: removal shrinks them and addition grows them.
    EXPECT_EQ(edited.records->GetSize(), model.triangles.size());
    EXPECT_EQ(edited.tints->GetSize(), model.triangles.size());

    edited.texture->_SpreadInvalidity();
    if (!edited.texture->IsVectorValid()) edited.texture->_ValidateVector();
    // Both listings are appended into one vector, so together they must give exactly the textured
    // triangles in ascending index order.
    std::vector<std::uint32_t> textured, expectedTextured;
    for (KStlTriangle* t : edited.texture->GetTriangles()) textured.push_back(t->GetMaskIndex());
    for (std::uint32_t t : edited.texture->GetCompactIndices()) textured.push_back(t);
    for (std::uint32_t t = 0; t < model.triangles.size(); ++t) {
        if (model.triangles[t].texture != 0) expectedTextured.push_back(t);
    }
    EXPECT_EQ(textured, expectedTextured);

    for (std::uint32_t p = 0; p < model.points.size(); ++p) {
        SCOPED_TRACE("point " + std::to_string(p));
        EXPECT_EQ(edited.pointRecords->GetInfo(p), model.points[p].record);
        EXPECT_EQ(edited.pointColors->GetInfo(p), model.points[p].color);
        std::vector<std::uint32_t> const expected = model.Neighbours(p);
        EXPECT_EQ(NeighbourList(mesh, p), expected);
        // The fresh reference's neighbour lists are compared only in the triangles state.
        if (compact == nullptr) {
            EXPECT_EQ(NeighbourList(reference, p), expected);
        }
    }

    ASSERT_EQ(mesh.GetNumberOfSurfaces(), model.surfaces.size());
    for (std::uint32_t s = 0; s < model.surfaces.size(); ++s) {
        SCOPED_TRACE("surface " + std::to_string(s));
        KStlSurface const& surface = mesh.GetSurface(s);
        // The edited mesh must keep the model's list order, which swap-style removals scramble,
        // while a fresh mesh lists members ascending.
        EXPECT_EQ(SurfaceList(mesh, surface), model.surfaces[s]);
        EXPECT_EQ(surface.GetNumberOfTriangles(), model.surfaces[s].size());
        std::vector<std::uint32_t> members = model.surfaces[s];
        std::sort(members.begin(), members.end());
        EXPECT_EQ(SurfaceList(reference, reference.GetSurface(s)), members) << "a fresh mesh lists them in order";
    }

    EXPECT_EQ(mesh.GetNumberOfMarkedTriangles(), model.numMarked);
    // Bad-edge borders and marked-triangle borders are compared as edge sets against the fresh
    // mesh.
    EXPECT_EQ(BorderEdges(mesh.GetBorderBadEdges(true)), BorderEdges(reference.GetBorderBadEdges(true)));
    EXPECT_EQ(BorderEdges(mesh.GetBorderOfMarkedTriangles()), BorderEdges(reference.GetBorderOfMarkedTriangles()));
    KStlDataWireFrame* wireframe = mesh.GetWireframe(true);
    KStlDataWireFrame* referenceWireframe = reference.GetWireframe(true);
    EXPECT_EQ(wireframe == nullptr, referenceWireframe == nullptr);
    if (wireframe != nullptr && referenceWireframe != nullptr) {
        EXPECT_EQ(wireframe->GetNumEdges(), referenceWireframe->GetNumEdges());
    }
    // Extremes must equal those of a fresh build over the same points.
    auto const& e = mesh.GetProperties().GetExtremes();
    auto const& r = reference.GetProperties().GetExtremes();
    EXPECT_EQ(std::tie(e.xMin, e.yMin, e.zMin, e.xMax, e.yMax, e.zMax),
              std::tie(r.xMin, r.yMin, r.zMin, r.xMax, r.yMax, r.zMax));
}

struct SequenceCase {
    std::string name;
    MeshFixture fixture;
    int steps;
};

// The parameter is a hybrid state plus an index into SequenceCases.
class EditSequenceTest : public ::testing::TestWithParam<std::tuple<KStlHybridState, int>> {};

// A function-local static, so the instantiation's range and name generator and the test body all
// index one list.
std::vector<SequenceCase> const& SequenceCases() {
    static std::vector<SequenceCase> const cases{
        {"empty mesh", Fixtures::Empty, 150},     {"mixed surfaces", Fixtures::MixedSurfaces, 300},
        {"closed cube", Fixtures::UnitCube, 300}, {"random mesh 1", RandomMesh(1), 400},
        {"random mesh 7", RandomMesh(7), 400},    {"random mesh 23", RandomMesh(23), 400},
        {"random mesh 42", RandomMesh(42), 400},
    };
    return cases;
}

TEST_P(EditSequenceTest, KeepsEverythingInStepWithAMeshBuiltAfresh) {
    auto const [state, index] = GetParam();
    SequenceCase const& c = SequenceCases()[static_cast<std::size_t>(index)];
    EditedMesh edited(c.fixture, state);
    // Seeded by case index only, so a run can be repeated and both states see the same sequence of
    // draws.
    std::mt19937 random(static_cast<std::uint32_t>(1234 + index));
    ExpectMatches(edited);
    std::string last;
    for (int k = 0; k < c.steps; ++k) {
        last = edited.Step(random, k);
        // Checks every 50 steps and after the last one. It stops at the first failure so the trace
        // names the edit just before it.
        if (k % 50 == 49 || k == c.steps - 1) {
            SCOPED_TRACE("after step " + std::to_string(k) + ": " + last);
            ExpectMatches(edited);
            if (HasFailure()) return;
        }
    }
    // And the edited mesh changes state like any other.
    KStlHybridState const other =
        state == KStlHybridState::Compact ? KStlHybridState::Triangles : KStlHybridState::Compact;
    // Converting the state rebuilds the mesh. In the compact state, neighbour info must be turned
    // on again for NeighbourList.
    edited.mesh->GetStlHybrid().SetState(other);
    if (other == KStlHybridState::Compact) edited.mesh->GetStlHybrid().GetStlCompact()->EnableNeighbourInfo(true);
    for (auto& list : edited.model.surfaces) std::sort(list.begin(), list.end());  // rebuilt in order
    ExpectMatches(edited);
}

// Names join the state and the case name with spaces replaced by underscores, since test names may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Meshes, EditSequenceTest,
                         ::testing::Combine(::testing::ValuesIn(BothStates()),
                                            ::testing::Range(0, static_cast<int>(SequenceCases().size()))),
                         [](auto const& param) {
                             std::string name =
                                 StateName(std::get<0>(param.param)) + "_" +
                                 SequenceCases()[static_cast<std::size_t>(std::get<1>(param.param))].name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

class EditsTest : public ::testing::TestWithParam<KStlHybridState> {};

// Each bad call must throw, out_of_range for indices and invalid_argument for a foreign surface.
// It must also leave the arrays, the revision and every in-step value exactly as before.
TEST_P(EditsTest, RejectsBadIndicesAndLeavesTheMeshAsItWas) {
    EditedMesh edited(Fixtures::MixedSurfaces, GetParam());
    KStlBase& mesh = *edited.mesh;
    // A second mesh whose surface 0 does not belong to the edited mesh.
    auto other = MakeMesh(Fixtures::MixedSurfaces, GetParam());
    struct Case {
        std::string name;
        std::function<void()> act;
        bool outOfRange = true;
    };
    // n and points are one past the last valid triangle and point index.
    std::uint32_t const n = edited.NumTriangles();
    std::uint32_t const points = edited.NumPoints();
    std::vector<Case> const cases{
        {"remove past the end", [&] { mesh.RemoveTriangle(n); }},
        {"swap past the end", [&] { mesh.SwapTriangles(0, n); }},
        {"swap past the end, first", [&] { mesh.SwapTriangles(n + 7, 1); }},
        {"flip past the end", [&] { mesh.FlipTriangle(n); }},
        {"add over a point that is not there", [&] { mesh.AddTriangle(0, 1, points, nullptr); }},
        {"add over a huge point index", [&] { mesh.AddTriangle(0xffffffffu, 1, 2, nullptr); }},
        {"add to another mesh's surface", [&] { mesh.AddTriangle(0, 1, 2, &other->GetSurface(0)); }, false},
        {"mark past the end", [&] { mesh.SetTriangleMarked(n, true); }},
        {"hide past the end", [&] { mesh.SetTriangleVisible(n, false); }},
        {"colour past the end", [&] { mesh.SetTriangleColor(n, KStlColor(1, 2, 3)); }},
    };
    KStlMeshArrays const before = mesh.ExtractArrays();
    std::uint64_t const revision = mesh.GetRevision();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.outOfRange) {
            EXPECT_THROW(c.act(), std::out_of_range);
        } else {
            EXPECT_THROW(c.act(), std::invalid_argument);
        }
        KStlMeshArrays const after = mesh.ExtractArrays();
        EXPECT_EQ(after.points, before.points);
        EXPECT_EQ(after.triangles, before.triangles);
        EXPECT_EQ(after.triangleFlags, before.triangleFlags);
        EXPECT_EQ(after.triangleSurfaces, before.triangleSurfaces);
        EXPECT_EQ(mesh.GetRevision(), revision);
        ExpectMatches(edited);
    }
}

// Edits that do not add must leave point storage, and in the triangles state triangle storage, at
// the same address.
TEST_P(EditsTest, StorageStaysWhereItIsExceptWhenItGrows) {
    EditedMesh edited(Fixtures::UnitCube, GetParam());
    KStlBase& mesh = *edited.mesh;
    bool const objects = GetParam() == KStlHybridState::Triangles;
    auto points = [&]() -> void const* {
        if (KStlCompact const* compact = mesh.GetStlHybrid().GetStlCompact()) return &compact->GetVertex(0);
        return mesh.Points().data();
    };
    void const* const trianglesBefore = objects ? mesh.Triangles().data() : nullptr;
    void const* const pointsBefore = points();
    // After swapping 0 and 5 this pointer addresses a different triangle, but its mask index must
    // still be 5.
    KStlTriangle const* fifth = objects ? &mesh.Triangles()[5] : nullptr;
    mesh.FlipTriangle(4);  // while the storage is full, as read
    mesh.RemoveTriangle(3);
    mesh.SwapTriangles(0, 5);
    mesh.SetTriangleMarked(1, true);
    mesh.SetTriangleColor(2, KStlColor(9, 9, 9));
    EXPECT_EQ(points(), pointsBefore);
    if (objects) {
        EXPECT_EQ(mesh.Triangles().data(), trianglesBefore);
        EXPECT_EQ(fifth->GetMaskIndex(), 5u) << "a pointer denotes a position";
    }

    // A thousand additions move the storage a few times only: it grows by doubling.
    int moves = 0;
    void const* at = nullptr;
    if (objects) {
        at = mesh.Triangles().data();
        for (int k = 0; k < 1000; ++k) {
            mesh.AddTriangle(0, 1, static_cast<std::uint32_t>(2 + k % 6), nullptr);
            if (mesh.Triangles().data() != at) ++moves;
            at = mesh.Triangles().data();
        }
        EXPECT_LE(moves, 8);
    }
    moves = 0;
    at = points();
    for (int k = 0; k < 1000; ++k) {
        mesh.AddPoint(k, -k, 2 * k);
        if (points() != at) ++moves;
        at = points();
    }
    EXPECT_LE(moves, 8);
}

TEST_P(EditsTest, ABusyPointKeepsItsListThroughManyEdits) {
    // Thousands of triangles around one point grow its list many times, and removing them
    // leaves the store mostly holes, which are packed away.
    EditedMesh edited(Fixtures::UnitTriangle, GetParam());
    std::mt19937 random(99);
    for (std::uint32_t k = 0; k < 3000; ++k) {
        std::uint32_t const p = edited.mesh->AddPoint(static_cast<Coordinate>(k), 1, 1);
        // Added with record -1 and an undefined colour, since no mask entries are set for these
        // points.
        edited.model.points.push_back({{static_cast<Coordinate>(k), 1, 1}, -1, KStlColor()});
        // Every triangle shares corner 0, so point 0's neighbour list grows past 3000 entries. The
        // guard keeps p - 1 from wrapping if p were 0.
        edited.mesh->AddTriangle(0, p, p == 0 ? 1 : p - 1, nullptr);
        edited.model.Add({0, p, p == 0 ? 1 : p - 1}, None);
    }
    ExpectMatches(edited);
    // Random removals down to ten triangles, mirrored in the model, leave point 0's list mostly
    // emptied before the second check.
    while (edited.NumTriangles() > 10) {
        std::uint32_t const t = std::uniform_int_distribution<std::uint32_t>(0, edited.NumTriangles() - 1)(random);
        edited.mesh->RemoveTriangle(t);
        edited.model.Remove(t);
    }
    ExpectMatches(edited);
}

TEST_P(EditsTest, MarksCountAndRenewTheBorderOfMarkedTriangles) {
    auto mesh = MakeMesh(Fixtures::FiveTriangleStrip, GetParam());  // five separate triangles
    // With nothing marked, there is no border.
    EXPECT_EQ(mesh->GetBorderOfMarkedTriangles(), nullptr);
    mesh->SetTriangleMarked(2, true);
    // Marking twice must count once.
    mesh->SetTriangleMarked(2, true);
    EXPECT_EQ(mesh->GetNumberOfMarkedTriangles(), 1u);
    KStlSurfaceBorder const* border = mesh->GetBorderOfMarkedTriangles();
    ASSERT_NE(border, nullptr);
    // An isolated triangle has three border edges.
    EXPECT_EQ(border->GetNumEdges(), 3u);
    mesh->SetTriangleMarked(3, true);
    border = mesh->GetBorderOfMarkedTriangles();
    ASSERT_NE(border, nullptr);
    EXPECT_EQ(border->GetNumEdges(), 6u) << "two triangles of their own";
    // Removing 2 moves triangle 4 into slot 2, so marked triangle 3 keeps its index.
    mesh->RemoveTriangle(2);
    EXPECT_EQ(mesh->GetNumberOfMarkedTriangles(), 1u) << "a removed marked triangle is no longer counted";
    mesh->SetTriangleMarked(3, false);
    EXPECT_EQ(mesh->GetNumberOfMarkedTriangles(), 0u);
    // With no marked triangles left, the border is gone.
    EXPECT_EQ(mesh->GetBorderOfMarkedTriangles(), nullptr);
}

// In the compact state an undefined colour creates no main mask, but a defined one does. The
// colour survives conversion to triangles, while a triangle never coloured stays undefined.
TEST_P(EditsTest, AColourInTheCompactStateMakesTheMainColourMask) {
    auto mesh = MakeMesh(Fixtures::FiveTriangleStrip, GetParam());
    mesh->SetTriangleColor(1, KStlColor());
    if (GetParam() == KStlHybridState::Compact) {
        EXPECT_EQ(mesh->GetColorMasks().GetMainTriangleColorMask(), nullptr) << "no colour, no mask";
    }
    mesh->SetTriangleColor(1, KStlColor(4, 5, 6));
    mesh->GetStlHybrid().SetState(KStlHybridState::Triangles);
    EXPECT_EQ(mesh->Triangles()[1].GetColor(), KStlColor(4, 5, 6));
    EXPECT_FALSE(mesh->Triangles()[0].GetColor().IsDefined());
}

// The journal names each step of each edit, in order, with the indices of the moment.
TEST_P(EditsTest, JournalRecordsEachStepInOrder) {
    auto mesh = MakeMesh(Fixtures::FiveTriangleStrip, GetParam());
    using Kind = KStlChange::Kind;
    // Changes are read from this stamp onward, so construction's own entries are excluded.
    std::uint64_t const start = mesh->GetChanges().GetStamp();
    mesh->SetTriangleMarked(1, true);
    mesh->SetTriangleMarked(1, true);  // no change, no step
    mesh->SetTriangleVisible(2, false);
    mesh->SetTriangleColor(3, KStlColor(1, 2, 3));
    mesh->SwapTriangles(0, 4);
    mesh->RemoveTriangle(1);
    mesh->FlipTriangle(2);
    std::uint32_t const added = mesh->AddTriangle(0, 1, 2, nullptr);
    std::vector<KStlChange> changes;
    ASSERT_TRUE(mesh->GetChanges().GetChangesSince(start, changes));
    // Point entries are filtered out here and counted separately below.
    auto const kinds = [&] {
        std::vector<std::pair<Kind, std::uint32_t>> list;
        for (KStlChange const& c : changes)
            if (c.kind != Kind::Point) list.emplace_back(c.kind, c.first);
        return list;
    }();
    // The removal records the removed slot 1, and the flip of slot 2 records a plain triangle
    // change. The repeated mark adds nothing.
    std::vector<std::pair<Kind, std::uint32_t>> const expected{
        {Kind::Triangle, 1}, {Kind::Triangle, 2}, {Kind::Triangle, 3}, {Kind::Swapped, 0},
        {Kind::Removed, 1},  {Kind::Triangle, 2}, {Kind::Added, added}};
    EXPECT_EQ(kinds, expected);
    // Points follow the swap (both triangles' corners), the removal (the removed and the moved
    // triangle's corners), the flip and the addition.
    EXPECT_EQ(std::count_if(changes.begin(), changes.end(), [](auto const& c) { return c.kind == Kind::Point; }),
              6 + 6 + 3 + 3);
    std::vector<KStlChange> none;
    // Asking from the current stamp succeeds with nothing to report; a stamp from the future is
    // refused.
    EXPECT_TRUE(mesh->GetChanges().GetChangesSince(mesh->GetChanges().GetStamp(), none));
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(mesh->GetChanges().GetChangesSince(mesh->GetChanges().GetStamp() + 1, none));
}

// A full journal drops its older half, and a change of state drops everything: readers of
// those stamps learn that they must read everything again.
TEST_P(EditsTest, JournalForgetsWhenFullAndOnAChangeOfState) {
    auto mesh = MakeMesh(Fixtures::FiveTriangleStrip, GetParam());
    std::uint64_t const start = mesh->GetChanges().GetStamp();
    // Alternating values make consecutive calls differ, so each one records a change, until the
    // journal holds Capacity entries from start.
    for (std::size_t i = 0; i < KStlChangeJournal::Capacity; ++i) mesh->SetTriangleVisible(0, i % 2 == 1);
    std::vector<KStlChange> changes;
    EXPECT_TRUE(mesh->GetChanges().GetChangesSince(start, changes));
    mesh->SetTriangleVisible(0, false);
    // One more change overflows the journal, so changes since start can no longer be read.
    EXPECT_FALSE(mesh->GetChanges().GetChangesSince(start, changes));
    std::uint64_t const later = mesh->GetChanges().GetStamp() - 10;
    changes.clear();
    EXPECT_TRUE(mesh->GetChanges().GetChangesSince(later, changes));
    // Ten stamps back lies within the kept part, and each visibility change adds exactly one
    // entry.
    EXPECT_EQ(changes.size(), 10u);
    std::uint64_t const beforeState = mesh->GetChanges().GetStamp();
    auto const other = GetParam() == KStlHybridState::Triangles ? KStlHybridState::Compact : KStlHybridState::Triangles;
    mesh->GetStlHybrid().SetState(other);
    // A state change drops all history and still advances the stamp.
    EXPECT_FALSE(mesh->GetChanges().GetChangesSince(beforeState, changes));
    EXPECT_GT(mesh->GetChanges().GetStamp(), beforeState);
}

// Runs every EditsTest in both states, named by StateParamName.
INSTANTIATE_TEST_SUITE_P(States, EditsTest, ::testing::ValuesIn(BothStates()), StateParamName());

}  // namespace
}  // namespace Vornix::Tests
