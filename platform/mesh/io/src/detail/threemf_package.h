#pragma once

// What a 3MF consumer must refuse and lib3mf 1.8 lets through, checked on the package before
// lib3mf reads it:
//   - a zip archive that is no 3MF package (no root 3D model part named by _rels/.rels);
//   - more than one root 3D model part;
//   - a namespace declared on an element below <model> (lib3mf 1.8 knows only those of the
//     model element: it refuses such a file with a code, or reads past the extension's
//     content in silence), named as not supported;
//   - a property reference (an object's pid and pindex, a triangle's pid, p1, p2 and p3) to a
//     resource that is not defined before it or is no property group, or to an index beyond
//     the group's entries;
//   - a texture coordinate group whose texid is no texture defined before it; composite
//     materials whose matid is no base materials group or whose matindices lie beyond it;
//     multi-properties whose pids are no property groups defined before them, or an entry
//     whose pindices lie beyond its layer's group;
//   - a build item that places an object of type "other";
//   - a model unit that is none of the six the format names (lib3mf takes millimetres);
//   - a model whose requiredextensions name a prefix it does not declare, or an extension this
//     reader does not support (anything beyond materials, production and beam lattices);
//   - components that form a cycle, and a build whose components expand to more than
//     MaxExpandedTriangles triangles or MaxPlacedObjects placed objects (each object that a
//     build item or a component places, counted as often as it is placed): a few kilobytes of
//     objects that each place the one before twice would otherwise cost time and memory
//     exponential in their number, inside lib3mf before any of it reaches us.
// Failures raise KStlDataError "<file>: <part>: line N: <subject>: <what>".

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Vornix::Triangles::IO::detail {

// 2^28 triangles are several gigabytes of mesh, beyond what a picture shows.
inline constexpr std::uint64_t MaxExpandedTriangles = std::uint64_t{1} << 28;
// Every placed object costs lib3mf's walk and one surface of the mesh.
inline constexpr std::uint64_t MaxPlacedObjects = std::uint64_t{1} << 20;

struct PackageFacts {
    std::string rootPart;  // the root model part, as named in the package ("3D/3dmodel.model")
    // The ids of the root part's objects in the file's order. lib3mf numbers resources anew, so
    // messages about its objects take the file's id from here, by the object's place.
    std::vector<std::uint64_t> objectIds;
};

// Throws KStlDataError for a package that breaks one of the rules above. A file that is no
// zip archive is left to lib3mf (its message is translated there).
PackageFacts CheckPackage(std::filesystem::path const& file, std::string const& origin);

}  // namespace Vornix::Triangles::IO::detail
