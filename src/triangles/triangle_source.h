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
//
// The position calculator offers besides a staged road, which the shell takes: Stage (the same
// arguments as Write) leaves the corners' integer coordinates in the records' position bytes,
// and Finish(first, count) turns those of a run of records into the positions that Write
// gives, many coordinates at once.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
template <int N>
class StlTrianglePosition {
public:
    static_assert(N == 0 || N == 1);
    static constexpr bool InInternalUnits = N == 1;

    template <class V>
    void Write(KStlTriangle const& triangle, V* out) noexcept {
        Coordinate c[9];
        for (int k = 0; k < 3; ++k) Gather(triangle.GetPoint(k), c + 3 * k);
        Store(c, out);
    }
    template <class V>
    void Write(std::size_t index, CompactContext const& context, V* out) noexcept {
        KStlCompact::KTriangle const triangle = context.compact->GetTriangle(index);
        Coordinate c[9];
        for (int k = 0; k < 3; ++k) Gather(triangle.GetVertex(k), c + 3 * k);
        Store(c, out);
    }
    void Reset() noexcept {}
    void CleanUp() noexcept {}

    // The staged road: in internal units Stage is Write and Finish does nothing; in
    // millimetres Stage copies the integers and Finish converts them, reading the scale once
    // per run.
    template <class V>
    void Stage(KStlTriangle const& triangle, V* out) noexcept {
        if constexpr (InInternalUnits) {
            Write(triangle, out);
        } else {
            for (int k = 0; k < 3; ++k) StagePoint(triangle.GetPoint(k), out[k]);
        }
    }
    template <class V>
    void Stage(std::size_t index, CompactContext const& context, V* out) noexcept {
        if constexpr (InInternalUnits) {
            Write(index, context, out);
        } else {
            KStlCompact::KTriangle const triangle = context.compact->GetTriangle(index);
            for (int k = 0; k < 3; ++k) StagePoint(triangle.GetVertex(k), out[k]);
        }
    }
    template <class V>
    void Finish(V* first, std::size_t count) noexcept {
        if constexpr (!InInternalUnits) {
            if (count == 0) return;
            detail::MillimetreConverter const& toMillimetres = CurrentConverter();
            static_assert(sizeof(first->position) == 3 * sizeof(Coordinate));
            if constexpr (sizeof(V) == sizeof(first->position)) {
                toMillimetres.ConvertInPlace(static_cast<void*>(first), 3 * count);
            } else {
                // Positions lie apart in the records: gathered into a block, converted, put back.
                constexpr std::size_t Block = 256;
                Coordinate c[3 * Block];
                for (std::size_t begin = 0; begin < count; begin += Block) {
                    std::size_t const n = std::min(Block, count - begin);
                    for (std::size_t k = 0; k < n; ++k)
                        std::memcpy(c + 3 * k, static_cast<void const*>(&first[begin + k].position), sizeof c[0] * 3);
                    toMillimetres.ConvertInPlace(c, 3 * n);
                    for (std::size_t k = 0; k < n; ++k)
                        std::memcpy(static_cast<void*>(&first[begin + k].position), c + 3 * k, sizeof c[0] * 3);
                }
            }
        }
    }

private:
    // Each coordinate goes straight into the record: copying the nine through an array on the
    // stack costs a failed store forwarding per record. They are stored as floats of the same
    // bits rather than as bytes, which the compiler would have to assume alias everything
    // (the walk's own state included, reloaded after every store).
    template <class P, class V>
    static void StagePoint(P const& p, V& v) noexcept {
        static_assert(sizeof(Coordinate) == sizeof(float));
        v.position = {std::bit_cast<float>(p.GetX()), std::bit_cast<float>(p.GetY()), std::bit_cast<float>(p.GetZ())};
    }

    // The converter for the scale of now: the scale may change between any two calls.
    detail::MillimetreConverter const& CurrentConverter() noexcept {
        double const scale = Vornix::Common::KInternalUnits::Get();
        if (scale != m_toMillimetres.GetScale()) m_toMillimetres = detail::MillimetreConverter(scale);
        return m_toMillimetres;
    }

    template <class P>
    static void Gather(P const& p, Coordinate* c) noexcept {
        c[0] = p.GetX();
        c[1] = p.GetY();
        c[2] = p.GetZ();
    }

    template <class V>
    void Store(Coordinate const (&c)[9], V* out) noexcept {
        float f[9];
        if constexpr (InInternalUnits) {
            for (int i = 0; i < 9; ++i) f[i] = static_cast<float>(c[i]);
        } else {
            detail::MillimetreConverter const toMillimetres = CurrentConverter();
            for (int i = 0; i < 9; ++i) f[i] = toMillimetres(c[i]);
        }
        for (int k = 0; k < 3; ++k) out[k].position = {f[3 * k], f[3 * k + 1], f[3 * k + 2]};
    }

    detail::MillimetreConverter m_toMillimetres{Vornix::Common::KInternalUnits::Default};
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
    // The staged road of the position (see the top of this file), and of the attributes that
    // have one (the flat normal); the others are written.
    void Stage(KStlTriangle const& triangle, Vertex* out) {
        m_position.Stage(triangle, out);
        StageAttribute(m_a, triangle, out);
        StageAttribute(m_b, triangle, out);
        StageAttribute(m_c, triangle, out);
    }
    void Stage(std::size_t index, CompactContext const& context, Vertex* out) {
        m_position.Stage(index, context, out);
        StageAttribute(m_a, index, context, out);
        StageAttribute(m_b, index, context, out);
        StageAttribute(m_c, index, context, out);
    }
    void Finish(Vertex* first, std::size_t count) noexcept {
        m_position.Finish(first, count);
        FinishAttribute(m_a, first, count);
        FinishAttribute(m_b, first, count);
        FinishAttribute(m_c, first, count);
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
    template <class Attribute>
    static void StageAttribute(Attribute& attribute, KStlTriangle const& triangle, Vertex* out) {
        if constexpr (requires { attribute.Stage(triangle, out); }) {
            attribute.Stage(triangle, out);
        } else {
            attribute.Write(triangle, out);
        }
    }
    template <class Attribute>
    static void StageAttribute(Attribute& attribute, std::size_t index, CompactContext const& context, Vertex* out) {
        if constexpr (requires { attribute.Stage(index, context, out); }) {
            attribute.Stage(index, context, out);
        } else {
            attribute.Write(index, context, out);
        }
    }
    template <class Attribute>
    static void FinishAttribute(Attribute& attribute, Vertex* first, std::size_t count) noexcept {
        if constexpr (requires { attribute.Finish(first, count); }) attribute.Finish(first, count);
    }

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
        if (m_order != nullptr) m_order->push_back(m_current->GetMaskIndex());
        ++m_current;
        Prefetch();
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
    // While set, every triangle object the list phase passes on goes to the back of `order`
    // by its index; the caller reserves room for all triangle objects first.
    void LogOrder(std::vector<std::uint32_t>* order) noexcept { m_order = order; }

private:
    // The walk waits on each triangle's load and then on its points' loads: triangles further
    // ahead, and the points of nearer ones, are asked for early.
    static constexpr std::ptrdiff_t TrianglesAhead = 16;
    static constexpr std::ptrdiff_t PointsAhead = 8;
    void Prefetch() const noexcept {
        KStlTriangle const* const current = m_current.operator->();
        std::ptrdiff_t const left = m_end.operator->() - current;
        if (left > TrianglesAhead) __builtin_prefetch(current + TrianglesAhead);
        if (left > PointsAhead) {
            KStlTriangle const& ahead = current[PointsAhead];
            for (int k = 0; k < 3; ++k) __builtin_prefetch(&ahead.GetPoint(k));
        }
    }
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
    std::vector<std::uint32_t>* m_order = nullptr;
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
        if (m_order != nullptr) m_order->push_back(m_node->GetMaskIndex());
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
    // While set, every triangle object the list phase passes on goes to the back of `order`
    // by its index; the caller reserves room for all triangle objects first.
    void LogOrder(std::vector<std::uint32_t>* order) noexcept { m_order = order; }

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
    std::vector<std::uint32_t>* m_order = nullptr;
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
class CustomTriangleSource : public IVertexSource {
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
        // Records are staged and finished in runs that stay in the cache.
        Vertex* staged = out;
        auto finish = [&]() noexcept {
            m_calculator.Finish(staged, static_cast<std::size_t>(out - staged));
            staged = out;
        };
        std::size_t written = 0;
        try {
            while (!m_source.ListAtEnd()) {
                m_calculator.Stage(m_source.ListCurrent(), out);
                m_source.ListAdvance();
                written += 3;
                out += 3;
                if (written > capacity - 3) break;
                if (out - staged >= StageRun) finish();
            }
            if (written <= capacity - 3) {
                CompactContext const context = m_source.Context();
                while (written <= capacity - 3 && !m_source.CompactAtEnd()) {
                    m_calculator.Stage(m_source.CompactCurrent(), context, out);
                    m_source.CompactAdvance();
                    written += 3;
                    out += 3;
                    if (out - staged >= StageRun) finish();
                }
            }
        } catch (...) {
            // What was written stays whole, as far as it went.
            finish();
            throw;
        }
        finish();
        return written;
    }

    void CleanUp() override { m_calculator.CleanUp(); }

    Calculator const& GetCalculator() const noexcept { return m_calculator; }

protected:
    Calculator& MutableCalculator() noexcept { return m_calculator; }
    TriangleSource& MutableWalk() noexcept { return m_source; }

private:
    // About 16 KiB of records, whole triangles.
    static constexpr std::ptrdiff_t StageRun = std::max<std::ptrdiff_t>(3, 16384 / sizeof(Vertex) / 3 * 3);

    Calculator m_calculator;
    TriangleSource m_source;
};

}  // namespace Vornix::Rendering
