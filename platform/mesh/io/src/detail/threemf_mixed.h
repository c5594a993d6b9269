#pragma once

// 3MF material content that lib3mf 1.8 reads past: composite materials (mixtures of base
// materials) and multi-properties (layers of base materials, composites and colours blended
// together). The reader takes them from the package's root model part itself and resolves
// every triangle that uses them into three corner colours.

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "vornix/triangles/stl_color.h"

namespace Vornix::Triangles::IO::detail {

struct MixedTriangle {
    std::uint32_t triangle;  // index in its object's triangle list
    KStlColorTrianglePoints corners;
};

struct MixedObject {
    std::uint32_t triangles = 0;       // all triangles of the object
    std::vector<MixedTriangle> mixed;  // those whose property is a composite or a multi-property
};

struct MixedProperties {
    // By the object's place among the model's objects (0 for the first object element): lib3mf
    // numbers resources anew, but keeps their order.
    std::unordered_map<std::uint32_t, MixedObject> objects;
};

// Reads the mixed properties of the package's root model part `root` (as CheckPackage found
// it). Content it cannot use (a texture layer of a
// multi-property, which has no single colour) is named in `warnings`; a package that cannot
// be opened or parsed here was already read by lib3mf, so that is a warning too.
MixedProperties ReadMixedProperties(std::filesystem::path const& file, std::string const& root,
                                    std::string const& origin, std::vector<std::string>& warnings);

}  // namespace Vornix::Triangles::IO::detail
