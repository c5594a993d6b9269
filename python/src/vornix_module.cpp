// The Python module `vornix._vornix`: meshes read from files, their vertex and edge streams
// as NumPy arrays, and pictures from a headless renderer. The package around it
// (python/vornix/__init__.py) adds the picture type, PLY writing and the readers' warnings.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "scene.h"
#include "vornix/common/internal_units.h"
#include "vornix/renderer/opengl/opengl_renderer.h"
#include "vornix/renderer/opengl/rgba_image.h"
#include "vornix/rendering/edge_sources.h"
#include "vornix/rendering/vertex_layouts.h"
#include "vornix/rendering/vertex_sources.h"
#include "vornix/triangles/io/mesh_reader.h"
#include "vornix/triangles/io/mesh_writer.h"
#include "vornix/triangles/stl_builder.h"

namespace py = pybind11;
using Vornix::Triangles::KStlBase;
using Vornix::Triangles::KStlHybridState;

namespace {

// The scale of internal units is process-wide; every mesh remembers the one it was read with.
// Whatever converts coordinates (reading, streams, pictures, writing) holds a UnitsScope for
// its time: work at one scale runs side by side, work at another waits for it to end.
std::shared_mutex unitsMutex;

// Holds a shared lock on unitsMutex for its lifetime while the process scale equals the requested
// one. When the scale differs, it drops the shared lock and takes the exclusive one, which waits
// for every scope at the old scale to end. It then sets the scale and tries again, because another
// thread may change the scale between this exclusive lock and the next shared one. For example,
// while scopes at 10000 run, a scope for 1000 waits, sets 1000 and then shares the lock with other
// 1000 scopes. Scales are compared exactly.
class UnitsScope {
public:
    // Call without the Python lock.
    explicit UnitsScope(double unitsPerMillimetre) {
        for (;;) {
            {
                std::shared_lock shared(unitsMutex);
                if (Vornix::Common::KInternalUnits::Get() == unitsPerMillimetre) {
                    m_lock = std::move(shared);
                    return;
                }
            }
            // Waits until no scope at any scale holds the shared lock.
            std::unique_lock alone(unitsMutex);
            // Set runs while no other scope is alive, and it throws for a non-finite or
            // non-positive scale.
            Vornix::Common::KInternalUnits::Set(unitsPerMillimetre);
        }
    }

private:
    // Released when the scope ends, which lets a waiting scope at another scale go ahead.
    std::shared_lock<std::shared_mutex> m_lock;
};

// A mesh as Python holds it. Streams and pictures read it with the Python lock released, so
// a lock of its own keeps edits from other threads out while they run: readers share it,
// edits and the calls that change the mesh behind the scenes (cached normals, compact edge
// walks, which keep one enumeration per mesh; rendering, which hides textured triangles for
// a moment) take it alone.
struct Mesh {
    // Shared, so that point views and drawing can keep the mesh alive after this object.
    std::shared_ptr<KStlBase> mesh;
    // The scale the mesh was read at; every UnitsScope taken for this mesh uses it, and box and
    // add_points convert millimetres with it.
    double units = Vornix::Common::KInternalUnits::Default;
    std::string source;
    std::vector<std::string> warnings;
    std::string format;
    // Held by pointer because std::shared_mutex can be neither moved nor copied, and Mesh is
    // returned by value from Read.
    std::shared_ptr<std::shared_mutex> lock = std::make_shared<std::shared_mutex>();
    // Arrays that view the points' storage; while any lives, edits that may move that storage
    // are refused, as Python refuses to resize a buffer with live exports.
    std::shared_ptr<std::atomic<int>> pointViews = std::make_shared<std::atomic<int>>(0);

    // Dereferences without a check; Read sets mesh.
    KStlBase& Get() const { return *mesh; }
    // Its callers hold the mesh lock alone, and Points counts a new view under the shared lock, so
    // no view can appear between this check and the edit.
    void RefuseWhileViewed(char const* what) const {
        if (pointViews->load() > 0)
            throw py::buffer_error(std::string(what) +
                                   " may move the points, and arrays from Mesh.points still view them: delete "
                                   "those arrays (or take copies with numpy.array) first");
    }
};

// Every state other than Compact is named "objects".
char const* StateName(KStlHybridState state) { return state == KStlHybridState::Compact ? "compact" : "objects"; }

KStlHybridState ParseState(std::string const& state) {
    // The Python name "objects" stands for the Triangles state.
    if (state == "objects") return KStlHybridState::Triangles;
    if (state == "compact") return KStlHybridState::Compact;
    throw py::value_error("state must be 'objects' or 'compact', not '" + state + "'");
}

char const* FormatName(Vornix::Triangles::IO::FileFormat format) {
    using Vornix::Triangles::IO::FileFormat;
    switch (format) {
        case FileFormat::StlBinary:
            return "stl-binary";
        case FileFormat::StlAscii:
            return "stl-ascii";
        case FileFormat::Obj:
            return "obj";
        case FileFormat::Ply:
            return "ply";
        case FileFormat::ThreeMf:
            return "3mf";
        // Any format not named above gives "unknown".
        default:
            return "unknown";
    }
}

// Reads a file into a Mesh at a scale in internal units per millimetre; units of None means the
// default scale.
Mesh Read(std::filesystem::path const& path, std::string const& state, std::optional<double> units, bool weld) {
    double const scale = units.value_or(Vornix::Common::KInternalUnits::Default);
    // The negated test also rejects NaN, and the check comes before the Python lock is released.
    if (!(scale > 0.0) || !std::isfinite(scale)) throw py::value_error("units must be a positive number");
    Vornix::Triangles::IO::ReadOptions options;
    options.state = ParseState(state);
    options.weld = weld;
    Vornix::Triangles::IO::ReadResult result;
    {
        // The file is read without the Python lock and at the mesh's scale, so other Python
        // threads, and other work at the same scale, go on meanwhile.
        py::gil_scoped_release release;
        UnitsScope atScale(scale);
        result = Vornix::Triangles::IO::ReadMeshWithReport(path, options);
    }
    Mesh mesh;
    // Ownership of the read mesh passes to the pointer that Mesh, its point views and drawing
    // share.
    mesh.mesh = std::shared_ptr<KStlBase>(std::move(result.mesh));
    mesh.units = scale;
    mesh.source = path.string();
    mesh.warnings = std::move(result.report.warnings);
    // The reader's report supplies the warnings and the format, named by FormatName.
    mesh.format = FormatName(result.report.format);
    return mesh;
}

// --- Points and triangles ---------------------------------------------------------------

// A view of the points counted for as long as the array that holds it lives.
struct PointView {
    // Holding the mesh pointer keeps the viewed storage alive after the Mesh object is gone.
    std::shared_ptr<KStlBase> mesh;  // keeps the storage alive
    // The Mesh's pointViews counter, shared so that it too outlives the Mesh.
    std::shared_ptr<std::atomic<int>> count;
    PointView(std::shared_ptr<KStlBase> m, std::shared_ptr<std::atomic<int>> c)
        : mesh(std::move(m)), count(std::move(c)) {
        ++*count;
    }
    // Not copyable, so each view adds exactly one to the count and takes exactly one away.
    PointView(PointView const&) = delete;
    PointView& operator=(PointView const&) = delete;
    ~PointView() { --*count; }
};

// Returns the points as an (n, 3) int32 array. It views the mesh's storage when it can and copies
// otherwise. Under the shared mesh lock it finds the first point and a row stride: the compact
// vertex array, or the point objects when a point object's first twelve bytes are its three
// coordinates. A view is counted by a PointView that the array's capsule owns, so the count falls
// when NumPy frees the array.
py::array Points(Mesh const& self) {
    KStlBase& mesh = self.Get();
    std::size_t n = 0;
    void const* first = nullptr;
    py::ssize_t stride = 12;
    std::vector<std::int32_t> copy;
    std::unique_ptr<PointView> guard;
    {
        // The mesh is read without the Python lock; the array is built only after the mesh lock is
        // left and the Python lock is taken back.
        py::gil_scoped_release release;
        std::shared_lock lock(*self.lock);
        n = mesh.GetStlHybrid().GetNumberOfVertices();
        if (n > 0) {
            if (auto const* compact = mesh.GetStlHybrid().GetStlCompact()) {
                first = &compact->GetVertex(0);
                // Rows step by the size of a compact vertex, so the view is contiguous in this
                // state.
                stride = static_cast<py::ssize_t>(sizeof(Vornix::Triangles::KStlCompact::KVertex));
            } else {
                // A point object starts with its coordinates (KStlPointBase holds x, y, z first).
                auto const& point = mesh.Points()[0];
                first = static_cast<Vornix::Triangles::KStlPointBase const*>(&point);
                // Rows step by a whole point object; within a row, x, y and z are its first twelve
                // bytes.
                stride = static_cast<py::ssize_t>(sizeof(Vornix::Triangles::KStlPoint));
                std::int32_t xyz[3];
                std::memcpy(xyz, first, sizeof xyz);
                // If the bytes at the start of a point are not its coordinates, the objects cannot
                // be viewed, and the points are copied below instead.
                if (xyz[0] != point.GetX() || xyz[1] != point.GetY() || xyz[2] != point.GetZ()) first = nullptr;
            }
        }
        if (first != nullptr) {
            // Counted before the lock is left, so that no edit moves the points meanwhile.
            guard = std::make_unique<PointView>(self.mesh, self.pointViews);
        } else {
            // No storage to view (an empty mesh, or points laid out otherwise): a copy.
            copy.reserve(3 * n);
            // Appends x, y and z of either a compact vertex or a point object; the reserve above
            // lets the 3n appends run without reallocating.
            auto const take = [&](auto const& p) {
                copy.push_back(p.GetX());
                copy.push_back(p.GetY());
                copy.push_back(p.GetZ());
            };
            if (auto const* compact = mesh.GetStlHybrid().GetStlCompact()) {
                for (std::size_t v = 0; v < n; ++v) take(compact->GetVertex(v));
            } else {
                for (auto const& p : mesh.Points()) take(p);
            }
        }
    }
    py::ssize_t const count = static_cast<py::ssize_t>(n);
    // Given no base object, pybind11 copies the data into the new array, so the local vector may
    // go when this returns. An empty mesh gives shape (0, 3).
    if (first == nullptr) return py::array_t<std::int32_t>({count, py::ssize_t{3}}, copy.data());
    // The capsule takes the PointView. The release comes only after the capsule exists, so the
    // view is freed exactly once even if building the capsule throws.
    py::capsule owner(guard.get(), [](void* p) { delete static_cast<PointView*>(p); });
    guard.release();
    // Strides are in bytes: stride between rows, and four, one int32, between x, y and z. The
    // capsule becomes the array's base and holds the view until NumPy frees the array.
    py::array view(py::dtype::of<std::int32_t>(), {count, py::ssize_t{3}}, {stride, py::ssize_t{4}},
                   static_cast<std::int32_t const*>(first), owner);
    // Read-only: coordinates change through the mesh's edits, which keep its box and
    // neighbour information in step.
    py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return view;
}

// Copies each triangle's three corner indices, row by row, into a new (m, 3) array. The array is
// allocated while the Python lock is held, then filled with that lock released and the mesh lock
// shared.
py::array_t<std::uint32_t> Triangles(Mesh const& self) {
    KStlBase& mesh = self.Get();
    std::size_t const n = mesh.GetStlHybrid().GetNumTriangles();
    py::array_t<std::uint32_t> out({static_cast<py::ssize_t>(n), py::ssize_t{3}});
    std::uint32_t* data = out.mutable_data();
    {
        py::gil_scoped_release release;
        std::shared_lock lock(*self.lock);
        if (auto const* compact = mesh.GetStlHybrid().GetStlCompact()) {
            for (std::size_t t = 0; t < n; ++t) {
                auto const triangle = compact->GetTriangle(t);
                for (int k = 0; k < 3; ++k) *data++ = triangle.GetVertexIndex(k);
            }
        } else {
            auto const points = mesh.Points();
            for (auto const& triangle : mesh.Triangles()) {
                // In the objects state a corner's index is its point's offset from the first
                // point, so the points must lie in one contiguous sequence.
                for (int k = 0; k < 3; ++k) *data++ = static_cast<std::uint32_t>(&triangle.GetPoint(k) - points.data());
            }
        }
    }
    return out;
}

// Per-triangle flags or colours, copied.
template <class Value, class Take>
py::array_t<Value> PerTriangle(Mesh const& self, py::ssize_t width, Take const& take) {
    // For each triangle, take receives a pointer to that triangle's width slots, its visibility,
    // its mark and its colour. These come from the compact store or from the triangle objects,
    // whichever the current state has.
    KStlBase& mesh = self.Get();
    std::size_t const n = mesh.GetStlHybrid().GetNumTriangles();
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(n)};
    // A width of one gives a flat (m,) array, as for visible and marked; colours use (m, 4).
    if (width > 1) shape.push_back(width);
    py::array_t<Value> out(shape);
    Value* data = out.mutable_data();
    // The Python lock stays released to the end of the function, and the mesh lock is shared for
    // the whole loop.
    py::gil_scoped_release release;
    std::shared_lock lock(*self.lock);
    auto const* compact = mesh.GetStlHybrid().GetStlCompact();
    auto const* colours = mesh.GetColorMasks().GetMainTriangleColorMask();
    for (std::size_t t = 0; t < n; ++t) {
        if (compact != nullptr) {
            Vornix::Triangles::KStlColor const colour =
                colours != nullptr ? colours->GetInfo(t) : Vornix::Triangles::KStlColor{};
            take(data + t * static_cast<std::size_t>(width), compact->IsVisible(t), compact->IsMarked(t), colour);
        } else {
            auto const& triangle = mesh.Triangles()[t];
            take(data + t * static_cast<std::size_t>(width), triangle.IsVisible(), triangle.IsMarked(),
                 triangle.GetColor());
        }
    }
    return out;
}

// Indices from an integer or a sequence of them, each checked against `limit`.
std::vector<std::uint32_t> Indices(py::handle indices, std::size_t limit, char const* what) {
    // ensure converts an integer, a list or an array into a C-ordered int64 array, or gives an
    // empty handle where it cannot. A scalar becomes one element, and an (m, 3) array becomes 3m
    // elements in row order.
    py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> array =
        py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(indices);
    if (!array) throw py::type_error(std::string(what) + " must be an integer or a sequence of integers");
    std::vector<std::uint32_t> out;
    out.reserve(static_cast<std::size_t>(array.size()));
    for (py::ssize_t i = 0; i < array.size(); ++i) {
        std::int64_t const value = array.data()[i];
        // Each index must lie in [0, limit): with a limit of 5, both -1 and 5 raise IndexError
        // while 4 passes. The check comes before the cast to uint32.
        if (value < 0 || static_cast<std::uint64_t>(value) >= limit)
            throw py::index_error(std::string(what) + " " + std::to_string(value) + " is out of range (0 to " +
                                  std::to_string(limit) + ")");
        out.push_back(static_cast<std::uint32_t>(value));
    }
    return out;
}

// --- Vertex and edge streams -------------------------------------------------------------

struct LayoutInfo {
    // Bytes per vertex record, the step between records in the stream's output buffer.
    std::size_t recordSize;
    bool normals;
    bool colours;
};

LayoutInfo ParseLayout(std::string const& layout) {
    using namespace Vornix::Rendering;
    // These sizes match the packed dtypes that LayoutDtype builds: 12 bytes of float32 position,
    // 12 more for a normal and 4 colour bytes, giving P 12, PC 16, PN 24 and PNC 28.
    static_assert(sizeof(VertexP) == 12 && sizeof(VertexPC) == 16 && sizeof(VertexPN) == 24 && sizeof(VertexPNC) == 28);
    if (layout == "P") return {sizeof(VertexP), false, false};
    if (layout == "PC") return {sizeof(VertexPC), false, true};
    if (layout == "PN") return {sizeof(VertexPN), true, false};
    if (layout == "PNC") return {sizeof(VertexPNC), true, true};
    throw py::value_error("layout must be 'P', 'PC', 'PN' or 'PNC', not '" + layout + "'");
}

// Fields come in record order: position, normal, colour. A list of tuples gives a packed dtype
// with no padding, so its item size equals the record size from ParseLayout.
py::dtype LayoutDtype(std::string const& layout) {
    py::list fields;
    fields.append(py::make_tuple("position", "<f4", py::make_tuple(3)));
    if (layout.find('N') != std::string::npos) fields.append(py::make_tuple("normal", "<f4", py::make_tuple(3)));
    if (layout.find('C') != std::string::npos) fields.append(py::make_tuple("color", "u1", py::make_tuple(4)));
    return py::dtype::from_args(fields);
}

// Streams the whole source into a fresh array of records, with the Python lock released.
py::array Stream(Vornix::Rendering::IVertexSource& source, py::dtype const& dtype, std::size_t recordSize) {
    // The array is allocated at the source's upper bound, because the exact count is known only
    // after streaming.
    std::size_t const bound = source.GetVertexCountUpperBound();
    // Empty strides let NumPy lay the records out contiguously.
    py::array out(dtype, std::vector<py::ssize_t>{static_cast<py::ssize_t>(bound)}, std::vector<py::ssize_t>{});
    auto* data = static_cast<std::uint8_t*>(out.mutable_data());
    std::size_t written = 0;
    {
        py::gil_scoped_release release;
        source.Reset();
        try {
            while (written < bound) {
                // Each call writes up to the remaining count of records at the byte offset of the
                // first unwritten one; a return of zero ends the stream early.
                std::size_t const n = source.GetVertices(data + written * recordSize, bound - written);
                if (n == 0) break;
                written += n;
            }
        } catch (...) {
            // CleanUp runs on both the failing and the normal path, before the Python lock is
            // taken back.
            source.CleanUp();
            throw;
        }
        source.CleanUp();
    }
    // Trimmed to the records written: a bound of 300 with 297 written gives 297 records. The
    // reference check is skipped because the array has not yet been handed to Python.
    if (written < bound) out.resize(std::vector<py::ssize_t>{static_cast<py::ssize_t>(written)}, false);
    return out;
}

// Builds a triangle vertex source from the Python arguments and streams it at the mesh's scale
// under the mesh lock, taken alone for cached normals and shared otherwise.
py::array Vertices(Mesh const& self, std::string const& layout, double smoothingAngle, std::string const& normals,
                   bool visibleOnly, bool markedOnly, std::optional<std::array<float, 4>> color, bool internalUnits) {
    LayoutInfo const info = ParseLayout(layout);
    if (normals != "flat" && normals != "smooth" && normals != "cached")
        throw py::value_error("normals must be 'flat', 'smooth' or 'cached', not '" + normals + "'");
    Vornix::Rendering::TriangleGeometryConfiguration configuration;
    // Layouts without a normal ask for no smooth normals, whatever the normals argument says.
    configuration.smoothNormals = info.normals;
    // Converts degrees to radians: the default of 15 becomes about 0.2618, and "flat" forces zero.
    configuration.smoothingAngle = normals == "flat" ? 0.0 : smoothingAngle * std::numbers::pi / 180.0;
    configuration.streamable = normals == "cached";
    configuration.visibleOnly = visibleOnly;
    configuration.markedOnly = markedOnly;
    configuration.useUniformColor = info.colours;
    // Without a colour argument, the configuration's own uniform colour stays.
    if (color) configuration.uniformColor = {(*color)[0], (*color)[1], (*color)[2], (*color)[3]};
    // False asks for positions in millimetres, true for internal units.
    configuration.positionVariant = internalUnits;
    py::dtype const dtype = LayoutDtype(layout);
    // Cached normals are prepared inside the mesh: no other stream of it may run meanwhile.
    py::gil_scoped_release release;
    // UnitsScope is taken before the mesh lock, as in Edges, Render and _write, so every caller
    // waits for the two locks in the same order.
    UnitsScope units(self.units);
    std::shared_lock<std::shared_mutex> shared(*self.lock, std::defer_lock);
    std::unique_lock<std::shared_mutex> alone(*self.lock, std::defer_lock);
    if (configuration.streamable)
        alone.lock();
    else
        shared.lock();
    auto source = Vornix::Rendering::MakeTriangleVertexSource(self.Get(), configuration);
    // The Python lock is taken back only to allocate the array; Stream releases it again while
    // filling it. The units and mesh locks stay held until this function returns.
    py::gil_scoped_acquire acquire;
    return Stream(*source, dtype, info.recordSize);
}

// Streams a mesh's bad edges, its wireframe or its graph edges as pairs of position records.
py::array Edges(Mesh const& self, std::string const& kind, bool internalUnits) {
    Vornix::Rendering::EdgeGeometryConfiguration configuration;
    configuration.useInternalUnits = internalUnits;
    if (kind != "bad" && kind != "wireframe" && kind != "graphs")
        throw py::value_error("kind must be 'bad', 'wireframe' or 'graphs', not '" + kind + "'");
    py::dtype const dtype = LayoutDtype("P");
    py::gil_scoped_release release;
    UnitsScope units(self.units);
    // A compact mesh keeps one enumeration of contours and graphs open at a time.
    std::unique_lock alone(*self.lock);
    // kind was checked above, so whatever is neither "bad" nor "wireframe" here is "graphs".
    std::shared_ptr<Vornix::Rendering::IVertexSource> source =
        kind == "bad"         ? Vornix::Rendering::MakeBadEdgeVertexSource(self.Get(), configuration)
        : kind == "wireframe" ? Vornix::Rendering::MakeWireframeVertexSource(self.Get(), configuration)
                              : Vornix::Rendering::MakeGraphVertexSource(self.Get(), configuration);
    py::gil_scoped_acquire acquire;
    return Stream(*source, dtype, sizeof(Vornix::Rendering::VertexP));
}

// --- Pictures ------------------------------------------------------------------------------

Vornix::Common::Color ColourFrom(std::array<float, 3> const& rgb) { return {rgb[0], rgb[1], rgb[2], 1.0f}; }

// One headless context per multisampling, made when first needed, used by the thread that
// made the Renderer.
class Renderer {
public:
    // Checks the size and the sample count, then makes the context for the requested sample count,
    // or four, straight away.
    Renderer(std::uint32_t width, std::uint32_t height, std::optional<std::uint32_t> samples)
        : m_width(width), m_height(height), m_samples(samples), m_thread(std::this_thread::get_id()) {
        if (width == 0 || height == 0 || width > 16384 || height > 16384)
            throw py::value_error("width and height must lie between 1 and 16384");
        // A samples value of None leaves the sample count to each picture.
        if (samples && *samples > 16) throw py::value_error("samples must lie between 0 and 16");
        py::gil_scoped_release release;
        Context(samples.value_or(4));  // fail here, not at the first picture, when there is no OpenGL
    }

    std::uint32_t Width() const { return m_width; }
    std::uint32_t Height() const { return m_height; }
    std::optional<std::uint32_t> Samples() const { return m_samples; }

    py::array_t<std::uint8_t> Render(Mesh const& mesh, std::string const& view, std::string const& up,
                                     std::string const& normals, double crease, bool colors,
                                     std::optional<std::array<float, 3>> color,
                                     std::optional<std::array<float, 3>> background, bool wireframe, bool badEdges,
                                     std::optional<std::string> graphs, bool surfaces, bool ortho) {
        // Pictures from any other thread are refused, because the contexts belong to the thread
        // that made the Renderer.
        if (std::this_thread::get_id() != m_thread)
            throw std::runtime_error(
                "a Renderer draws on the thread that made it (its OpenGL context is bound to that thread); make one "
                "Renderer per thread");
        Vornix::Tools::SceneOptions options;
        options.width = m_width;
        options.height = m_height;
        try {
            // An invalid_argument from SetView becomes a Python ValueError with the same message.
            Vornix::Tools::SetView(options, view, up);
        } catch (std::invalid_argument const& e) {
            throw py::value_error(e.what());
        }
        if (normals != "flat" && normals != "smooth" && normals != "cached")
            throw py::value_error("normals must be 'flat', 'smooth' or 'cached', not '" + normals + "'");
        // The negated test rejects NaN as well as values outside 0 to 180.
        if (!(crease >= 0.0 && crease <= 180.0)) throw py::value_error("crease must lie between 0 and 180 degrees");
        if (graphs && *graphs != "lines" && *graphs != "tubes" && *graphs != "beams" && *graphs != "none")
            throw py::value_error("graphs must be 'lines', 'tubes', 'beams' or 'none', not '" + *graphs + "'");
        options.normals = normals == "flat"     ? Vornix::Tools::NormalMode::Flat
                          : normals == "cached" ? Vornix::Tools::NormalMode::Cached
                                                : Vornix::Tools::NormalMode::Smooth;
        options.creaseDegrees = crease;
        options.fileColors = colors;
        if (color) options.surfaceColor = ColourFrom(*color);
        if (background) options.background = ColourFrom(*background);
        options.wireframe = wireframe;
        options.badEdges = badEdges;
        options.surfaces = surfaces;
        options.orthographic = ortho;
        // Allocated while the Python lock is held, before the lock is released for drawing.
        py::array_t<std::uint8_t> out(
            {static_cast<py::ssize_t>(m_height), static_cast<py::ssize_t>(m_width), py::ssize_t{4}});
        std::uint8_t* data = out.mutable_data();
        {
            py::gil_scoped_release release;
            // Drawing runs at the mesh's scale and with the mesh lock held alone, taken in that
            // order.
            UnitsScope units(mesh.units);
            // Drawing hides textured triangles for the frame's time and may turn a compact mesh
            // with textures into objects.
            std::unique_lock alone(*mesh.lock);
            KStlBase& stl = mesh.Get();
            // graphs of None draws graphs, as beams when the mesh's graphs carry thickness, and
            // "none" turns them off. "tubes" and "beams" pick that style, so "tubes" gives graphs
            // on, tubes on and beams off.
            options.graphs = !graphs || *graphs != "none";
            options.graphTubes = graphs && *graphs == "tubes";
            options.graphBeams = graphs ? *graphs == "beams" : Vornix::Tools::GraphsCarryThickness(stl);
            // The label passed is the file read, or "mesh" when the Mesh has no source.
            Vornix::Tools::CheckSomethingToDraw(stl, options, mesh.source.empty() ? "mesh" : mesh.source);
            // Without a fixed sample count, each picture takes the count that DefaultSamples picks
            // for this mesh and these options, and may so make and use a further context.
            std::uint32_t const samples = m_samples.value_or(Vornix::Tools::DefaultSamples(stl, options));
            auto const& renderer = Context(samples);
            // DrawMesh receives the shared mesh pointer rather than the Mesh.
            Vornix::Tools::DrawMesh(mesh.mesh, options, renderer);
            Vornix::Rendering::OpenGL::RgbaImage const image = renderer->ReadPixels();
            // The picture is copied into the height x width x 4 array made before the Python lock
            // was released.
            std::memcpy(data, image.pixels.data(), image.pixels.size());
        }
        return out;
    }

private:
    // Returns the context for a sample count and makes it on first use. std::map keeps the
    // returned reference valid when later counts are added.
    std::shared_ptr<Vornix::Rendering::OpenGL::OpenGLRenderer> const& Context(std::uint32_t samples) {
        auto& renderer = m_contexts[samples];
        if (!renderer) {
            renderer = std::make_shared<Vornix::Rendering::OpenGL::OpenGLRenderer>(
                Vornix::Rendering::OpenGL::RendererOptions{.width = m_width, .height = m_height, .samples = samples});
        }
        return renderer;
    }

    std::uint32_t m_width;
    std::uint32_t m_height;
    std::optional<std::uint32_t> m_samples;
    std::thread::id m_thread;
    // One context per sample count, each made by Context.
    std::map<std::uint32_t, std::shared_ptr<Vornix::Rendering::OpenGL::OpenGLRenderer>> m_contexts;
};

void WritePng(py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast> const& pixels,
              std::filesystem::path const& path, bool fast) {
    // forcecast with c_style gives a contiguous uint8 array for any numeric input, so the copy
    // below can read it flat. A picture has shape height x width x 4, with both sides at least
    // one.
    if (pixels.ndim() != 3 || pixels.shape(2) != 4 || pixels.shape(0) < 1 || pixels.shape(1) < 1)
        throw py::value_error("a picture is an array of height x width x 4 bytes (RGBA)");
    Vornix::Rendering::OpenGL::RgbaImage image;
    // Width is the second axis and height the first, as Render lays pictures out.
    image.width = static_cast<std::uint32_t>(pixels.shape(1));
    image.height = static_cast<std::uint32_t>(pixels.shape(0));
    // Copied while the Python lock is held; the file is then written without it.
    image.pixels.assign(pixels.data(), pixels.data() + pixels.size());
    py::gil_scoped_release release;
    Vornix::Rendering::OpenGL::WritePng(
        image, path.string(),
        fast ? Vornix::Rendering::OpenGL::PngCompression::Fast : Vornix::Rendering::OpenGL::PngCompression::Small);
}

// Reads a PNG without the Python lock and copies its pixels into a new height x width x 4 array.
py::array_t<std::uint8_t> ReadPng(std::filesystem::path const& path) {
    Vornix::Rendering::OpenGL::RgbaImage image;
    {
        py::gil_scoped_release release;
        image = Vornix::Rendering::OpenGL::ReadPng(path.string());
    }
    py::array_t<std::uint8_t> out(
        {static_cast<py::ssize_t>(image.height), static_cast<py::ssize_t>(image.width), py::ssize_t{4}});
    std::memcpy(out.mutable_data(), image.pixels.data(), image.pixels.size());
    return out;
}

}  // namespace

PYBIND11_MODULE(_vornix, m) {
    m.doc() = "The compiled core of the vornix package; use the package `vornix`.";

    // _DataError is a Python subclass of ValueError; being static, it lives as long as the module.
    static py::exception<Vornix::Triangles::KStlDataError> dataError(m, "_DataError", PyExc_ValueError);
    // Translates only KStlDataError; any other exception leaves this translator for the next one
    // pybind11 holds.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (Vornix::Triangles::KStlDataError const& e) {
            dataError(e.what());
        }
    });

    // units of None reads at the default scale.
    m.def("_read", &Read, py::arg("path"), py::arg("state") = "objects", py::arg("units") = py::none(),
          py::arg("weld") = true);
    // fast=False asks for the smaller PNG compression.
    m.def("_write_png", &WritePng, py::arg("pixels"), py::arg("path"), py::arg("fast") = false);
    m.def("_read_png", &ReadPng, py::arg("path"));
    m.attr("DEFAULT_UNITS") = Vornix::Common::KInternalUnits::Default;

    py::class_<Mesh>(m, "Mesh", R"doc(A triangle mesh read from a file (vornix.read).

Coordinates are 32-bit integers in internal units; `units` of them make a millimetre.
The triangles are held as objects (state "objects") or in a compact store ("compact");
every call works in either state and gives the same answer.

Threads: a Mesh may be read (streamed, rendered, its arrays taken) from several threads at
once; edits wait for the reads to end and run one at a time. Reads release the Python lock.)doc")
        .def_property_readonly("triangle_count",
                               [](Mesh const& self) { return self.Get().GetStlHybrid().GetNumTriangles(); })
        .def_property_readonly("point_count",
                               [](Mesh const& self) { return self.Get().GetStlHybrid().GetNumberOfVertices(); })
        .def_property_readonly("surface_count", [](Mesh const& self) { return self.Get().GetNumberOfSurfaces(); })
        .def_property_readonly("graph_count", [](Mesh const& self) { return self.Get().GetNumberOfGraphs(); })
        .def_property_readonly("marked_count", [](Mesh const& self) { return self.Get().GetNumberOfMarkedTriangles(); })
        .def_property_readonly("surface_names",
                               [](Mesh const& self) {
                                   std::vector<std::string> names;
                                   for (std::size_t i = 0; i < self.Get().GetNumberOfSurfaces(); ++i)
                                       names.push_back(self.Get().GetSurface(i).GetName());
                                   return names;
                               })
        .def_property_readonly(
            "units", [](Mesh const& self) { return self.units; },
            "Internal units per millimetre that the mesh was read with.")
        .def_property_readonly(
            "source", [](Mesh const& self) { return self.source; }, "The file read.")
        .def_property_readonly(
            "format", [](Mesh const& self) { return self.format; },
            "The file's format: stl-binary, stl-ascii, obj, ply or 3mf.")
        .def_property_readonly(
            "warnings", [](Mesh const& self) { return self.warnings; },
            "What the reader read past, one line each (also issued as Python warnings).")
        .def_property_readonly("state",
                               [](Mesh const& self) { return StateName(self.Get().GetStlHybrid().GetState()); })
        .def(
            "set_state",
            [](Mesh& self, std::string const& state) {
                // The state is parsed before the Python lock is released, so a bad name raises
                // without waiting for the mesh.
                KStlHybridState const target = ParseState(state);
                py::gil_scoped_release release;
                std::unique_lock alone(*self.lock);
                // Checked under the exclusive lock, because a change of state may move the points
                // that live views see.
                self.RefuseWhileViewed("a change of state");
                self.Get().GetStlHybrid().SetState(target);
            },
            py::arg("state"), "Moves the triangles into objects ('objects') or the compact store ('compact').")
        .def_property_readonly(
            "box",
            [](Mesh const& self) -> py::object {
                KStlBase const& mesh = self.Get();
                // A mesh without points has no box and gives None.
                if (mesh.GetStlHybrid().GetNumberOfVertices() == 0) return py::none();
                py::array_t<double> box({py::ssize_t{2}, py::ssize_t{3}});
                auto b = box.mutable_unchecked<2>();
                double const s = self.units;
                // Internal coordinates divided by the scale give millimetres: an xmin of 25000 at
                // 10000 per millimetre is 2.5.
                b(0, 0) = mesh.GetXMin() / s, b(0, 1) = mesh.GetYMin() / s, b(0, 2) = mesh.GetZMin() / s;
                b(1, 0) = mesh.GetXMax() / s, b(1, 1) = mesh.GetYMax() / s, b(1, 2) = mesh.GetZMax() / s;
                return box;
            },
            "The box of all points in millimetres: [[xmin, ymin, zmin], [xmax, ymax, zmax]], or None without points.")
        .def_property_readonly(
            "bad_edges",
            [](Mesh const& self) {
                py::gil_scoped_release release;
                std::unique_lock alone(*self.lock);  // found once and kept in the mesh
                return self.Get().GetProperties().GetNumBadEdges({});
            },
            "The number of bad edges: edges not shared by exactly two consistently oriented triangles.")
        .def_property_readonly("points", &Points,
                               R"doc(The points (vertices) as an (n, 3) int32 array in internal units.

A read-only view of the mesh's own storage (strided over the point objects in state
"objects", contiguous in state "compact"); it keeps the mesh alive. While such a view lives,
edits that may move the points (add_points, set_state) raise BufferError: copy it with
numpy.array(mesh.points) to keep it across them. An empty mesh gives an empty copy.)doc")
        .def_property_readonly(
            "points_mm",
            [](Mesh const& self) {
                py::array points = Points(self);
                // astype makes a float64 copy of the view or the copy, and dividing by the scale
                // gives millimetres, so the result never views the mesh.
                return py::array_t<double>(points.attr("astype")("float64")) / py::float_(self.units);
            },
            "The points in millimetres, a new (n, 3) float64 array (a copy).")
        .def_property_readonly("triangles", &Triangles,
                               "The triangles' corner point indices, a new (m, 3) uint32 array (a copy: neither "
                               "store keeps them as one array).")
        .def_property_readonly(
            "visible",
            [](Mesh const& self) {
                // Each of these lambdas receives a triangle's slot, visibility, mark and colour,
                // and keeps only the one it exports.
                return PerTriangle<bool>(self, 1, [](bool* out, bool visible, bool, auto) { *out = visible; });
            },
            "Whether each triangle is visible, a new bool array (a copy).")
        .def_property_readonly(
            "marked",
            [](Mesh const& self) {
                return PerTriangle<bool>(self, 1, [](bool* out, bool, bool marked, auto) { *out = marked; });
            },
            "Whether each triangle is marked, a new bool array (a copy).")
        .def_property_readonly(
            "colors",
            [](Mesh const& self) {
                return PerTriangle<std::uint8_t>(self, 4, [](std::uint8_t* out, bool, bool, auto colour) {
                    out[0] = colour.GetRed(), out[1] = colour.GetGreen(), out[2] = colour.GetBlue();
                    // Alpha tells whether the triangle has a colour at all: 255 for a defined
                    // colour, 0 otherwise, beside whatever RGB the colour holds.
                    out[3] = colour.IsDefined() ? 255 : 0;
                });
            },
            "Each triangle's colour as RGBA bytes, alpha 0 where it has none; a new (m, 4) uint8 array (a copy).")
        .def(
            "add_points",
            [](Mesh& self, py::array_t<double, py::array::c_style | py::array::forcecast> points, bool internal) {
                // A single point of three numbers becomes one row.
                if (points.ndim() == 1 && points.shape(0) == 3) points = points.reshape({1, 3});
                if (points.ndim() != 2 || points.shape(1) != 3)
                    throw py::value_error("points must be an (n, 3) array or one point of three numbers");
                // Millimetres are multiplied by the mesh's scale; internal units are taken as they
                // are.
                double const scale = internal ? 1.0 : self.units;
                std::vector<std::array<std::int32_t, 3>> converted;
                for (py::ssize_t i = 0; i < points.shape(0); ++i) {
                    std::array<std::int32_t, 3> p{};
                    for (py::ssize_t k = 0; k < 3; ++k) {
                        // Rounded to the nearest integer in the current rounding mode: 1.23456 mm
                        // at 10000 per millimetre gives 12345.6, then 12346.
                        double const v = std::nearbyint(points.at(i, k) * scale);
                        // The negated range test also catches NaN and infinities. Every point is
                        // converted before any is added, so one bad point means none is added.
                        if (!(v >= -2147483648.0 && v <= 2147483647.0))
                            throw py::value_error("point " + std::to_string(i) +
                                                  " is not finite or does not fit the internal units");
                        p[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(v);
                    }
                    converted.push_back(p);
                }
                std::vector<std::uint32_t> indices;
                {
                    py::gil_scoped_release release;
                    std::unique_lock alone(*self.lock);
                    // Checked under the exclusive lock, because AddPoint may move the points that
                    // live views see.
                    self.RefuseWhileViewed("add_points");
                    for (auto const& p : converted) indices.push_back(self.Get().AddPoint(p[0], p[1], p[2]));
                }
                // Returns the index AddPoint gave each point, in the order the points were given.
                return py::array_t<std::uint32_t>(static_cast<py::ssize_t>(indices.size()), indices.data());
            },
            py::arg("points"), py::arg("internal") = false,
            "Adds points (millimetres, or internal units with internal=True) at the end; returns their indices.")
        .def(
            "add_triangles",
            [](Mesh& self, py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> corners,
               std::optional<std::size_t> surface) {
                // A single triangle of three indices becomes one row.
                if (corners.ndim() == 1 && corners.shape(0) == 3) corners = corners.reshape({1, 3});
                if (corners.ndim() != 2 || corners.shape(1) != 3)
                    throw py::value_error("triangles must be an (m, 3) array of point indices or one triangle");
                KStlBase& mesh = self.Get();
                if (surface && *surface >= mesh.GetNumberOfSurfaces())
                    throw py::index_error("surface " + std::to_string(*surface) + " is out of range (0 to " +
                                          std::to_string(mesh.GetNumberOfSurfaces()) + ")");
                // Flattened row by row, so each group of three consecutive indices is one
                // triangle. Every index is checked against the point count before any triangle is
                // added.
                std::vector<std::uint32_t> const flat =
                    Indices(corners, mesh.GetStlHybrid().GetNumberOfVertices(), "point index");
                std::vector<std::uint32_t> indices;
                {
                    py::gil_scoped_release release;
                    std::unique_lock alone(*self.lock);
                    // Without a surface index, the triangles belong to no surface.
                    auto* target = surface ? &mesh.GetSurface(*surface) : nullptr;
                    for (std::size_t i = 0; i + 2 < flat.size(); i += 3)
                        indices.push_back(mesh.AddTriangle(flat[i], flat[i + 1], flat[i + 2], target));
                }
                return py::array_t<std::uint32_t>(static_cast<py::ssize_t>(indices.size()), indices.data());
            },
            py::arg("triangles"), py::arg("surface") = py::none(),
            "Adds triangles over existing points, visible, unmarked, uncoloured, in the given surface (an index) or "
            "none; returns their indices.")
        .def(
            "remove_triangles",
            [](Mesh& self, py::object indices) {
                std::vector<std::uint32_t> list =
                    Indices(indices, self.Get().GetStlHybrid().GetNumTriangles(), "triangle");
                // From the highest down, so that the last triangle moving into a removed place
                // never is one still to be removed by its old index.
                std::sort(list.rbegin(), list.rend());
                // Duplicates are dropped after sorting, so a triangle listed twice is removed
                // once. With five triangles and indices [1, 4, 1], the list becomes [4, 1]: 4 goes
                // first, then 1 takes the triangle that is then last, the old 3.
                list.erase(std::unique(list.begin(), list.end()), list.end());
                py::gil_scoped_release release;
                std::unique_lock alone(*self.lock);
                for (std::uint32_t t : list) self.Get().RemoveTriangle(t);
            },
            py::arg("indices"),
            "Removes triangles (an index or a sequence); each removed place takes the then last triangle. Points stay.")
        .def(
            "swap_triangles",
            [](Mesh& self, std::size_t a, std::size_t b) {
                std::size_t const n = self.Get().GetStlHybrid().GetNumTriangles();
                // Both indices are checked before the Python lock is released.
                if (a >= n || b >= n) throw py::index_error("triangle index out of range");
                py::gil_scoped_release release;
                std::unique_lock alone(*self.lock);
                self.Get().SwapTriangles(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
            },
            py::arg("a"), py::arg("b"), "Exchanges the places of two triangles.")
        .def(
            "set_visible",
            [](Mesh& self, py::object indices, bool visible) {
                // Every index is checked before the first change, so one index out of range
                // changes nothing.
                auto const list = Indices(indices, self.Get().GetStlHybrid().GetNumTriangles(), "triangle");
                py::gil_scoped_release release;
                std::unique_lock alone(*self.lock);
                for (std::uint32_t t : list) self.Get().SetTriangleVisible(t, visible);
            },
            py::arg("indices"), py::arg("visible") = true, "Shows (or with visible=False hides) triangles.")
        .def(
            "hide",
            [](Mesh& self, py::object indices) {
                // Behaves as set_visible with visible=False.
                auto const list = Indices(indices, self.Get().GetStlHybrid().GetNumTriangles(), "triangle");
                py::gil_scoped_release release;
                std::unique_lock alone(*self.lock);
                for (std::uint32_t t : list) self.Get().SetTriangleVisible(t, false);
            },
            py::arg("indices"), "Hides triangles (an index or a sequence).")
        .def(
            "mark",
            [](Mesh& self, py::object indices, bool marked) {
                // marked=False clears the marks instead.
                auto const list = Indices(indices, self.Get().GetStlHybrid().GetNumTriangles(), "triangle");
                py::gil_scoped_release release;
                std::unique_lock alone(*self.lock);
                for (std::uint32_t t : list) self.Get().SetTriangleMarked(t, marked);
            },
            py::arg("indices"), py::arg("marked") = true, "Marks (or with marked=False unmarks) triangles.")
        .def(
            "set_color",
            [](Mesh& self, py::object indices, std::array<int, 3> rgb) {
                // The channels are checked before the indices, and both before the mesh lock is
                // taken.
                for (int c : rgb)
                    if (c < 0 || c > 255) throw py::value_error("colour channels are bytes, 0 to 255");
                auto const list = Indices(indices, self.Get().GetStlHybrid().GetNumTriangles(), "triangle");
                // One colour from the three bytes, given to every listed triangle.
                Vornix::Triangles::KStlColor const colour(static_cast<std::uint8_t>(rgb[0]),
                                                          static_cast<std::uint8_t>(rgb[1]),
                                                          static_cast<std::uint8_t>(rgb[2]));
                py::gil_scoped_release release;
                std::unique_lock alone(*self.lock);
                for (std::uint32_t t : list) self.Get().SetTriangleColor(t, colour);
            },
            py::arg("indices"), py::arg("rgb"), "Colours triangles with (red, green, blue) bytes.")
        .def("vertices", &Vertices, py::arg("layout") = "PN", py::arg("smoothing_angle") = 15.0,
             py::arg("normals") = "smooth", py::arg("visible_only") = true, py::arg("marked_only") = false,
             py::arg("color") = py::none(), py::arg("internal_units") = false,
             R"doc(The mesh's triangles as vertex records, three per triangle, in a new structured array.

layout: "P", "PC", "PN" or "PNC" (position, colour, normal), the bytes of the library's
records VertexP, VertexPC, VertexPN, VertexPNC: float32 "position" and "normal", uint8
"color" (RGBA). normals: "flat", "smooth" (within smoothing_angle degrees of each
triangle's own normal) or "cached" (smooth, computed once and kept in the mesh).
visible_only: visible triangles of visible surfaces; marked_only: marked triangles only.
color: (r, g, b, a) floats for triangles without a colour of their own (layouts with C).
Positions in millimetres, or as internal units with internal_units=True.
Streams with the Python lock released.)doc")
        .def("edges", &Edges, py::arg("kind") = "bad", py::arg("internal_units") = false,
             R"doc(Edges as pairs of VertexP records (two per edge), in a new structured array.

kind: "bad" (the bad-edge border), "wireframe" (every edge once) or "graphs".)doc")
        .def(
            "_write",
            [](Mesh const& self, std::filesystem::path const& path, std::string const& format) {
                // Writes at the mesh's scale under the shared lock, so a write can run beside
                // other shared reads of the mesh.
                py::gil_scoped_release release;
                UnitsScope units(self.units);
                std::shared_lock shared(*self.lock);
                if (format == "stl")
                    Vornix::Triangles::IO::WriteBinaryStl(self.Get(), path);
                else if (format == "ply")
                    Vornix::Triangles::IO::WriteBinaryPly(self.Get(), path);
                else if (format == "3mf")
                    Vornix::Triangles::IO::Write3mf(self.Get(), path);
                else
                    throw std::invalid_argument("unknown format " + format);
            },
            py::arg("path"), py::arg("format"));

    // With samples None, each picture's sample count comes from DefaultSamples.
    py::class_<Renderer>(m, "_Renderer")
        .def(py::init<std::uint32_t, std::uint32_t, std::optional<std::uint32_t>>(), py::arg("width"),
             py::arg("height"), py::arg("samples"))
        .def_property_readonly("width", &Renderer::Width)
        .def_property_readonly("height", &Renderer::Height)
        .def_property_readonly("samples", &Renderer::Samples)
        .def("_render", &Renderer::Render, py::arg("mesh"), py::arg("view"), py::arg("up"), py::arg("normals"),
             py::arg("crease"), py::arg("colors"), py::arg("color"), py::arg("background"), py::arg("wireframe"),
             py::arg("bad_edges"), py::arg("graphs"), py::arg("surfaces"), py::arg("ortho"));
}
