/*
 * Gives the rendering interfaces' defaulted virtual destructors one out-of-line definition and
 * holds small helpers for vertex layouts, colours and bounding boxes.
 */
#include "vornix/renderer/attributes.h"
#include "vornix/renderer/interfaces.h"
#include "vornix/renderer/renderer.h"

namespace Vornix::Rendering {

INamedObject::~INamedObject() = default;
IStreamableResource::~IStreamableResource() = default;
IGeometry::~IGeometry() = default;
IImage2d::~IImage2d() = default;
IDynamicGeometry::~IDynamicGeometry() = default;
IDynamicImage::~IDynamicImage() = default;
IRenderer::~IRenderer() = default;
IVertexContainer::~IVertexContainer() = default;
IWideLineVertexContainer::~IWideLineVertexContainer() = default;
IVertexSource::~IVertexSource() = default;
IPixelRgbaSource2d::~IPixelRgbaSource2d() = default;
IRenderObjectFactory::~IRenderObjectFactory() = default;
IRenderDevice::~IRenderDevice() = default;
ICoreFactory::~ICoreFactory() = default;
IMeshFactory::~IMeshFactory() = default;

// Bytes per attribute format: Float2 is two 4-byte floats. An unknown format gives 0 and so adds
// nothing to a stride.
std::uint32_t FormatSize(std::uint32_t format) noexcept {
    switch (format) {
        case FormatRgba8: return 4;
        case FormatFloat2: return 8;
        case FormatFloat3: return 12;
        default: return 0;
    }
}

// Sums each stream's attribute sizes. For example, Float3 and Rgba8 on stream 0 with Float2 on
// stream 1 give {16, 8, 0, 0}.
std::array<unsigned, 4> CalculateStrides(VertexLayout const& layout) noexcept {
    std::array<unsigned, 4> strides{};
    for (AttributeDesc const& attribute : layout) {
        // An attribute with a null name ends the layout, and none after it are counted.
        if (attribute.name == nullptr) break;
        // Streams numbered 4 and above are ignored.
        if (attribute.stream < strides.size()) strides[attribute.stream] += FormatSize(attribute.format);
    }
    return strides;
}

Rgba ToRgba(Vornix::Common::Color const& color) noexcept {
    return {color.GetRed(), color.GetGreen(), color.GetBlue(), color.GetAlpha()};
}

// Tests only the x extent: a box whose min.x exceeds max.x counts as uninitialized.
bool IsInitialized(Vornix::Math::boundingbox<float, 3> const& box) noexcept { return box.min.x <= box.max.x; }

}  // namespace Vornix::Rendering
