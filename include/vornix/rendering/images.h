#pragma once

// Bitmaps as the renderer reads them: pixel sources, texture images and static images.
//
// A pixel source reports a bitmap's size and copies one row at a time into the renderer's
// buffer as 8-bit red, green, blue, alpha, with the bitmap's channel values unchanged (alpha
// included) and row r of the bitmap as row r of the source; nothing is flipped or converted.
// It borrows the bitmap, which must outlive every read.
//
// A texture image (MakeImage) owns an image the renderer made for it and hands the renderer
// a pixel source over the bitmap; the renderer reads the pixels when it needs them, so the
// bitmap must stay alive and unchanged while the texture image may be read (after a change,
// Dispatch tells the renderer to read again, if the renderer supports it). A static image
// (MakeStaticImage) is read by the renderer during the call; the bitmap is needed only then.
//
// None of these functions reports an error of its own: allocation failures and whatever the
// renderer throws pass through, and nothing half-built is returned.

#include <cstdint>
#include <memory>
#include <string>

#include "vornix/common/image_bitmap.h"
#include "vornix/renderer/interfaces.h"
#include "vornix/renderer/renderer.h"
#include "vornix/rendering/export.h"

namespace Vornix::Rendering {

// The fixed type name of texture images.
inline constexpr char const* StlTextureImage2dName = "StlTextureImage2d";

// An image the library made, drawn by the renderer from the pixel source it was given. The
// name is the one set last, or "StlTextureImage2d" while none (or an empty one) is set;
// SetName also names the renderer's image. Query, Describe and Dispatch are the renderer's
// operations, relayed unchanged to its image; so is the streamable flag.
class IStlTextureImage2d : public IImage2d, public IStreamableResource {
public:
    // The renderer's operation on its image, relayed unchanged.
    virtual void Dispatch(DispatchArgument a, DispatchArgument b, DispatchArgument c) = 0;
};

// A pixel source over `bitmap`: width and height as the bitmap's, cut to 32 bits, third
// field 0; ReadRow(row, destination) writes 4 * width bytes. The bitmap is borrowed.
VORNIX_RENDERING_API std::shared_ptr<IPixelRgbaSource2d> MakePixelSource(Vornix::Common::ImageBitmap const& bitmap);
// A temporary bitmap would be gone before the first read.
std::shared_ptr<IPixelRgbaSource2d> MakePixelSource(Vornix::Common::ImageBitmap const&& bitmap) = delete;

// A texture image: asks the renderer for a new image (CreateDynamicImage) and gives it a
// pixel source over `bitmap` (SetPixelSource). The bitmap is borrowed for as long as the
// renderer may read it.
VORNIX_RENDERING_API std::shared_ptr<IStlTextureImage2d> MakeImage(Vornix::Common::ImageBitmap const& bitmap,
                                                                   std::shared_ptr<IRenderer> const& renderer);
// A temporary bitmap would be gone before the renderer reads it.
std::shared_ptr<IStlTextureImage2d> MakeImage(Vornix::Common::ImageBitmap const&& bitmap,
                                              std::shared_ptr<IRenderer> const& renderer) = delete;

// What the renderer's CreateStaticImage(source, 0) makes of a pixel source over `bitmap`;
// the source is released when the call returns.
VORNIX_RENDERING_API std::shared_ptr<IImage2d> MakeStaticImage(Vornix::Common::ImageBitmap const& bitmap,
                                                               IRenderer& renderer);

}  // namespace Vornix::Rendering
