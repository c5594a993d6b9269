#pragma once

// Reading meshes from files: binary and ASCII STL, OBJ, PLY (ASCII and binary) and 3MF.
//
// ReadMesh picks the reader by content first and by extension second, reads the whole file,
// and returns a mesh that owns everything it holds. Coordinates in the files are millimetres
// (3MF: the model's unit, converted to millimetres); they are converted to internal units
// (Vornix::Common::KInternalUnits at the time of the call) by rounding to nearest, and then,
// unless ReadOptions::weld is false, points with equal internal coordinates become one point.
// Triangles keep the order of the file and their corner order; polygons are split into a fan
// from their first corner; degenerate triangles are kept.
//
// What lands where:
//   surfaces   STL: one per shell (triangles connected through shared welded points), in the
//              order of their first triangles, named "shell <k>"; without welding one surface
//              "shell 0" holds all. OBJ: one per name given by `g` or `o` (the latest of the two
//              names the faces that follow; a name used again continues its surface), in order
//              of first use; faces before any `g` or `o` go to "default". PLY: one surface
//              "default". 3MF: one per mesh object placed by a build item (components are
//              followed and their transforms applied), named after the object or "object <id>".
//   colours    Per-triangle colours through KStlBuilder::SetTriangleColor: binary STL
//              attribute bytes (the valid-bit convention, and the one with a "COLOR=" default in the header), PLY
//              face colours, PLY vertex colours when the three corners of every triangle of
//              the file agree (else none of them), 3MF colours whose three corners agree and
//              3MF base materials (their display colour); 3MF composite materials (their base
//              materials' colours mixed by the given shares, scaled to add up to one) and
//              multi-properties (their layers' colours blended over each other, "mix" by the
//              upper layer's alpha or "multiply"; texture layers left out, with a warning; composite shares
//              that add up to 0 count as equal)
//              whose corners agree.
//   point colours  PLY vertex colours that are not triangle colours (the corners of some
//              triangle differ, or the file has face colours too): a point colour mask
//              "point colours" (KStlColorMasks) with the colour of every point made from a
//              coloured vertex; where welding joins vertices, the first vertex's colour.
//   corner colours  3MF: when the corner colours of some triangle differ (colours, composites,
//              multi-properties), a triangle-corner
//              colour mask "corner colours" holding the corners of every 3MF colour, and
//              for triangles coloured otherwise (single colours, base materials) their
//              colour at all three corners; triangles whose corners agree keep their
//              triangle colour as well.
//   textures   KStlTexture with coordinates (v counted down from the image's top, so the upward
//              v of every format lands as 1 - v) and the image, decoded, with its name (kept
//              when the image cannot be loaded). OBJ: `mtllib` files (relative to the OBJ; each read
//              once, when first named) give
//              materials; faces whose corners all have `vt` and whose material has a `map_Kd`
//              (relative to the .mtl; options before the name: -o and -s offset and scale the
//              coordinates, the others are read past) land in one texture per image file, shared
//              by all materials naming it and named after its path; faces with `vt` whose
//              material has no image keep their coordinates in the texture "default" (no image).
//              PLY vertex u/v (or s/t, texture_u/texture_v) or face `texcoord` lists of 6: one
//              texture, named after the image of `comment TextureFile <name>` (relative to the
//              PLY), else "default". 3MF texture coordinates: one texture per texture resource,
//              named after its part in the package, whose PNG or JPEG it carries.
//   materials  OBJ `Kd` colours the faces of its material that are not drawn textured (no image,
//              no `vt`, or an image that cannot be loaded) as triangle colours.
//   graphs     OBJ `l` line elements: one graph per group name (as for surfaces), each
//              polyline's consecutive points joined by edges. 3MF beams: one graph per
//              placed mesh object that has beams, named like its surface, one edge per beam
//              in the file's order; element information (stl_graph.h) per edge: thickness
//              twice the radius at each end, in internal units, rounded to nearest, and the
//              caps (sphere, hemisphere, butt) of both ends; the graph's default thickness is
//              twice the lattice's default radius. Radii are scaled by the model's unit only:
//              transforms move the beams' ends but do not change their radii.
//   not landed: normals of every format.
//
// Binary STL: the file is binary when 84 + 50 * count equals its size, even if its header
// starts with "solid"; a count above what the file holds is an error, a count below it reads
// that many triangles, a count of 0 before whole records reads all of them. ASCII STL accepts
// any mix of blanks and line ends (CRLF too), keywords in any case, several solids, and splits
// facets of more than three vertices into a fan. Large binary files are read and converted on
// a second thread while the calling thread welds.
//
// OBJ: a backslash at the end of a line joins the next line to it. PLY: `tristrips` elements
// (a list vertex_indices; -1 starts a new strip) give triangles after those of the faces,
// every second one turned to keep the winding. 3MF: objects with slice stacks land with their
// meshes; the slice stacks are read past. A build item or component whose transform mirrors
// (negative determinant) lands with its triangles' corners turned, so that they keep facing out.
//
// Warnings (ReadReport::warnings): a texture image that is missing or corrupt, a material
// library that cannot be read, a line of it that cannot be used, a material not defined; an
// OBJ face that refers to a texture coordinate or normal that is not there (warned once per
// kind; the face keeps its positions and is drawn untextured); PLY elements that are not drawn
// (one line naming them all); 3MF slice stacks read past (one line naming the objects). The
// mesh is read all the same.
//
// Errors: a file that cannot be read, is truncated, corrupt or lying (counts that promise more
// than the file holds, indices out of range, coordinates that are not finite or do not fit the
// internal units) or of no known format raises Vornix::Triangles::KStlDataError with a message
// "<file>: <where>: <what>", where is "byte N" (binary: where the offending value starts),
// "line N, column C" (text: where the offending value starts; "line N" for a whole line) or, for 3MF, the package part
// and line with the object and element (a beam: "object <id>, beam <k>", by the ids the file gives). 3MF packages are
// read in one pass and checked against the format's rules as they are read: docs/3mf.md lists every rule with its
// message. A part that cannot be read whole (a corrupt or truncated entry, a size its zip directory claims and its
// compressed bytes cannot hold) refuses the package; an extension the file requires and this reader does not draw
// (slices, balls) refuses it by name; content of extensions that are not required and not drawn is named in one
// warning each. Nothing is returned then, and no allocation is sized from a count the file gives before the count is
// checked against the file's size.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vornix/common/progress.h"
#include "vornix/triangles/io/export.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Triangles::IO {

// The formats the readers tell apart.
enum class FileFormat { Unknown, StlBinary, StlAscii, Obj, Ply, ThreeMf };

// How ReadMesh reads.
struct ReadOptions {
    // The representation the returned mesh is in.
    KStlHybridState state = KStlHybridState::Triangles;
    // Points with equal internal coordinates become one point. Off: every corner of the file
    // (every vertex of an indexed format) is a point of its own.
    bool weld = true;
    // Told the fraction read now and then, from the calling thread; may be empty.
    std::shared_ptr<Vornix::Common::IProgressDelegate> progress;
};

// What a file held beside its triangles and triangle colours, all of it landed in the mesh.
struct ReadReport {
    // The format read.
    FileFormat format = FileFormat::Unknown;

    std::size_t lineSegments = 0;    // OBJ `l` elements, counted as segments (landed as graphs)
    std::size_t beams = 0;           // 3MF beam-lattice beams (landed as graph edges)
    std::size_t pointColors = 0;     // points given a colour in the mask "point colours" (PLY)
    std::size_t cornerColors = 0;    // 3MF triangles whose corner colours differ (mask "corner colours")
    std::size_t unusedVertices = 0;  // OBJ and PLY vertices that no triangle or line uses (not landed)
    // What was read past or could not be used, one line each, "<file>: <where>: <what>" (see
    // the list above). The mesh is complete without it.
    std::vector<std::string> warnings;
};

// What ReadMeshWithReport returns; failures throw instead, so the mesh is never null.
struct ReadResult {
    std::unique_ptr<KStlBase> mesh;  // the caller's
    ReadReport report;               // what else the file held
};

// The format of the file by its first bytes, its size and its extension; Unknown when none fits.
// Throws KStlDataError when the file cannot be opened.
VORNIX_TRIANGLES_IO_API FileFormat DetectFormat(std::filesystem::path const& file);

// Reads the file in the format DetectFormat gives.
VORNIX_TRIANGLES_IO_API std::unique_ptr<KStlBase> ReadMesh(std::filesystem::path const& file,
                                                           ReadOptions const& options = {});
VORNIX_TRIANGLES_IO_API ReadResult ReadMeshWithReport(std::filesystem::path const& file,
                                                      ReadOptions const& options = {});

// One format each, whatever the extension. ReadStl tells binary from ASCII by content.
VORNIX_TRIANGLES_IO_API ReadResult ReadStl(std::filesystem::path const& file, ReadOptions const& options = {});
VORNIX_TRIANGLES_IO_API ReadResult ReadObj(std::filesystem::path const& file, ReadOptions const& options = {});
VORNIX_TRIANGLES_IO_API ReadResult ReadPly(std::filesystem::path const& file, ReadOptions const& options = {});
VORNIX_TRIANGLES_IO_API ReadResult Read3mf(std::filesystem::path const& file, ReadOptions const& options = {});

}  // namespace Vornix::Triangles::IO
