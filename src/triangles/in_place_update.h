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
// The picture is the one a fresh read gives; only the order of triangles may differ. A new
// smoothing angle is followed the same way (ChangeAngle).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundations/detail/flat_normals.h"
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

    // After an Update that returned true, with the mesh unchanged since: `next` streams the
    // same walk as the source followed, but with smooth normals at another smoothing angle.
    // Hands `next` to `renderer` in place of that source without a read
    // (IDynamicGeometry::ReplaceVertexSource), rewrites the records of the triangles around
    // every point whose corners may take another sum at the new angle, and follows `next` from
    // then on. A corner's normal is the unit sum of the fan's normals within the angle of its
    // own; where every pair of a point's normals lies within the stricter of the two angles,
    // every corner there takes the whole fan's sum at both, bit for bit, and keeps its record.
    // Large fans (LargeFan::MinSize triangles and more) and fans of a zero sum are rewritten.
    // False when it cannot (no smooth normals streamed corner by corner on either side, another
    // record, no Update just made, the compact state, more than a quarter of the mesh to
    // rewrite, a renderer that cannot swap or write): the caller then gives `next` to the
    // renderer to read whole (SetVertexSource, Invalidate), which also makes good whatever was
    // written; the updater starts again from that read.
    bool ChangeAngle(KStlBase& mesh, std::shared_ptr<IVertexSource> const& next, IDynamicGeometry& renderer);

    // Empty slots (of all slots) beyond which a rebuild packs them.
    static constexpr std::size_t EmptySlotShare = 4;  // one in four

private:
    bool UpdateSlots(KStlBase& mesh, IVertexSource& source, IDynamicGeometry& renderer);
    bool ChangeAngleOfSlots(KStlBase& mesh, std::shared_ptr<IVertexSource> const& next, IDynamicGeometry& renderer);
    // Whether every corner at `p` takes the same normal at both angles (see ChangeAngle).
    bool KeepsItsNormals(Vornix::Triangles::KStlPoint const& p, double cosStricter);
    // Decides every point of the mesh at once (m_pointKept) from the boxes of the fans'
    // normals instead of a gathering of each fan: for geometry that holds much of the mesh.
    void AskEveryFan(KStlBase const& mesh, double cosStricter);
    // The boxes, with one pass over all triangles.
    void MeasureEveryFan(KStlBase const& mesh);
    // One box from the point's neighbour list, as MeasureEveryFan makes it.
    void MeasureFan(std::size_t p, Vornix::Triangles::KStlPoint const& fanPoint) noexcept;
    void AddToFan(std::size_t p, Vornix::Math::point<float, 3> const& n, bool unit) noexcept;
    // Writes the triangles the slots of m_slotsToWrite hold now (zero records for empty ones),
    // in runs of consecutive slots.
    bool WriteSlots(IPartialTriangleSource& partial, IDynamicGeometry& renderer);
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
    double m_cosSmoothingAngle = 0.0;  // of the source followed, NaN for another normal

    // Scratch of one update.
    std::vector<Vornix::Triangles::KStlChange> m_changes;
    std::vector<std::uint8_t> m_dirty;  // by triangle
    std::vector<std::uint32_t> m_points;
    std::vector<std::uint32_t> m_slotsToWrite;
    std::vector<std::uint8_t> m_pointKept;  // by point: not asked yet, keeps, changes
    FlatNormalBlocks m_flatNormals;
    // By point, for AskEveryFan (made by MeasureEveryFan, then followed by Update): the box of
    // the fan's flat normals (settled as a FlatNormalBox) and the fan's triangles, or FanUnsure for a fan with a normal
    // whose length is not 1 or another count than its neighbour list's (asked pair by pair); LargeFan::MinSize and
    // more: large.
    struct Fan {
        float low[3];
        float high[3];
    };
    static constexpr std::uint8_t FanUnsure = 255;
    std::unique_ptr<Fan[]> m_fans;
    std::size_t m_fanRoom = 0;   // boxes allocated
    std::size_t m_fanCount = 0;  // boxes in use: the mesh's points
    std::vector<std::uint8_t> m_fanSizes;
    bool m_fansMeasured = false;  // the boxes hold the mesh at m_fansStamp
    std::uint64_t m_fansStamp = 0;
    std::size_t m_fansTriangles = 0;
    std::unique_ptr<FlatNormalBatch> m_batch;
};

}  // namespace Vornix::Rendering::detail
