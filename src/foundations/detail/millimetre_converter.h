#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "vornix/triangles/stl_base.h"

namespace Vornix::Rendering::detail {

// Converts internal units to millimetres as float, with exactly the result of
// static_cast<float>(value / unitsPerMillimetre), but with a multiplication by the reciprocal
// where that is known to round to the same float: division is the bottleneck of streaming
// positions.
//
// value * (1 / scale) differs from value / scale by less than three units in the last place
// of the double. The float rounding of the two can only differ when a halfway point between
// two floats lies that close, which shows in the 29 low bits of the double (the bits that
// float drops): they are then within a few units of 2^28. Those values, about one in 2^24,
// take the division.
class MillimetreConverter {
public:
    explicit MillimetreConverter(double unitsPerMillimetre) noexcept
        : m_scale(unitsPerMillimetre),
          m_reciprocal(1.0 / unitsPerMillimetre),
          // Outside this range a quotient could fall below the normal floats or above the
          // largest one, where the bit test does not hold.
          m_multiply(unitsPerMillimetre >= 1e-29 && unitsPerMillimetre <= 1e37) {}

    double GetScale() const noexcept { return m_scale; }

    // Whether a halfway point between two floats lies within a few units in the last place
    // of `product`.
    static bool NearHalfway(double product) noexcept {
        std::uint64_t const dropped = std::bit_cast<std::uint64_t>(product) & DroppedBits;
        return dropped - (Halfway - Margin) <= 2 * Margin;
    }

    float operator()(Vornix::Triangles::Coordinate value) const noexcept {
        double const product = value * m_reciprocal;
        if (m_multiply && !NearHalfway(product)) return static_cast<float>(product);
        return static_cast<float>(value / m_scale);
    }

    // The vectors ConvertInPlace may use; the processor's widest is taken unless a narrower one
    // is asked for.
    enum class Vectors { None, Sse2, Avx2, Avx512 };
    static Vectors WidestVectors() noexcept;

    // Converts `count` coordinates in place: `data` holds them as 32-bit integers (their bytes,
    // unaligned allowed) and receives, in the same bytes, the floats that operator() gives.
    // Runs of them are converted at once in vector registers, which the walk over a mesh
    // cannot do one corner at a time.
    void ConvertInPlace(void* data, std::size_t count) const noexcept { ConvertInPlace(data, count, WidestVectors()); }
    void ConvertInPlace(void* data, std::size_t count, Vectors vectors) const noexcept;

private:
    static constexpr std::uint64_t DroppedBits = (std::uint64_t{1} << 29) - 1;
    static constexpr std::uint64_t Halfway = std::uint64_t{1} << 28;
    static constexpr std::uint64_t Margin = 8;

    double m_scale;
    double m_reciprocal;
    bool m_multiply;
};

}  // namespace Vornix::Rendering::detail
