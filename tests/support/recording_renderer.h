#pragma once

// A renderer for tests: it logs every call it receives, with its arguments and the source
// object it was handed, so that a test can compare the exact sequence of calls. It can be
// told to throw at a chosen call.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vornix/renderer/renderer.h"

namespace Vornix::Tests {

using namespace Vornix::Rendering;

// One call received by the renderer or by an object it made.
struct RecordedCall {
    std::string what;              // "CreateDynamicGeometry", "geometry 1: SetVertexSource", ...
    void const* object = nullptr;  // the source or other object handed over, if any
    std::size_t count = 0;         // a count or flag argument, if any
};

class InjectedFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RecordingRenderer;

// What CreateDynamicGeometry returns.
class RecordingGeometry final : public IDynamicGeometry {
public:
    // With `keepsSource` false it holds its vertex source only weakly: the source lives only
    // as long as its owner keeps it.
    RecordingGeometry(RecordingRenderer& renderer, int id, bool keepsSource = true)
        : m_renderer(&renderer), m_id(id), m_keepsSource(keepsSource) {}

    char const* GetName() const override { return m_name.c_str(); }
    void SetName(char const* name) override;
    Vornix::Math::boundingbox<float, 3> GetBoundingBox() const override;
    VertexLayout GetAttributes() const override;
    void Dispatch(DispatchArgument a, DispatchArgument b, DispatchArgument c) override;
    void Dispatch(DispatchArgument a, DispatchArgument b) override;
    void Dispatch(DispatchArgument a) override;
    bool IsStreamable() const override { return m_streamable; }
    void SetStreamable(bool streamable) override;
    void SetVertexSource(std::shared_ptr<IVertexSource> const& source) override;
    void Invalidate() override;

    std::shared_ptr<IVertexSource> GetSource() const noexcept { return m_keepsSource ? m_source : m_weakSource.lock(); }

private:
    void Record(std::string const& what, void const* object = nullptr, std::size_t count = 0) const;

    RecordingRenderer* m_renderer;
    int m_id;
    bool m_keepsSource;
    std::string m_name;
    bool m_streamable = false;
    std::shared_ptr<IVertexSource> m_source;
    std::weak_ptr<IVertexSource> m_weakSource;
};

// What CreateContainer and CreateWideLineContainer return: it keeps every hand-over.
class RecordingContainer final : public IWideLineVertexContainer {
public:
    struct Append {
        std::size_t count = 0;
        VertexLayout layout{};
        std::vector<std::uint8_t> bytes;
    };

    RecordingContainer(RecordingRenderer& renderer, int id, std::size_t maxAppendCount)
        : m_renderer(&renderer), m_id(id), m_maxAppendCount(maxAppendCount) {}

    char const* GetName() const override { return m_name.c_str(); }
    void SetName(char const* name) override { m_name = name; }
    Vornix::Math::boundingbox<float, 3> GetBoundingBox() const override;
    VertexLayout GetAttributes() const override;
    void Dispatch(DispatchArgument, DispatchArgument, DispatchArgument) override {}
    void Dispatch(DispatchArgument, DispatchArgument) override {}
    void Dispatch(DispatchArgument) override {}
    std::size_t GetMaxAppendCount() const override { return m_maxAppendCount; }
    void AppendVertices(void const* first, std::size_t count, VertexLayout const& layout) override;

    std::vector<Append> const& GetAppends() const noexcept { return m_appends; }
    // All vertices handed over, as records of type V.
    template <class V>
    std::vector<V> GetVertices() const {
        std::vector<V> out;
        for (auto const& a : m_appends) {
            auto const* first = reinterpret_cast<V const*>(a.bytes.data());
            out.insert(out.end(), first, first + a.count);
        }
        return out;
    }

private:
    RecordingRenderer* m_renderer;
    int m_id;
    std::size_t m_maxAppendCount;
    std::string m_name;
    std::vector<Append> m_appends;
};

// A static geometry: the vertices the renderer read from the source during the call.
class RecordedStaticGeometry final : public IGeometry {
public:
    RecordedStaticGeometry(VertexLayout layout, Vornix::Math::boundingbox<float, 3> box,
                           std::vector<std::uint8_t> bytes, std::size_t count)
        : m_layout(layout), m_box(box), m_bytes(std::move(bytes)), m_count(count) {}
    char const* GetName() const override { return "static"; }
    void SetName(char const*) override {}
    Vornix::Math::boundingbox<float, 3> GetBoundingBox() const override { return m_box; }
    VertexLayout GetAttributes() const override { return m_layout; }
    void Dispatch(DispatchArgument, DispatchArgument, DispatchArgument) override {}
    void Dispatch(DispatchArgument, DispatchArgument) override {}
    void Dispatch(DispatchArgument) override {}
    std::size_t GetVertexCount() const noexcept { return m_count; }
    std::vector<std::uint8_t> const& GetBytes() const noexcept { return m_bytes; }

private:
    VertexLayout m_layout;
    Vornix::Math::boundingbox<float, 3> m_box;
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_count;
};

// What CreateDynamicImage and CreateStaticImage return: a dynamic image (IDynamicImage) and an
// IImage2d at once. Query and Describe return the image's id; a static image holds the pixels
// read from its source during CreateStaticImage.
class RecordingImage final : public IImage2d, public IDynamicImage {
public:
    RecordingImage(RecordingRenderer& renderer, int id) : m_renderer(&renderer), m_id(id) {}

    char const* GetName() const override { return m_name.c_str(); }
    void SetName(char const* name) override;
    std::intptr_t Query(DispatchArgument a, DispatchArgument b, DispatchArgument c, DispatchArgument d) override;
    std::intptr_t Describe() override;
    void Dispatch(DispatchArgument a, DispatchArgument b, DispatchArgument c) override;
    bool IsStreamable() const override { return m_streamable; }
    void SetStreamable(bool streamable) override;
    void SetPixelSource(std::shared_ptr<IPixelRgbaSource2d> const& source) override;

    int GetId() const noexcept { return m_id; }
    std::shared_ptr<IPixelRgbaSource2d> const& GetSource() const noexcept { return m_source; }
    // Reads every row of `source` (4 * width bytes each) and keeps the pixels.
    void ReadPixels(IPixelRgbaSource2d const& source);
    PixelSize GetSize() const noexcept { return m_size; }
    // Red, green, blue, alpha of each pixel, row after row, as last read.
    std::vector<std::uint8_t> const& GetPixels() const noexcept { return m_pixels; }

private:
    void Record(std::string const& what, void const* object = nullptr, std::size_t count = 0) const;

    RecordingRenderer* m_renderer;
    int m_id;
    std::string m_name;
    bool m_streamable = false;
    std::shared_ptr<IPixelRgbaSource2d> m_source;
    PixelSize m_size{};
    std::vector<std::uint8_t> m_pixels;
};

class RecordingRenderer final : public IRenderer, public ICoreFactory, public IMeshFactory {
public:
    // The capacity, in vertices, with which the renderer reads sources.
    explicit RecordingRenderer(std::size_t readCapacity = 300) : m_readCapacity(readCapacity) {}

    char const* GetDescription() const override { return "recording renderer"; }

    std::shared_ptr<IDynamicGeometry> CreateDynamicGeometry(int flags) override;
    std::shared_ptr<IGeometry> CreateStaticGeometry(IVertexSource& source, int flags) override;
    std::shared_ptr<IDynamicImage> CreateDynamicImage() override;
    std::shared_ptr<IImage2d> CreateStaticImage(IPixelRgbaSource2d& source, int flags) override;
    std::shared_ptr<IVertexContainer> CreateContainer() override;
    std::shared_ptr<IWideLineVertexContainer> CreateWideLineContainer(bool screenSpace, int flags) override;

    // Dynamic geometries made from now on keep their vertex source (the default) or hold it
    // only weakly, so that a test can watch when its owner lets it go.
    void SetGeometriesKeepSources(bool keep) noexcept { m_geometriesKeepSources = keep; }
    // Containers made from now on accept at most this many vertices per hand-over.
    void SetMaxAppendCount(std::size_t count) noexcept { m_maxAppendCount = count; }
    // The call whose log text equals `what` throws InjectedFailure, on its `occurrence`-th
    // time (1 = the next one).
    void ThrowAt(std::string what, int occurrence = 1) {
        m_throwAt = std::move(what);
        m_throwCountdown = occurrence;
    }

    // The `k`-th call of any kind from now on (1 = the next one) throws InjectedFailure; 0
    // switches this off.
    void ThrowAtCall(int k) noexcept { m_throwAtAnyCountdown = k; }

    std::vector<RecordedCall> const& GetCalls() const noexcept { return m_calls; }
    std::vector<std::string> GetCallNames() const;
    // The dynamic geometries made so far, in order; an entry expires when its geometry is
    // destroyed.
    std::vector<std::weak_ptr<RecordingGeometry>> const& GetGeometries() const noexcept { return m_geometries; }
    // The images made so far, in order; an entry expires when its image is destroyed.
    std::vector<std::weak_ptr<RecordingImage>> const& GetImages() const noexcept { return m_images; }
    void ClearCalls() noexcept { m_calls.clear(); }

    // Reads a source the way a renderer does: Reset, GetVertices until 0, CleanUp.
    std::vector<std::uint8_t> ReadSource(IVertexSource& source, std::size_t& count) const;

    // Used by the objects it made.
    void Record(std::string what, void const* object = nullptr, std::size_t count = 0);

private:
    std::size_t m_readCapacity;
    std::size_t m_maxAppendCount = 1u << 20;
    bool m_geometriesKeepSources = true;
    int m_nextId = 1;
    std::vector<RecordedCall> m_calls;
    std::vector<std::weak_ptr<RecordingGeometry>> m_geometries;
    std::vector<std::weak_ptr<RecordingImage>> m_images;
    std::string m_throwAt;
    int m_throwCountdown = 0;
    int m_throwAtAnyCountdown = 0;
};

}  // namespace Vornix::Tests
