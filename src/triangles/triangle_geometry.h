#pragma once

// The live triangle geometry objects: what the two kinds share (configuration, setters,
// relaying to the renderer's geometry) and how each makes its vertex source.

#include <cmath>
#include <memory>

#include "triangles/in_place_update.h"
#include "vornix/renderer/renderer.h"
#include "vornix/rendering/geometry.h"
#include "vornix/triangles/stl_base.h"
#include "vornix/triangles/stl_texture.h"

namespace Vornix::Rendering {

namespace detail {
// NaN differs from everything, itself included, so that setting NaN always rebuilds.
inline bool Differs(double a, double b) noexcept { return !(a == b); }
inline bool Differs(Vornix::Common::Color const& a, Vornix::Common::Color const& b) noexcept {
    return Differs(a.GetRed(), b.GetRed()) || Differs(a.GetGreen(), b.GetGreen()) ||
           Differs(a.GetBlue(), b.GetBlue()) || Differs(a.GetAlpha(), b.GetAlpha());
}
bool Differs(TriangleGeometryConfiguration const& a, TriangleGeometryConfiguration const& b) noexcept;
}  // namespace detail

// The configuration, its setters and the relaying, for a Derived that offers
// `std::shared_ptr<IVertexSource> MakeSource() const`, `bool DrawsAnything() const` and
// `bool UpdateInPlace(IVertexSource&, IDynamicGeometry&)` (false: Update rebuilds) and
// `bool ChangeAngleInPlace(std::shared_ptr<IVertexSource> const&, IDynamicGeometry&)` (false:
// the new source is read whole).
// Members go in the order in which they must be released: the source first, the renderer's
// geometry next, the mesh that a shared pointer keeps alive last.
template <class Derived, char const* const& Name>
class TriangleGeometryCommon : public NamedObjectMixin<ITriangleGeometry, Name> {
public:
    Vornix::Math::boundingbox<float, 3> GetBoundingBox() const override { return m_rendererGeometry->GetBoundingBox(); }
    VertexLayout GetAttributes() const override { return m_rendererGeometry->GetAttributes(); }
    void Dispatch(DispatchArgument a, DispatchArgument b, DispatchArgument c) override {
        if (Self().DrawsAnything()) m_rendererGeometry->Dispatch(a, b, c);
    }
    void Dispatch(DispatchArgument a, DispatchArgument b) override {
        if (Self().DrawsAnything()) m_rendererGeometry->Dispatch(a, b);
    }
    void Dispatch(DispatchArgument a) override {
        if (Self().DrawsAnything()) m_rendererGeometry->Dispatch(a);
    }
    // Rewrites only what the mesh's edits touched where the derived class can, else rebuilds
    // (always after a failed rebuild, which left no source behind).
    void Update() override {
        if (m_vertexSource == nullptr ||
            !static_cast<Derived&>(*this).UpdateInPlace(*m_vertexSource, *m_rendererGeometry)) {
            Rebuild();
        }
    }

    void SetSmoothNormals(bool value) override { Set(m_configuration.smoothNormals, value); }
    bool GetSmoothNormals() const override { return m_configuration.smoothNormals; }
    void SetSmoothingAngle(double radians) override {
        double const value = radians < 0.0 ? 0.0 : radians;
        if (!detail::Differs(m_configuration.smoothingAngle, value)) return;
        TriangleGeometryConfiguration configuration = m_configuration;
        configuration.smoothingAngle = value;
        ChangeSmoothingAngle(configuration);
    }
    double GetSmoothingAngle() const override { return m_configuration.smoothingAngle; }
    void SetVisibleOnly(bool value) override { Set(m_configuration.visibleOnly, value); }
    bool GetVisibleOnly() const override { return m_configuration.visibleOnly; }
    void SetMarkedOnly(bool value) override { Set(m_configuration.markedOnly, value); }
    bool GetMarkedOnly() const override { return m_configuration.markedOnly; }
    void SetUniformColor(bool enabled) override { Set(m_configuration.useUniformColor, enabled); }
    void SetUniformColor(bool enabled, Vornix::Common::Color const& color) override {
        bool const flagChanged = enabled != m_configuration.useUniformColor;
        bool const colourChanged = detail::Differs(color, m_configuration.uniformColor);
        m_configuration.useUniformColor = enabled;
        m_configuration.uniformColor = color;
        if (flagChanged || (enabled && colourChanged)) Rebuild();
    }
    bool IsUniformColorEnabled() const override { return m_configuration.useUniformColor; }
    Vornix::Common::Color GetUniformColor() const override { return m_configuration.uniformColor; }
    void SetPositionVariant(bool value) override { Set(m_configuration.positionVariant, value); }
    bool GetPositionVariant() const override { return m_configuration.positionVariant; }
    void SetConfiguration(TriangleGeometryConfiguration const& configuration) override {
        if (!detail::Differs(m_configuration, configuration)) return;
        TriangleGeometryConfiguration sameAngle = configuration;
        sameAngle.smoothingAngle = m_configuration.smoothingAngle;
        if (!detail::Differs(m_configuration, sameAngle)) {
            ChangeSmoothingAngle(configuration);
            return;
        }
        m_configuration = configuration;
        Rebuild();
    }
    TriangleGeometryConfiguration GetConfiguration() const override { return m_configuration; }

    bool IsStreamable() const override { return StreamableView().IsStreamable(); }
    void SetStreamable(bool streamable) override {
        StreamableView().SetStreamable(streamable);
        Set(m_configuration.streamable, streamable);
    }

    std::shared_ptr<IVertexSource> const& GetVertexSource() const noexcept { return m_vertexSource; }

protected:
    TriangleGeometryCommon(std::shared_ptr<Vornix::Triangles::KStlBase> ownedMesh, IRenderObjectFactory& renderer)
        : m_ownedMesh(std::move(ownedMesh)), m_rendererGeometry(renderer.CreateDynamicGeometry(0)) {}

    // The old source goes before the new one is made.
    void Rebuild() {
        m_vertexSource.reset();
        m_vertexSource = Self().MakeSource();
        m_rendererGeometry->SetVertexSource(m_vertexSource);
        m_rendererGeometry->Invalidate();
    }

    TriangleGeometryConfiguration const& Configuration() const noexcept { return m_configuration; }

private:
    // Smooth normals worked out corner by corner while streaming, at a finite angle.
    static bool SmoothsCornerByCorner(TriangleGeometryConfiguration const& c) noexcept {
        return c.smoothNormals && !c.streamable && c.smoothingAngle > 0.0 && std::isfinite(c.smoothingAngle);
    }

    // `configuration` differs from the present one in the smoothing angle alone. Where both
    // angles smooth corner by corner, the records the renderer holds are kept: the mesh's
    // pending edits are followed first, then a new source takes the old one's place in the
    // renderer without a read, and only the triangles whose normals may differ are rewritten
    // (Derived::ChangeAngleInPlace). Anything else rebuilds.
    void ChangeSmoothingAngle(TriangleGeometryConfiguration const& configuration) {
        bool const both = SmoothsCornerByCorner(m_configuration) && SmoothsCornerByCorner(configuration);
        bool followed = false;
        try {
            followed = both && m_vertexSource != nullptr &&
                       static_cast<Derived&>(*this).UpdateInPlace(*m_vertexSource, *m_rendererGeometry);
        } catch (...) {
            // Half followed: as after a failed rebuild, the next Update rebuilds, and the
            // renderer reads the source it has again meanwhile.
            m_configuration = configuration;
            m_vertexSource.reset();
            m_rendererGeometry->Invalidate();
            throw;
        }
        m_configuration = configuration;
        if (!followed) {
            Rebuild();
            return;
        }
        m_vertexSource.reset();
        m_vertexSource = Self().MakeSource();
        bool kept = false;
        try {
            kept = static_cast<Derived&>(*this).ChangeAngleInPlace(m_vertexSource, *m_rendererGeometry);
        } catch (...) {
            m_rendererGeometry->SetVertexSource(m_vertexSource);
            m_rendererGeometry->Invalidate();
            throw;
        }
        if (!kept) {
            m_rendererGeometry->SetVertexSource(m_vertexSource);
            m_rendererGeometry->Invalidate();
        }
    }

    Derived const& Self() const noexcept { return static_cast<Derived const&>(*this); }
    IStreamableResource& StreamableView() const noexcept { return *m_rendererGeometry; }
    template <class T>
    void Set(T& field, T value) {
        if (field == value) return;
        field = value;
        Rebuild();
    }

    std::shared_ptr<Vornix::Triangles::KStlBase> m_ownedMesh;
    std::shared_ptr<IDynamicGeometry> m_rendererGeometry;
    TriangleGeometryConfiguration m_configuration;
    std::shared_ptr<IVertexSource> m_vertexSource;
};

// Live geometry of a whole mesh.
class PartTriangleGeometry final : public TriangleGeometryCommon<PartTriangleGeometry, PartTriangleGeometryName> {
public:
    PartTriangleGeometry(Vornix::Triangles::KStlBase& mesh, std::shared_ptr<IRenderer> const& renderer);
    PartTriangleGeometry(std::shared_ptr<Vornix::Triangles::KStlBase> const& mesh,
                         std::shared_ptr<IRenderer> const& renderer);

    std::shared_ptr<IVertexSource> MakeSource() const;
    // With markedOnly set, nothing is drawn while the mesh has no marked triangle.
    bool DrawsAnything() const noexcept;
    // Rewrites the records of the triangles the mesh's edits touched (in_place_update.h).
    bool UpdateInPlace(IVertexSource& source, IDynamicGeometry& renderer) {
        return m_updater.Update(*m_mesh, source, renderer);
    }
    // Keeps the records at a new smoothing angle where it can (in_place_update.h).
    bool ChangeAngleInPlace(std::shared_ptr<IVertexSource> const& next, IDynamicGeometry& renderer) {
        return m_updater.ChangeAngle(*m_mesh, next, renderer);
    }

private:
    Vornix::Triangles::KStlBase* m_mesh;
    detail::InPlaceUpdater m_updater;
};

// Live geometry of a texture's triangles.
class TexturedTriangleGeometry final
    : public TriangleGeometryCommon<TexturedTriangleGeometry, TexturedTriangleGeometryName> {
public:
    TexturedTriangleGeometry(Vornix::Triangles::KStlTexture const& texture, std::shared_ptr<IRenderer> const& renderer);

    std::shared_ptr<IVertexSource> MakeSource() const;
    bool DrawsAnything() const noexcept { return true; }
    bool UpdateInPlace(IVertexSource&, IDynamicGeometry&) noexcept { return false; }
    bool ChangeAngleInPlace(std::shared_ptr<IVertexSource> const&, IDynamicGeometry&) noexcept { return false; }

private:
    Vornix::Triangles::KStlTexture const* m_texture;
};

}  // namespace Vornix::Rendering
