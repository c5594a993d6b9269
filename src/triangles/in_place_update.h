#pragma once

// Follows a mesh's edits in a renderer geometry's records by rewriting only the records of the
// triangles an edit touched, where the source's walk and the renderer allow it.
//
// It keeps, for the walk the renderer last read, which triangle each slot of three records
// holds. Edits from the mesh's change journal move triangles between indices, take them out
// of the walk or into it; a slot whose triangle left holds three zero records (a triangle of
// no area, which draws nothing) until a triangle joining the walk takes it. Rewritten are the
// triangles the journal names, the triangles around the points of added and removed ones when
// the records carry smooth normals, and the triangles of surfaces whose visibility changed.
// The picture is the one a fresh read gives; only the order of triangles may differ.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "triangles/partial_source.h"
#include "vornix/renderer/renderer.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Rendering::detail {

class InPlaceUpdater {
public:
    // Brings the records `renderer` holds of `source` up to the mesh. False, when it cannot
    // (another kind of source, a source that prepares over the whole mesh, the compact state,
    // no complete read held, lost journal, too much changed or too many empty slots): the
    // caller then rebuilds, and the updater starts again from the next read. What was written
    // before a failure is made good by that rebuild.
    bool Update(KStlBase& mesh, IVertexSource& source, IDynamicGeometry& renderer);

    // Empty slots (of all slots) beyond which a rebuild packs them.
    static constexpr std::size_t EmptySlotShare = 4;  // one in four

private:
    bool UpdateSlots(KStlBase& mesh, IVertexSource& source, IDynamicGeometry& renderer);
    bool Fail() noexcept;
    bool Start(IPartialTriangleSource& partial, IVertexSource const& source);
    bool Replay(std::vector<Vornix::Triangles::KStlChange> const& changes);
    void Kill(std::uint32_t slot);

    static constexpr std::uint32_t None = 0xffffffffu;

    IVertexSource const* m_source = nullptr;  // the source whose walk the slots describe
    std::vector<std::uint32_t> m_triangleAt;  // by slot: its triangle, or None
    std::vector<std::uint32_t> m_slotOf;      // by triangle: its slot, or None
    std::vector<std::uint32_t> m_free;        // empty slots
    std::uint64_t m_stamp = 0;                // the journal's stamp the slots follow
    std::vector<std::uint8_t> m_surfaceVisible;

    // Scratch of one update.
    std::vector<Vornix::Triangles::KStlChange> m_changes;
    std::vector<std::uint8_t> m_dirty;  // by triangle
    std::vector<std::uint32_t> m_points;
    std::vector<std::uint32_t> m_slotsToWrite;
};

}  // namespace Vornix::Rendering::detail
