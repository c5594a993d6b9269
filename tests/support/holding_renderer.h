#pragma once

// A renderer that holds the records of its dynamic geometry in memory, for tests and benchmarks
// of sources and live geometry objects that rewrite records in place.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vornix/renderer/renderer.h"

namespace Vornix::Tests {

using namespace Vornix::Rendering;

// A renderer geometry that holds its records in memory, reads its source when asked (as a
// renderer does at a draw) and takes writes of records as the OpenGL renderer does.
class HoldingGeometry final : public IDynamicGeometry {
public:
    char const* GetName() const override { return ""; }
    void SetName(char const*) override {}
    Vornix::Math::boundingbox<float, 3> GetBoundingBox() const override { return m_source->GetBoundingBox(); }
    VertexLayout GetAttributes() const override { return m_source->GetAttributes(); }
    void Dispatch(DispatchArgument, DispatchArgument, DispatchArgument) override { Read(); }
    void Dispatch(DispatchArgument, DispatchArgument) override { Read(); }
    void Dispatch(DispatchArgument) override { Read(); }
    bool IsStreamable() const override { return m_streamable; }
    void SetStreamable(bool streamable) override { m_streamable = streamable; }
    void SetVertexSource(std::shared_ptr<IVertexSource> const& source) override {
        m_source = source;
        m_stale = true;
    }
    void Invalidate() override { m_stale = true; }
    std::size_t GetVertexCount() const override { return m_stale ? 0 : m_count; }
    bool WriteVertices(std::size_t first, void const* records, std::size_t count) override {
        if (throwOnWrite) throw std::runtime_error("holding renderer: no room");
        if (m_stale || first > m_count || first + count > m_capacity) return false;
        std::memcpy(m_bytes.data() + first * m_stride, records, count * m_stride);
        m_count = std::max(m_count, first + count);
        ++writes;
        recordsWritten += count;
        return true;
    }
    bool ReplaceVertexSource(std::shared_ptr<IVertexSource> const& source) override {
        if (refuseReplace || m_stale || !source || CalculateStrides(source->GetAttributes())[0] != m_stride)
            return false;
        m_source = source;
        ++replacements;
        return true;
    }

    // Reads the source if it is new or invalidated, `readChunk` records at a time.
    void Read() {
        if (!m_stale) return;
        m_stride = CalculateStrides(m_source->GetAttributes())[0];
        m_capacity = m_source->GetVertexCountUpperBound();
        m_bytes.resize(m_capacity * m_stride);
        m_count = 0;
        m_source->Reset();
        while (std::size_t const n = m_source->GetVertices(m_bytes.data() + m_count * m_stride,
                                                           std::min(readChunk, m_capacity - m_count)))
            m_count += n;
        m_source->CleanUp();
        m_stale = false;
        ++reads;
    }

    // The triangles held, each as its three records' bytes, sorted; records of no area (all
    // zero) left out.
    std::vector<std::string> Triangles() const { return TrianglesOf(m_bytes.data(), m_count, m_stride); }

    static std::vector<std::string> TrianglesOf(unsigned char const* bytes, std::size_t count, std::size_t stride) {
        std::vector<std::string> triangles;
        std::string const zero(3 * stride, '\0');
        for (std::size_t v = 0; v + 3 <= count; v += 3) {
            std::string t(reinterpret_cast<char const*>(bytes + v * stride), 3 * stride);
            if (t != zero) triangles.push_back(std::move(t));
        }
        std::sort(triangles.begin(), triangles.end());
        return triangles;
    }

    int reads = 0;
    int writes = 0;
    int replacements = 0;
    std::size_t recordsWritten = 0;
    bool refuseReplace = false;   // as a renderer that cannot swap a source in place
    std::size_t readChunk = 100;  // records a GetVertices call is asked for
    bool throwOnWrite = false;    // as a renderer whose writes fail

private:
    std::shared_ptr<IVertexSource> m_source;
    bool m_stale = true;
    bool m_streamable = false;
    std::size_t m_stride = 0;
    std::size_t m_capacity = 0;
    std::size_t m_count = 0;
    std::vector<unsigned char> m_bytes;
};

class HoldingRenderer final : public IRenderer {
public:
    char const* GetDescription() const override { return "holding renderer"; }
    std::shared_ptr<IDynamicGeometry> CreateDynamicGeometry(int) override {
        geometry = std::make_shared<HoldingGeometry>();
        return geometry;
    }
    std::shared_ptr<IGeometry> CreateStaticGeometry(IVertexSource&, int) override { throw std::logic_error("unused"); }
    std::shared_ptr<IDynamicImage> CreateDynamicImage() override { throw std::logic_error("unused"); }
    std::shared_ptr<IImage2d> CreateStaticImage(IPixelRgbaSource2d&, int) override { throw std::logic_error("unused"); }

    std::shared_ptr<HoldingGeometry> geometry;
};

}  // namespace Vornix::Tests
