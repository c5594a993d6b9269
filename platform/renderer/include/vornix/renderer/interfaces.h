#pragma once

// The interfaces through which the renderer and the geometry libraries meet: named
// objects, geometry, streamable resources, vertex sources, pixel sources and images.
// The order of virtual operations in each class is part of the contract.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vornix/math/point.h"
#include "vornix/renderer/attributes.h"
#include "vornix/renderer/export.h"

namespace Vornix::Rendering {

// The renderer's opaque arguments of Dispatch; what they carry is the renderer's business
// (for the OpenGL renderer, see opengl_renderer.h).
using DispatchArgument = void*;

// An object with a name; the OpenGL renderer's objects only keep theirs, empty until set.
class VORNIX_RENDERER_API INamedObject {
public:
    virtual ~INamedObject();
    // Never null; valid until the next SetName or the object's destruction.
    virtual char const* GetName() const = 0;
    // Copies `name`.
    virtual void SetName(char const* name) = 0;
};

// Something a renderer draws: its vertices' box and layout, and Dispatch, whose three
// forms draw it with the renderer's opaque arguments (opengl_renderer.h says what they are).
class VORNIX_RENDERER_API IGeometry : public INamedObject {
public:
    ~IGeometry() override;
    // The box of the vertex positions; empty (minima +FLT_MAX, maxima -FLT_MAX) when there
    // is nothing to draw.
    virtual Vornix::Math::boundingbox<float, 3> GetBoundingBox() const = 0;
    virtual VertexLayout GetAttributes() const = 0;
    // Draws it (see above).
    virtual void Dispatch(DispatchArgument a, DispatchArgument b, DispatchArgument c) = 0;
    virtual void Dispatch(DispatchArgument a, DispatchArgument b) = 0;
    virtual void Dispatch(DispatchArgument a) = 0;
    // False: the caller leaves it out of the frame.
    virtual bool IsEnabled() const { return true; }
};

// A resource with a streamable flag: a hint that its data is read again and again, which a
// geometry library may use to cache what it derives (TriangleGeometryConfiguration::streamable);
// the OpenGL renderer only keeps the flag. Off until set.
class VORNIX_RENDERER_API IStreamableResource {
public:
    virtual ~IStreamableResource();
    // The flag.
    virtual bool IsStreamable() const = 0;
    virtual void SetStreamable(bool streamable) = 0;
};

// A stream of vertex records of one layout, whole primitives at a time. The consumer calls
// Reset, then GetVertices until it returns 0, then CleanUp.
class VORNIX_RENDERER_API IVertexSource {
public:
    virtual ~IVertexSource();
    // The layout of every record, and the box of their positions (empty as in IGeometry).
    virtual VertexLayout GetAttributes() const = 0;
    virtual Vornix::Math::boundingbox<float, 3> GetBoundingBox() const = 0;
    // No walk between two Resets yields more vertices than this.
    virtual std::size_t GetVertexCountUpperBound() const = 0;
    // Starts a walk from the first record.
    virtual void Reset() = 0;
    // Writes at most `capacity` records into `buffer` and returns how many; 0 at the end.
    virtual std::size_t GetVertices(void* buffer, std::size_t capacity) = 0;
    // Ends the walk; the source may free what it held for it.
    virtual void CleanUp() {}
    // False: the consumer leaves it out.
    virtual bool IsEnabled() const { return true; }
};

// The size of an image in pixels.
struct PixelSize {
    // Columns and rows.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t reserved = 0;  // 0; not read
};

// RGBA8 pixels of an image, one row at a time.
class VORNIX_RENDERER_API IPixelRgbaSource2d {
public:
    virtual ~IPixelRgbaSource2d();
    // Its width and height; ReadRow is called for rows below the height.
    virtual PixelSize GetSize() const = 0;
    // Writes 4 * width bytes: red, green, blue, alpha of each pixel of the row.
    virtual void ReadRow(std::size_t row, std::uint8_t* destination) const = 0;
};

// An image the renderer holds. Query and Describe are the renderer's own operations.
class VORNIX_RENDERER_API IImage2d : public INamedObject {
public:
    ~IImage2d() override;
    // The renderer's operations (for the OpenGL renderer, see opengl_renderer.h).
    virtual std::intptr_t Query(DispatchArgument a, DispatchArgument b, DispatchArgument c, DispatchArgument d) = 0;
    virtual std::intptr_t Describe() = 0;
};

}  // namespace Vornix::Rendering
