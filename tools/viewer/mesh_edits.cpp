/*
 * Records each viewer edit of a mesh as a Step that can apply itself (Redo) and reverse itself
 * (Undo), and keeps the steps in EditHistory's list, with m_done counting how many are applied.
 * Every public edit follows the same order: check the input, build the step, call BeforeChange,
 * apply the step with Redo, then Push. Push drops any undone steps and bumps the revision
 * counters. Undo and Redo move m_done down and up over the same list. SaveMesh stands apart and
 * picks a writer by the file's extension.
 */
#include "mesh_edits.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

#include "vornix/triangles/io/mesh_writer.h"

namespace Vornix::Tools::Viewer {

using Vornix::Triangles::KStlBase;
using Vornix::Triangles::KStlColor;
using Vornix::Triangles::KStlSurface;
using Vornix::Triangles::KStlTriangle;

// Steps act on the mesh passed in rather than holding it. Redo makes the change the first time and
// again on each redo, so it must work from the mesh as it was before the change.
class EditHistory::Step {
public:
    virtual ~Step() = default;
    virtual void Undo(KStlBase& mesh) = 0;
    virtual void Redo(KStlBase& mesh) = 0;
    virtual std::string Name() const = 0;
    // Whether the step changes marks only.
    virtual bool MarksOnly() const noexcept { return false; }
};

namespace {

// Gives the number and the noun, with an s unless n is 1: Count(1, "triangle") gives "1 triangle",
// and Count(12, "triangle") gives "12 triangles".
std::string Count(std::size_t n, char const* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

// Marks that changed: undo and redo turn each over.
class MarkStep final : public EditHistory::Step {
public:
    explicit MarkStep(std::vector<std::uint32_t> changed) : m_changed(std::move(changed)) {}
    void Undo(KStlBase& mesh) override { Toggle(mesh); }
    void Redo(KStlBase& mesh) override { Toggle(mesh); }
    std::string Name() const override { return "selection of " + Count(m_changed.size(), "triangle"); }
    bool MarksOnly() const noexcept override { return true; }

private:
    // Inverting each listed mark serves both directions, because the list holds exactly the
    // triangles whose mark differs between before and after.
    void Toggle(KStlBase& mesh) {
        auto triangles = mesh.Triangles();
        for (std::uint32_t i : m_changed) mesh.SetTriangleMarked(i, !triangles[i].IsMarked());
    }
    std::vector<std::uint32_t> m_changed;
};

class SurfaceStep final : public EditHistory::Step {
public:
    SurfaceStep(std::uint32_t surface, bool visible) : m_surface(surface), m_visible(visible) {}
    // Undo sets the opposite of m_visible. This is right because SetSurfaceVisible records a step
    // only when the surface was in the opposite state.
    void Undo(KStlBase& mesh) override { mesh.GetSurface(m_surface).SetVisible(!m_visible); }
    void Redo(KStlBase& mesh) override { mesh.GetSurface(m_surface).SetVisible(m_visible); }
    std::string Name() const override {
        return std::string(m_visible ? "show" : "hide") + " surface " + std::to_string(m_surface);
    }

private:
    std::uint32_t m_surface;
    bool m_visible;
};

// A triangle as AddTriangle makes it again.
struct TriangleRecord {
    std::array<std::uint32_t, 3> corners{};
    KStlSurface* surface = nullptr;
    KStlColor color;
    bool visible = true;
    bool marked = false;
};

// Takes everything Recreate needs before the triangle is removed. The corners are kept as point
// indices, which stay valid because deleting triangles leaves the points in the mesh.
TriangleRecord Record(KStlBase& mesh, std::uint32_t index) {
    KStlTriangle const& triangle = mesh.Triangles()[index];
    TriangleRecord record;
    for (int k = 0; k < 3; ++k) record.corners[static_cast<std::size_t>(k)] = triangle.GetPoint(k).GetMaskIndex();
    record.surface = triangle.GetSurface();
    record.color = triangle.GetColor();
    record.visible = triangle.IsVisible();
    record.marked = triangle.IsMarked();
    return record;
}

// Uses the index AddTriangle returns instead of assuming where the triangle lands. Colour is set
// only when the recorded one is defined, so an uncoloured triangle stays uncoloured.
std::uint32_t Recreate(KStlBase& mesh, TriangleRecord const& record) {
    auto const& c = record.corners;
    std::uint32_t const index = mesh.AddTriangle(c[0], c[1], c[2], record.surface);
    if (record.color.IsDefined()) mesh.SetTriangleColor(index, record.color);
    mesh.SetTriangleVisible(index, record.visible);
    mesh.SetTriangleMarked(index, record.marked);
    return index;
}

std::uint32_t Last(KStlBase& mesh) { return static_cast<std::uint32_t>(mesh.Triangles().size() - 1); }

// Removal of triangles, highest index first: each is swapped to the end (when it is not there)
// and removed from it, so that no other triangle moves but the one it swapped with. Undo adds
// them back at the end and swaps them back, in the opposite order.
class DeleteStep final : public EditHistory::Step {
public:
    explicit DeleteStep(std::vector<std::uint32_t> indices) : m_indices(std::move(indices)) {
        // Descending order keeps each pending index valid, because each swap touches only the
        // current index and the last, and every higher index is already gone. Example with five
        // triangles, deleting {1, 3}: 3 swaps with 4 and is removed, then 1 swaps with old 4 (now
        // at 3) and is removed, leaving 0, old 4, 2.
        std::sort(m_indices.begin(), m_indices.end(), std::greater<>());
    }
    void Redo(KStlBase& mesh) override {
        // Records are taken afresh on every redo, from the mesh as this pass finds it.
        m_records.clear();
        m_records.reserve(m_indices.size());
        for (std::uint32_t i : m_indices) {
            if (i != Last(mesh)) mesh.SwapTriangles(i, Last(mesh));
            m_records.push_back(Record(mesh, Last(mesh)));
            mesh.RemoveTriangle(Last(mesh));
        }
    }
    void Undo(KStlBase& mesh) override {
        // Reverse order replays the removals backwards. In the example, old 1 is re-added at 3 and
        // swapped to 1, which sends old 4 back to 3. Then old 3 is added at 4 and swapped with 3.
        for (std::size_t j = m_indices.size(); j-- > 0;) {
            std::uint32_t const added = Recreate(mesh, m_records[j]);
            if (m_indices[j] != added) mesh.SwapTriangles(m_indices[j], added);
        }
    }
    std::string Name() const override { return "delete " + Count(m_indices.size(), "triangle"); }

private:
    std::vector<std::uint32_t> m_indices;  // highest first
    std::vector<TriangleRecord> m_records;
};

// Turning triangles over where they are (nothing moves, nothing is made again). Its own
// inverse.
class FlipStep final : public EditHistory::Step {
public:
    explicit FlipStep(std::vector<std::uint32_t> indices) : m_indices(std::move(indices)) {}
    void Redo(KStlBase& mesh) override { Flip(mesh); }
    void Undo(KStlBase& mesh) override { Flip(mesh); }
    std::string Name() const override { return "flip " + Count(m_indices.size(), "triangle"); }

private:
    void Flip(KStlBase& mesh) {
        for (std::uint32_t i : m_indices) mesh.FlipTriangle(i);
    }
    std::vector<std::uint32_t> m_indices;
};

}  // namespace

EditHistory::EditHistory(KStlBase& mesh) : m_mesh(mesh) {
    // Any state other than triangle objects throws before the history holds anything.
    if (mesh.GetStlHybrid().GetState() != Vornix::Triangles::KStlHybridState::Triangles)
        throw std::invalid_argument("the mesh must hold triangle objects (state 0) to be edited");
}

EditHistory::~EditHistory() = default;

void EditHistory::Changed(Step const& step) noexcept {
    // Every change bumps m_revision. Only steps that touch more than marks bump m_shapeRevision,
    // so users of the shape can ignore selection changes.
    ++m_revision;
    if (!step.MarksOnly()) ++m_shapeRevision;
}

void EditHistory::Push(std::unique_ptr<Step> step) {
    // Discards every undone step first, so a new edit made after an undo ends redo of the old
    // branch.
    m_steps.resize(m_done);
    m_steps.push_back(std::move(step));
    m_done = m_steps.size();
    Changed(*m_steps.back());
}

void EditHistory::Select(std::span<std::uint32_t const> triangles, SelectMode mode) {
    auto const all = m_mesh.Triangles();
    // Every index is checked before anything happens, so an out-of-range index throws with the
    // mesh and the history untouched.
    for (std::uint32_t i : triangles)
        if (i >= all.size())
            throw std::out_of_range("triangle " + std::to_string(i) + " is beyond the mesh's " +
                                    std::to_string(all.size()));
    std::vector<std::uint8_t> wanted(all.size(), 0);
    for (std::uint32_t i : triangles) wanted[i] = 1;
    std::vector<std::uint32_t> changed;
    for (std::uint32_t i = 0; i < all.size(); ++i) {
        bool const now = all[i].IsMarked();
        // Sets the target mark for each mode: Replace takes the wanted flag, Add ORs it in, and
        // Subtract clears the wanted ones. For example, under Subtract a marked triangle in the
        // list becomes unmarked and is listed as changed.
        bool const next = mode == SelectMode::Replace ? wanted[i] != 0
                          : mode == SelectMode::Add   ? (now || wanted[i] != 0)
                                                      : (now && wanted[i] == 0);
        if (now != next) changed.push_back(i);
    }
    // When no mark changes, nothing is pushed and the revisions stay the same.
    if (changed.empty()) return;
    auto step = std::make_unique<MarkStep>(std::move(changed));
    BeforeChange();
    step->Redo(m_mesh);
    Push(std::move(step));
}

void EditHistory::SelectSurface(std::uint32_t surface, SelectMode mode) {
    if (surface >= m_mesh.GetNumberOfSurfaces())
        throw std::out_of_range("surface " + std::to_string(surface) + " is beyond the mesh's " +
                                std::to_string(m_mesh.GetNumberOfSurfaces()));
    std::vector<std::uint32_t> members;
    // Walks the surface's own chain of triangles, turning each into its index. Select then does
    // the range check and the recording.
    for (KStlTriangle* t = m_mesh.GetSurface(surface).GetFirstTriangle(); t != nullptr; t = t->GetNextInSurface())
        members.push_back(t->GetMaskIndex());
    Select(members, mode);
}

// An empty Replace unmarks everything. When no marks are set, it records nothing.
void EditHistory::ClearSelection() { Select({}, SelectMode::Replace); }

std::vector<std::uint32_t> EditHistory::GetSelection() const {
    std::vector<std::uint32_t> marked;
    auto const all = m_mesh.Triangles();
    for (std::uint32_t i = 0; i < all.size(); ++i)
        if (all[i].IsMarked()) marked.push_back(i);
    return marked;
}

void EditHistory::SetSurfaceVisible(std::uint32_t surface, bool visible) {
    if (surface >= m_mesh.GetNumberOfSurfaces())
        throw std::out_of_range("surface " + std::to_string(surface) + " is beyond the mesh's " +
                                std::to_string(m_mesh.GetNumberOfSurfaces()));
    if (m_mesh.GetSurface(surface).GetVisible() == visible) return;
    auto step = std::make_unique<SurfaceStep>(surface, visible);
    BeforeChange();
    step->Redo(m_mesh);
    Push(std::move(step));
}

std::size_t EditHistory::DeleteMarked() {
    std::vector<std::uint32_t> marked = GetSelection();
    if (marked.empty()) return 0;
    std::size_t const count = marked.size();
    auto step = std::make_unique<DeleteStep>(std::move(marked));
    BeforeChange();
    step->Redo(m_mesh);
    Push(std::move(step));
    return count;
}

std::size_t EditHistory::FlipMarked() {
    std::vector<std::uint32_t> marked = GetSelection();
    if (marked.empty()) return 0;
    std::size_t const count = marked.size();
    auto step = std::make_unique<FlipStep>(std::move(marked));
    BeforeChange();
    step->Redo(m_mesh);
    Push(std::move(step));
    return count;
}

std::string EditHistory::UndoName() const { return CanUndo() ? m_steps[m_done - 1]->Name() : std::string(); }
std::string EditHistory::RedoName() const { return CanRedo() ? m_steps[m_done]->Name() : std::string(); }

void EditHistory::Undo() {
    // BeforeChange runs only when something will change, and always before the step touches the
    // mesh. m_done moves only after the step returns, so a throwing step leaves the history's
    // position where it was.
    if (!CanUndo()) return;
    BeforeChange();
    m_steps[m_done - 1]->Undo(m_mesh);
    --m_done;
    Changed(*m_steps[m_done]);
}

void EditHistory::Redo() {
    if (!CanRedo()) return;
    BeforeChange();
    m_steps[m_done]->Redo(m_mesh);
    ++m_done;
    Changed(*m_steps[m_done - 1]);
}

void SaveMesh(KStlBase const& mesh, std::filesystem::path const& file) {
    std::string extension = file.extension().string();
    // Lower-casing lets ".STL" or ".Ply" match. extension() keeps the leading dot, and a file with
    // no extension yields an empty string, which falls through to the throw.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".stl") {
        Vornix::Triangles::IO::WriteBinaryStl(mesh, file);
    } else if (extension == ".ply") {
        Vornix::Triangles::IO::WriteBinaryPly(mesh, file);
    } else if (extension == ".3mf") {
        Vornix::Triangles::IO::Write3mf(mesh, file);
    } else {
        throw std::invalid_argument(file.string() + ": cannot write '" + extension +
                                    "' files; save as .stl (binary STL), .ply (binary PLY) or .3mf");
    }
}

}  // namespace Vornix::Tools::Viewer
