#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "detail/errors.h"
#include "detail/file_input.h"
#include "detail/mesh_collector.h"
#include "detail/text.h"
#include "detail/texture_images.h"

namespace Vornix::Triangles::IO {

namespace {

using namespace detail;

constexpr std::uint32_t NoPoint = 0xffffffffu;

// Statements of the OBJ format that carry nothing the mesh holds (normals, free-form
// geometry, display attributes); anything else is not OBJ.
bool IsOtherObjStatement(std::string_view s) noexcept {
    static constexpr std::string_view known[] = {
        "vn",       "vp",       "s",          "mg",        "cstype", "deg", "bmat", "step",   "curv",  "curv2", "surf",
        "parm",     "trim",     "hole",       "scrv",      "sp",     "end", "con",  "lod",    "ctech", "stech", "bevel",
        "c_interp", "d_interp", "shadow_obj", "trace_obj", "call",   "csh", "p",    "maplib", "usemap"};
    for (std::string_view k : known) {
        if (s == k) return true;
    }
    return false;
}

struct Corner {
    std::uint32_t vertex;
    std::uint32_t texture;  // NoPoint when the corner has none
};

constexpr std::uint32_t NoTexture = 0xffffffffu;

// What a face takes from its material: the Kd colour, the map_Kd image with the offset and
// scale of its options.
struct Material {
    KStlColor diffuse;            // undefined without Kd
    std::filesystem::path image;  // empty without map_Kd
    std::string imageWhere;       // "<mtl file>: line N", for the warning of a bad image
    float offset[2] = {0.0f, 0.0f};
    float scale[2] = {1.0f, 1.0f};
    std::uint32_t texture = NoTexture;  // the collector's texture, made at the first textured face
    bool imageLoaded = false;
    bool imageMissing = false;  // loading it failed (warned): its faces take Kd instead
};

// Options of a map_Kd line and how many values each takes (-o, -s and -t take 1 to 3).
int MapOptionValues(std::string_view option) noexcept {
    static constexpr std::pair<std::string_view, int> options[] = {
        {"-blendu", 1}, {"-blendv", 1}, {"-bm", 1}, {"-boost", 1}, {"-cc", 1},     {"-clamp", 1}, {"-imfchan", 1},
        {"-mm", 2},     {"-o", 3},      {"-s", 3},  {"-t", 3},     {"-texres", 1}, {"-type", 1}};
    for (auto const& [name, count] : options) {
        if (option == name) return count;
    }
    return -1;
}

std::uint8_t ColorByte(double channel) noexcept {
    if (!(channel > 0.0)) return 0;
    if (channel >= 1.0) return 255;
    return static_cast<std::uint8_t>(std::lround(channel * 255.0));
}

// Reads the materials of one library into `materials` (a name defined again replaces the
// earlier one). Statements it cannot use and lines it cannot read become warnings; what
// else a material says (Ka, Ks, Ns, d, illum, other maps) does not change a picture of the mesh
// and is passed over.
void ReadMaterialLibrary(std::filesystem::path const& file, std::string const& origin,
                         std::unordered_map<std::string, Material>& materials, std::vector<std::string>& warnings) {
    std::string const text = ReadWholeFile(file, origin);
    TextCursor cursor(text, origin);
    std::filesystem::path const directory = file.parent_path();
    Material* current = nullptr;
    for (;;) {
        std::string_view const keyword = cursor.NextToken();
        if (keyword.empty()) break;
        try {
            if (keyword.front() == '#') {
            } else if (keyword == "newmtl") {
                std::string_view const name = cursor.RestOfLine();
                if (name.empty()) cursor.Fail("newmtl without a name");
                current = &(materials[std::string(name)] = Material{});
            } else if (keyword == "Kd" || keyword == "map_Kd") {
                if (current == nullptr) cursor.Fail(std::string(keyword) + " before any newmtl");
                if (keyword == "Kd") {
                    std::string_view const first = cursor.NextTokenOnLine();
                    if (first == "spectral" || first == "xyz")
                        cursor.Fail("Kd " + std::string(first) + " is not read, only r g b");
                    double rgb[3];
                    rgb[0] = cursor.ParseDouble(first, "a colour channel");
                    std::string_view const g = cursor.NextTokenOnLine();
                    rgb[1] = g.empty() ? rgb[0] : cursor.ParseDouble(g, "a colour channel");
                    std::string_view const b = g.empty() ? std::string_view() : cursor.NextTokenOnLine();
                    rgb[2] = b.empty() ? rgb[1] : cursor.ParseDouble(b, "a colour channel");
                    current->diffuse = KStlColor(ColorByte(rgb[0]), ColorByte(rgb[1]), ColorByte(rgb[2]));
                } else {
                    Material map = *current;
                    map.offset[0] = map.offset[1] = 0.0f;
                    map.scale[0] = map.scale[1] = 1.0f;
                    // Options come first; the rest of the line is the file name (it may hold blanks).
                    std::string_view rest = cursor.RestOfLine();
                    for (;;) {
                        TextCursor options(rest, origin, cursor.GetLine());
                        std::string_view const option = options.NextTokenOnLine();
                        if (option.empty() || option.front() != '-') break;
                        int const count = MapOptionValues(option);
                        if (count < 0)
                            cursor.Fail("map_Kd option \"" + std::string(option.substr(0, 40)) + "\" is not known");
                        float values[3] = {0.0f, 0.0f, 0.0f};
                        int taken = 0;
                        for (;;) {
                            std::size_t const before = options.GetOffset();
                            std::string_view const value = options.NextTokenOnLine();
                            double number = 0.0;
                            bool const numeric = TextCursor::ParseNumber(value, number);
                            // -o, -s and -t take up to three numbers; other options exactly their count.
                            if (taken == count || value.empty() || (count == 3 && taken > 0 && !numeric)) {
                                rest = rest.substr(before);
                                break;
                            }
                            if (count == 3 && !numeric)
                                options.Fail("map_Kd " + std::string(option) + " needs a number");
                            values[taken++] = static_cast<float>(number);
                        }
                        if (option == "-o") {
                            map.offset[0] = values[0];
                            map.offset[1] = taken > 1 ? values[1] : 0.0f;
                        } else if (option == "-s") {
                            map.scale[0] = values[0];
                            map.scale[1] = taken > 1 ? values[1] : 1.0f;
                        }
                    }
                    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
                    if (rest.empty()) cursor.Fail("map_Kd without a file name");
                    map.image = ResolveNamedPath(directory, rest);
                    map.imageWhere = origin + ": line " + std::to_string(cursor.GetLine());
                    *current = std::move(map);
                }
            }
        } catch (KStlDataError const& e) {
            warnings.push_back(std::string(e.what()) + " (passed over)");
        }
        cursor.SkipLine();
    }
}

}  // namespace

ReadResult ReadObj(std::filesystem::path const& file, ReadOptions const& options) {
    std::string const origin = file.string();
    std::string const text = ReadWholeFile(file, origin);
    MeshCollector mesh(origin, options);
    TextCursor cursor(text, origin);
    cursor.JoinContinuedLines();
    ProgressReporter progress(options.progress, "reading OBJ");
    double const scale = mesh.GetScale();
    ReadResult result;
    result.report.format = FileFormat::Obj;

    std::vector<Point3> positions;
    std::vector<std::uint32_t> pointOf;  // the mesh point of each OBJ vertex, made on first use
    std::vector<std::array<float, 2>> textureCoordinates;
    std::map<std::string, std::uint32_t> surfaces;
    std::string groupName = "default";
    std::uint32_t surface = KStlBuilder::NoSurface;  // resolved at the group's first face
    std::vector<Corner> corners;
    // Materials: faces with coordinates and a material with an image are textured; those
    // without an image keep their coordinates in the texture "default"; a material's Kd
    // colours the faces it does not texture.
    std::filesystem::path const directory = file.parent_path();
    std::unordered_map<std::string, Material> materials;
    std::unordered_map<std::string, bool> warnedMaterials;
    std::unordered_set<std::string> readLibraries;
    TextureImages images;
    Material* material = nullptr;
    std::uint32_t untextured = NoTexture;  // the texture "default", made at its first face

    // OBJ indices count from 1, negative ones back from the latest element.
    auto resolve = [&cursor](std::string_view token, std::size_t count, char const* what, char const* element) {
        std::int64_t const index = cursor.ParseInteger(token, what);
        std::int64_t const resolved = index < 0 ? static_cast<std::int64_t>(count) + index : index - 1;
        if (index == 0 || resolved < 0 || resolved >= static_cast<std::int64_t>(count)) {
            cursor.FailAt(token, std::string(element) + " refers to " + what + " " + std::to_string(index) + " of " +
                                     std::to_string(count));
        }
        return static_cast<std::uint32_t>(resolved);
    };
    // A texture coordinate or normal that is not there costs the face its texture (normals are
    // not read anyway): the positions are read, and the first such reference is warned about.
    std::size_t normals = 0;
    bool warnedMissingTexture = false;
    bool warnedMissingNormal = false;
    bool warnedMissingLineTexture = false;
    auto optionalIndex = [&](std::string_view token, std::size_t count, char const* what, bool& warned,
                             char const* element = "face") {
        std::int64_t const index = cursor.ParseInteger(token, what);
        std::int64_t const resolved = index < 0 ? static_cast<std::int64_t>(count) + index : index - 1;
        if (index != 0 && resolved >= 0 && resolved < static_cast<std::int64_t>(count))
            return static_cast<std::uint32_t>(resolved);
        if (!warned) {
            warned = true;
            result.report.warnings.push_back(
                origin + ": line " + std::to_string(cursor.GetLine()) + ": " + element + " refers to " + what + " " +
                std::to_string(index) + " of " + std::to_string(count) +
                (std::string_view(what) == "normal"    ? "; normals are not read"
                 : std::string_view(element) == "face" ? "; the face is drawn without its texture"
                                                       : "; line elements carry no texture") +
                " (warned once)");
        }
        return NoPoint;
    };
    auto parseCorners = [&]() {
        corners.clear();
        bool textured = true;
        for (std::string_view token = cursor.NextTokenOnLine(); !token.empty(); token = cursor.NextTokenOnLine()) {
            std::size_t const slash = token.find('/');
            Corner corner{resolve(token.substr(0, slash), positions.size(), "vertex", "face"), NoPoint};
            if (slash != std::string_view::npos) {
                std::string_view const rest = token.substr(slash + 1);
                std::size_t const second = rest.find('/');
                std::string_view const t = rest.substr(0, second);
                if (!t.empty()) {
                    corner.texture =
                        optionalIndex(t, textureCoordinates.size(), "texture coordinate", warnedMissingTexture);
                    textured = textured && corner.texture != NoPoint;
                }
                if (second != std::string_view::npos && second + 1 < rest.size()) {
                    optionalIndex(rest.substr(second + 1), normals, "normal", warnedMissingNormal);
                }
            }
            corners.push_back(corner);
        }
        // A face with one missing texture coordinate is drawn untextured as a whole.
        if (!textured) {
            for (Corner& c : corners) c.texture = NoPoint;
        }
    };
    auto pointOfVertex = [&](std::uint32_t v) {
        if (pointOf[v] == NoPoint) pointOf[v] = mesh.AddPoint(positions[v]);
        return pointOf[v];
    };

    for (;;) {
        std::string_view const keyword = cursor.NextToken();
        if (keyword.empty()) break;
        if (keyword.front() == '#') {
            cursor.SkipLine();
            continue;
        }
        if (keyword == "v") {
            Point3 p;
            for (std::size_t d = 0; d < 3; ++d) {
                double const mm = cursor.ParseDouble(cursor.NextTokenOnLine(), "a coordinate");
                p[d] = ToCoordinate(mm, scale, [&] { return origin + ": line " + std::to_string(cursor.GetLine()); });
            }
            positions.push_back(p);
            pointOf.push_back(NoPoint);
        } else if (keyword == "vn") {
            ++normals;
        } else if (keyword == "vt") {
            std::array<float, 2> uv{0.0f, 0.0f};
            uv[0] = static_cast<float>(cursor.ParseDouble(cursor.NextTokenOnLine(), "a texture coordinate"));
            std::string_view const vToken = cursor.NextTokenOnLine();
            if (!vToken.empty()) uv[1] = static_cast<float>(cursor.ParseDouble(vToken, "a texture coordinate"));
            if (!std::isfinite(uv[0]) || !std::isfinite(uv[1])) cursor.Fail("texture coordinate is not finite");
            textureCoordinates.push_back(uv);
        } else if (keyword == "f") {
            parseCorners();
            if (corners.size() < 3)
                cursor.Fail("face has " + std::to_string(corners.size()) + " corners, at least 3 needed");
            if (surface == KStlBuilder::NoSurface) {
                auto const [it, added] = surfaces.try_emplace(groupName, 0u);
                if (added) it->second = mesh.AddSurface(groupName);
                surface = it->second;
            }
            bool allTextured = true;
            for (Corner const& c : corners) allTextured = allTextured && c.texture != NoPoint;
            std::uint32_t texture = NoTexture;
            KStlColor color;
            if (material != nullptr && !material->image.empty() && !material->imageLoaded) {
                // Loaded at the first face that uses it: an image of an unused material costs nothing.
                material->imageLoaded = true;
                auto image = images.Load(material->image, material->imageWhere, result.report.warnings);
                material->imageMissing = image == nullptr;
                std::string const name = material->image.string();
                material->texture = mesh.AddTexture(name);
                mesh.SetTextureImage(material->texture, name, std::move(image));
            }
            if (allTextured) {
                if (material != nullptr && material->texture != NoTexture) {
                    texture = material->texture;
                } else {
                    if (untextured == NoTexture) untextured = mesh.AddTexture("default");
                    texture = untextured;
                }
            }
            if (material != nullptr && (!allTextured || material->texture == NoTexture || material->imageMissing)) {
                color = material->diffuse;
            }
            for (std::size_t k = 1; k + 1 < corners.size(); ++k) {
                std::size_t const fan[3] = {0, k, k + 1};
                // Points in corner order: welding numbers them by first use.
                std::uint32_t const a = pointOfVertex(corners[0].vertex);
                std::uint32_t const b = pointOfVertex(corners[k].vertex);
                std::uint32_t const c3 = pointOfVertex(corners[k + 1].vertex);
                std::uint32_t const t = mesh.AddTriangle(a, b, c3, surface);
                if (color.IsDefined()) mesh.SetTriangleColor(t, color);
                if (texture != NoTexture) {
                    KStlTextureCoordinates c;
                    for (int j = 0; j < 3; ++j) {
                        auto const& uv = textureCoordinates[corners[fan[j]].texture];
                        float const u = material != nullptr ? material->offset[0] + material->scale[0] * uv[0] : uv[0];
                        float const v = material != nullptr ? material->offset[1] + material->scale[1] * uv[1] : uv[1];
                        c.u[j] = u;
                        c.v[j] = 1.0f - v;  // OBJ counts v up from the image's bottom
                    }
                    mesh.AddTextureTriangle(texture, t, c);
                }
            }
        } else if (keyword == "l") {
            corners.clear();
            for (std::string_view token = cursor.NextTokenOnLine(); !token.empty(); token = cursor.NextTokenOnLine()) {
                std::size_t const slash = token.find('/');
                corners.push_back(
                    {resolve(token.substr(0, slash), positions.size(), "vertex", "line element"), NoPoint});
                // Lines are drawn without texture, so a coordinate that is not there is only warned
                // about, like a face's.
                if (slash != std::string_view::npos && slash + 1 < token.size()) {
                    optionalIndex(token.substr(slash + 1), textureCoordinates.size(), "texture coordinate",
                                  warnedMissingLineTexture, "line element");
                }
            }
            if (corners.size() < 2)
                cursor.Fail("line element has " + std::to_string(corners.size()) + " vertices, at least 2 needed");
            result.report.lineSegments += corners.size() - 1;
            // A polyline is a chain of graph edges, in the graph named after the current group.
            std::uint32_t previous = pointOfVertex(corners[0].vertex);
            for (std::size_t k = 1; k < corners.size(); ++k) {
                std::uint32_t const next = pointOfVertex(corners[k].vertex);
                mesh.AddGraphEdge(groupName, previous, next);
                previous = next;
            }
        } else if (keyword == "g" || keyword == "o") {
            std::string name = cursor.RestOfJoinedLine();
            groupName = name.empty() ? "default" : std::move(name);
            surface = KStlBuilder::NoSurface;
        } else if (keyword == "usemtl") {
            std::string const name = cursor.RestOfJoinedLine();
            auto const found = materials.find(name);
            material = found != materials.end() ? &found->second : nullptr;
            if (material == nullptr && !name.empty() && warnedMaterials.try_emplace(name, true).second) {
                result.report.warnings.push_back(origin + ": line " + std::to_string(cursor.GetLine()) +
                                                 ": material \"" + name.substr(0, 80) +
                                                 "\" is not defined in a material library");
            }
        } else if (keyword == "mtllib") {
            // One library per line, its name perhaps with blanks; several names only when the
            // whole line is no file.
            std::string const rest = cursor.RestOfJoinedLine();
            std::vector<std::filesystem::path> libraries{ResolveNamedPath(directory, rest)};
            std::error_code error;
            if (!std::filesystem::exists(libraries[0], error) && rest.find_first_of(" \t") != std::string_view::npos) {
                libraries.clear();
                TextCursor names(rest, origin, cursor.GetLine());
                for (std::string_view n = names.NextTokenOnLine(); !n.empty(); n = names.NextTokenOnLine()) {
                    libraries.push_back(ResolveNamedPath(directory, n));
                }
            }
            for (auto const& library : libraries) {
                // Each library is read once: a file of many mtllib lines naming the same library
                // must not cost their number times the library's size.
                if (!readLibraries.insert(library.string()).second) continue;
                try {
                    ReadMaterialLibrary(library, library.string(), materials, result.report.warnings);
                } catch (KStlDataError const& e) {
                    result.report.warnings.push_back(origin + ": line " + std::to_string(cursor.GetLine()) +
                                                     ": material library not read: " + e.what());
                }
            }
        } else if (!IsOtherObjStatement(keyword)) {
            cursor.Fail("\"" + std::string(keyword.substr(0, 40)) + "\" is not an OBJ statement");
        }
        cursor.SkipLine();
        progress.Report(0.9 * static_cast<double>(cursor.GetOffset()) / static_cast<double>(cursor.GetSize() + 1));
    }
    result.report.unusedVertices = static_cast<std::size_t>(std::count(pointOf.begin(), pointOf.end(), NoPoint));
    mesh.DoneWithPoints();
    result.mesh = mesh.Build();
    progress.Done();
    return result;
}

}  // namespace Vornix::Triangles::IO
