#pragma once

// Sources over a whole mesh that can also write the records of chosen triangles, so that a
// live geometry can follow an edit by rewriting only the records the edit touched
// (triangles/in_place_update.h).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "triangles/normal_calculators.h"
#include "triangles/triangle_source.h"

namespace Vornix::Rendering::detail {

// The triangle objects of one complete walk, in walk order, and the mesh as it was then.
struct WalkOrder {
    std::vector<std::uint32_t> triangles;      // triangle indices, in the order streamed
    std::size_t triangleCount = 0;             // the mesh's triangles then
    std::uint64_t stamp = 0;                   // the mesh's change journal then
    std::vector<std::uint8_t> surfaceVisible;  // each surface's visibility then
};

class IPartialTriangleSource {
public:
    virtual ~IPartialTriangleSource() = default;
    // A triangle's records can be written alone: nothing is prepared over the whole mesh.
    virtual bool WritesSingleTriangles() const noexcept = 0;
    // A triangle's records depend on the triangles around its corners (smooth normals).
    virtual bool ReadsNeighbours() const noexcept = 0;
    // The cosine of the smoothing angle of smooth normals streamed corner by corner (those of
    // ReadsNeighbours), else NaN.
    virtual double GetCosSmoothingAngle() const noexcept = 0;
    // Whether the walk takes the triangle object (its flags and its surface's visibility).
    virtual bool Takes(KStlTriangle const& triangle) const noexcept = 0;
    virtual std::size_t GetRecordSize() const noexcept = 0;
    // The order of the last walk that ran to its end over triangle objects alone, given away
    // once; false when there is none.
    virtual bool TakeWalkOrder(WalkOrder& order) = 0;
    // Writes the three records of each triangle object, by index, one after the other into
    // `out`, exactly as a walk writes them.
    virtual void WriteTriangles(std::span<std::uint32_t const> triangles, void* out) = 0;
};

template <class Calculator, class TriangleSelector, class SurfaceSelector>
class PartTriangleVertexSource final
    : public CustomTriangleSource<Calculator, PartTriangleSource<TriangleSelector, SurfaceSelector>>,
      public IPartialTriangleSource {
    using Walk = PartTriangleSource<TriangleSelector, SurfaceSelector>;
    using Base = CustomTriangleSource<Calculator, Walk>;
    using Normal = std::remove_cvref_t<decltype(std::declval<Calculator const&>().GetA())>;

public:
    PartTriangleVertexSource(Calculator calculator, KStlBase& mesh)
        : Base(std::move(calculator), Walk(mesh)), m_mesh(&mesh) {}

    void Reset() override {
        m_orderComplete = false;
        m_logging = false;
        this->MutableWalk().LogOrder(nullptr);
        if (WritesSingleTriangles() && m_mesh->GetStlHybrid().GetState() == KStlHybridState::Triangles) {
            m_order.triangles.clear();
            m_order.triangles.reserve(m_mesh->Triangles().size());
            m_order.triangleCount = m_mesh->Triangles().size();
            m_order.stamp = m_mesh->GetChanges().GetStamp();
            m_order.surfaceVisible.resize(m_mesh->GetNumberOfSurfaces());
            for (std::size_t i = 0; i < m_order.surfaceVisible.size(); ++i)
                m_order.surfaceVisible[i] = m_mesh->GetSurface(i).GetVisible() ? 1 : 0;
            this->MutableWalk().LogOrder(&m_order.triangles);
            m_logging = true;
        }
        Base::Reset();
    }

    std::size_t GetVertices(void* buffer, std::size_t capacity) override {
        std::size_t const written = Base::GetVertices(buffer, capacity);
        if (m_logging && this->MutableWalk().ListAtEnd() && this->MutableWalk().CompactAtEnd()) {
            m_logging = false;
            m_orderComplete = true;
            this->MutableWalk().LogOrder(nullptr);
        }
        return written;
    }

    bool WritesSingleTriangles() const noexcept override {
        return !std::is_same_v<Normal, StlTriangleCachedSmoothNormal>;
    }
    bool ReadsNeighbours() const noexcept override { return std::is_same_v<Normal, StlTriangleSmoothNormal>; }
    double GetCosSmoothingAngle() const noexcept override {
        if constexpr (std::is_same_v<Normal, StlTriangleSmoothNormal>) {
            return this->GetCalculator().GetA().GetCosSmoothingAngle();
        } else {
            return std::numeric_limits<double>::quiet_NaN();
        }
    }
    bool Takes(KStlTriangle const& triangle) const noexcept override {
        if (!TriangleSelector::Takes(triangle)) return false;
        if constexpr (std::is_same_v<SurfaceSelector, VisibleSurfaceSelector>) {
            Vornix::Triangles::KStlSurface const* surface = triangle.GetSurface();
            return surface != nullptr && surface->GetVisible();
        } else {
            return true;
        }
    }
    std::size_t GetRecordSize() const noexcept override { return sizeof(typename Base::Vertex); }

    bool TakeWalkOrder(WalkOrder& order) override {
        if (!m_orderComplete) return false;
        m_orderComplete = false;
        order = std::move(m_order);
        m_order = WalkOrder{};
        return true;
    }

    void WriteTriangles(std::span<std::uint32_t const> triangles, void* out) override {
        Calculator& calculator = this->MutableCalculator();
        auto const all = m_mesh->Triangles();
        auto* records = static_cast<typename Base::Vertex*>(out);
        calculator.Reset();
        try {
            for (std::uint32_t t : triangles) {
                calculator.Write(all[t], records);
                records += 3;
            }
        } catch (...) {
            calculator.CleanUp();
            throw;
        }
        calculator.CleanUp();
    }

private:
    KStlBase* m_mesh;
    WalkOrder m_order;
    bool m_logging = false;
    bool m_orderComplete = false;
};

}  // namespace Vornix::Rendering::detail
