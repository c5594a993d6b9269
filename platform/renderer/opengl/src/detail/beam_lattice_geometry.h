#pragma once

// A beam lattice on the GPU (IGpu::CreateBeamLatticeGeometry): the lists in texture buffers
// and a ray-casting program that draws every beam exactly, whatever the zoom.

#include <cstddef>
#include <memory>
#include <string>

#include "detail/context.h"
#include "vornix/beamlattice/beam_lattice_data.h"
#include "vornix/renderer/opengl/opengl_renderer.h"

namespace Vornix::Rendering::OpenGL::detail {

class BeamLatticeGeometry final : public IGeometry {
public:
    // Copies the lists (checked by CreateBeamLatticeData) into GPU memory: 20 bytes per
    // vertex and 12 per beam. Throws std::runtime_error when a list is larger than a texture
    // buffer of this GL holds or than the context's maxBufferBytes, or when GPU memory runs out.
    BeamLatticeGeometry(std::shared_ptr<Context> context, array_view<VertexPRC const> vertices,
                        array_view<BeamLatticeEdge const> edges);
    ~BeamLatticeGeometry() override;
    BeamLatticeGeometry(BeamLatticeGeometry const&) = delete;
    BeamLatticeGeometry& operator=(BeamLatticeGeometry const&) = delete;

    char const* GetName() const override { return m_name.c_str(); }
    void SetName(char const* name) override { m_name = name != nullptr ? name : ""; }
    Vornix::Math::boundingbox<float, 3> GetBoundingBox() const override { return m_box; }
    // Beams have no vertex records: an empty layout.
    VertexLayout GetAttributes() const override { return {}; }
    void Dispatch(DispatchArgument a, DispatchArgument b, DispatchArgument c) override;
    void Dispatch(DispatchArgument a, DispatchArgument b) override { Dispatch(a, b, nullptr); }
    void Dispatch(DispatchArgument a) override { Dispatch(a, nullptr, nullptr); }

private:
    void Destroy() noexcept;

    std::shared_ptr<Context> m_context;
    std::string m_name;
    Box3 m_box;
    std::size_t m_beamCount = 0;
    GLuint m_vertexArray = 0;
    GLuint m_buffers[3] = {0, 0, 0};   // ends (x, y, z, radius), colours, beams
    GLuint m_textures[3] = {0, 0, 0};  // texture buffers over them
};

}  // namespace Vornix::Rendering::OpenGL::detail
