/*
 * Implements the recording renderer and the objects it hands out. Each logged call, on the
 * renderer or on a geometry, image or container it made, goes through RecordingRenderer::Record
 * with the object's kind and id in front, so one log keeps the order across all of them. Sources
 * given to CreateStaticGeometry and CreateStaticImage are read completely during the call and
 * their data copied, while dynamic geometries and images keep the source they are given. Dynamic
 * geometries, images and containers take ids from one counter that starts at 1.
 */
#include "recording_renderer.h"

#include <cstring>

namespace Vornix::Tests {

namespace {
// Min is set as high and max as low as a float goes, so the first point compared replaces both
// corners; returned untouched, min above max marks a box with no points.
Vornix::Math::boundingbox<float, 3> const EmptyBox{{3.4028235e38f, 3.4028235e38f, 3.4028235e38f},
                                                   {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f}};
}

void RecordingRenderer::Record(std::string what, void const* object, std::size_t count) {
    m_calls.push_back({what, object, count});
    // The call is logged before any throw, so the failing call is the last entry. A named throw
    // counts down only on matching calls and clears the name when it fires: ThrowAt(x, 2) lets the
    // first x pass and throws on the second, once.
    if (!m_throwAt.empty() && what == m_throwAt && --m_throwCountdown == 0) {
        m_throwAt.clear();
        throw InjectedFailure("injected failure at " + what);
    }
    // Counts every logged call, from the renderer and from the objects it made alike; after firing
    // it stays at 0.
    if (m_throwAtAnyCountdown > 0 && --m_throwAtAnyCountdown == 0) throw InjectedFailure("injected failure at " + what);
}

std::vector<std::string> RecordingRenderer::GetCallNames() const {
    std::vector<std::string> names;
    for (auto const& call : m_calls) names.push_back(call.what);
    return names;
}

// Reads batches of at most m_readCapacity vertices, copying n times the first stride in bytes from
// each: with the default 300 and 700 vertices the batches are 300, 300 and 100, then 0 ends the
// loop and count is 700.
std::vector<std::uint8_t> RecordingRenderer::ReadSource(IVertexSource& source, std::size_t& count) const {
    std::size_t const stride = CalculateStrides(source.GetAttributes())[0];
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> chunk(m_readCapacity * stride);
    count = 0;
    source.Reset();
    while (std::size_t const n = source.GetVertices(chunk.data(), m_readCapacity)) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n * stride));
        count += n;
    }
    source.CleanUp();
    return bytes;
}

std::shared_ptr<IDynamicGeometry> RecordingRenderer::CreateDynamicGeometry(int flags) {
    // Logged first, so an injected failure here makes no geometry and uses no id.
    Record("CreateDynamicGeometry", nullptr, static_cast<std::size_t>(flags));
    auto geometry = std::make_shared<RecordingGeometry>(*this, m_nextId++, m_geometriesKeepSources);
    // Held weakly, so this list does not keep geometries alive.
    m_geometries.push_back(geometry);
    return geometry;
}

std::shared_ptr<IGeometry> RecordingRenderer::CreateStaticGeometry(IVertexSource& source, int flags) {
    Record("CreateStaticGeometry", &source, static_cast<std::size_t>(flags));
    std::size_t count = 0;
    auto bytes = ReadSource(source, count);
    // The geometry owns the bytes read above and keeps no reference to the source.
    return std::make_shared<RecordedStaticGeometry>(source.GetAttributes(), source.GetBoundingBox(), std::move(bytes),
                                                    count);
}

std::shared_ptr<IDynamicImage> RecordingRenderer::CreateDynamicImage() {
    Record("CreateDynamicImage");
    auto image = std::make_shared<RecordingImage>(*this, m_nextId++);
    m_images.push_back(image);
    return image;
}

std::shared_ptr<IImage2d> RecordingRenderer::CreateStaticImage(IPixelRgbaSource2d& source, int flags) {
    Record("CreateStaticImage", &source, static_cast<std::size_t>(flags));
    auto image = std::make_shared<RecordingImage>(*this, m_nextId++);
    // A static image takes its pixels here and is given no source, so GetSource stays null.
    image->ReadPixels(source);
    m_images.push_back(image);
    return image;
}

std::shared_ptr<IVertexContainer> RecordingRenderer::CreateContainer() {
    Record("CreateContainer");
    return std::make_shared<RecordingContainer>(*this, m_nextId++, m_maxAppendCount);
}

std::shared_ptr<IWideLineVertexContainer> RecordingRenderer::CreateWideLineContainer(bool screenSpace, int flags) {
    // Both arguments are packed into count as screenSpace * 1000 + flags: true with flags 3 logs
    // 1003.
    Record("CreateWideLineContainer", nullptr,
           static_cast<std::size_t>(screenSpace ? 1 : 0) * 1000 + static_cast<std::size_t>(flags));
    return std::make_shared<RecordingContainer>(*this, m_nextId++, m_maxAppendCount);
}

void RecordingGeometry::Record(std::string const& what, void const* object, std::size_t count) const {
    // The log text, such as "geometry 2: SetName", is also the text ThrowAt has to match.
    m_renderer->Record("geometry " + std::to_string(m_id) + ": " + what, object, count);
}

void RecordingGeometry::SetName(char const* name) {
    Record("SetName");
    m_name = name;
}

Vornix::Math::boundingbox<float, 3> RecordingGeometry::GetBoundingBox() const {
    Record("GetBoundingBox");
    auto const source = GetSource();
    // Without a source, either never set or held weakly and already gone, it reports EmptyBox.
    return source ? source->GetBoundingBox() : EmptyBox;
}

VertexLayout RecordingGeometry::GetAttributes() const {
    Record("GetAttributes");
    auto const source = GetSource();
    return source ? source->GetAttributes() : VertexLayout{};
}

void RecordingGeometry::Dispatch(DispatchArgument a, DispatchArgument b, DispatchArgument c) {
    // b and c are folded into count by XOR: with one of them null the count is the other's
    // address, and with both null it is 0.
    Record("Dispatch3", a, reinterpret_cast<std::uintptr_t>(b) ^ reinterpret_cast<std::uintptr_t>(c));
}

void RecordingGeometry::Dispatch(DispatchArgument a, DispatchArgument b) {
    Record("Dispatch2", a, reinterpret_cast<std::uintptr_t>(b));
}

void RecordingGeometry::Dispatch(DispatchArgument a) { Record("Dispatch1", a); }

void RecordingGeometry::SetStreamable(bool streamable) {
    Record("SetStreamable", nullptr, streamable ? 1 : 0);
    m_streamable = streamable;
}

void RecordingGeometry::SetVertexSource(std::shared_ptr<IVertexSource> const& source) {
    Record("SetVertexSource", source.get());
    // Decides whether the geometry shares ownership of the source or only watches it; GetSource
    // reads whichever of the two was chosen.
    if (m_keepsSource) {
        m_source = source;
    } else {
        m_weakSource = source;
    }
}

void RecordingGeometry::Invalidate() { Record("Invalidate"); }

void RecordingImage::Record(std::string const& what, void const* object, std::size_t count) const {
    m_renderer->Record("image " + std::to_string(m_id) + ": " + what, object, count);
}

void RecordingImage::SetName(char const* name) {
    Record("SetName");
    m_name = name;
}

std::intptr_t RecordingImage::Query(DispatchArgument a, DispatchArgument b, DispatchArgument c, DispatchArgument d) {
    Record("Query", a,
           reinterpret_cast<std::uintptr_t>(b) ^ reinterpret_cast<std::uintptr_t>(c) ^
               reinterpret_cast<std::uintptr_t>(d));
    return m_id;
}

std::intptr_t RecordingImage::Describe() {
    Record("Describe");
    return m_id;
}

void RecordingImage::Dispatch(DispatchArgument a, DispatchArgument b, DispatchArgument c) {
    Record("Dispatch3", a, reinterpret_cast<std::uintptr_t>(b) ^ reinterpret_cast<std::uintptr_t>(c));
}

void RecordingImage::SetStreamable(bool streamable) {
    Record("SetStreamable", nullptr, streamable ? 1 : 0);
    m_streamable = streamable;
}

void RecordingImage::SetPixelSource(std::shared_ptr<IPixelRgbaSource2d> const& source) {
    Record("SetPixelSource", source.get());
    m_source = source;
}

void RecordingImage::ReadPixels(IPixelRgbaSource2d const& source) {
    m_size = source.GetSize();
    // Four bytes per pixel: a 3 by 2 image has rows of 12 bytes, 24 in all, zeroed before each row
    // is read into place.
    std::size_t const rowBytes = std::size_t{4} * m_size.width;
    m_pixels.assign(rowBytes * m_size.height, 0);
    for (std::size_t row = 0; row < m_size.height; ++row) source.ReadRow(row, m_pixels.data() + row * rowBytes);
}

Vornix::Math::boundingbox<float, 3> RecordingContainer::GetBoundingBox() const {
    // Not logged. Takes the first three floats of each vertex as its position, stepping by each
    // append's own stride.
    if (m_appends.empty()) return EmptyBox;
    auto box = EmptyBox;
    for (auto const& a : m_appends) {
        std::size_t const stride = CalculateStrides(a.layout)[0];
        for (std::size_t i = 0; i < a.count; ++i) {
            float p[3];
            std::memcpy(p, a.bytes.data() + i * stride, sizeof p);
            for (int k = 0; k < 3; ++k) {
                box.min[static_cast<std::size_t>(k)] = std::min(box.min[static_cast<std::size_t>(k)], p[k]);
                box.max[static_cast<std::size_t>(k)] = std::max(box.max[static_cast<std::size_t>(k)], p[k]);
            }
        }
    }
    return box;
}

VertexLayout RecordingContainer::GetAttributes() const {
    return m_appends.empty() ? VertexLayout{} : m_appends.front().layout;
}

void RecordingContainer::AppendVertices(void const* first, std::size_t count, VertexLayout const& layout) {
    // Logged before the copy, so an injected failure leaves m_appends unchanged.
    m_renderer->Record("container " + std::to_string(m_id) + ": AppendVertices", first, count);
    std::size_t const stride = CalculateStrides(layout)[0];
    auto const* bytes = static_cast<std::uint8_t const*>(first);
    m_appends.push_back({count, layout, std::vector<std::uint8_t>(bytes, bytes + count * stride)});
}

}  // namespace Vornix::Tests
