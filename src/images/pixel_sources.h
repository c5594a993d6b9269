#pragma once

// The pixel source over a bitmap and the texture image that relays to the renderer's image.

#include <memory>
#include <string>

#include "vornix/rendering/images.h"

namespace Vornix::Rendering {

// Borrows the bitmap: it must outlive every read through the source.
class PixelSource final : public IPixelRgbaSource2d {
public:
    explicit PixelSource(Vornix::Common::ImageBitmap const& source) noexcept : bitmap(&source) {}

    PixelSize GetSize() const override;
    void ReadRow(std::size_t row, std::uint8_t* destination) const override;

    Vornix::Common::ImageBitmap const* bitmap;
};

class StlTextureImage2d final : public IStlTextureImage2d {
public:
    explicit StlTextureImage2d(std::shared_ptr<IDynamicImage> rendererImage) noexcept
        : image(std::move(rendererImage)) {}

    char const* GetName() const override { return name.empty() ? StlTextureImage2dName : name.c_str(); }
    void SetName(char const* text) override;
    std::intptr_t Query(DispatchArgument a, DispatchArgument b, DispatchArgument c, DispatchArgument d) override {
        return image->Query(a, b, c, d);
    }
    std::intptr_t Describe() override { return image->Describe(); }
    void Dispatch(DispatchArgument a, DispatchArgument b, DispatchArgument c) override { image->Dispatch(a, b, c); }
    bool IsStreamable() const override { return image->IsStreamable(); }
    void SetStreamable(bool streamable) override { image->SetStreamable(streamable); }

    std::shared_ptr<IDynamicImage> image;
    std::string name;
};

}  // namespace Vornix::Rendering
