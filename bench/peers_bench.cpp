// vornix-bench-peers: ours beside OpenMesh, assimp and three.js on the same generated tori, in
// one run. For every size it writes a binary STL torus (bench_support's WriteTorusStl) and runs
// every peer on it in a process of its own, so that no peer pays for another's heap:
//
//   read      read the file and weld its corners into points (in-process time: from opening
//             the file to the welded mesh; destroying it is not timed)
//   memory    growth of the peak resident set from before the read to after it, per triangle
//   normals   per-corner normals smoothed within 15 degrees (time), and their angle to the
//             torus's exact normal (mean and max over what the peer writes: our streamed
//             corners, OpenMesh's and assimp's vertices, three.js's corners)
//   edits     add 1000 triangles and remove them again, one at a time
//
// Peers: ours in the object state (state 0) and in the compact state (state 1); OpenMesh's
// TriMesh (read_mesh; update_normals, which has no crease angle; add_face and delete_face with
// garbage_collection); assimp (ReadFile dropping the file's normals and joining identical
// vertices; aiProcess_GenSmoothNormals at 15 degrees, which runs only inside ReadFile and is
// timed as a read with it less the same read without; no editing); three.js under Node.js
// (STLLoader and BufferGeometryUtils.mergeVertices; toCreasedNormals at 15 degrees; no editing).
// Edits that take longer than a time budget stop early and are scaled to 1000, and the table
// says so.
//
// The same torus is also written as 3MF (bench_support's WriteTorus3mf), and read by ours, by
// lib3mf 1.8.1 (the reader to its indexed vertex and triangle arrays) and by assimp (its 3MF
// importer, joining identical vertices): read time, memory, and the time over our read of the
// binary STL of the same torus.
//
// Prints the table, and writes it as Markdown with a bar chart of the ratios (a peer's time over
// ours in state 0) made by gnuplot:
//
//   vornix-bench-peers [--sizes 1000000,10000000] [--out DIR] [--node-modules DIR] [--edit-budget SECONDS]
//                      [--timeout SECONDS]   (per peer process, default 1800; what it measured
//                                             by then is kept, the rest reads "timed out")
//                      [--only 3mf]          (the 3MF table alone, with our binary STL read beside
//                                             it; printed, no files written)
//   vornix-bench-peers --run PEER TASKS FILE   (one peer in this process; used by the above)

#include <Model/COM/NMR_DLLInterfaces.h>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <sys/wait.h>
#include <unistd.h>
#include <OpenMesh/Core/IO/MeshIO.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <assimp/Importer.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "vornix/rendering/vertex_sources.h"
#include "vornix/triangles/io/mesh_reader.h"

namespace {

using namespace Vornix::Triangles;
using Clock = std::chrono::steady_clock;

constexpr double CreaseDegrees = 15.0;
constexpr std::size_t EditCount = 1000;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double StatusBytes(char const* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    std::string const prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) * 1024.0;
    return 0.0;
}

// One figure on its own line, flushed at once: what a peer measured stays when it is stopped later.
void Say(char const* key, double value) {
    std::printf("%s %.9g\n", key, value);
    std::fflush(stdout);
}

// Angles between normals and the torus's exact normals, in degrees.
class Accuracy {
public:
    explicit Accuracy(Vornix::Bench::Torus const& torus) : m_torus(torus) {}
    void Add(double x, double y, double z, double nx, double ny, double nz) {
        auto const exact = Vornix::Bench::TorusNormal(m_torus, x, y, z);
        double const length = std::sqrt(nx * nx + ny * ny + nz * nz);
        double const dot = (exact[0] * nx + exact[1] * ny + exact[2] * nz) / (length > 0.0 ? length : 1.0);
        double const angle = std::acos(std::clamp(dot, -1.0, 1.0)) * 180.0 / std::numbers::pi;
        m_sum += angle;
        m_max = std::max(m_max, angle);
        ++m_count;
    }
    void Report() const {
        Say("normals_mean_deg", m_count > 0 ? m_sum / static_cast<double>(m_count) : 0.0);
        Say("normals_max_deg", m_max);
    }

private:
    Vornix::Bench::Torus m_torus;
    double m_sum = 0.0;
    double m_max = 0.0;
    std::size_t m_count = 0;
};

// The torus the file was written from, whose size the parent puts in the file name
// ("torus_<around>x<across>.stl"); none for other files, whose normals are then only timed.
std::optional<Vornix::Bench::Torus> TorusFromFile(std::filesystem::path const& file) {
    Vornix::Bench::Torus torus;
    if (std::sscanf(file.stem().c_str(), "torus_%zux%zu", &torus.around, &torus.across) != 2) return std::nullopt;
    return torus;
}

bool Has(std::string const& tasks, char const* task) {
    return ("," + tasks + ",").find(std::string(",") + task + ",") != std::string::npos;
}

// Adds EditCount triangles one at a time, then removes them, until `budget` seconds have passed;
// reports the time scaled to EditCount and how many were done.
template <class Add, class Remove>
void TimeEdits(double budget, Add add, Remove remove) {
    auto const start = Clock::now();
    std::size_t added = 0;
    while (added < EditCount && (added == 0 || Seconds(start) < budget / 2)) {
        add(added);
        ++added;
    }
    for (std::size_t k = added; k-- > 0;) remove(k);
    double const seconds = Seconds(start);
    Say("edits_s", seconds * static_cast<double>(EditCount) / static_cast<double>(added));
    Say("edits_done", static_cast<double>(added));
}

void RunVornix(KStlHybridState state, std::string const& tasks, std::filesystem::path const& file, double budget) {
    std::optional<Vornix::Bench::Torus> const torus = TorusFromFile(file);
    double const before = StatusBytes("VmRSS");
    IO::ReadOptions options;
    options.state = state;
    auto start = Clock::now();
    std::unique_ptr<KStlBase> mesh = IO::ReadMesh(file, options);
    Say("read_s", Seconds(start));
    Say("read_peak_growth_bytes", StatusBytes("VmHWM") - before);
    Say("triangles", static_cast<double>(mesh->GetStlHybrid().GetNumTriangles()));
    Say("points", static_cast<double>(mesh->GetStlHybrid().GetNumberOfVertices()));

    if (Has(tasks, "normals")) {
        using Vornix::Rendering::VertexPN;
        Vornix::Rendering::TriangleGeometryConfiguration configuration;
        configuration.smoothingAngle = CreaseDegrees * std::numbers::pi / 180.0;
        auto source = Vornix::Rendering::MakeTriangleVertexSource(*mesh, configuration);
        // Streamed through a bounded buffer, as a renderer takes them; the accuracy is taken
        // in a second, untimed pass.
        std::vector<VertexPN> chunk(3 * 64 * 1024);
        start = Clock::now();
        source->Reset();
        std::size_t corners = 0;
        while (std::size_t const n = source->GetVertices(chunk.data(), chunk.size())) corners += n;
        source->CleanUp();
        Say("normals_s", Seconds(start));
        Say("normals_corners", static_cast<double>(corners));
        if (torus) {
            Accuracy accuracy(*torus);
            source->Reset();
            while (std::size_t const n = source->GetVertices(chunk.data(), chunk.size())) {
                for (std::size_t i = 0; i < n; ++i) {
                    VertexPN const& v = chunk[i];
                    accuracy.Add(v.position.x, v.position.y, v.position.z, v.normal.x, v.normal.y, v.normal.z);
                }
            }
            source->CleanUp();
            accuracy.Report();
        }
    }

    if (Has(tasks, "edits")) {
        std::vector<std::uint32_t> added(EditCount);
        TimeEdits(
            budget,
            [&](std::size_t k) {
                added[k] = mesh->AddTriangle(static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k + 1),
                                             static_cast<std::uint32_t>(k + 2), nullptr);
            },
            [&](std::size_t k) { mesh->RemoveTriangle(added[k]); });
    }
}

void RunOpenMesh(std::string const& tasks, std::filesystem::path const& file, double budget) {
    using Mesh = OpenMesh::TriMesh_ArrayKernelT<>;
    std::optional<Vornix::Bench::Torus> const torus = TorusFromFile(file);
    double const before = StatusBytes("VmRSS");
    auto start = Clock::now();
    Mesh mesh;
    if (!OpenMesh::IO::read_mesh(mesh, file.string()))
        throw std::runtime_error("OpenMesh cannot read " + file.string());
    Say("read_s", Seconds(start));
    Say("read_peak_growth_bytes", StatusBytes("VmHWM") - before);
    Say("triangles", static_cast<double>(mesh.n_faces()));
    Say("points", static_cast<double>(mesh.n_vertices()));

    if (Has(tasks, "normals")) {
        mesh.request_face_normals();
        mesh.request_vertex_normals();
        start = Clock::now();
        mesh.update_normals();
        Say("normals_s", Seconds(start));
        if (torus) {
            Accuracy accuracy(*torus);
            for (auto const vertex : mesh.vertices()) {
                auto const& p = mesh.point(vertex);
                auto const& n = mesh.normal(vertex);
                accuracy.Add(p[0], p[1], p[2], n[0], n[1], n[2]);
            }
            accuracy.Report();
        }
    }

    if (Has(tasks, "edits")) {
        mesh.request_face_status();
        mesh.request_edge_status();
        mesh.request_vertex_status();
        std::vector<Mesh::FaceHandle> added(EditCount);
        // Over new points: a face over three points of the closed torus would not be manifold.
        TimeEdits(
            budget,
            [&](std::size_t k) {
                float const x = static_cast<float>(k);
                auto const a = mesh.add_vertex({x, 200.0f, 0.0f});
                auto const b = mesh.add_vertex({x + 1.0f, 200.0f, 0.0f});
                auto const c = mesh.add_vertex({x, 201.0f, 0.0f});
                added[k] = mesh.add_face(a, b, c);
            },
            [&](std::size_t k) {
                mesh.delete_face(added[k], true);
                if (k == 0) mesh.garbage_collection();
            });
    }
}

void RunAssimp(std::string const& tasks, std::filesystem::path const& file) {
    std::optional<Vornix::Bench::Torus> const torus = TorusFromFile(file);
    double const before = StatusBytes("VmRSS");
    auto start = Clock::now();
    Assimp::Importer importer;
    // The file's facet normals would keep every corner apart: they are dropped before joining.
    importer.SetPropertyInteger(AI_CONFIG_PP_RVC_FLAGS, aiComponent_NORMALS);
    aiScene const* scene =
        importer.ReadFile(file.string(), aiProcess_RemoveComponent | aiProcess_JoinIdenticalVertices);
    if (scene == nullptr)
        throw std::runtime_error("assimp cannot read " + file.string() + ": " + importer.GetErrorString());
    Say("read_s", Seconds(start));
    Say("read_peak_growth_bytes", StatusBytes("VmHWM") - before);
    double triangles = 0.0, points = 0.0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        triangles += scene->mMeshes[m]->mNumFaces;
        points += scene->mMeshes[m]->mNumVertices;
    }
    Say("triangles", triangles);
    Say("points", points);

    if (Has(tasks, "normals")) {
        // assimp makes normals only before it joins vertices, inside ReadFile: the time of a
        // read with them less that of the same read without, both from a warm file cache.
        importer.FreeScene();
        start = Clock::now();
        if (importer.ReadFile(file.string(), aiProcess_RemoveComponent | aiProcess_JoinIdenticalVertices) == nullptr)
            throw std::runtime_error("assimp cannot read " + file.string() + ": " + importer.GetErrorString());
        double const plainSeconds = Seconds(start);
        importer.FreeScene();
        importer.SetPropertyFloat(AI_CONFIG_PP_GSN_MAX_SMOOTHING_ANGLE, static_cast<float>(CreaseDegrees));
        start = Clock::now();
        scene = importer.ReadFile(
            file.string(), aiProcess_RemoveComponent | aiProcess_GenSmoothNormals | aiProcess_JoinIdenticalVertices);
        if (scene == nullptr)
            throw std::runtime_error("assimp cannot make normals: " + std::string(importer.GetErrorString()));
        Say("normals_s", std::max(0.0, Seconds(start) - plainSeconds));
        if (torus) {
            Accuracy accuracy(*torus);
            for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
                aiMesh const& mesh = *scene->mMeshes[m];
                if (mesh.mNormals == nullptr) throw std::runtime_error("assimp made no normals");
                for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
                    aiVector3D const& p = mesh.mVertices[v];
                    aiVector3D const& n = mesh.mNormals[v];
                    accuracy.Add(p.x, p.y, p.z, n.x, n.y, n.z);
                }
            }
            accuracy.Report();
        }
    }
}

// lib3mf 1.8.1 reads the package into its model; the read ends with every mesh object's vertices
// and triangles copied out, as a caller takes them.
void RunLib3mf(std::filesystem::path const& file) {
    double const before = StatusBytes("VmRSS");
    auto const start = Clock::now();
    std::vector<NMR::PLib3MFBase*> handles;
    struct Release {
        std::vector<NMR::PLib3MFBase*>& all;
        ~Release() {
            for (auto* p : all) NMR::lib3mf_release(p);
        }
    } release{handles};
    auto check = [](LIB3MFRESULT result, char const* what) {
        if (result != LIB3MF_OK) throw std::runtime_error(std::string("lib3mf: ") + what);
    };
    NMR::PLib3MFBase* model = nullptr;
    check(NMR::lib3mf_createmodel(&model), "createmodel");
    handles.push_back(model);
    NMR::PLib3MFBase* reader = nullptr;
    check(NMR::lib3mf_model_queryreader(model, "3mf", &reader), "queryreader");
    handles.push_back(reader);
    check(NMR::lib3mf_reader_readfromfileutf8(reader, file.c_str()), "readfromfile");
    NMR::PLib3MFBase* objects = nullptr;
    check(NMR::lib3mf_model_getmeshobjects(model, &objects), "getmeshobjects");
    handles.push_back(objects);
    std::vector<NMR::MODELMESHVERTEX> vertices;
    std::vector<NMR::MODELMESHTRIANGLE> triangles;
    double numTriangles = 0.0, numPoints = 0.0;
    BOOL more = 0;
    check(NMR::lib3mf_resourceiterator_movenext(objects, &more), "movenext");
    while (more) {
        NMR::PLib3MFBase* object = nullptr;
        check(NMR::lib3mf_resourceiterator_getcurrent(objects, &object), "getcurrent");
        handles.push_back(object);
        DWORD v = 0, t = 0, got = 0;
        check(NMR::lib3mf_meshobject_getvertexcount(object, &v), "getvertexcount");
        check(NMR::lib3mf_meshobject_gettrianglecount(object, &t), "gettrianglecount");
        vertices.resize(v);
        triangles.resize(t);
        if (v > 0) check(NMR::lib3mf_meshobject_getvertices(object, vertices.data(), v, &got), "getvertices");
        if (t > 0) check(NMR::lib3mf_meshobject_gettriangleindices(object, triangles.data(), t, &got), "gettriangles");
        numPoints += v;
        numTriangles += t;
        check(NMR::lib3mf_resourceiterator_movenext(objects, &more), "movenext");
    }
    Say("read_s", Seconds(start));
    Say("read_peak_growth_bytes", StatusBytes("VmHWM") - before);
    Say("triangles", numTriangles);
    Say("points", numPoints);
}

// ---- the parent: sizes, peers, table and chart ------------------------------------------------

struct Peer {
    char const* key;   // for --run
    char const* name;  // in the table
    bool edits;        // has an editing interface
};

Peer const Peers[] = {
    {"vornix", "Vornix (state 0, objects)", true}, {"vornix-compact", "Vornix (state 1, compact)", true},
    {"openmesh", "OpenMesh 9.0 (TriMesh)", true},  {"assimp", "assimp 5.2", false},
    {"three", "three.js 0.187 (Node.js)", false},
};

// Who reads the 3MF of the same torus (read only).
Peer const ThreeMfPeers[] = {
    {"vornix", "Vornix (state 0, objects)", false},
    {"lib3mf", "lib3mf 1.8.1", false},
    {"assimp", "assimp 5.2", false},
};

using Figures = std::map<std::string, double>;

std::string Quote(std::string const& text) {
    std::string quoted = "'";
    for (char const c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What one peer process said, also when it failed or ran out of time part way.
struct Result {
    Figures figures;
    bool ok = false;
    bool timedOut = false;
};

// Runs a command for at most `timeout` seconds and reads its "key value" lines, echoing them.
Result RunChild(std::string const& command, double timeout) {
    Result result;
    std::string const limited = "timeout --kill-after=10 " + std::to_string(static_cast<long>(timeout)) + " " + command;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> pipe(popen(limited.c_str(), "r"), pclose);
    if (!pipe) return result;
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        char key[128];
        double value = 0.0;
        if (std::sscanf(line, "%127s %lf", key, &value) == 2) {
            result.figures[key] = value;
            std::fprintf(stderr, "    %s", line);
        }
    }
    int const status = pclose(pipe.release());
    result.ok = status == 0;
    result.timedOut = WIFEXITED(status) && (WEXITSTATUS(status) == 124 || WEXITSTATUS(status) == 137);
    return result;
}

std::string Format(char const* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Millions(std::size_t triangles) { return Format("%gM", static_cast<double>(triangles) / 1e6); }

struct Row {
    std::size_t size = 0;  // triangles asked for
    bool threeMf = false;  // read from the 3MF package of the torus
    Peer const* peer = nullptr;
    std::optional<Figures> figures;  // none when the peer failed or ran out of time before this
    bool timedOut = false;
};

std::string Cell(Row const& row, char const* key, char const* format, double scale = 1.0) {
    if (row.figures) {
        auto const it = row.figures->find(key);
        if (it != row.figures->end()) return Format(format, it->second * scale);
    }
    bool const task = std::strncmp(key, "edits", 5) != 0 || row.peer->edits;
    if (row.timedOut && task) return "timed out";
    return row.figures || !task ? "n/a" : "failed";
}

int Parent(int argc, char** argv) {
    std::vector<std::size_t> sizes{1'000'000, 10'000'000};
    std::filesystem::path out = "docs/benchmarks";
    std::filesystem::path nodeModules = "build/peers/node/node_modules";
    double budget = 60.0;
    double timeout = 1800.0;
    bool only3mf = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string const option = argv[i];
        if (option == "--sizes") {
            sizes.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::stoull(item));
        } else if (option == "--out") {
            out = argv[i + 1];
        } else if (option == "--node-modules") {
            nodeModules = argv[i + 1];
        } else if (option == "--edit-budget") {
            budget = std::stod(argv[i + 1]);
        } else if (option == "--timeout") {
            timeout = std::stod(argv[i + 1]);
        } else if (option == "--only" && std::strcmp(argv[i + 1], "3mf") == 0) {
            only3mf = true;
        } else {
            std::fprintf(stderr, "vornix-bench-peers: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (argc % 2 == 0) {
        std::fprintf(stderr,
                     "usage: vornix-bench-peers [--sizes N,...] [--out DIR] [--node-modules DIR] [--edit-budget S] "
                     "[--timeout S] [--only 3mf]\n");
        return 2;
    }
    std::string const self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::filesystem::path const script = std::filesystem::path(VORNIX_BENCH_SOURCE_DIR) / "peers" / "three_peer.mjs";
    bool const haveThree = std::filesystem::exists(nodeModules / "three" / "package.json");
    if (!haveThree && !only3mf)
        std::fprintf(stderr,
                     "vornix-bench-peers: warning: no three.js in %s (scripts/setup.sh --bench installs it); its rows "
                     "are left empty\n",
                     nodeModules.c_str());
    std::filesystem::path const work =
        std::filesystem::temp_directory_path() / ("vornix-bench-peers-" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);

    std::vector<Row> rows;
    std::vector<Row> threeMfRows;
    std::map<std::size_t, double> modelXmlBytes;  // the model part's size, unpacked, per torus
    for (std::size_t const size : sizes) {
        Vornix::Bench::Torus const torus = Vornix::Bench::TorusOf(size);
        std::filesystem::path const file =
            work / ("torus_" + std::to_string(torus.around) + "x" + std::to_string(torus.across) + ".stl");
        std::size_t const triangles = Vornix::Bench::WriteTorusStl(torus, file);
        std::fprintf(stderr, "%s: %zu triangles, %ju bytes\n", file.c_str(), triangles,
                     static_cast<std::uintmax_t>(std::filesystem::file_size(file)));
        for (Peer const& peer : Peers) {
            if (only3mf && std::strcmp(peer.key, "vornix") != 0) continue;
            std::string const tasks = only3mf ? "read" : peer.edits ? "read,normals,edits" : "read,normals";
            std::string command;
            if (std::strcmp(peer.key, "three") == 0) {
                if (!haveThree) {
                    rows.push_back({size, false, &peer, std::nullopt, false});
                    continue;
                }
                command = "node --max-old-space-size=16384 " + Quote(script.string()) + " " +
                          Quote(std::filesystem::absolute(nodeModules).string()) + " " + tasks + " " +
                          Quote(file.string()) + " " + Format("%.17g", torus.major);
            } else {
                command = Quote(self) + " --run " + peer.key + " " + tasks + " " + Quote(file.string()) + " " +
                          Format("%g", budget);
            }
            std::fprintf(stderr, "  %s ...\n", peer.name);
            Result result = RunChild(command, timeout);
            bool const failed = !result.ok && !result.timedOut;
            rows.push_back({size, false, &peer,
                            failed ? std::nullopt : std::optional<Figures>(std::move(result.figures)),
                            result.timedOut});
            if (!result.ok)
                std::fprintf(stderr, "vornix-bench-peers: warning: %s %s on %s\n", peer.name,
                             result.timedOut ? "ran out of time" : "failed", file.c_str());
        }
        std::filesystem::remove(file);

        std::filesystem::path const package = std::filesystem::path(file).replace_extension(".3mf");
        std::uint64_t modelBytes = 0;
        Vornix::Bench::WriteTorus3mf(torus, package, &modelBytes);
        modelXmlBytes[size] = static_cast<double>(modelBytes);
        std::fprintf(stderr, "%s: %zu triangles, %ju bytes\n", package.c_str(), triangles,
                     static_cast<std::uintmax_t>(std::filesystem::file_size(package)));
        for (Peer const& peer : ThreeMfPeers) {
            std::string const command =
                Quote(self) + " --run " + peer.key + " read " + Quote(package.string()) + " " + Format("%g", budget);
            std::fprintf(stderr, "  %s (3MF) ...\n", peer.name);
            Result result = RunChild(command, timeout);
            bool const failed = !result.ok && !result.timedOut;
            Row row{size, true, &peer, failed ? std::nullopt : std::optional<Figures>(std::move(result.figures)),
                    result.timedOut};
            threeMfRows.push_back(std::move(row));
            if (!result.ok)
                std::fprintf(stderr, "vornix-bench-peers: warning: %s %s on %s\n", peer.name,
                             result.timedOut ? "ran out of time" : "failed", package.c_str());
        }
        std::filesystem::remove(package);
    }
    std::filesystem::remove_all(work);

    // The table, on standard output and as Markdown.
    std::ostringstream table;
    table << "| mesh | library | read + weld (s) | memory (bytes/triangle) | 15° normals (s) | normals: mean / max "
             "error (°) | add + remove 1000 (s) |\n";
    table << "|---|---|---:|---:|---:|---:|---:|\n";
    for (Row const& row : rows) {
        std::string edits = Cell(row, "edits_s", "%.3f");
        if (row.figures && row.figures->count("edits_done") && row.figures->at("edits_done") < EditCount)
            edits += " (from " + Format("%.0f", row.figures->at("edits_done")) + ")";
        std::string accuracy = Cell(row, "normals_mean_deg", "%.3f") + " / " + Cell(row, "normals_max_deg", "%.3f");
        if (std::strcmp(row.peer->key, "openmesh") == 0 && row.figures) accuracy += " (no crease angle)";
        table << "| " << Millions(row.size) << " | " << row.peer->name << " | " << Cell(row, "read_s", "%.3f") << " | "
              << Cell(row, "read_peak_growth_bytes", "%.0f",
                      row.figures && row.figures->count("triangles") ? 1.0 / row.figures->at("triangles") : 0.0)
              << " | " << Cell(row, "normals_s", "%.3f") << " | " << accuracy << " | " << edits << " |\n";
    }
    // 3MF: the same tori as packages, read alone; the last column is over our binary STL read.
    std::ostringstream threeMfTable;
    threeMfTable << "| mesh | library | read (s) | model XML read (MB/s) | memory (bytes/triangle) | read over ours of "
                    "the binary STL |\n";
    threeMfTable << "|---|---|---:|---:|---:|---:|\n";
    for (Row const& row : threeMfRows) {
        std::string ratio = "n/a";
        for (Row const& stl : rows) {
            if (stl.size != row.size || std::strcmp(stl.peer->key, "vornix") != 0 || !stl.figures || !row.figures)
                continue;
            if (stl.figures->count("read_s") && row.figures->count("read_s") && stl.figures->at("read_s") > 0.0)
                ratio = Format("%.2f", row.figures->at("read_s") / stl.figures->at("read_s"));
        }
        threeMfTable << "| " << Millions(row.size) << " 3MF | " << row.peer->name << " | "
                     << Cell(row, "read_s", "%.3f") << " | "
                     << (row.figures && row.figures->count("read_s") && row.figures->at("read_s") > 0.0
                             ? Format("%.0f", modelXmlBytes[row.size] / 1e6 / row.figures->at("read_s"))
                             : std::string("n/a"))
                     << " | "
                     << Cell(row, "read_peak_growth_bytes", "%.0f",
                             row.figures && row.figures->count("triangles") ? 1.0 / row.figures->at("triangles") : 0.0)
                     << " | " << ratio << " |\n";
    }
    if (only3mf) {
        std::printf("%s", threeMfTable.str().c_str());
        return 0;
    }
    std::printf("%s\n%s", table.str().c_str(), threeMfTable.str().c_str());

    std::filesystem::create_directories(out);
    {
        std::ofstream markdown(out / "peers.md");
        markdown
            << "# Ours beside other mesh libraries\n\n"
            << "Made by `scripts/bench.sh peers` (bench/peers_bench.cpp) on generated tori written as binary STL, "
               "every "
               "library in a process of its own on the same file. Times are taken inside the process (three.js: inside "
               "Node.js), from opening the file to the welded mesh, and for each task alone. Memory is the growth of "
               "the "
               "peak resident set during the read, per triangle. Normals are smoothed within 15° and compared with the "
               "torus's exact normals (our streamed corners, OpenMesh's and assimp's vertices, three.js's corners); "
               "OpenMesh's vertex normals have no crease angle. Edits add 1000 triangles one at a time and remove them "
               "again; where that takes longer than the time budget it stops early and the time is scaled to 1000 "
               "(\"from "
               "N\"). assimp and three.js have no editing interface.\n\n"
            << "![peer time over ours](peers.png)\n\n"
            << table.str()
            << "\n## 3MF\n\nThe same tori written as 3MF packages (one object, the model part deflated), read by "
               "each library in a process of its own: ours (the package, its model part streamed through expat, "
               "welded into a mesh in state 0), lib3mf 1.8.1 (its reader, then every mesh object's vertex and "
               "triangle arrays copied out) and assimp (its 3MF importer, joining identical vertices). The last "
               "column is the read over ours of the binary STL of the same torus.\n\n"
            << threeMfTable.str();
    }

    // Ratios for the chart: each peer's time over ours in state 0, per task and size.
    std::ofstream data(out / "peers.dat");
    std::vector<Peer const*> others;
    for (Peer const& peer : Peers)
        if (std::strcmp(peer.key, "vornix") != 0) others.push_back(&peer);
    data << "task";
    for (Peer const* peer : others) data << " \"" << peer->name << "\"";
    data << "\n";
    for (std::size_t const size : sizes) {
        Row const* ours = nullptr;
        for (Row const& row : rows)
            if (row.size == size && std::strcmp(row.peer->key, "vornix") == 0) ours = &row;
        for (auto const& [key, label] :
             {std::pair{"read_s", "read"}, std::pair{"normals_s", "normals"}, std::pair{"edits_s", "edits"}}) {
            data << "\"" << label << " " << Millions(size) << "\"";
            for (Peer const* peer : others) {
                double ratio = NAN;
                for (Row const& row : rows) {
                    if (row.size != size || row.peer != peer || !row.figures || !ours || !ours->figures) continue;
                    if (row.figures->count(key) && ours->figures->count(key) && ours->figures->at(key) > 0.0)
                        ratio = row.figures->at(key) / ours->figures->at(key);
                }
                data << " " << (std::isnan(ratio) ? std::string("-") : Format("%.4g", ratio));
            }
            data << "\n";
        }
    }
    data.close();
    std::string const plot =
        "set terminal pngcairo size 1000,520 font 'sans,10'; set output " + Quote((out / "peers.png").string()) +
        "; set title 'Time of each library over ours (state 0): above 1, ours is faster'; set style data histograms; "
        "set style histogram clustered gap 1; set style fill solid 0.9 border -1; set boxwidth 0.9; set logscale y; "
        "set grid ytics; set key top left; set datafile missing '-'; set xtics rotate by -20; "
        "plot " +
        Quote((out / "peers.dat").string()) +
        " using 2:xtic(1) title columnheader(2), '' using 3 title columnheader(3), "
        "'' using 4 title columnheader(4), '' using 5 title columnheader(5), 1 notitle with lines lc 'black'";
    if (std::system(("gnuplot -e " + Quote(plot)).c_str()) != 0)
        std::fprintf(stderr, "vornix-bench-peers: warning: gnuplot failed; no chart written\n");
    std::printf("wrote %s and %s\n", (out / "peers.md").c_str(), (out / "peers.png").c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc >= 5 && std::strcmp(argv[1], "--run") == 0) {
            std::string const peer = argv[2];
            std::string const tasks = argv[3];
            std::filesystem::path const file = argv[4];
            double const budget = argc >= 6 ? std::stod(argv[5]) : 60.0;
            if (peer == "vornix")
                RunVornix(KStlHybridState::Triangles, tasks, file, budget);
            else if (peer == "vornix-compact")
                RunVornix(KStlHybridState::Compact, tasks, file, budget);
            else if (peer == "openmesh")
                RunOpenMesh(tasks, file, budget);
            else if (peer == "assimp")
                RunAssimp(tasks, file);
            else if (peer == "lib3mf")
                RunLib3mf(file);
            else
                throw std::runtime_error("unknown peer " + peer);
            Say("peak_rss_bytes", StatusBytes("VmHWM"));
            return 0;
        }
        return Parent(argc, argv);
    } catch (std::exception const& e) {
        std::fprintf(stderr, "vornix-bench-peers: %s\n", e.what());
        return 1;
    }
}
