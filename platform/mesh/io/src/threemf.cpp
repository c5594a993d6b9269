// 3MF through lib3mf 1.8 (Debian's lib3mf-dev), by its flat C interface.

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
#include "detail/mesh_collector.h"
#include "detail/threemf_mixed.h"
#include "detail/threemf_package.h"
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
    ~Handle() {
        if (m_instance != nullptr) NMR::lib3mf_release(m_instance);
    }
    Handle(Handle const&) = delete;
    Handle& operator=(Handle const&) = delete;
    NMR::PLib3MFBase* Get() const noexcept { return m_instance; }
    NMR::PLib3MFBase** Out() noexcept {
        if (m_instance != nullptr) NMR::lib3mf_release(m_instance);
        m_instance = nullptr;
        return &m_instance;
    }

private:
    NMR::PLib3MFBase* m_instance = nullptr;
};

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

// Why lib3mf refused the package, in this reader's words where the code is known, with the
// code as a suffix.
std::string PackageError(NMR::PLib3MFBase* reader) {
    DWORD code = 0;
    LPCSTR message = nullptr;
    if (NMR::lib3mf_getlasterror(reader, &code, &message) != LIB3MF_OK) return "the package cannot be read";
    struct Known {
        DWORD code;
        char const* words;
    };
    static constexpr Known known[] = {
        {0x8061, "a resource id is used twice"},
        {0x8063, "an element's namespace is not declared on the model element (not supported)"},
        {0x1001, "the package cannot be read as 3MF"},
    };
    std::string words = message != nullptr && *message != '\0' ? message : "the package cannot be read";
    for (Known const& k : known) {
        if (k.code == code) words = k.words;
    }
    char hex[32];
    std::snprintf(hex, sizeof hex, " (lib3mf 0x%x)", static_cast<unsigned>(code));
    return words + hex;
}

// Calls that fail on a file's content become data errors naming the file and what was read.
void Check(LIB3MFRESULT result, NMR::PLib3MFBase* instance, std::string const& origin, std::string const& what) {
    if (result != LIB3MF_OK) Fail(origin, what + ": " + LastError(instance));
}

std::string ObjectName(NMR::PLib3MFBase* object) {
    ULONG needed = 0;
    if (NMR::lib3mf_object_getnameutf8(object, nullptr, 0, &needed) != LIB3MF_OK || needed == 0) return {};
    std::string name(needed + 1, '\0');
    if (NMR::lib3mf_object_getnameutf8(object, name.data(), static_cast<ULONG>(name.size()), &needed) != LIB3MF_OK)
        return {};
    name.resize(std::char_traits<char>::length(name.c_str()));
    return name;
}

using Transform = std::array<std::array<double, 4>, 3>;

Transform Identity() noexcept { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}; }

Transform FromModel(NMR::MODELTRANSFORM const& m) noexcept {
    Transform t{};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 4; ++c) t[r][c] = m.m_fFields[r][c];
    }
    return t;
}

// outer after inner
Transform Compose(Transform const& outer, Transform const& inner) noexcept {
    Transform t{};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
            double v = c == 3 ? outer[r][3] : 0.0;
            for (std::size_t k = 0; k < 3; ++k) v += outer[r][k] * inner[k][c];
            t[r][c] = v;
        }
    }
    return t;
}

double UnitInMillimetres(DWORD unit) {
    switch (unit) {
        case NMR::MODELUNIT_MICROMETER:
            return 0.001;
        case NMR::MODELUNIT_MILLIMETER:
            return 1.0;
        case NMR::MODELUNIT_CENTIMETER:
            return 10.0;
        case NMR::MODELUNIT_INCH:
            return 25.4;
        case NMR::MODELUNIT_FOOT:
            return 304.8;
        case NMR::MODELUNIT_METER:
            return 1000.0;
        default:
            return 1.0;
    }
}

class ThreeMfReader {
public:
    ThreeMfReader(std::string origin, ReadOptions const& options)
        : m_origin(std::move(origin)), m_mesh(m_origin, options) {}

    ReadResult Read(std::filesystem::path const& file, ReadOptions const& options) {
        ProgressReporter progress(options.progress, "reading 3MF");
        Check(NMR::lib3mf_createmodel(m_model.Out()), nullptr, m_origin, "creating a lib3mf model");
        Handle reader;
        Check(NMR::lib3mf_model_queryreader(m_model.Get(), "3mf", reader.Out()), m_model.Get(), m_origin,
              "creating a reader");
        // The rules lib3mf does not check come first; its own failures are told in our words.
        PackageFacts const package = CheckPackage(file, m_origin);
        if (NMR::lib3mf_reader_readfromfileutf8(reader.Get(), file.c_str()) != LIB3MF_OK)
            Fail(m_origin, package.rootPart + ": " + PackageError(reader.Get()));
        progress.Report(0.5);
        DWORD unit = NMR::MODELUNIT_MILLIMETER;
        Check(NMR::lib3mf_model_getunit(m_model.Get(), &unit), m_model.Get(), m_origin, "reading the unit");
        m_unit = UnitInMillimetres(unit);
        // lib3mf warns about the elements it reads past; only then can the package hold
        // composites or multi-properties, which are read from it a second time.
        DWORD lib3mfWarnings = 0;
        if (NMR::lib3mf_reader_getwarningcount(reader.Get(), &lib3mfWarnings) != LIB3MF_OK || lib3mfWarnings > 0) {
            m_mixed = ReadMixedProperties(file, package.rootPart, m_origin, m_report.warnings);
        }
        m_fileObjectIds = package.objectIds;
        NumberObjects();

        Handle items;
        Check(NMR::lib3mf_model_getbuilditems(m_model.Get(), items.Out()), m_model.Get(), m_origin,
              "reading the build");
        BOOL hasNext = 0;
        Check(NMR::lib3mf_builditemiterator_movenext(items.Get(), &hasNext), items.Get(), m_origin,
              "reading the build");
        while (hasNext) {
            Handle item;
            Check(NMR::lib3mf_builditemiterator_getcurrent(items.Get(), item.Out()), items.Get(), m_origin,
                  "reading a build item");
            Handle object;
            Check(NMR::lib3mf_builditem_getobjectresource(item.Get(), object.Out()), item.Get(), m_origin,
                  "reading a build item");
            BOOL hasTransform = 0;
            Transform transform = Identity();
            Check(NMR::lib3mf_builditem_hasobjecttransform(item.Get(), &hasTransform), item.Get(), m_origin,
                  "reading a build item");
            if (hasTransform) {
                NMR::MODELTRANSFORM m;
                Check(NMR::lib3mf_builditem_getobjecttransform(item.Get(), &m), item.Get(), m_origin,
                      "reading a transform");
                transform = FromModel(m);
            }
            AddObject(object.Get(), transform, 0);
            Check(NMR::lib3mf_builditemiterator_movenext(items.Get(), &hasNext), items.Get(), m_origin,
                  "reading the build");
        }
        if (!m_slicedObjects.empty()) {
            std::string ids;
            for (std::uint64_t id : m_slicedObjects) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
            m_report.warnings.push_back(m_origin + ": object" + (m_slicedObjects.size() > 1 ? "s " : " ") + ids +
                                        ": slice stacks read past, not drawn; the objects' meshes are drawn");
        }
        m_mesh.DoneWithPoints();
        ReadResult result;
        result.report = m_report;
        result.report.format = FileFormat::ThreeMf;
        result.mesh = m_mesh.Build();
        progress.Done();
        return result;
    }

private:
    void AddObject(NMR::PLib3MFBase* object, Transform const& transform, int depth) {
        DWORD id = 0;
        Check(NMR::lib3mf_resource_getresourceid(object, &id), object, m_origin, "reading an object");
        std::uint64_t const fileId = FileObjectId(id);
        std::string const where = "object " + std::to_string(fileId);
        if (depth > 64) Fail(m_origin, where + ": components nest more than 64 deep");
        BOOL isMesh = 0;
        BOOL isComponents = 0;
        Check(NMR::lib3mf_object_ismeshobject(object, &isMesh), object, m_origin, where);
        Check(NMR::lib3mf_object_iscomponentsobject(object, &isComponents), object, m_origin, where);
        // Slice stacks are read past: the object's mesh (the fallback a slice stack must carry
        // beside it) is drawn instead.
        DWORD sliceStack = 0;
        if (isMesh && NMR::lib3mf_meshobject_getslicestackid(object, &sliceStack) == LIB3MF_OK && sliceStack != 0)
            NoteSliceStack(fileId);
        if (isComponents && NMR::lib3mf_componentsobject_getslicestackid(object, &sliceStack) == LIB3MF_OK &&
            sliceStack != 0)
            NoteSliceStack(fileId);
        if (isMesh) {
            AddMesh(object, id, transform, where);
        } else if (isComponents) {
            DWORD count = 0;
            Check(NMR::lib3mf_componentsobject_getcomponentcount(object, &count), object, m_origin, where);
            for (DWORD c = 0; c < count; ++c) {
                Handle component;
                Check(NMR::lib3mf_componentsobject_getcomponent(object, c, component.Out()), object, m_origin, where);
                Handle inner;
                Check(NMR::lib3mf_component_getobjectresource(component.Get(), inner.Out()), component.Get(), m_origin,
                      where);
                BOOL hasTransform = 0;
                Transform local = Identity();
                Check(NMR::lib3mf_component_hastransform(component.Get(), &hasTransform), component.Get(), m_origin,
                      where);
                if (hasTransform) {
                    NMR::MODELTRANSFORM m;
                    Check(NMR::lib3mf_component_gettransform(component.Get(), &m), component.Get(), m_origin, where);
                    local = FromModel(m);
                }
                AddObject(inner.Get(), Compose(transform, local), depth + 1);
            }
        }
    }

    // The id the file gave an object that lib3mf knows as `id`: by the object's place among
    // the root part's objects, when lib3mf holds exactly those.
    std::uint64_t FileObjectId(DWORD id) const {
        auto const ordinal = m_objectOrdinals.find(id);
        if (ordinal == m_objectOrdinals.end() || m_objectOrdinals.size() != m_fileObjectIds.size()) return id;
        return m_fileObjectIds[ordinal->second];
    }

    void NoteSliceStack(std::uint64_t id) {
        if (std::find(m_slicedObjects.begin(), m_slicedObjects.end(), id) == m_slicedObjects.end())
            m_slicedObjects.push_back(id);
    }

    // The collector's texture of a texture resource, made with its image at the first use.
    std::uint32_t TextureOf(DWORD id) {
        auto const [it, added] = m_textures.try_emplace(id, 0u);
        if (!added) return it->second;
        std::string const where = m_origin + ": texture " + std::to_string(id);
        Handle texture;
        if (NMR::lib3mf_model_gettexture2dbyid(m_model.Get(), id, texture.Out()) != LIB3MF_OK) {
            it->second = m_mesh.AddTexture("texture " + std::to_string(id));
            m_report.warnings.push_back(where + ": no such texture resource");
            return it->second;
        }
        std::string path;
        ULONG needed = 0;
        if (NMR::lib3mf_texture2d_getpathutf8(texture.Get(), nullptr, 0, &needed) == LIB3MF_OK && needed > 0) {
            path.assign(needed + 1, '\0');
            if (NMR::lib3mf_texture2d_getpathutf8(texture.Get(), path.data(), static_cast<ULONG>(path.size()),
                                                  &needed) != LIB3MF_OK) {
                path.clear();
            }
            path.resize(std::char_traits<char>::length(path.c_str()));
        }
        if (path.empty()) path = "texture " + std::to_string(id);
        it->second = m_mesh.AddTexture(path);
        m_mesh.SetTextureImage(it->second, path, ReadImage(texture.Get(), path, where));
        return it->second;
    }

    // The texture's image from the package, or null with a warning.
    std::shared_ptr<Vornix::Common::ImageBitmap const> ReadImage(NMR::PLib3MFBase* texture, std::string const& path,
                                                                 std::string const& where) {
        Handle attachment;
        ULONG64 size = 0;
        if (NMR::lib3mf_texture2d_getattachment(texture, attachment.Out()) != LIB3MF_OK ||
            attachment.Get() == nullptr || NMR::lib3mf_attachment_getstreamsize(attachment.Get(), &size) != LIB3MF_OK) {
            m_report.warnings.push_back(where + ": texture image not loaded: " + path +
                                        ": the package has no such part");
            return nullptr;
        }
        try {
            // The package is in memory already, so the size describes memory the 3MF library holds.
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
            if (size > 0 && NMR::lib3mf_attachment_writetobuffer(attachment.Get(), bytes.data(), size) != LIB3MF_OK) {
                m_report.warnings.push_back(where + ": texture image not loaded: " + path + ": " +
                                            LastError(attachment.Get()));
                return nullptr;
            }
            return std::make_shared<Vornix::Common::ImageBitmap const>(
                Vornix::Common::ImageBitmap::Decode(bytes, path));
        } catch (Vornix::Common::ImageError const& e) {
            m_report.warnings.push_back(where + ": texture image not loaded: " + e.what());
            return nullptr;
        }
    }

    KStlColor MaterialColor(DWORD group, DWORD index) {
        Handle material;
        if (NMR::lib3mf_model_getbasematerialbyid(m_model.Get(), group, material.Out()) != LIB3MF_OK) return {};
        BYTE r = 0, g = 0, b = 0, a = 0;
        if (NMR::lib3mf_basematerial_getdisplaycolor(material.Get(), index, &r, &g, &b, &a) != LIB3MF_OK) return {};
        return KStlColor(r, g, b);
    }

    void AddMesh(NMR::PLib3MFBase* object, DWORD id, Transform const& transform, std::string const& where) {
        DWORD numVertices = 0;
        DWORD numTriangles = 0;
        Check(NMR::lib3mf_meshobject_getvertexcount(object, &numVertices), object, m_origin, where);
        Check(NMR::lib3mf_meshobject_gettrianglecount(object, &numTriangles), object, m_origin, where);
        // lib3mf has parsed these already, so the counts describe memory it holds.
        std::vector<NMR::MODELMESHVERTEX> vertices(numVertices);
        std::vector<NMR::MODELMESHTRIANGLE> triangles(numTriangles);
        DWORD got = 0;
        if (numVertices > 0) {
            Check(NMR::lib3mf_meshobject_getvertices(object, vertices.data(), numVertices, &got), object, m_origin,
                  where);
        }
        if (numTriangles > 0) {
            Check(NMR::lib3mf_meshobject_gettriangleindices(object, triangles.data(), numTriangles, &got), object,
                  m_origin, where);
        }
        double const scale = m_mesh.GetScale();
        std::vector<std::uint32_t> pointOf(numVertices, 0xffffffffu);
        auto point = [&](DWORD v) {
            if (pointOf[v] == 0xffffffffu) {
                auto const& f = vertices[v].m_fPosition;
                Point3 p;
                for (std::size_t r = 0; r < 3; ++r) {
                    double const mm = m_unit * (transform[r][0] * f[0] + transform[r][1] * f[1] +
                                                transform[r][2] * f[2] + transform[r][3]);
                    p[r] = ToCoordinate(mm, scale,
                                        [&] { return m_origin + ": " + where + ", vertex " + std::to_string(v); });
                }
                pointOf[v] = m_mesh.AddPoint(p);
            }
            return pointOf[v];
        };
        std::string name = ObjectName(object);
        if (name.empty()) name = where;
        std::uint32_t const surface = numTriangles > 0 ? m_mesh.AddSurface(name) : KStlBuilder::NoSurface;

        std::size_t const firstTriangle = m_mesh.GetNumberOfTriangles();
        Handle properties;
        bool const haveProperties =
            numTriangles > 0 && NMR::lib3mf_meshobject_createpropertyhandler(object, properties.Out()) == LIB3MF_OK;
        for (DWORD t = 0; t < numTriangles; ++t) {
            auto const& c = triangles[t].m_nIndices;
            for (DWORD v : c) {
                if (v >= numVertices) {
                    Fail(m_origin, where + ", triangle " + std::to_string(t) + ": refers to vertex " +
                                       std::to_string(v) + " of " + std::to_string(numVertices));
                }
            }
            // Points in corner order: welding numbers them by first use.
            std::uint32_t const p0 = point(c[0]);
            std::uint32_t const p1 = point(c[1]);
            std::uint32_t const p2 = point(c[2]);
            std::uint32_t const index = m_mesh.AddTriangle(p0, p1, p2, surface);
            if (!haveProperties) continue;
            NMR::eModelPropertyType type = NMR::MODELPROPERTYTYPE_NONE;
            if (NMR::lib3mf_propertyhandler_getpropertytype(properties.Get(), t, &type) != LIB3MF_OK) continue;
            if (type == NMR::MODELPROPERTYTYPE_COLOR) {
                NMR::MODELMESH_TRIANGLECOLOR_SRGB colors;
                Check(NMR::lib3mf_propertyhandler_getcolor(properties.Get(), t, &colors), properties.Get(), m_origin,
                      where + ", triangle " + std::to_string(t));
                auto const& k = colors.m_Colors;
                bool const same = k[0].m_Red == k[1].m_Red && k[0].m_Red == k[2].m_Red &&
                                  k[0].m_Green == k[1].m_Green && k[0].m_Green == k[2].m_Green &&
                                  k[0].m_Blue == k[1].m_Blue && k[0].m_Blue == k[2].m_Blue;
                KStlColorTrianglePoints const corners(KStlColor(k[0].m_Red, k[0].m_Green, k[0].m_Blue),
                                                      KStlColor(k[1].m_Red, k[1].m_Green, k[1].m_Blue),
                                                      KStlColor(k[2].m_Red, k[2].m_Green, k[2].m_Blue));
                m_mesh.SetCornerColors(index, corners);
                if (same) {
                    m_mesh.SetTriangleColor(index, corners[0]);
                } else {
                    ++m_report.cornerColors;
                }
            } else if (type == NMR::MODELPROPERTYTYPE_BASEMATERIALS) {
                DWORD group = 0;
                DWORD material = 0;
                if (NMR::lib3mf_propertyhandler_getbasematerial(properties.Get(), t, &group, &material) == LIB3MF_OK) {
                    KStlColor const color = MaterialColor(group, material);
                    if (color.IsDefined()) m_mesh.SetTriangleColor(index, color);
                }
            } else if (type == NMR::MODELPROPERTYTYPE_TEXCOORD2D) {
                NMR::MODELMESHTEXTURE2D texture;
                Check(NMR::lib3mf_propertyhandler_gettexture(properties.Get(), t, &texture), properties.Get(), m_origin,
                      where + ", triangle " + std::to_string(t));
                KStlTextureCoordinates uv;
                for (int j = 0; j < 3; ++j) {
                    if (!std::isfinite(texture.m_fU[j]) || !std::isfinite(texture.m_fV[j])) {
                        Fail(m_origin,
                             where + ", triangle " + std::to_string(t) + ": texture coordinate is not finite");
                    }
                    uv.u[j] = texture.m_fU[j];
                    uv.v[j] = 1.0f - texture.m_fV[j];  // 3MF counts v up from the image's bottom
                }
                m_mesh.AddTextureTriangle(TextureOf(texture.m_nTextureID), index, uv);
            }
        }

        // Composite materials and multi-properties, which lib3mf reads past, as corner colours.
        auto const ordinal = m_objectOrdinals.find(id);
        auto const mixed =
            ordinal != m_objectOrdinals.end() ? m_mixed.objects.find(ordinal->second) : m_mixed.objects.end();
        if (mixed != m_mixed.objects.end() && mixed->second.triangles != numTriangles) {
            m_report.warnings.push_back(m_origin + ": " + where +
                                        ": composite materials and multi-properties not drawn: the object's triangles "
                                        "could not be matched");
        } else if (mixed != m_mixed.objects.end()) {
            for (MixedTriangle const& m : mixed->second.mixed) {
                if (m.triangle >= numTriangles) break;
                auto const index = static_cast<std::uint32_t>(firstTriangle + m.triangle);
                m_mesh.SetCornerColors(index, m.corners);
                if (m.corners[0] == m.corners[1] && m.corners[0] == m.corners[2]) {
                    m_mesh.SetTriangleColor(index, m.corners[0]);
                } else {
                    ++m_report.cornerColors;
                }
            }
        }

        DWORD numBeams = 0;
        if (NMR::lib3mf_meshobject_getbeamcount(object, &numBeams) == LIB3MF_OK && numBeams > 0) {
            // The package is parsed already, so the count describes memory the 3MF library holds.
            std::vector<NMR::MODELMESHBEAM> beams(numBeams);
            Check(NMR::lib3mf_meshobject_getbeamindices(object, beams.data(), numBeams, &got), object, m_origin, where);
            double defaultRadius = 0.0;
            Check(NMR::lib3mf_meshobject_getbeamlattice_radius(object, &defaultRadius), object, m_origin, where);
            std::uint32_t const graph = m_mesh.AddGraph(name);
            m_mesh.SetGraphDefaultThickness(
                graph,
                KStlGraphEdgeThickness(Thickness(defaultRadius, [&] { return where + ", default beam radius"; })));
            for (DWORD b = 0; b < numBeams; ++b) {
                auto const beamWhere = [&] { return where + ", beam " + std::to_string(b); };
                std::uint32_t ends[2] = {0, 0};
                std::int32_t thickness[2] = {0, 0};
                KStlGraphEdgeCap caps[2] = {KStlGraphEdgeCap::Sphere, KStlGraphEdgeCap::Sphere};
                for (std::size_t e = 0; e < 2; ++e) {
                    if (beams[b].m_nIndices[e] >= numVertices) {
                        Fail(m_origin, beamWhere() + ": refers to vertex " + std::to_string(beams[b].m_nIndices[e]) +
                                           " of " + std::to_string(numVertices));
                    }
                    ends[e] = point(beams[b].m_nIndices[e]);
                    thickness[e] = Thickness(beams[b].m_dRadius[e], beamWhere);
                    caps[e] = CapOf(beams[b].m_eCapMode[e]);
                }
                m_mesh.AddGraphEdge(graph, ends[0], ends[1], KStlGraphEdgeThickness(thickness[0], thickness[1]),
                                    KStlGraphEdgeCaps(caps[0], caps[1]));
            }
            m_report.beams += numBeams;
        }
    }

    // lib3mf numbers resources anew; objects keep the order of the file, which is how the
    // mixed properties and messages name them.
    void NumberObjects() {
        Handle objects;
        Check(NMR::lib3mf_model_getobjects(m_model.Get(), objects.Out()), m_model.Get(), m_origin,
              "reading the objects");
        BOOL hasNext = 0;
        Check(NMR::lib3mf_resourceiterator_movenext(objects.Get(), &hasNext), objects.Get(), m_origin,
              "reading the objects");
        for (std::uint32_t ordinal = 0; hasNext; ++ordinal) {
            Handle object;
            Check(NMR::lib3mf_resourceiterator_getcurrent(objects.Get(), object.Out()), objects.Get(), m_origin,
                  "reading the objects");
            DWORD id = 0;
            Check(NMR::lib3mf_resource_getresourceid(object.Get(), &id), object.Get(), m_origin, "reading the objects");
            m_objectOrdinals[id] = ordinal;
            Check(NMR::lib3mf_resourceiterator_movenext(objects.Get(), &hasNext), objects.Get(), m_origin,
                  "reading the objects");
        }
    }

    static KStlGraphEdgeCap CapOf(NMR::eModelBeamLatticeCapMode mode) noexcept {
        switch (mode) {
            case NMR::MODELBEAMLATTICECAPMODE_HEMISPHERE:
                return KStlGraphEdgeCap::Hemisphere;
            case NMR::MODELBEAMLATTICECAPMODE_BUTT:
                return KStlGraphEdgeCap::Butt;
            default:
                return KStlGraphEdgeCap::Sphere;
        }
    }

    // A radius in the model's unit as a thickness (a diameter) in internal units.
    template <class Where>
    std::int32_t Thickness(double radius, Where&& where) const {
        if (!std::isfinite(radius) || !(radius >= 0.0)) {
            Fail(m_origin, where() + ": radius " + std::to_string(radius) + " is not a finite length of 0 or more");
        }
        double const units = std::nearbyint(2.0 * radius * m_unit * m_mesh.GetScale());
        if (!(units <= static_cast<double>(std::numeric_limits<std::int32_t>::max()))) {
            Fail(m_origin, where() + ": radius " + std::to_string(radius) + " does not fit the internal units");
        }
        return static_cast<std::int32_t>(units);
    }

    std::string m_origin;
    MeshCollector m_mesh;
    Handle m_model;
    double m_unit = 1.0;
    ReadReport m_report;
    std::map<DWORD, std::uint32_t> m_textures;  // texture resource to the collector's texture
    MixedProperties m_mixed;
    std::map<DWORD, std::uint32_t> m_objectOrdinals;  // lib3mf's object id to its place in the file
    std::vector<std::uint64_t> m_fileObjectIds;       // the root part's object ids, in file order
    std::vector<std::uint64_t> m_slicedObjects;       // objects placed whose slice stacks are read past (file ids)
};

// Writer failures are not data errors: std::runtime_error naming the file.
void CheckWrite(LIB3MFRESULT result, NMR::PLib3MFBase* instance, std::string const& origin, char const* what) {
    if (result != LIB3MF_OK) throw std::runtime_error(origin + ": " + what + ": " + LastError(instance));
}

}  // namespace

ReadResult Read3mf(std::filesystem::path const& file, ReadOptions const& options) {
    ThreeMfReader reader(file.string(), options);
    return reader.Read(file, options);
}

void Write3mf(KStlBase const& mesh, std::filesystem::path const& file) {
    std::string const origin = file.string();
    KStlMeshArrays const arrays = mesh.ExtractArrays();
    double const scale = Vornix::Common::KInternalUnits::Get();
    std::size_t const numSurfaces = arrays.surfaces.size();

    // Triangles per surface, unassigned last, each group in the mesh's order.
    std::vector<std::vector<std::uint32_t>> groups(numSurfaces + 1);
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
        bool const hasInfo =
            !graph.edgeThickness.empty() || !graph.edgeCaps.empty() || graph.defaultThickness.IsDefined();
        if (!hasInfo || graph.edges.empty()) continue;
        std::size_t target = numSurfaces + 1;
        for (std::size_t s = 0; s < numSurfaces && target > numSurfaces; ++s) {
            if (arrays.surfaces[s].name == graph.name) target = s;
        }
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
    KStlColorMaskTrianglePoints const* corners =
        colorMasks.GetNumberOfTrianglePointColorMasks() == 1 ? &colorMasks.GetTrianglePointColorMask(0) : nullptr;
    auto cornersOf = [&](std::uint32_t t) {
        KStlColorTrianglePoints const c = corners != nullptr ? corners->GetInfo(t) : KStlColorTrianglePoints();
        return c[0].IsDefined() && c[1].IsDefined() && c[2].IsDefined() ? c : KStlColorTrianglePoints();
    };

    Handle model;
    CheckWrite(NMR::lib3mf_createmodel(model.Out()), nullptr, origin, "creating a lib3mf model");
    CheckWrite(NMR::lib3mf_model_setunit(model.Get(), NMR::MODELUNIT_MILLIMETER), model.Get(), origin,
               "setting the unit");
    std::vector<std::uint32_t> localIndex(arrays.points.size(), 0xffffffffu);
    std::vector<std::uint32_t> stamp(arrays.points.size(), 0xffffffffu);
    std::vector<std::uint32_t> const noTriangles;
    for (std::size_t g = 0; g <= numSurfaces + loneGraphs.size(); ++g) {
        bool const lone = g > numSurfaces;
        std::vector<std::uint32_t> const& group = lone ? noTriangles : groups[g];
        if (group.empty() && g == numSurfaces && objectGraphs[g].empty()) continue;
        std::vector<NMR::MODELMESHVERTEX> vertices;
        std::vector<NMR::MODELMESHTRIANGLE> triangles;
        triangles.reserve(group.size());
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
            if (triangle.m_nIndices[2] == triangle.m_nIndices[0] || triangle.m_nIndices[2] == triangle.m_nIndices[1]) {
                triangle.m_nIndices[2] = vertexOf(arrays.triangles[t][2]);
            }
            triangles.push_back(triangle);
        }
        std::vector<std::size_t> const lonely =
            lone ? std::vector<std::size_t>{loneGraphs[g - numSurfaces - 1]} : std::vector<std::size_t>{};
        std::vector<std::size_t> const& graphsHere = lone ? lonely : objectGraphs[g];
        std::vector<NMR::MODELMESHBEAM> beams;
        double defaultRadius = -1.0;
        for (std::size_t k : graphsHere) {
            KStlGraphInfo const& graph = arrays.graphs[k];
            auto radiusOf = [&](KStlGraphEdgeThickness thickness, std::size_t end) {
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
                        default:
                            beam.m_eCapMode[end] = NMR::MODELBEAMLATTICECAPMODE_SPHERE;
                            break;
                    }
                }
                if (defaultRadius < 0.0 && beam.m_dRadius[0] >= 0.0) defaultRadius = beam.m_dRadius[0];
                beams.push_back(beam);
            }
        }
        // A beam without a thickness of its own or a default gets the lattice's default radius.
        if (defaultRadius < 0.0) defaultRadius = 0.0;
        for (NMR::MODELMESHBEAM& beam : beams) {
            for (double& radius : beam.m_dRadius) {
                if (radius < 0.0) radius = defaultRadius;
            }
        }

        Handle object;
        CheckWrite(NMR::lib3mf_model_addmeshobject(model.Get(), object.Out()), model.Get(), origin, "adding an object");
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
        if (!beams.empty()) {
            CheckWrite(NMR::lib3mf_meshobject_setbeamlattice_radius(object.Get(), defaultRadius), object.Get(), origin,
                       "writing beams");
            CheckWrite(
                NMR::lib3mf_meshobject_setbeamindices(object.Get(), beams.data(), static_cast<DWORD>(beams.size())),
                object.Get(), origin, "writing beams");
        }
        if (!group.empty() && (!arrays.triangleColors.empty() || corners != nullptr)) {
            Handle properties;
            CheckWrite(NMR::lib3mf_meshobject_createpropertyhandler(object.Get(), properties.Out()), object.Get(),
                       origin, "writing colours");
            // 3MF wants an object default with triangle properties: the first colour of the object.
            auto colourOf = [&](std::uint32_t t) {
                return arrays.triangleColors.empty() ? KStlColor() : arrays.triangleColors[t];
            };
            for (std::uint32_t t : group) {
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
            for (std::size_t i = 0; i < group.size(); ++i) {
                KStlColorTrianglePoints const k = cornersOf(group[i]);
                if (k[0].IsDefined()) {
                    NMR::MODELMESH_TRIANGLECOLOR_SRGB gradient;
                    for (std::size_t j = 0; j < 3; ++j) {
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
    CheckWrite(NMR::lib3mf_model_querywriter(model.Get(), "3mf", writer.Out()), model.Get(), origin,
               "creating a writer");
    if (NMR::lib3mf_writer_writetofileutf8(writer.Get(), file.c_str()) != LIB3MF_OK) {
        std::string const message = LastError(writer.Get());
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        throw std::runtime_error(origin + ": writing the package: " + message);
    }
}

}  // namespace Vornix::Triangles::IO
