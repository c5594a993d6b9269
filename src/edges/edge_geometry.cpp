/*
 * Makes edge geometries over a mesh, either live or static. The live EdgeGeometry forwards bounds,
 * attributes, dispatch and streaming to a dynamic geometry from the renderer, and feeds it a
 * vertex source made by a bad-edge, graph or wireframe factory. Any change of configuration makes
 * a new source through Rebuild. The static makers build one source with a given configuration and
 * pass it to CreateStaticGeometry. Every live maker comes in two forms: a borrowing form, where
 * the caller keeps the mesh alive, and a shared-pointer form, where the geometry keeps it alive.
 */
#include "vornix/rendering/edge_geometry.h"

#include <memory>
#include <utility>

namespace Vornix::Rendering {

using Vornix::Triangles::KStlBase;

using EdgeSourceFactory = std::shared_ptr<IVertexSource> (*)(KStlBase&, EdgeGeometryConfiguration const&);

template <class F>
class EdgeGeometry final : public NamedObjectMixin<IEdgeGeometry, EdgeGeometryName> {
public:
    EdgeGeometry(std::shared_ptr<KStlBase> ownedMesh, KStlBase& mesh, IRenderer& renderer, F factory)
        : m_ownedMesh(std::move(ownedMesh)), m_mesh(&mesh), m_factory(factory) {
        // The renderer geometry must exist before Rebuild, which hands it the first source; at
        // this point m_configuration still holds its default value.
        m_rendererGeometry = renderer.CreateDynamicGeometry(0);
        Rebuild();
    }

    Vornix::Math::boundingbox<float, 3> GetBoundingBox() const override { return m_rendererGeometry->GetBoundingBox(); }
    VertexLayout GetAttributes() const override { return m_rendererGeometry->GetAttributes(); }
    void Dispatch(DispatchArgument a, DispatchArgument b, DispatchArgument c) override {
        m_rendererGeometry->Dispatch(a, b, c);
    }
    void Dispatch(DispatchArgument a, DispatchArgument b) override { m_rendererGeometry->Dispatch(a, b); }
    void Dispatch(DispatchArgument a) override { m_rendererGeometry->Dispatch(a); }
    // Invalidating keeps the current vertex source; only a configuration change replaces it.
    void Update() override { m_rendererGeometry->Invalidate(); }

    void SetUseInternalUnits(bool useInternalUnits) override {
        // An unchanged value returns early so no source is rebuilt for nothing; SetConfiguration
        // does the same for an equal configuration.
        if (useInternalUnits == m_configuration.useInternalUnits) return;
        m_configuration.useInternalUnits = useInternalUnits;
        Rebuild();
    }
    bool GetUseInternalUnits() const override { return m_configuration.useInternalUnits; }
    void SetConfiguration(EdgeGeometryConfiguration const& configuration) override {
        if (configuration == m_configuration) return;
        m_configuration = configuration;
        Rebuild();
    }
    EdgeGeometryConfiguration GetConfiguration() const override { return m_configuration; }

    bool IsStreamable() const override { return m_rendererGeometry->IsStreamable(); }
    void SetStreamable(bool streamable) override { m_rendererGeometry->SetStreamable(streamable); }

private:
    void Rebuild() {
        // The old source goes before the new one is made, so that the two never coexist.
        m_vertexSource.reset();
        // The factory reads the configuration as it is now; for example, useInternalUnits set to
        // true gives a source that writes internal units as float.
        m_vertexSource = m_factory(*m_mesh, m_configuration);
        m_rendererGeometry->SetVertexSource(m_vertexSource);
    }

    // Released in reverse order, also when the constructor fails: the source (which reads the
    // mesh), the renderer's geometry, and the mesh last.
    std::shared_ptr<KStlBase> m_ownedMesh;
    // Equals m_ownedMesh.get() when the geometry owns the mesh; otherwise it points to a borrowed
    // mesh that the caller must keep alive.
    KStlBase* m_mesh;
    std::shared_ptr<IDynamicGeometry> m_rendererGeometry;
    EdgeGeometryConfiguration m_configuration;
    F m_factory;
    std::shared_ptr<IVertexSource> m_vertexSource;
};

namespace {

std::shared_ptr<IEdgeGeometry> MakeLive(std::shared_ptr<KStlBase> ownedMesh, KStlBase& mesh,
                                        std::shared_ptr<IRenderer> const& renderer, EdgeSourceFactory factory) {
    // The renderer is dereferenced here, and so is the mesh in the shared-pointer overloads, so
    // none of them may be null.
    return std::make_shared<EdgeGeometry<EdgeSourceFactory>>(std::move(ownedMesh), mesh, *renderer, factory);
}

std::shared_ptr<IGeometry> MakeStatic(KStlBase& mesh, EdgeGeometryConfiguration const& configuration,
                                      IRenderer& renderer, EdgeSourceFactory factory) {
    // The configuration is read only once; nothing later rebuilds a static geometry's source.
    std::shared_ptr<IVertexSource> const source = factory(mesh, configuration);
    return renderer.CreateStaticGeometry(*source, 0);
}

}  // namespace

std::shared_ptr<IEdgeGeometry> MakeBadEdgeGeometry(KStlBase& mesh, std::shared_ptr<IRenderer> const& renderer) {
    // No owner is passed, so the geometry only borrows the mesh.
    return MakeLive(nullptr, mesh, renderer, &MakeBadEdgeVertexSource);
}
std::shared_ptr<IEdgeGeometry> MakeBadEdgeGeometry(std::shared_ptr<KStlBase> const& mesh,
                                                   std::shared_ptr<IRenderer> const& renderer) {
    // The shared pointer goes into m_ownedMesh, so the mesh lives as long as the geometry does.
    return MakeLive(mesh, *mesh, renderer, &MakeBadEdgeVertexSource);
}
std::shared_ptr<IEdgeGeometry> MakeGraphGeometry(KStlBase& mesh, std::shared_ptr<IRenderer> const& renderer) {
    return MakeLive(nullptr, mesh, renderer, &MakeGraphVertexSource);
}
std::shared_ptr<IEdgeGeometry> MakeGraphGeometry(std::shared_ptr<KStlBase> const& mesh,
                                                 std::shared_ptr<IRenderer> const& renderer) {
    return MakeLive(mesh, *mesh, renderer, &MakeGraphVertexSource);
}
std::shared_ptr<IEdgeGeometry> MakeWireframeGeometry(KStlBase& mesh, std::shared_ptr<IRenderer> const& renderer) {
    return MakeLive(nullptr, mesh, renderer, &MakeWireframeVertexSource);
}
std::shared_ptr<IEdgeGeometry> MakeWireframeGeometry(std::shared_ptr<KStlBase> const& mesh,
                                                     std::shared_ptr<IRenderer> const& renderer) {
    return MakeLive(mesh, *mesh, renderer, &MakeWireframeVertexSource);
}

std::shared_ptr<IGeometry> MakeStaticBadEdgeGeometry(KStlBase& mesh, EdgeGeometryConfiguration const& configuration,
                                                     IRenderer& renderer) {
    return MakeStatic(mesh, configuration, renderer, &MakeBadEdgeVertexSource);
}
std::shared_ptr<IGeometry> MakeStaticGraphGeometry(KStlBase& mesh, EdgeGeometryConfiguration const& configuration,
                                                   IRenderer& renderer) {
    return MakeStatic(mesh, configuration, renderer, &MakeGraphVertexSource);
}
std::shared_ptr<IGeometry> MakeStaticWireframeGeometry(KStlBase& mesh, EdgeGeometryConfiguration const& configuration,
                                                       IRenderer& renderer) {
    return MakeStatic(mesh, configuration, renderer, &MakeWireframeVertexSource);
}

}  // namespace Vornix::Rendering
