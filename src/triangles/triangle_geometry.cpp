/*
 * Gives the out-of-line parts of the two live triangle geometries and the factory functions built
 * on them. A live geometry builds its first vertex source in its own constructor through Rebuild,
 * and builds each later one through MakeSource from the current configuration. Static geometry
 * instead makes one source, hands it to the renderer's CreateStaticGeometry, and keeps nothing.
 * The marked variants either force markedOnly on a copy of the configuration, or set it on a fresh
 * live geometry after construction.
 */
#include "triangles/triangle_geometry.h"

#include "vornix/rendering/triangle_geometry.h"

namespace Vornix::Rendering {

// Compares every configuration field, with doubles and colours going through the NaN-aware
// Differs. SetConfiguration relies on this both to skip unchanged input and to spot a change in
// the angle alone. A new configuration field must be added here, or a change to that field alone
// is ignored.
bool detail::Differs(TriangleGeometryConfiguration const& a, TriangleGeometryConfiguration const& b) noexcept {
    return a.smoothNormals != b.smoothNormals || a.streamable != b.streamable ||
           Differs(a.smoothingAngle, b.smoothingAngle) || a.visibleOnly != b.visibleOnly ||
           a.markedOnly != b.markedOnly || a.useUniformColor != b.useUniformColor ||
           Differs(a.uniformColor, b.uniformColor) || a.positionVariant != b.positionVariant;
}

// Borrowed mesh: no owner is passed to the base, so the caller must keep the mesh alive for the
// geometry's lifetime. The renderer is dereferenced, so it must not be null.
PartTriangleGeometry::PartTriangleGeometry(Vornix::Triangles::KStlBase& mesh, std::shared_ptr<IRenderer> const& renderer)
    : TriangleGeometryCommon(nullptr, *renderer), m_mesh(&mesh) {
    // Rebuild runs here rather than in the base constructor: it calls the derived MakeSource,
    // which reads m_mesh, and m_mesh is only set at this point.
    Rebuild();
}

// The base holds the shared pointer so the mesh outlives the geometry; m_mesh is the raw view used
// for access.
PartTriangleGeometry::PartTriangleGeometry(std::shared_ptr<Vornix::Triangles::KStlBase> const& mesh,
                                           std::shared_ptr<IRenderer> const& renderer)
    : TriangleGeometryCommon(mesh, *renderer), m_mesh(mesh.get()) {
    Rebuild();
}

std::shared_ptr<IVertexSource> PartTriangleGeometry::MakeSource() const {
    return MakeTriangleVertexSource(*m_mesh, Configuration());
}

bool PartTriangleGeometry::DrawsAnything() const noexcept {
    // Example: with markedOnly set and 0 marked triangles, this returns false and every Dispatch
    // is skipped. Without markedOnly it always draws.
    return !Configuration().markedOnly || m_mesh->GetNumberOfMarkedTriangles() != 0;
}

TexturedTriangleGeometry::TexturedTriangleGeometry(Vornix::Triangles::KStlTexture const& texture,
                                                   std::shared_ptr<IRenderer> const& renderer)
    : TriangleGeometryCommon(nullptr, *renderer), m_texture(&texture) {
    Rebuild();
}

std::shared_ptr<IVertexSource> TexturedTriangleGeometry::MakeSource() const {
    return MakeTexturedVertexSource(*m_texture, Configuration());
}

std::shared_ptr<ITriangleGeometry> MakeTriangleGeometry(Vornix::Triangles::KStlBase& mesh,
                                                        std::shared_ptr<IRenderer> const& renderer) {
    return std::make_shared<PartTriangleGeometry>(mesh, renderer);
}

std::shared_ptr<ITriangleGeometry> MakeTriangleGeometry(std::shared_ptr<Vornix::Triangles::KStlBase> const& mesh,
                                                        std::shared_ptr<IRenderer> const& renderer) {
    return std::make_shared<PartTriangleGeometry>(mesh, renderer);
}

std::shared_ptr<ITriangleGeometry> MakeMarkedTriangleGeometry(Vornix::Triangles::KStlBase& mesh,
                                                              std::shared_ptr<IRenderer> const& renderer) {
    std::shared_ptr<ITriangleGeometry> geometry = MakeTriangleGeometry(mesh, renderer);
    // The constructor has already built a source; setting markedOnly rebuilds it again unless the
    // flag was already set.
    geometry->SetMarkedOnly(true);
    return geometry;
}

std::shared_ptr<ITriangleGeometry> MakeMarkedTriangleGeometry(std::shared_ptr<Vornix::Triangles::KStlBase> const& mesh,
                                                              std::shared_ptr<IRenderer> const& renderer) {
    std::shared_ptr<ITriangleGeometry> geometry = MakeTriangleGeometry(mesh, renderer);
    geometry->SetMarkedOnly(true);
    return geometry;
}

namespace {
std::shared_ptr<IGeometry> MakeStatic(std::shared_ptr<IVertexSource> source, IRenderer& renderer) {
    // The source is passed by reference; the shared pointer here is dropped when this function
    // returns.
    return renderer.CreateStaticGeometry(*source, 0);
}
}  // namespace

std::shared_ptr<IGeometry> MakeStaticTriangleGeometry(Vornix::Triangles::KStlBase& mesh,
                                                      TriangleGeometryConfiguration const& configuration,
                                                      IRenderer& renderer) {
    return MakeStatic(MakeTriangleVertexSource(mesh, configuration), renderer);
}

std::shared_ptr<IGeometry> MakeStaticMarkedTriangleGeometry(Vornix::Triangles::KStlBase& mesh,
                                                            TriangleGeometryConfiguration const& configuration,
                                                            IRenderer& renderer) {
    TriangleGeometryConfiguration marked = configuration;
    // Works on a copy, so the caller's configuration is left unchanged.
    marked.markedOnly = true;
    return MakeStatic(MakeTriangleVertexSource(mesh, marked), renderer);
}

std::shared_ptr<ITriangleGeometry> MakeTexturedGeometry(Vornix::Triangles::KStlTexture const& texture,
                                                        std::shared_ptr<IRenderer> const& renderer) {
    return std::make_shared<TexturedTriangleGeometry>(texture, renderer);
}

std::shared_ptr<IGeometry> MakeStaticTexturedGeometry(Vornix::Triangles::KStlTexture const& texture,
                                                      TriangleGeometryConfiguration const& configuration,
                                                      IRenderer& renderer) {
    return MakeStatic(MakeTexturedVertexSource(texture, configuration), renderer);
}

}  // namespace Vornix::Rendering
