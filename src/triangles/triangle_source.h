#pragma once

// Triangle vertex sources, composed at compile time: a triangle walk (which triangles) and a
// vertex calculator (what goes into each record) under the IVertexSource shell. Each taken
// triangle yields three records, corner 0, 1, 2, written straight into the caller's buffer.
//
// A calculator offers, for one triangle at a time and the three records that start at `out`:
//   template <class V> void Write(KStlTriangle const&, V* out);
//   template <class V> void Write(std::size_t compactIndex, CompactContext const&, V* out);
//   void Reset();   void CleanUp();
// and writes only its own field of the records.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "foundations/detail/millimetre_converter.h"
#include "vornix/renderer/interfaces.h"
#include "vornix/rendering/mesh_utilities.h"
#include "vornix/rendering/vertex_layouts.h"
#include "vornix/triangles/stl_base.h"
#include "vornix/triangles/stl_iterators.h"
#include "vornix/triangles/stl_texture.h"

namespace Vornix::Rendering {

using Vornix::Triangles::Coordinate;
using Vornix::Triangles::KStlBase;
using Vornix::Triangles::KStlCompact;
using Vornix::Triangles::KStlHybrid;
using Vornix::Triangles::KStlHybridState;
using Vornix::Triangles::KStlTexture;
using Vornix::Triangles::KStlTriangle;

// What a calculator needs to read a compact triangle.
struct CompactContext {
    KStlBase& mesh;
    KStlHybrid& hybrid;
    KStlCompact const* compact;
};

// --- Selectors -------------------------------------------------------------------------

// Which triangles a walk takes, of the triangle objects and of the compact store alike (the
// store keeps the flags the objects had).
struct AnyTriangleSelector {
    static bool Takes(KStlTriangle const&) noexcept { return true; }
    static bool Takes(KStlCompact const&, std::size_t) noexcept { return true; }
};
struct VisibleTriangleSelector {
    static bool Takes(KStlTriangle const& t) noexcept { return t.IsVisible(); }
    static bool Takes(KStlCompact const& c, std::size_t i) noexcept { return c.IsVisible(i); }
};
struct MarkedTriangleSelector {
    static bool Takes(KStlTriangle const& t) noexcept { return t.IsMarked(); }
    static bool Takes(KStlCompact const& c, std::size_t i) noexcept { return c.IsMarked(i); }
};
struct VisibleMarkedTriangleSelector {
    static bool Takes(KStlTriangle const& t) noexcept { return t.IsVisible() && t.IsMarked(); }
    static bool Takes(KStlCompact const& c, std::size_t i) noexcept { return c.IsVisible(i) && c.IsMarked(i); }
};

// Whether the walk goes over all triangles, or surface by surface over visible surfaces only.
struct AnySurfaceSelector {};
struct VisibleSurfaceSelector {};

// --- Calculators -----------------------------------------------------------------------

// Fills nothing.
struct NullVertexCalculator {
    template <class V>
    void Write(KStlTriangle const&, V*) const noexcept {}
    template <class V>
    void Write(std::size_t, CompactContext const&, V*) const noexcept {}
    void Reset() noexcept {}
    void CleanUp() noexcept {}
};

// Positions: N = 1 in internal units as float, N = 0 in millimetres (each coordinate
// divided by the scale in double and rounded once, as StlUtilities::IU2Mmf does).
//
// In millimetres the points are converted in blocks of 4096, each block on the first
// triangle of a stream that uses one of its points, into a table: a walk meets each point at
// every triangle around it, and the conversion, not the walk, bounded the stream. Every
// Reset, and every change of KInternalUnits between two triangles, starts the table over.
// The blocks stay allocated while the calculator lives (at most 12 bytes per point of the
// mesh), so that a source streamed again and again does not fault in fresh memory each time.
template <int N>
class StlTrianglePosition {
public:
    static_assert(N == 0 || N == 1);
    static constexpr bool InInternalUnits = N == 1;

    StlTrianglePosition() noexcept = default;
    // The table belongs to one calculator: a copy starts without it.
    StlTrianglePosition(StlTrianglePosition const&) noexcept {}
    StlTrianglePosition& operator=(StlTrianglePosition const& other) noexcept {
        if (this != &other) Forget();
        return *this;
    }
    StlTrianglePosition(StlTrianglePosition&& other) noexcept
        : m_blocks(std::move(other.m_blocks)),
          m_stamps(std::move(other.m_stamps)),
          m_generation(other.m_generation),
          m_converter(other.m_converter),
          m_points(std::exchange(other.m_points, nullptr)),
          m_count(other.m_count) {}
    StlTrianglePosition& operator=(StlTrianglePosition&& other) noexcept {
        m_blocks = std::move(other.m_blocks);
        m_stamps = std::move(other.m_stamps);
        m_generation = other.m_generation;
        m_converter = other.m_converter;
        m_points = std::exchange(other.m_points, nullptr);
        m_count = other.m_count;
        return *this;
    }
    ~StlTrianglePosition() = default;

    template <class V>
    void Write(KStlTriangle const& triangle, V* out) {
        if constexpr (InInternalUnits) {
            for (int k = 0; k < 3; ++k) out[k].position = InUnits(triangle.GetPoint(k));
        } else {
            auto const points = triangle.GetStl().Points();
            Follow(points.data(), points.size());
            for (int k = 0; k < 3; ++k) {
                auto const index = static_cast<std::size_t>(&triangle.GetPoint(k) - points.data());
                out[k].position = Millimetres(
                    index, [&points](std::size_t p) -> auto& { return points[p]; });
            }
        }
    }
    template <class V>
    void Write(std::size_t index, CompactContext const& context, V* out) {
        KStlCompact const& compact = *context.compact;
        KStlCompact::KTriangle const triangle = compact.GetTriangle(index);
        if constexpr (InInternalUnits) {
            for (int k = 0; k < 3; ++k) out[k].position = InUnits(triangle.GetVertex(k));
        } else {
            Follow(&compact, compact.GetNumVertices());
            for (int k = 0; k < 3; ++k) {
                out[k].position = Millimetres(
                    triangle.GetVertexIndex(k), [&compact](std::size_t v) -> auto& { return compact.GetVertex(v); });
            }
        }
    }
    void Reset() noexcept { m_points = nullptr; }
    void CleanUp() noexcept { m_points = nullptr; }

private:
    static constexpr unsigned BlockShift = 12;
    static constexpr std::size_t BlockPoints = std::size_t{1} << BlockShift;

    template <class P>
    static Vornix::Math::point<float, 3> InUnits(P const& p) noexcept {
        return {static_cast<float>(p.GetX()), static_cast<float>(p.GetY()), static_cast<float>(p.GetZ())};
    }
    // Starts the table over unless it holds these points at the present scale.
    void Follow(void const* points, std::size_t count) {
        double const scale = Vornix::Common::KInternalUnits::Get();
        if (points == m_points && scale == m_converter.GetScale()) return;
        std::size_t const blocks = (count + BlockPoints - 1) / BlockPoints;
        if (m_blocks.size() < blocks) {
            m_blocks.resize(blocks);
            m_stamps.resize(blocks, 0);
        }
        m_converter = detail::MillimetreConverter(scale);
        m_count = count;
        ++m_generation;
        m_points = points;
    }
    template <class PointAt>
    Vornix::Math::point<float, 3> Millimetres(std::size_t point, PointAt&& pointAt) {
        std::size_t const block = point >> BlockShift;
        if (m_stamps[block] != m_generation) Fill(block, pointAt);
        float const* f = &m_blocks[block][3 * (point & (BlockPoints - 1))];
        return {f[0], f[1], f[2]};
    }
    template <class PointAt>
    void Fill(std::size_t block, PointAt&& pointAt) {
        if (!m_blocks[block]) m_blocks[block].reset(new float[3 * BlockPoints]);  // written below before use
        float* out = m_blocks[block].get();
        std::size_t const first = block * BlockPoints;
        std::size_t const count = std::min(BlockPoints, m_count - first);
        constexpr std::size_t Batch = 16;
        Coordinate c[3 * Batch];
        for (std::size_t i = 0; i < count; i += Batch) {
            std::size_t const n = std::min(Batch, count - i);
            for (std::size_t j = 0; j < n; ++j) {
                auto const& p = pointAt(first + i + j);
                c[3 * j] = p.GetX();
                c[3 * j + 1] = p.GetY();
                c[3 * j + 2] = p.GetZ();
            }
            m_converter(c, out + 3 * i, 3 * n);
        }
        m_stamps[block] = m_generation;
    }
    void Forget() noexcept {
        m_blocks.clear();
        m_stamps.clear();
        m_points = nullptr;
    }

    std::vector<std::unique_ptr<float[]>> m_blocks;  // x, y, z of BlockPoints points each, or null
    std::vector<std::uint64_t> m_stamps;             // per block: the generation it was filled in
    std::uint64_t m_generation = 0;
    detail::MillimetreConverter m_converter{Vornix::Common::KInternalUnits::Default};
    void const* m_points = nullptr;  // the points the table follows, or null: start over
    std::size_t m_count = 0;
};

// A record's calculators: the position, then up to three attributes in field order.
template <class VertexType, class PositionCalculator, class A, class B, class C>
class CustomVertexCalculator {
public:
    using Vertex = VertexType;
    using Position = PositionCalculator;

    CustomVertexCalculator() = default;
    CustomVertexCalculator(Position position, A a, B b, C c)
        : m_position(std::move(position)), m_a(std::move(a)), m_b(std::move(b)), m_c(std::move(c)) {}

    void Write(KStlTriangle const& triangle, Vertex* out) {
        m_position.Write(triangle, out);
        m_a.Write(triangle, out);
        m_b.Write(triangle, out);
        m_c.Write(triangle, out);
    }
    void Write(std::size_t index, CompactContext const& context, Vertex* out) {
        m_position.Write(index, context, out);
        m_a.Write(index, context, out);
        m_b.Write(index, context, out);
        m_c.Write(index, context, out);
    }
    void Reset() {
        m_position.Reset();
        m_a.Reset();
        m_b.Reset();
        m_c.Reset();
    }
    void CleanUp() {
        m_position.CleanUp();
        m_a.CleanUp();
        m_b.CleanUp();
        m_c.CleanUp();
    }

    A const& GetA() const noexcept { return m_a; }
    B const& GetB() const noexcept { return m_b; }
    C const& GetC() const noexcept { return m_c; }

private:
    Position m_position;
    A m_a;
    B m_b;
    C m_c;
};

// --- Walks -----------------------------------------------------------------------------
//
// A walk has a list phase over triangle objects and then a compact phase over compact
// indices. Its interface for the shell:
//   Reset(); ListAtEnd(); ListCurrent(); ListAdvance();
//   CompactAtEnd(); CompactCurrent(); CompactAdvance(); Context();
//   GetMesh(); GetVertexCountUpperBound();

template <class TriangleSelector, class SurfaceSelector>
class PartTriangleSource;

// All triangles of the mesh, in storage order.
template <class TriangleSelector>
class PartTriangleSource<TriangleSelector, AnySurfaceSelector> {
public:
    using Selector = TriangleSelector;

    explicit PartTriangleSource(KStlBase& mesh) noexcept : m_mesh(&mesh), m_hybrid(&mesh.GetStlHybrid()) {}

    void Reset() noexcept {
        m_current = Vornix::Triangles::KStlIteratorStlTriangleGeneric::Begin(*m_mesh);
        m_end = Vornix::Triangles::KStlIteratorStlTriangleGeneric::End(*m_mesh);
        m_compactIndex = 0;
        m_compact = m_hybrid->GetState() == KStlHybridState::Compact ? m_hybrid->GetStlCompact() : nullptr;
        m_compactCount = m_compact != nullptr ? m_compact->GetNumTriangles() : 0;
        SkipRefusedObjects();
        SkipRefusedCompact();
    }

    bool ListAtEnd() const noexcept { return m_current == m_end; }
    KStlTriangle const& ListCurrent() const noexcept { return *m_current; }
    void ListAdvance() noexcept {
        ++m_current;
        SkipRefusedObjects();
    }

    bool CompactAtEnd() const noexcept { return m_compactIndex >= m_compactCount; }
    std::size_t CompactCurrent() const noexcept { return m_compactIndex; }
    void CompactAdvance() noexcept {
        ++m_compactIndex;
        SkipRefusedCompact();
    }
    CompactContext Context() const noexcept { return {*m_mesh, *m_hybrid, m_compact}; }

    KStlBase const& GetMesh() const noexcept { return *m_mesh; }
    std::size_t GetVertexCountUpperBound() const noexcept { return 3 * m_hybrid->GetNumTriangles(); }

private:
    void SkipRefusedObjects() noexcept {
        while (m_current != m_end && !TriangleSelector::Takes(*m_current)) ++m_current;
    }
    void SkipRefusedCompact() noexcept {
        while (m_compactIndex < m_compactCount && !TriangleSelector::Takes(*m_compact, m_compactIndex)) {
            ++m_compactIndex;
        }
    }

    KStlBase* m_mesh;
    KStlHybrid* m_hybrid;
    KStlCompact const* m_compact = nullptr;
    Vornix::Triangles::KStlIteratorStlTriangleGeneric m_current;
    Vornix::Triangles::KStlIteratorStlTriangleGeneric m_end;
    std::size_t m_compactIndex = 0;
    std::size_t m_compactCount = 0;
};

// The triangles of the visible surfaces, surface by surface; triangles of no surface are
// never taken.
template <class TriangleSelector>
class PartTriangleSource<TriangleSelector, VisibleSurfaceSelector> {
public:
    using Selector = TriangleSelector;
    using SurfaceIterator = Vornix::Triangles::KStlIteratorFeatureSurface;

    explicit PartTriangleSource(KStlBase& mesh) noexcept : m_mesh(&mesh), m_hybrid(&mesh.GetStlHybrid()) {}

    void Reset() noexcept {
        bool const compact = m_hybrid->GetState() == KStlHybridState::Compact;
        bool const objects = m_hybrid->GetState() == KStlHybridState::Triangles;

        m_listSurface = objects ? SurfaceIterator::Begin(*m_mesh) : SurfaceIterator();
        m_listSurfaceEnd = objects ? SurfaceIterator::End(*m_mesh) : SurfaceIterator();
        SettleListSurface();
        SkipRefusedObjects();

        m_compact = compact ? m_hybrid->GetStlCompact() : nullptr;
        m_compactSurface = compact ? SurfaceIterator::Begin(*m_mesh) : SurfaceIterator();
        m_compactSurfaceEnd = compact ? SurfaceIterator::End(*m_mesh) : SurfaceIterator();
        SettleCompactSurface();
        SkipRefusedCompact();
    }

    bool ListAtEnd() const noexcept { return m_node == nullptr; }
    KStlTriangle const& ListCurrent() const noexcept { return *m_node; }
    void ListAdvance() noexcept {
        StepObject();
        SkipRefusedObjects();
    }

    bool CompactAtEnd() const noexcept { return m_compactIndex >= m_compactCount; }
    std::size_t CompactCurrent() const noexcept {
        return m_compact->GetTriangleIndex(m_compactIndex, *m_compactSurface);
    }
    void CompactAdvance() noexcept {
        ++m_compactIndex;
        SkipRefusedCompact();
    }
    CompactContext Context() const noexcept { return {*m_mesh, *m_hybrid, m_compact}; }

    KStlBase const& GetMesh() const noexcept { return *m_mesh; }
    std::size_t GetVertexCountUpperBound() const noexcept { return 3 * m_hybrid->GetNumTriangles(); }

private:
    // From the current surface on: the first visible one with triangles, or the end.
    void SettleListSurface() noexcept {
        for (; m_listSurface != m_listSurfaceEnd; ++m_listSurface) {
            if (!m_listSurface->GetVisible()) continue;
            m_node = m_listSurface->GetFirstTriangle();
            if (m_node != nullptr) return;
        }
        m_node = nullptr;
    }
    void StepObject() noexcept {
        m_node = m_node->GetNextInSurface();
        if (m_node != nullptr) return;
        ++m_listSurface;
        SettleListSurface();
    }
    void SkipRefusedObjects() noexcept {
        while (m_node != nullptr && !TriangleSelector::Takes(*m_node)) StepObject();
    }
    void SettleCompactSurface() noexcept {
        m_compactIndex = 0;
        for (; m_compactSurface != m_compactSurfaceEnd; ++m_compactSurface) {
            if (!m_compactSurface->GetVisible()) continue;
            m_compactCount = m_compact->StartGettingSurfaceTriangles(*m_compactSurface);
            if (m_compactCount != 0) return;
        }
        m_compactCount = 0;
    }
    // From the current triangle on: the first one taken, over the surfaces that follow.
    void SkipRefusedCompact() noexcept {
        for (;;) {
            if (m_compactIndex >= m_compactCount) {
                if (m_compactSurface == m_compactSurfaceEnd) return;
                ++m_compactSurface;
                SettleCompactSurface();
                if (m_compactCount == 0) return;
            }
            if (TriangleSelector::Takes(*m_compact, CompactCurrent())) return;
            ++m_compactIndex;
        }
    }

    KStlBase* m_mesh;
    KStlHybrid* m_hybrid;
    KStlCompact const* m_compact = nullptr;
    SurfaceIterator m_listSurface;
    SurfaceIterator m_listSurfaceEnd;
    KStlTriangle* m_node = nullptr;
    SurfaceIterator m_compactSurface;
    SurfaceIterator m_compactSurfaceEnd;
    std::size_t m_compactIndex = 0;
    std::size_t m_compactCount = 0;
};

// The triangles of one texture: its triangle objects in state 0, its compact indices in
// state 1.
template <class TriangleSelector>
class TextureTriangleSource {
public:
    using Selector = TriangleSelector;

    explicit TextureTriangleSource(KStlTexture const& texture) noexcept
        : m_texture(&texture), m_hybrid(&texture.GetStl().GetStlHybrid()) {}

    void Reset() {
        m_listIndex = m_listCount = m_compactIndex = m_compactCount = 0;
        m_compact = m_hybrid->GetStlCompact();
        if (m_hybrid->GetState() == KStlHybridState::Triangles) {
            m_listCount = Triangles().size();
        } else if (m_hybrid->GetState() == KStlHybridState::Compact) {
            m_compactCount = CompactIndices().size();
        }
        SkipRefusedObjects();
        SkipRefusedCompact();
    }

    bool ListAtEnd() const { return m_listIndex >= m_listCount; }
    KStlTriangle const& ListCurrent() const { return *Triangles()[m_listIndex]; }
    void ListAdvance() {
        ++m_listIndex;
        SkipRefusedObjects();
    }

    bool CompactAtEnd() const { return m_compactIndex >= m_compactCount; }
    std::size_t CompactCurrent() const { return CompactIndices()[m_compactIndex]; }
    void CompactAdvance() {
        ++m_compactIndex;
        SkipRefusedCompact();
    }
    CompactContext Context() const { return {m_texture->GetStl(), *m_hybrid, m_compact}; }

    KStlBase const& GetMesh() const { return m_texture->GetStl(); }
    std::size_t GetVertexCountUpperBound() const {
        switch (m_hybrid->GetState()) {
            case KStlHybridState::Triangles:
                return 3 * Triangles().size();
            case KStlHybridState::Compact:
                return 3 * CompactIndices().size();
        }
        return 0;
    }

private:
    // The texture's vectors, made valid first.
    std::vector<KStlTriangle*> const& Triangles() const {
        Validate();
        return m_texture->GetTriangles();
    }
    std::vector<std::uint32_t> const& CompactIndices() const {
        Validate();
        return m_texture->GetCompactIndices();
    }
    void Validate() const {
        m_texture->_SpreadInvalidity();
        if (!m_texture->IsVectorValid()) m_texture->_ValidateVector();
    }
    void SkipRefusedObjects() {
        while (m_listIndex < m_listCount && !TriangleSelector::Takes(ListCurrent())) ++m_listIndex;
    }
    void SkipRefusedCompact() {
        while (m_compactIndex < m_compactCount && !TriangleSelector::Takes(*m_compact, CompactCurrent())) {
            ++m_compactIndex;
        }
    }

    KStlTexture const* m_texture;
    KStlHybrid* m_hybrid;
    KStlCompact const* m_compact = nullptr;
    std::size_t m_listIndex = 0;
    std::size_t m_listCount = 0;
    std::size_t m_compactIndex = 0;
    std::size_t m_compactCount = 0;
};

// --- The shell -------------------------------------------------------------------------

template <class Calculator, class TriangleSource>
class CustomTriangleSource final : public IVertexSource {
public:
    using Vertex = typename Calculator::Vertex;
    using Walk = TriangleSource;

    CustomTriangleSource(Calculator calculator, TriangleSource source)
        : m_calculator(std::move(calculator)), m_source(std::move(source)) {}

    VertexLayout GetAttributes() const override { return Vertex::Attributes(); }

    Vornix::Math::boundingbox<float, 3> GetBoundingBox() const override {
        return StlUtilities::GetStlBoundingBoxFloat(m_source.GetMesh(), Calculator::Position::InInternalUnits);
    }

    std::size_t GetVertexCountUpperBound() const override { return m_source.GetVertexCountUpperBound(); }

    void Reset() override {
        m_source.Reset();
        m_calculator.Reset();
    }

    // Whole triangles only: as many as fit, continuing where the last call stopped. Never
    // writes past `capacity`; with room for less than one triangle it writes nothing.
    std::size_t GetVertices(void* buffer, std::size_t capacity) override {
        if (capacity < 3) return 0;
        auto* out = static_cast<Vertex*>(buffer);
        std::size_t written = 0;
        while (!m_source.ListAtEnd()) {
            m_calculator.Write(m_source.ListCurrent(), out);
            m_source.ListAdvance();
            written += 3;
            if (written > capacity - 3) return written;
            out += 3;
        }
        CompactContext const context = m_source.Context();
        while (written <= capacity - 3 && !m_source.CompactAtEnd()) {
            m_calculator.Write(m_source.CompactCurrent(), context, out);
            m_source.CompactAdvance();
            written += 3;
            out += 3;
        }
        return written;
    }

    void CleanUp() override { m_calculator.CleanUp(); }

    Calculator const& GetCalculator() const noexcept { return m_calculator; }

private:
    Calculator m_calculator;
    TriangleSource m_source;
};

}  // namespace Vornix::Rendering
