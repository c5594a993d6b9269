// Writing 3MF through lib3mf 1.8 (Debian's lib3mf-dev), by its flat C interface. Reading is our
// own (threemf_reader.cpp).

#include <Model/COM/NMR_DLLInterfaces.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "detail/errors.h"
#include "vornix/common/internal_units.h"
#include "vornix/triangles/io/mesh_reader.h"
#include "vornix/triangles/io/mesh_writer.h"
#include "vornix/triangles/stl_graph.h"

namespace Vornix::Triangles::IO {

namespace {

using namespace detail;

// Owns one lib3mf instance.
class Handle {
public:
    Handle() noexcept = default;
    // The destructor releases the instance only if one is held.
    ~Handle() {
        if (m_instance != nullptr) NMR::lib3mf_release(m_instance);
    }
    // Copying is deleted so that each instance is released once only.
    Handle(Handle const&) = delete;
    Handle& operator=(Handle const&) = delete;
    NMR::PLib3MFBase* Get() const noexcept { return m_instance; }
    // Releases any instance already held and hands out its empty slot to a lib3mf function that
    // creates an object through an out-parameter; the Handle then owns that object, so one Handle
    // can be reused.
    NMR::PLib3MFBase** Out() noexcept {
        if (m_instance != nullptr) NMR::lib3mf_release(m_instance);
        m_instance = nullptr;
        return &m_instance;
    }

private:
    NMR::PLib3MFBase* m_instance = nullptr;
};

// Returns the instance's last error message with its code in hex, e.g. code 10 gives "message
// (0xa)". A null instance, a failed query or an empty message falls back to "lib3mf error".
std::string LastError(NMR::PLib3MFBase* instance) {
    if (instance == nullptr) return "lib3mf error";
    DWORD code = 0;
    LPCSTR message = nullptr;
    if (NMR::lib3mf_getlasterror(instance, &code, &message) != LIB3MF_OK) return "lib3mf error";
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(code));
    std::string text = message != nullptr && *message != '\0' ? message : "lib3mf error";
    return text + " (" + hex + ")";
}

// Writer failures are not data errors: std::runtime_error naming the file.
void CheckWrite(LIB3MFRESULT result, NMR::PLib3MFBase* instance, std::string const& origin, char const* what) {
    // Does nothing on success; what names the step that failed.
    if (result != LIB3MF_OK) throw std::runtime_error(origin + ": " + what + ": " + LastError(instance));
}

}  // namespace

// Writes the mesh as a 3MF package in millimetres. It makes one mesh object per surface that has
// triangles or beams, one "unassigned" object for triangles without a surface, and one object per
// graph that matched no object. Each object gets one build item. Points are divided by the
// internal unit scale.
void Write3mf(KStlBase const& mesh, std::filesystem::path const& file) {
    std::string const origin = file.string();
    KStlMeshArrays const arrays = mesh.ExtractArrays();
    double const scale = Vornix::Common::KInternalUnits::Get();
    std::size_t const numSurfaces = arrays.surfaces.size();

    // Triangles per surface, unassigned last, each group in the mesh's order.
    std::vector<std::vector<std::uint32_t>> groups(numSurfaces + 1);
    // When triangleSurfaces is empty, or an entry is NoSurface, the triangle goes into the last
    // group, index numSurfaces. Any other value indexes groups directly.
    for (std::size_t t = 0; t < arrays.triangles.size(); ++t) {
        std::uint32_t const s =
            arrays.triangleSurfaces.empty() ? KStlMeshArrays::NoSurface : arrays.triangleSurfaces[t];
        groups[s == KStlMeshArrays::NoSurface ? numSurfaces : s].push_back(static_cast<std::uint32_t>(t));
    }

    // Graphs with element information go out as beams: on the object of the same name, or on
    // an object of their own after all others.
    std::vector<std::vector<std::size_t>> objectGraphs(numSurfaces + 1);
    std::vector<std::size_t> loneGraphs;
    for (std::size_t k = 0; k < arrays.graphs.size(); ++k) {
        KStlGraphInfo const& graph = arrays.graphs[k];
        // Only graphs that have thickness or cap information and at least one edge are written.
        bool const hasInfo =
            !graph.edgeThickness.empty() || !graph.edgeCaps.empty() || graph.defaultThickness.IsDefined();
        if (!hasInfo || graph.edges.empty()) continue;
        // numSurfaces + 1 means no object was found. The loop stops at the first surface with the
        // graph's name, so when surface names repeat, the first one wins.
        std::size_t target = numSurfaces + 1;
        for (std::size_t s = 0; s < numSurfaces && target > numSurfaces; ++s) {
            if (arrays.surfaces[s].name == graph.name) target = s;
        }
        // A graph named "unassigned" joins the unassigned object only when no surface has that
        // name and the object has triangles.
        if (target > numSurfaces && graph.name == "unassigned" && !groups[numSurfaces].empty()) target = numSurfaces;
        if (target <= numSurfaces) {
            objectGraphs[target].push_back(k);
        } else {
            loneGraphs.push_back(k);
        }
    }
    // One corner colour mask is written as 3MF corner colours; with several it is unclear
    // which, so triangle colours alone are written.
    KStlColorMasks const& colorMasks = mesh.GetColorMasks();
    // corners is null when there are zero corner colour masks or more than one.
    KStlColorMaskTrianglePoints const* corners =
        colorMasks.GetNumberOfTrianglePointColorMasks() == 1 ? &colorMasks.GetTrianglePointColorMask(0) : nullptr;
    // Returns the corner colours of triangle t, or an all-undefined set unless all three corners
    // are defined. A triangle therefore has either three corner colours or none.
    auto cornersOf = [&](std::uint32_t t) {
        KStlColorTrianglePoints const c = corners != nullptr ? corners->GetInfo(t) : KStlColorTrianglePoints();
        return c[0].IsDefined() && c[1].IsDefined() && c[2].IsDefined() ? c : KStlColorTrianglePoints();
    };

    Handle model;
    CheckWrite(NMR::lib3mf_createmodel(model.Out()), nullptr, origin, "creating a lib3mf model");
    CheckWrite(NMR::lib3mf_model_setunit(model.Get(), NMR::MODELUNIT_MILLIMETER), model.Get(), origin,
               "setting the unit");
    // localIndex maps a mesh point to its vertex index in the current object. stamp records which
    // g last set that entry, so both vectors are reused between objects without clearing. The
    // start value 0xffffffff matches no real g.
    std::vector<std::uint32_t> localIndex(arrays.points.size(), 0xffffffffu);
    std::vector<std::uint32_t> stamp(arrays.points.size(), 0xffffffffu);
    std::vector<std::uint32_t> const noTriangles;
    // g runs over the surface groups, then the unassigned group at numSurfaces, then one lone
    // graph for each value above numSurfaces.
    for (std::size_t g = 0; g <= numSurfaces + loneGraphs.size(); ++g) {
        bool const lone = g > numSurfaces;
        std::vector<std::uint32_t> const& group = lone ? noTriangles : groups[g];
        // A mesh object without triangles or beams breaks the format's rules: empty surfaces
        // are left out.
        if (group.empty() && !lone && objectGraphs[g].empty()) continue;
        std::vector<NMR::MODELMESHVERTEX> vertices;
        std::vector<NMR::MODELMESHTRIANGLE> triangles;
        triangles.reserve(group.size());
        // Appends a vertex for point p, scaled to file units and stored as float, and returns its
        // index. It is called once per point per object, plus once for each repeated corner.
        auto vertexOf = [&](std::uint32_t p) {
            NMR::MODELMESHVERTEX v;
            for (std::size_t d = 0; d < 3; ++d) v.m_fPosition[d] = static_cast<float>(arrays.points[p][d] / scale);
            vertices.push_back(v);
            return static_cast<DWORD>(vertices.size() - 1);
        };
        for (std::uint32_t t : group) {
            NMR::MODELMESHTRIANGLE triangle;
            for (std::size_t k = 0; k < 3; ++k) {
                std::uint32_t const p = arrays.triangles[t][k];
                if (stamp[p] != g) {
                    stamp[p] = static_cast<std::uint32_t>(g);
                    localIndex[p] = vertexOf(p);
                }
                triangle.m_nIndices[k] = localIndex[p];
            }
            // 3MF wants three distinct vertex indices; a repeated corner gets a coincident copy
            // of its vertex, which welding on reading joins again.
            if (triangle.m_nIndices[1] == triangle.m_nIndices[0])
                triangle.m_nIndices[1] = vertexOf(arrays.triangles[t][1]);
            // Example: mesh corners (5,5,7) first give indices (a,a,b). The second corner then
            // gets a fresh copy c, giving (a,c,b). The third corner is checked against both of the
            // others.
            if (triangle.m_nIndices[2] == triangle.m_nIndices[0] || triangle.m_nIndices[2] == triangle.m_nIndices[1]) {
                triangle.m_nIndices[2] = vertexOf(arrays.triangles[t][2]);
            }
            triangles.push_back(triangle);
        }
        // A lone object carries exactly one graph. For example, g = numSurfaces + 1 takes
        // loneGraphs[0].
        std::vector<std::size_t> const lonely =
            lone ? std::vector<std::size_t>{loneGraphs[g - numSurfaces - 1]} : std::vector<std::size_t>{};
        std::vector<std::size_t> const& graphsHere = lone ? lonely : objectGraphs[g];
        std::vector<NMR::MODELMESHBEAM> beams;
        // A value of -1 means not yet known. The first default comes from the first graph's
        // default thickness, and otherwise from the first beam start radius that is found.
        double defaultRadius = -1.0;
        for (std::size_t k : graphsHere) {
            KStlGraphInfo const& graph = arrays.graphs[k];
            auto radiusOf = [&](KStlGraphEdgeThickness thickness, std::size_t end) {
                // The thickness at an end is halved to a radius and divided by the scale; an
                // undefined thickness gives -1. Example: thickness 2.0 with scale 1 gives radius
                // 1.0.
                return thickness.IsDefined() ? thickness[end] / 2.0 / scale : -1.0;
            };
            if (defaultRadius < 0.0) defaultRadius = radiusOf(graph.defaultThickness, 0);
            for (std::size_t e = 0; e < graph.edges.size(); ++e) {
                NMR::MODELMESHBEAM beam;
                KStlGraphEdgeThickness const thickness =
                    e < graph.edgeThickness.size() && graph.edgeThickness[e].IsDefined() ? graph.edgeThickness[e]
                                                                                         : graph.defaultThickness;
                KStlGraphEdgeCaps const caps = e < graph.edgeCaps.size() ? graph.edgeCaps[e] : KStlGraphEdgeCaps();
                for (std::size_t end = 0; end < 2; ++end) {
                    std::uint32_t const p = graph.edges[e][end];
                    // Beam ends share the object's vertex map with its triangles, so a point used
                    // by both gets a single vertex.
                    if (stamp[p] != g) {
                        stamp[p] = static_cast<std::uint32_t>(g);
                        localIndex[p] = vertexOf(p);
                    }
                    beam.m_nIndices[end] = localIndex[p];
                    beam.m_dRadius[end] = radiusOf(thickness, end);
                    switch (caps.GetCap(end)) {
                        case KStlGraphEdgeCap::Hemisphere:
                            beam.m_eCapMode[end] = NMR::MODELBEAMLATTICECAPMODE_HEMISPHERE;
                            break;
                        case KStlGraphEdgeCap::Butt:
                            beam.m_eCapMode[end] = NMR::MODELBEAMLATTICECAPMODE_BUTT;
                            break;
                        // Any cap value other than Hemisphere or Butt becomes sphere.
                        default:
                            beam.m_eCapMode[end] = NMR::MODELBEAMLATTICECAPMODE_SPHERE;
                            break;
                    }
                }
                // Only the start end's radius is used as a fallback default.
                if (defaultRadius < 0.0 && beam.m_dRadius[0] >= 0.0) defaultRadius = beam.m_dRadius[0];
                beams.push_back(beam);
            }
        }
        // A beam without a thickness of its own or a default gets the lattice's default radius.
        if (defaultRadius < 0.0) defaultRadius = 0.0;
        // Ends still marked -1 take the default, which is 0 if no thickness was found anywhere in
        // the object.
        for (NMR::MODELMESHBEAM& beam : beams) {
            for (double& radius : beam.m_dRadius) {
                if (radius < 0.0) radius = defaultRadius;
            }
        }

        Handle object;
        CheckWrite(NMR::lib3mf_model_addmeshobject(model.Get(), object.Out()), model.Get(), origin, "adding an object");
        // The name is the lone graph's name, the surface's name, or "unassigned". An empty name is
        // not set.
        std::string const name = lone              ? arrays.graphs[graphsHere[0]].name
                                 : g < numSurfaces ? arrays.surfaces[g].name
                                                   : std::string("unassigned");
        if (!name.empty()) {
            CheckWrite(NMR::lib3mf_object_setnameutf8(object.Get(), name.c_str()), object.Get(), origin,
                       "naming an object");
        }
        // The 3MF library refuses null buffers even when they are empty (a lattice without
        // triangles, a surface without any).
        NMR::MODELMESHVERTEX noVertex{};
        NMR::MODELMESHTRIANGLE noTriangle{};
        CheckWrite(NMR::lib3mf_meshobject_setgeometry(object.Get(), vertices.empty() ? &noVertex : vertices.data(),
                                                      static_cast<DWORD>(vertices.size()),
                                                      triangles.empty() ? &noTriangle : triangles.data(),
                                                      static_cast<DWORD>(triangles.size())),
                   object.Get(), origin, "setting an object's geometry");
        // The lattice's default radius is set before the beam indices. An object without beams
        // gets no lattice.
        if (!beams.empty()) {
            CheckWrite(NMR::lib3mf_meshobject_setbeamlattice_radius(object.Get(), defaultRadius), object.Get(), origin,
                       "writing beams");
            CheckWrite(
                NMR::lib3mf_meshobject_setbeamindices(object.Get(), beams.data(), static_cast<DWORD>(beams.size())),
                object.Get(), origin, "writing beams");
        }
        // Colours are written only for objects with triangles, and only when triangle colours or a
        // single corner mask exist.
        if (!group.empty() && (!arrays.triangleColors.empty() || corners != nullptr)) {
            Handle properties;
            CheckWrite(NMR::lib3mf_meshobject_createpropertyhandler(object.Get(), properties.Out()), object.Get(),
                       origin, "writing colours");
            // 3MF wants an object default with triangle properties: the first colour of the object.
            auto colourOf = [&](std::uint32_t t) {
                return arrays.triangleColors.empty() ? KStlColor() : arrays.triangleColors[t];
            };
            for (std::uint32_t t : group) {
                // The object default is the colour of the first triangle in the group that has
                // one, with corner colours taking precedence. If no triangle has a colour, no
                // default is set.
                KStlColor const c = cornersOf(t)[0].IsDefined() ? cornersOf(t)[0] : colourOf(t);
                if (!c.IsDefined()) continue;
                Handle defaults;
                CheckWrite(NMR::lib3mf_object_createdefaultpropertyhandler(object.Get(), defaults.Out()), object.Get(),
                           origin, "writing colours");
                CheckWrite(NMR::lib3mf_defaultpropertyhandler_setcolorrgb(defaults.Get(), c.GetRed(), c.GetGreen(),
                                                                          c.GetBlue()),
                           defaults.Get(), origin, "writing colours");
                break;
            }
            // Index i is the triangle's position in this object, which matches the order the
            // triangles were given to setgeometry. Corner colours win over a triangle colour, and
            // a triangle with neither gets no property.
            for (std::size_t i = 0; i < group.size(); ++i) {
                KStlColorTrianglePoints const k = cornersOf(group[i]);
                if (k[0].IsDefined()) {
                    NMR::MODELMESH_TRIANGLECOLOR_SRGB gradient;
                    for (std::size_t j = 0; j < 3; ++j) {
                        // Alpha 255 makes every corner opaque.
                        gradient.m_Colors[j] =
                            NMR::MODELMESHCOLOR_SRGB{k[j].GetRed(), k[j].GetGreen(), k[j].GetBlue(), 255};
                    }
                    CheckWrite(NMR::lib3mf_propertyhandler_setgradientcolor(properties.Get(), static_cast<DWORD>(i),
                                                                            &gradient),
                               properties.Get(), origin, "writing colours");
                    continue;
                }
                KStlColor const c = colourOf(group[i]);
                if (!c.IsDefined()) continue;
                CheckWrite(NMR::lib3mf_propertyhandler_setsinglecolorrgb(properties.Get(), static_cast<DWORD>(i),
                                                                         c.GetRed(), c.GetGreen(), c.GetBlue()),
                           properties.Get(), origin, "writing colours");
            }
        }
        Handle item;
        CheckWrite(NMR::lib3mf_model_addbuilditem(model.Get(), object.Get(), nullptr, item.Out()), model.Get(), origin,
                   "adding a build item");
    }
    Handle writer;
    // The package is written only once, after all objects are built.
    CheckWrite(NMR::lib3mf_model_querywriter(model.Get(), "3mf", writer.Out()), model.Get(), origin,
               "creating a writer");
    // If writing fails, the error text is read before the partly written file is removed. Errors
    // from the removal are ignored, and the thrown error names the file.
    if (NMR::lib3mf_writer_writetofileutf8(writer.Get(), file.c_str()) != LIB3MF_OK) {
        std::string const message = LastError(writer.Get());
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        throw std::runtime_error(origin + ": writing the package: " + message);
    }
}

}  // namespace Vornix::Triangles::IO
