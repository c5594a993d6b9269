/*
 * Turns a borrowed bitmap into an RGBA pixel source and wraps a renderer's dynamic image as a
 * named texture. MakeImage asks the renderer for a dynamic image and attaches a source;
 * MakeStaticImage passes a source straight to CreateStaticImage.
 */
#include "images/pixel_sources.h"

namespace Vornix::Rendering {

PixelSize PixelSource::GetSize() const {
    return {static_cast<std::uint32_t>(bitmap->GetWidth()), static_cast<std::uint32_t>(bitmap->GetHeight()), 0};
}

// The destination must hold 4 * width bytes; a pixel 0x80FF2010 is written as FF 20 10 80, that is
// red, green, blue, then alpha.
void PixelSource::ReadRow(std::size_t row, std::uint8_t* destination) const {
    std::size_t const width = bitmap->GetWidth();
    for (std::size_t x = 0; x < width; ++x) {
        std::uint32_t const pixel = bitmap->GetPixel(x, row);
        std::uint8_t* out = destination + 4 * x;
        out[0] = static_cast<std::uint8_t>(pixel >> 16);
        out[1] = static_cast<std::uint8_t>(pixel >> 8);
        out[2] = static_cast<std::uint8_t>(pixel);
        out[3] = static_cast<std::uint8_t>(pixel >> 24);
    }
}

void StlTextureImage2d::SetName(char const* text) {
    // A null name is stored as empty, so GetName falls back to the default name while the renderer
    // image receives an empty string.
    name = text != nullptr ? text : "";
    image->SetName(name.c_str());
}

std::shared_ptr<IPixelRgbaSource2d> MakePixelSource(Vornix::Common::ImageBitmap const& bitmap) {
    return std::make_shared<PixelSource>(bitmap);
}

std::shared_ptr<IStlTextureImage2d> MakeImage(Vornix::Common::ImageBitmap const& bitmap,
                                              std::shared_ptr<IRenderer> const& renderer) {
    auto texture =
        std::make_shared<StlTextureImage2d>(static_cast<IRenderObjectFactory&>(*renderer).CreateDynamicImage());
    texture->image->SetPixelSource(MakePixelSource(bitmap));
    return texture;
}

std::shared_ptr<IImage2d> MakeStaticImage(Vornix::Common::ImageBitmap const& bitmap, IRenderer& renderer) {
    std::shared_ptr<IPixelRgbaSource2d> const source = MakePixelSource(bitmap);
    return static_cast<IRenderObjectFactory&>(renderer).CreateStaticImage(*source, 0);
}

}  // namespace Vornix::Rendering
