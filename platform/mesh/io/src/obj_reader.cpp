#include <array>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "detail/errors.h"
#include "detail/file_input.h"
#include "detail/mesh_collector.h"
#include "detail/text.h"

namespace Vornix::Triangles::IO {

namespace {

using namespace detail;

constexpr std::uint32_t NoPoint = 0xffffffffu;

// Statements of the OBJ format that carry nothing the mesh holds (normals, free-form
// geometry, display attributes); anything else is not OBJ.
bool IsOtherObjStatement(std::string_view s) noexcept {
    static constexpr std::string_view known[] = {
        "vn",  "vp",    "s",    "mtllib", "mg",   "cstype", "deg",       "bmat",     "step",       "curv",
        "curv2", "surf", "parm", "trim",  "hole", "scrv",   "sp",        "end",      "con",        "lod",
        "ctech", "stech", "bevel", "c_interp", "d_interp", "shadow_obj", "trace_obj", "call", "csh", "p",
        "maplib", "usemap"};
    for (std::string_view k : known) {
        if (s == k) return true;
    }
    return false;
}

struct Corner {
    std::uint32_t vertex;
    std::uint32_t texture;  // NoPoint when the corner has none
};

}  // namespace

ReadResult ReadObj(std::filesystem::path const& file, ReadOptions const& options) {
    std::string const origin = file.string();
    std::string const text = ReadWholeFile(file, origin);
    MeshCollector mesh(origin, options);
    TextCursor cursor(text, origin);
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
    std::string material = "default";
    std::vector<Corner> corners;

    // OBJ indices count from 1, negative ones back from the latest element.
    auto resolve = [&cursor](std::string_view token, std::size_t count, char const* what, char const* element) {
        std::int64_t const index = cursor.ParseInteger(token, what);
        std::int64_t const resolved = index < 0 ? static_cast<std::int64_t>(count) + index : index - 1;
        if (index == 0 || resolved < 0 || resolved >= static_cast<std::int64_t>(count)) {
            cursor.Fail(std::string(element) + " refers to " + what + " " + std::to_string(index) + " of " + std::to_string(count));
        }
        return static_cast<std::uint32_t>(resolved);
    };
    auto parseCorners = [&]() {
        corners.clear();
        for (std::string_view token = cursor.NextTokenOnLine(); !token.empty(); token = cursor.NextTokenOnLine()) {
            std::size_t const slash = token.find('/');
            Corner corner{resolve(token.substr(0, slash), positions.size(), "vertex", "face"), NoPoint};
            if (slash != std::string_view::npos) {
                std::string_view const rest = token.substr(slash + 1);
                std::string_view const t = rest.substr(0, rest.find('/'));
                if (!t.empty()) corner.texture = resolve(t, textureCoordinates.size(), "texture coordinate", "face");
            }
            corners.push_back(corner);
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
        } else if (keyword == "vt") {
            std::array<float, 2> uv{0.0f, 0.0f};
            uv[0] = static_cast<float>(cursor.ParseDouble(cursor.NextTokenOnLine(), "a texture coordinate"));
            std::string_view const vToken = cursor.NextTokenOnLine();
            if (!vToken.empty()) uv[1] = static_cast<float>(cursor.ParseDouble(vToken, "a texture coordinate"));
            if (!std::isfinite(uv[0]) || !std::isfinite(uv[1])) cursor.Fail("texture coordinate is not finite");
            textureCoordinates.push_back(uv);
        } else if (keyword == "f") {
            parseCorners();
            if (corners.size() < 3) cursor.Fail("face has " + std::to_string(corners.size()) + " corners, at least 3 needed");
            if (surface == KStlBuilder::NoSurface) {
                auto const [it, added] = surfaces.try_emplace(groupName, 0u);
                if (added) it->second = mesh.AddSurface(groupName);
                surface = it->second;
            }
            bool allTextured = true;
            for (Corner const& c : corners) allTextured = allTextured && c.texture != NoPoint;
            for (std::size_t k = 1; k + 1 < corners.size(); ++k) {
                std::size_t const fan[3] = {0, k, k + 1};
                // Points in corner order: welding numbers them by first use.
                std::uint32_t const a = pointOfVertex(corners[0].vertex);
                std::uint32_t const b = pointOfVertex(corners[k].vertex);
                std::uint32_t const c3 = pointOfVertex(corners[k + 1].vertex);
                std::uint32_t const t = mesh.AddTriangle(a, b, c3, surface);
                if (allTextured) {
                    KStlTextureCoordinates c;
                    for (int j = 0; j < 3; ++j) {
                        auto const& uv = textureCoordinates[corners[fan[j]].texture];
                        c.u[j] = uv[0];
                        c.v[j] = uv[1];
                    }
                    mesh.AddTextureTriangle(material, t, c);
                }
            }
        } else if (keyword == "l") {
            corners.clear();
            for (std::string_view token = cursor.NextTokenOnLine(); !token.empty(); token = cursor.NextTokenOnLine()) {
                std::size_t const slash = token.find('/');
                corners.push_back({resolve(token.substr(0, slash), positions.size(), "vertex", "line element"), NoPoint});
                if (slash != std::string_view::npos && slash + 1 < token.size()) {
                    resolve(token.substr(slash + 1), textureCoordinates.size(), "texture coordinate", "line element");
                }
            }
            if (corners.size() < 2) cursor.Fail("line element has " + std::to_string(corners.size()) + " vertices, at least 2 needed");
            result.report.lineSegments += corners.size() - 1;
            // A polyline is a chain of graph edges, in the graph named after the current group.
            std::uint32_t previous = pointOfVertex(corners[0].vertex);
            for (std::size_t k = 1; k < corners.size(); ++k) {
                std::uint32_t const next = pointOfVertex(corners[k].vertex);
                mesh.AddGraphEdge(groupName, previous, next);
                previous = next;
            }
        } else if (keyword == "g" || keyword == "o") {
            std::string_view const name = cursor.RestOfLine();
            groupName = name.empty() ? "default" : std::string(name);
            surface = KStlBuilder::NoSurface;
        } else if (keyword == "usemtl") {
            std::string_view const name = cursor.RestOfLine();
            material = name.empty() ? "default" : std::string(name);
        } else if (!IsOtherObjStatement(keyword)) {
            cursor.Fail("\"" + std::string(keyword.substr(0, 40)) + "\" is not an OBJ statement");
        }
        cursor.SkipLine();
        progress.Report(0.9 * static_cast<double>(cursor.GetOffset()) / static_cast<double>(cursor.GetSize() + 1));
    }
    mesh.DoneWithPoints();
    result.mesh = mesh.Build();
    progress.Done();
    return result;
}

}  // namespace Vornix::Triangles::IO
