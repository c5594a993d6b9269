#pragma once

// What the viewer does to a mesh: selection as the mesh's marks, hiding and showing surfaces,
// deleting and flipping the marked triangles, each a step that can be undone and redone; and
// saving through the writers.
//
// Every change goes through the mesh's in-place edits (KStlBase::SetTriangleMarked,
// RemoveTriangle, SwapTriangles, AddTriangle, FlipTriangle, KStlSurface::SetVisible); geometry objects over
// the mesh follow after their Update(). GetRevision() of the history grows with every change
// (including undo and redo) so that the caller knows when to update them. Triangles are
// addressed by their indices in the mesh.
//
// The mesh must be in state 0 (triangle objects) while the history edits it: the constructor
// throws std::invalid_argument otherwise. Undo puts back what the steps changed exactly:
// deleted triangles return at their indices with their corners, surface, colour, visibility
// and mark, and the order of all triangles is as before. What a deleted triangle held in
// other masks (named colour masks, texture memberships) is not kept: those records come back
// undefined. A flipped triangle keeps all it held (FlipTriangle).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vornix/triangles/stl_base.h"

namespace Vornix::Tools::Viewer {

enum class SelectMode {
    Replace,   // the given triangles become the selection
    Add,       // they join it
    Subtract,  // they leave it
};

class EditHistory {
public:
    explicit EditHistory(Vornix::Triangles::KStlBase& mesh);
    ~EditHistory();
    EditHistory(EditHistory const&) = delete;
    EditHistory& operator=(EditHistory const&) = delete;

    // Selection steps. An index beyond the mesh throws std::out_of_range and changes nothing.
    // A step that changes no mark is not recorded.
    void Select(std::span<std::uint32_t const> triangles, SelectMode mode);
    // The triangles of one surface (an index beyond the surfaces throws std::out_of_range).
    void SelectSurface(std::uint32_t surface, SelectMode mode);
    void ClearSelection();
    std::vector<std::uint32_t> GetSelection() const;

    // Hides or shows a surface; not recorded when it already is so.
    void SetSurfaceVisible(std::uint32_t surface, bool visible);
    // Removes the marked triangles; their points stay. Returns how many went (0: no step).
    std::size_t DeleteMarked();
    // Turns the marked triangles over (corners 0, 2, 1), at their indices. Returns how many.
    std::size_t FlipMarked();

    bool CanUndo() const noexcept { return m_done > 0; }
    bool CanRedo() const noexcept { return m_done < m_steps.size(); }
    // What Undo and Redo would do, e.g. "delete 12 triangles"; empty when they cannot.
    std::string UndoName() const;
    std::string RedoName() const;
    // Nothing happens when there is nothing to undo or redo.
    void Undo();
    void Redo();
    // Grows with every change the history makes to the mesh.
    std::uint64_t GetRevision() const noexcept { return m_revision; }
    // Grows with every change but those of the selection: what changes the triangles, their
    // places or which are visible. What does not draw the marks need not follow the others.
    std::uint64_t GetShapeRevision() const noexcept { return m_shapeRevision; }
    // Called before every change of the mesh (for readers on other threads to finish).
    void SetBeforeChange(std::function<void()> hook) { m_beforeChange = std::move(hook); }

    class Step;

private:
    void Push(std::unique_ptr<Step> step);
    void Changed(Step const& step) noexcept;
    void BeforeChange() const {
        if (m_beforeChange) m_beforeChange();
    }

    Vornix::Triangles::KStlBase& m_mesh;
    std::vector<std::unique_ptr<Step>> m_steps;
    std::size_t m_done = 0;
    std::uint64_t m_revision = 0;
    std::uint64_t m_shapeRevision = 0;
    std::function<void()> m_beforeChange;
};

// Writes the mesh by the file's extension (any case): ".stl" binary STL, ".ply" binary PLY,
// ".3mf" 3MF. Other extensions throw std::invalid_argument naming the file and the formats
// there are writers for.
void SaveMesh(Vornix::Triangles::KStlBase const& mesh, std::filesystem::path const& file);

}  // namespace Vornix::Tools::Viewer
