#pragma once

// Beam lattices on the GPU: a list of beam ends (VertexPRC) and a list of beams between them
// (BeamLatticeEdge), copied to the GPU by a renderer that offers IGpu and drawn as solid
// beams. A beam is a truncated cone from its start to its end, with the radius of each end
// there, closed at each end by its cap (Vornix::Common::BeamCap):
//
//   Hemisphere (0)  a half ball of the end's radius on the outer side of the end;
//   Sphere (1)      a whole ball of the end's radius around the end point;
//   Butt (2)        the flat disc of the end's radius, square to the beam.
//
// A whole ball differs from a half ball only where its inner half shows: at the wider end of
// a tapered beam, or on a beam shorter than the radius. A beam whose ends coincide has no
// axis: each of its ends with a Sphere or Hemisphere cap draws as a whole ball of its radius,
// and Butt ends draw nothing. A beam with both radii 0 draws nothing. Colours are those of
// the ends, blended along the beam.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ranges>
#include <string>
#include <type_traits>

#include "vornix/beamlattice/export.h"
#include "vornix/common/beam_caps.h"
#include "vornix/renderer/interfaces.h"

namespace Vornix::Rendering {

// A view of `size` elements from `data`, passed by value; it owns nothing.
template <class T>
class array_view {
public:
    // Empty, or the `count` elements from `first`, which stay the caller's.
    constexpr array_view() noexcept = default;
    constexpr array_view(T* first, std::uint64_t count) noexcept : m_data(first), m_size(count) {}
    // Any contiguous range of T (a std::vector, std::array, std::span).
    template <class R>
    requires(std::ranges::contiguous_range<R>&& std::ranges::sized_range<R>&& std::is_convertible_v<
             std::remove_reference_t<std::ranges::range_reference_t<R>> (*)[],
             T (*)[]>) constexpr array_view(R&& range) noexcept  // NOLINT(google-explicit-constructor)
        : m_data(std::ranges::data(range)), m_size(std::ranges::size(range)) {}

    // As a span's; operator[] is unchecked (i below size()).
    constexpr T* data() const noexcept { return m_data; }
    constexpr std::uint64_t size() const noexcept { return m_size; }
    constexpr bool empty() const noexcept { return m_size == 0; }
    constexpr T* begin() const noexcept { return m_data; }
    constexpr T* end() const noexcept { return m_data + m_size; }
    constexpr T& operator[](std::uint64_t i) const noexcept { return m_data[i]; }

private:
    T* m_data = nullptr;
    std::uint64_t m_size = 0;
};

// One end of one or more beams: 20 bytes, position, radius and colour (red, green, blue,
// alpha). Equal when the floats compare equal (0 equals -0, NaN equals nothing) and the
// colour bytes match.
struct VertexPRC {
    Vornix::Math::point<float, 3> position;  // finite
    float radius = 0.0f;                     // finite, 0 or more
    std::array<std::uint8_t, 4> color{};     // red, green, blue, alpha
    friend constexpr bool operator==(VertexPRC const&, VertexPRC const&) = default;
};

// A beam: 24 bytes, the indices of its two ends in the vertex list and their caps (values of
// Vornix::Common::BeamCap).
struct BeamLatticeEdge {
    // Indices into the vertex list, below its size.
    std::uint64_t startIndex = 0;
    std::uint64_t endIndex = 0;
    // BeamCap values; default Sphere.
    std::int32_t startCap = 1;
    std::int32_t endCap = 1;
    friend constexpr bool operator==(BeamLatticeEdge const&, BeamLatticeEdge const&) = default;
};

// What a renderer offers to hold beam lattices.
class VORNIX_BEAMLATTICE_API IGpu {
public:
    virtual ~IGpu();
    // Copies the lattice into GPU memory during the call and returns the geometry that draws
    // it (its Dispatch contract is the renderer's). The lists come checked by
    // CreateBeamLatticeData: every index is below vertices.size(), caps are BeamCap values,
    // positions finite, radii finite and 0 or more. Throws when the GPU cannot hold them.
    virtual std::shared_ptr<IGeometry> CreateBeamLatticeGeometry(array_view<VertexPRC const> vertices,
                                                                 array_view<BeamLatticeEdge const> edges) = 0;
};

// A beam lattice held by a renderer. Drawing relays to the renderer's geometry; the lists
// themselves are not kept on this side.
class VORNIX_BEAMLATTICE_API BeamLatticeData final : public IGeometry {
public:
    // Keeps the renderer's geometry (std::invalid_argument when null), the counts of the
    // lists it was made from and their box; CreateBeamLatticeData makes these.
    BeamLatticeData(std::shared_ptr<IGeometry> geometry, std::uint64_t vertexCount, std::uint64_t edgeCount,
                    Vornix::Math::boundingbox<float, 3> const& box);
    ~BeamLatticeData() override;

    char const* GetName() const override { return m_name.c_str(); }
    void SetName(char const* name) override;
    // The box of every beam with its caps (each end's ball); empty without beams.
    Vornix::Math::boundingbox<float, 3> GetBoundingBox() const override { return m_box; }
    VertexLayout GetAttributes() const override { return m_geometry->GetAttributes(); }
    void Dispatch(DispatchArgument a, DispatchArgument b, DispatchArgument c) override {
        m_geometry->Dispatch(a, b, c);
    }
    void Dispatch(DispatchArgument a, DispatchArgument b) override { m_geometry->Dispatch(a, b); }
    void Dispatch(DispatchArgument a) override { m_geometry->Dispatch(a); }

    // The numbers of beam ends and beams it was made from.
    std::uint64_t GetVertexCount() const noexcept { return m_vertexCount; }
    std::uint64_t GetEdgeCount() const noexcept { return m_edgeCount; }
    // The renderer's geometry that draws the lattice.
    IGeometry& GetGeometry() const noexcept { return *m_geometry; }

private:
    std::shared_ptr<IGeometry> m_geometry;
    std::uint64_t m_vertexCount;
    std::uint64_t m_edgeCount;
    Vornix::Math::boundingbox<float, 3> m_box;
    std::string m_name;
};

// Checks the lists and hands them to gpu.CreateBeamLatticeGeometry, which copies them; the
// caller may free them when this returns. Throws std::invalid_argument for a view with a null
// pointer and a non-zero size, a cap that is no BeamCap value, a position that is not finite
// or a radius that is negative or not finite (naming the edge or vertex), std::out_of_range
// for an edge whose index is not below the number of vertices, std::runtime_error when the GPU
// returns no geometry, and whatever the GPU throws. Vertices that no edge uses are allowed.
VORNIX_BEAMLATTICE_API std::shared_ptr<BeamLatticeData> CreateBeamLatticeData(IGpu& gpu,
                                                                              array_view<VertexPRC const> vertices,
                                                                              array_view<BeamLatticeEdge const> edges);

}  // namespace Vornix::Rendering
