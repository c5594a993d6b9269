/*
 * Drives the OpenGL renderer on the software rasterizer and checks what lands in its pixels.
 * Geometry comes from vertex sources, containers and wide-line containers, and textures from pixel
 * sources. Most checks compare read-back pixels against one of three things: shapes computed in
 * the test, a second renderer or geometry that should draw the same picture, or a stored reference
 * PNG. Every test builds its own renderer. Drawing follows BeginFrame, Draw and EndFrame, or
 * Render, and ReadPixels afterwards. Dispatch, Draw and Resize each have rules about the open
 * frame that the tests pin down.
 */
#include "vornix/renderer/opengl/opengl_renderer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <tuple>

#include "test_sources.h"

namespace Vornix::Tests::OpenGL {
namespace {

// Evaluated during static initialisation, so the software renderer is forced before any test
// constructs a renderer; tests that assert on it check that forcing succeeded.
bool const softwareForced = ForceSoftwareRenderer();

using ::testing::HasSubstr;

// Pixels no geometry covers are compared to White throughout, so frames made by PixelFrame are
// expected to clear to opaque white.
constexpr Pixel White{255, 255, 255, 255};
constexpr Pixel Red{255, 0, 0, 255};

// Positions the vertex in the z = 0 plane and sets only the first three colour bytes; alpha and
// every other field keep TestVertex's defaults, and the colour matters only when the layout has a
// colour attribute.
TestVertex ColoredVertex(float x, float y, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    TestVertex vertex;
    vertex.position = {x, y, 0.0f};
    vertex.color[0] = red;
    vertex.color[1] = green;
    vertex.color[2] = blue;
    return vertex;
}

// The winding is that of a, b, c as passed, which decides front or back facing; all three vertices
// share one normal, +z unless given.
std::vector<TestVertex> Triangle(Vector3 a, Vector3 b, Vector3 c, Vector3 normal = {0.0f, 0.0f, 1.0f}) {
    std::vector<TestVertex> vertices(3);
    vertices[0].position = a;
    vertices[1].position = b;
    vertices[2].position = c;
    for (TestVertex& vertex : vertices) vertex.normal = normal;
    return vertices;
}

// Opens a frame the size of the renderer's own target, so callers need not repeat the size;
// ReadPixels comes after EndFrame so the read sees the finished frame.
RgbaImage DrawOne(OpenGLRenderer& renderer, IGeometry& geometry, DrawStyle const& style = {}) {
    renderer.BeginFrame(PixelFrame(renderer.GetWidth(), renderer.GetHeight()));
    renderer.Draw(geometry, style);
    renderer.EndFrame();
    return renderer.ReadPixels();
}

// The description must name both the GL version and the llvmpipe rasterizer, which shows that the
// forced software path is the one actually in use.
TEST(OpenGLRenderer, RunsOnMesaSoftwareRasterizer) {
    ASSERT_TRUE(softwareForced);
    OpenGLRenderer renderer({.width = 8, .height = 8});
    EXPECT_THAT(renderer.GetDescription(), HasSubstr("OpenGL 4.5"));
    EXPECT_THAT(renderer.GetDescription(), HasSubstr("llvmpipe"));
}

// FAIL is reached only if the constructor returns; any exception other than std::runtime_error
// escapes the catch and fails the test as well.
TEST(OpenGLRenderer, ZeroSizeTargetThrows) {
    try {
        OpenGLRenderer renderer({.width = 0, .height = 8});
        FAIL() << "no exception";
    } catch (std::runtime_error const& error) {
        EXPECT_THAT(error.what(), HasSubstr("target size 0 x 8"));
    }
}

// Render with an empty item list only clears the target. A background of 0.5 maps to 128 (0.5 ×
// 255 = 127.5, rounded up), so the expected pixel pins the float-to-byte rounding.
TEST(OpenGLRenderer, EmptyFrameIsBackground) {
    OpenGLRenderer renderer({.width = 4, .height = 3});
    FrameSettings frame = PixelFrame(4, 3);
    frame.background = {0.0f, 0.5f, 1.0f, 1.0f};
    renderer.Render(frame, {});
    RgbaImage const image = renderer.ReadPixels();
    ASSERT_EQ(image.width, 4u);
    ASSERT_EQ(image.height, 3u);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(At(image, x, y), (Pixel{0, 128, 255, 255}));
}

// Vertices away from pixel centres, so that every pixel is clearly inside or outside.
TEST(OpenGLRenderer, RedTriangleCoversExactlyItsPixels) {
    // The triangle a(10.2, 9.8), b(54.1, 12.3), c(12.4, 50.7) is counter-clockwise with y up: (b −
    // a) × (c − a) = 43.9 × 40.9 − 2.5 × 2.2 ≈ 1790 > 0, so its inside is where all three edge
    // functions are positive.
    OpenGLRenderer renderer({.width = 64, .height = 64});
    float const ax = 10.2f, ay = 9.8f, bx = 54.1f, by = 12.3f, cx = 12.4f, cy = 50.7f;
    RecordSource source(
        MakeLayout(false, false, true),
        {ColoredVertex(ax, ay, 255, 0, 0), ColoredVertex(bx, by, 255, 0, 0), ColoredVertex(cx, cy, 255, 0, 0)});
    auto geometry = renderer.CreateStaticGeometry(source, 0);
    RgbaImage const image = DrawOne(renderer, *geometry, {.lit = false});

    // Twice the signed area of the triangle (x0, y0), (x1, y1), (x, y): positive when the point
    // lies to the left of the directed edge.
    auto edge = [](float x0, float y0, float x1, float y1, float x, float y) {
        return (x1 - x0) * (y - y0) - (y1 - y0) * (x - x0);
    };
    int inside = 0;
    int red = 0;
    for (std::uint32_t row = 0; row < 64; ++row)
        for (std::uint32_t column = 0; column < 64; ++column) {
            // Maps image column and row to the world-space pixel centre. Row 0 of the read-back
            // image is the top of the frame, so row 0 gives y = 63.5 and row 63 gives y = 0.5.
            float const x = static_cast<float>(column) + 0.5f;
            float const y = 64.0f - static_cast<float>(row) - 0.5f;
            float const e0 = edge(ax, ay, bx, by, x, y);
            float const e1 = edge(bx, by, cx, cy, x, y);
            float const e2 = edge(cx, cy, ax, ay, x, y);
            // Checks the test's own setup: a centre within 0.01 of an edge would be decided by the
            // rasterizer's tie rules, so the exact-match check below would be meaningless there.
            ASSERT_GT(std::min({std::fabs(e0), std::fabs(e1), std::fabs(e2)}), 0.01f) << "a centre on an edge";
            bool const covered = e0 > 0 && e1 > 0 && e2 > 0;
            Pixel const pixel = At(image, column, row);
            EXPECT_EQ(pixel, covered ? Red : White) << "column " << column << ", row " << row;
            inside += covered ? 1 : 0;
            red += pixel == Red ? 1 : 0;
        }
    // The triangle's area is about 1790 / 2 ≈ 895 pixels, so more than 800 covered centres shows
    // the loop really tested a large triangle.
    EXPECT_GT(inside, 800);
    // Together with the per-pixel check, equal counts confirm that no red pixel appears outside
    // the computed coverage.
    EXPECT_EQ(red, inside);
}

TEST(OpenGLRenderer, ResizedTargetDrawsAsANewOneOfThatSize) {
    std::vector<TestVertex> const vertices = {ColoredVertex(3.2f, 2.8f, 255, 0, 0),
                                              ColoredVertex(35.1f, 6.3f, 0, 255, 0),
                                              ColoredVertex(8.4f, 21.7f, 0, 0, 255)};
    RecordSource source(MakeLayout(false, false, true), vertices);
    // A reference renderer created at the final size and without multisampling gives the picture
    // the resized one must match away from edges.
    OpenGLRenderer fresh({.width = 40, .height = 24});
    auto freshGeometry = fresh.CreateStaticGeometry(source, 0);
    RgbaImage const expected = DrawOne(fresh, *freshGeometry, {.lit = false});

    OpenGLRenderer resized({.width = 64, .height = 64, .samples = 4});
    auto geometry = resized.CreateStaticGeometry(source, 0);
    DrawOne(resized, *geometry, {.lit = false});
    // A resize to zero width must throw and leave the target as it was; the width check and the
    // draw that follows prove nothing changed.
    EXPECT_THROW(resized.Resize(0, 24), std::runtime_error);
    EXPECT_EQ(resized.GetWidth(), 64u);
    RgbaImage const before = DrawOne(resized, *geometry, {.lit = false});
    EXPECT_EQ(before.width, 64u);
    // After a successful resize the target reports the new size, and the same geometry draws into
    // it without being made again.
    resized.Resize(40, 24);
    EXPECT_EQ(resized.GetWidth(), 40u);
    EXPECT_EQ(resized.GetHeight(), 24u);
    RgbaImage const after = DrawOne(resized, *geometry, {.lit = false});
    ASSERT_EQ(after.width, 40u);
    ASSERT_EQ(after.height, 24u);
    // Multisampled edges differ; inside the triangle and outside it the pixels agree.
    EXPECT_EQ(At(after, 10, 16), At(expected, 10, 16));
    // The top-right corner (column 39, row 0) lies outside the triangle, so it must show the
    // cleared background at the new size.
    EXPECT_EQ(At(after, 39, 0), White);
    // The renderer draws into its own target rather than into whatever context is current.
    EXPECT_EQ(resized.DrawsIntoCurrentContext(), false);
    resized.BeginFrame(PixelFrame(40, 24));
    // A resize while a frame is open is refused; EndFrame afterwards closes that frame normally.
    EXPECT_THROW(resized.Resize(8, 8), std::runtime_error);
    resized.EndFrame();
}

TEST(OpenGLRenderer, FaceTurnedToTheLightIsBrighter) {
    OpenGLRenderer renderer({.width = 64, .height = 32});
    FrameSettings frame = PixelFrame(64, 32);
    Vector3 const key = frame.lighting.keyDirection;
    // The left triangle faces the key light exactly. The right one mirrors the key's x and y but
    // keeps its z, so it still faces the viewer but turns away from the light.
    auto const toLight = Triangle({2, 2, 0}, {30, 2, 0}, {16, 30, 0}, key);
    auto const away = Triangle({34, 2, 0}, {62, 2, 0}, {48, 30, 0}, {-key.x, -key.y, key.z});
    std::vector<TestVertex> both = toLight;
    both.insert(both.end(), away.begin(), away.end());
    RecordSource source(MakeLayout(true, false, false), both);
    auto geometry = renderer.CreateStaticGeometry(source, 0);
    renderer.Render(frame, std::vector<DrawItem>{{geometry.get()}});
    RgbaImage const image = renderer.ReadPixels();
    Pixel const lit = AtWorld(image, 16, 10);
    Pixel const dark = AtWorld(image, 48, 10);
    // The gap of 150 in brightness shows that the key light dominates. The floor of 100 on the
    // dark face shows that other light still reaches a surface turned away from the key.
    EXPECT_GT(Brightness(lit), Brightness(dark) + 150);
    EXPECT_GT(Brightness(dark), 100) << "ambient and fill light keep it from black";
}

TEST(OpenGLRenderer, FlatNormalsWithoutNormalAttribute) {
    OpenGLRenderer renderer({.width = 64, .height = 32});
    FrameSettings frame = PixelFrame(64, 32);
    // Two planes through their triangles' centres, tilted towards and away from the key light.
    auto plane = [](Vector3 n, float cx, float cy) {
        // Gives z on the plane through (cx, cy, 0) with normal n, so the triangle's geometric
        // normal is parallel to n; it divides by n.z, so n must not lie in the xy plane.
        auto z = [&](float x, float y) { return -(n.x * (x - cx) + n.y * (y - cy)) / n.z; };
        float const xs[3] = {cx - 14, cx + 14, cx};
        float const ys[3] = {cy - 12, cy - 12, cy + 14};
        return Triangle({xs[0], ys[0], z(xs[0], ys[0])}, {xs[1], ys[1], z(xs[1], ys[1])},
                        {xs[2], ys[2], z(xs[2], ys[2])});
    };
    Vector3 const key = frame.lighting.keyDirection;
    auto vertices = plane(key, 16, 16);
    auto const away = plane({-key.x, -key.y, key.z}, 48, 16);
    vertices.insert(vertices.end(), away.begin(), away.end());
    // A layout without a normal attribute, so the brightness difference can only come from normals
    // the renderer derives from the triangles' positions.
    RecordSource source(MakeLayout(false, false, false), vertices);
    auto geometry = renderer.CreateStaticGeometry(source, 0);
    renderer.Render(frame, std::vector<DrawItem>{{geometry.get()}});
    RgbaImage const image = renderer.ReadPixels();
    EXPECT_GT(Brightness(AtWorld(image, 16, 14)), Brightness(AtWorld(image, 48, 14)) + 150);
}

TEST(OpenGLRenderer, BackFacesAreLitFromTheirOwnSide) {
    OpenGLRenderer renderer({.width = 64, .height = 32});
    FrameSettings frame = PixelFrame(64, 32);
    // Left: a front face whose normal points at the viewer. Right: a back face (clockwise)
    // whose normal points away, as the inside of a closed mesh is seen.
    auto vertices = Triangle({2, 2, 0}, {30, 2, 0}, {16, 30, 0}, {0, 0, 1});
    // Vertices b and c are swapped compared with the left triangle, so this one winds clockwise
    // and is seen from its back.
    auto const back = Triangle({34, 2, 0}, {48, 30, 0}, {62, 2, 0}, {0, 0, -1});
    vertices.insert(vertices.end(), back.begin(), back.end());
    RecordSource source(MakeLayout(true, false, false), vertices);
    auto geometry = renderer.CreateStaticGeometry(source, 0);
    renderer.Render(frame, std::vector<DrawItem>{{geometry.get()}});
    RgbaImage const image = renderer.ReadPixels();
    Pixel const front = AtWorld(image, 16, 10);
    Pixel const inside = AtWorld(image, 48, 10);
    // A back face with a normal pointing away must still get light, because it is lit from its own
    // side, yet it must stay darker than the front face.
    EXPECT_GT(Brightness(inside), 300) << "not black";
    EXPECT_LT(Brightness(inside), Brightness(front)) << "but told apart from the outside";
}

TEST(OpenGLRenderer, DynamicGeometryRereadsOnlyAfterInvalidate) {
    OpenGLRenderer renderer({.width = 32, .height = 32});
    auto source = std::make_shared<RecordSource>(
        MakeLayout(false, false, true),
        std::vector<TestVertex>{ColoredVertex(2, 2, 255, 0, 0), ColoredVertex(30, 2, 255, 0, 0),
                                ColoredVertex(16, 30, 255, 0, 0)});
    // The dynamic geometry is created empty and takes its source afterwards; resets and cleanUps
    // count the source's Reset and CleanUp calls.
    auto geometry = renderer.CreateDynamicGeometry(0);
    geometry->SetVertexSource(source);
    EXPECT_EQ(source->resets, 0) << "read at the first draw, not before";

    DrawStyle const unlit{.lit = false};
    // The first draw triggers exactly one full read of the source, one Reset paired with one
    // CleanUp.
    EXPECT_EQ(AtWorld(DrawOne(renderer, *geometry, unlit), 16, 10), Red);
    EXPECT_EQ(source->resets, 1);
    EXPECT_EQ(source->cleanUps, 1);

    // Changing the vertices behind the source does not reach the geometry; it keeps drawing the
    // records it already holds until Invalidate.
    source->SetVertices(
        {ColoredVertex(2, 2, 0, 255, 0), ColoredVertex(30, 2, 0, 255, 0), ColoredVertex(16, 30, 0, 255, 0)});
    EXPECT_EQ(AtWorld(DrawOne(renderer, *geometry, unlit), 16, 10), Red) << "not invalidated yet";
    EXPECT_EQ(source->resets, 1);

    // Invalidate marks the held records stale, so the next draw reads again: green pixels and a
    // second Reset and CleanUp.
    geometry->Invalidate();
    EXPECT_EQ(AtWorld(DrawOne(renderer, *geometry, unlit), 16, 10), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(source->resets, 2);
    EXPECT_EQ(source->cleanUps, 2);
    // A draw with nothing invalidated reads nothing, so the reset count stays at 2.
    DrawOne(renderer, *geometry, unlit);
    EXPECT_EQ(source->resets, 2);
}

// A source swapped in place keeps the records held (until written or invalidated) and gives
// the box; it is refused before a read, while one is pending, and for another layout.
TEST(OpenGLRenderer, DynamicGeometryTakesANewSourceWithoutReadingIt) {
    OpenGLRenderer renderer({.width = 32, .height = 32});
    VertexLayout const layout = MakeLayout(false, false, true);
    auto red = std::make_shared<RecordSource>(
        layout, std::vector<TestVertex>{ColoredVertex(2, 2, 255, 0, 0), ColoredVertex(30, 2, 255, 0, 0),
                                        ColoredVertex(16, 30, 255, 0, 0)});
    auto green = std::make_shared<RecordSource>(
        layout, std::vector<TestVertex>{ColoredVertex(0, 0, 0, 255, 0), ColoredVertex(32, 0, 0, 255, 0),
                                        ColoredVertex(16, 32, 0, 255, 0)});
    auto geometry = renderer.CreateDynamicGeometry(0);
    // ReplaceVertexSource is refused when the geometry has no source yet.
    EXPECT_FALSE(geometry->ReplaceVertexSource(green)) << "no source";
    geometry->SetVertexSource(red);
    // It is also refused while nothing has been read, since there are no held records to keep.
    EXPECT_FALSE(geometry->ReplaceVertexSource(green)) << "nothing read yet";

    DrawStyle const unlit{.lit = false};
    EXPECT_EQ(AtWorld(DrawOne(renderer, *geometry, unlit), 16, 10), Red);
    // A null source is refused even once records are held.
    EXPECT_FALSE(geometry->ReplaceVertexSource(nullptr));
    // A layout with a normal differs from the held records' layout, so this replacement is
    // refused.
    auto const other = std::make_shared<RecordSource>(MakeLayout(true, false, true), std::vector<TestVertex>{});
    EXPECT_FALSE(geometry->ReplaceVertexSource(other)) << "another layout";
    ASSERT_TRUE(geometry->ReplaceVertexSource(green));
    // The count and bounding box come from the new source at once, without reading it: green's box
    // reaches x = 32, red's only x = 30.
    EXPECT_EQ(geometry->GetVertexCount(), 3u);
    EXPECT_EQ(geometry->GetBoundingBox().max.x, 32.0f) << "the new source's box";
    // The pixels still come from the red records read earlier, and green has never been reset.
    EXPECT_EQ(AtWorld(DrawOne(renderer, *geometry, unlit), 16, 10), Red) << "the records held";
    EXPECT_EQ(green->resets, 0);

    auto const written = Pack(
        layout, {ColoredVertex(2, 2, 0, 0, 255), ColoredVertex(30, 2, 0, 0, 255), ColoredVertex(16, 30, 0, 0, 255)});
    // WriteVertices overwrites the held records from offset 0 with three packed blue records, and
    // the next draw shows them.
    ASSERT_TRUE(geometry->WriteVertices(0, written.data(), 3));
    EXPECT_EQ(AtWorld(DrawOne(renderer, *geometry, unlit), 16, 10), (Pixel{0, 0, 255, 255}));
    geometry->Invalidate();
    // After Invalidate a read is pending, so replacement is refused, and the current source,
    // green, is the one read at the next draw.
    EXPECT_FALSE(geometry->ReplaceVertexSource(red)) << "a read pending";
    EXPECT_EQ(AtWorld(DrawOne(renderer, *geometry, unlit), 16, 10), (Pixel{0, 255, 0, 255}));
    // Each source has been read exactly once: red at the first draw, green only after the
    // invalidation.
    EXPECT_EQ(green->resets, 1);
    EXPECT_EQ(red->resets, 1);
}

// The split of a frame's time: the source's reading is the geometry's part, the buffer's
// making and writing the upload; a frame that reads nothing uploads nothing.
TEST(OpenGLRenderer, FrameTimesSplitTheReadTheUploadAndTheDraw) {
    OpenGLRenderer renderer({.width = 32, .height = 32});
    // Before any frame all the times are zero.
    FrameTimes const none = renderer.GetLastFrameTimes();
    EXPECT_EQ(none.frame.wall, 0.0);
    EXPECT_EQ(none.upload.wall, 0.0);

    auto source = std::make_shared<RecordSource>(
        MakeLayout(false, false, true),
        std::vector<TestVertex>{ColoredVertex(2, 2, 255, 0, 0), ColoredVertex(30, 2, 255, 0, 0),
                                ColoredVertex(16, 30, 255, 0, 0)});
    // The delay in Reset makes the geometry part at least 30 ms, which tells it apart from the
    // upload and draw parts.
    source->resetDelay = std::chrono::milliseconds(30);
    auto geometry = renderer.CreateDynamicGeometry(0);
    geometry->SetVertexSource(source);
    DrawOne(renderer, *geometry);
    FrameTimes const read = renderer.GetLastFrameTimes();
    EXPECT_GE(read.geometry.wall, 0.03) << "the source's Reset is the geometry's work";
    EXPECT_GT(read.upload.wall, 0.0);
    EXPECT_GT(read.draw.wall, 0.0);
    // The three parts are separate and lie inside the frame, so their sum cannot exceed the
    // frame's wall time.
    EXPECT_LE(read.geometry.wall + read.upload.wall + read.draw.wall, read.frame.wall);

    // The second frame reads nothing, so its upload times are exactly zero and its geometry time
    // drops below the 30 ms delay.
    DrawOne(renderer, *geometry);
    FrameTimes const rest = renderer.GetLastFrameTimes();
    EXPECT_EQ(source->resets, 1);
    EXPECT_EQ(rest.upload.wall, 0.0) << "nothing read, nothing uploaded";
    EXPECT_EQ(rest.upload.cpu, 0.0);
    EXPECT_LT(rest.geometry.wall, 0.03);
    EXPECT_GT(rest.draw.wall, 0.0);

    // A container filled between frames: its upload is not the next frame's.
    auto container = renderer.CreateContainer();
    std::vector<std::byte> const records =
        Pack(MakeLayout(false, false, true),
             {ColoredVertex(2, 2, 0, 0, 255), ColoredVertex(30, 2, 0, 0, 255), ColoredVertex(16, 30, 0, 0, 255)});
    // The container is filled between frames, so its upload happens outside the frame that draws
    // it; that frame's upload time stays zero.
    container->AppendVertices(records.data(), 3, MakeLayout(false, false, true));
    DrawOne(renderer, *container);
    EXPECT_EQ(renderer.GetLastFrameTimes().upload.wall, 0.0);
}

// A geometry of the library keeps the renderer geometry and relays the drawing calls to it.
class RelayingGeometry final : public IGeometry {
public:
    // Takes shared ownership of the renderer geometry, so the inner geometry lives as long as this
    // wrapper.
    explicit RelayingGeometry(std::shared_ptr<IDynamicGeometry> inner) : m_inner(std::move(inner)) {}
    char const* GetName() const override { return "relay"; }
    // Ignores the name, since the wrapper always reports "relay".
    void SetName(char const*) override {}
    Box3 GetBoundingBox() const override { return m_inner->GetBoundingBox(); }
    VertexLayout GetAttributes() const override { return m_inner->GetAttributes(); }
    // All three Dispatch overloads pass their arguments through unchanged, so the renderer's draw
    // reaches the inner geometry through a type it did not create.
    void Dispatch(DispatchArgument a, DispatchArgument b, DispatchArgument c) override { m_inner->Dispatch(a, b, c); }
    void Dispatch(DispatchArgument a, DispatchArgument b) override { m_inner->Dispatch(a, b); }
    void Dispatch(DispatchArgument a) override { m_inner->Dispatch(a); }

private:
    std::shared_ptr<IDynamicGeometry> m_inner;
};

TEST(OpenGLRenderer, LibraryGeometryRelaysDispatch) {
    // Created through make_shared and used as IRenderer so that the geometry comes from the
    // interface's virtual CreateDynamicGeometry.
    auto renderer = std::make_shared<OpenGLRenderer>(RendererOptions{.width = 32, .height = 32});
    std::shared_ptr<IRenderer> const asRenderer = renderer;
    auto inner = asRenderer->CreateDynamicGeometry(0);
    inner->SetVertexSource(std::make_shared<RecordSource>(
        MakeLayout(false, false, true),
        std::vector<TestVertex>{ColoredVertex(2, 2, 255, 0, 0), ColoredVertex(30, 2, 255, 0, 0),
                                ColoredVertex(16, 30, 255, 0, 0)}));
    // Invalidate before any read is allowed; the first draw through the wrapper still reads the
    // source and shows red.
    inner->Invalidate();
    RelayingGeometry relay(inner);
    EXPECT_EQ(AtWorld(DrawOne(*renderer, relay, {.lit = false}), 16, 10), Red);
}

TEST(OpenGLRenderer, DynamicGeometryReportsItsSource) {
    OpenGLRenderer renderer({.width = 8, .height = 8});
    auto geometry = renderer.CreateDynamicGeometry(0);
    // Without a source the box is uninitialised and the first attribute has a null name.
    EXPECT_FALSE(IsInitialized(geometry->GetBoundingBox()));
    EXPECT_EQ(geometry->GetAttributes()[0].name, nullptr);
    auto source =
        std::make_shared<RecordSource>(MakeLayout(true, false, false), Triangle({1, 2, 3}, {4, 5, 6}, {0, 9, -1}));
    geometry->SetVertexSource(source);
    // The box spans the positions' extremes: x over 1, 4, 0 gives 0 to 4; y over 2, 5, 9 gives 2
    // to 9; z over 3, 6, −1 gives −1 to 6.
    EXPECT_EQ(geometry->GetBoundingBox(), (Box3{{0, 2, -1}, {4, 9, 6}}));
    // With a normal in the layout, attribute 1 is the normal.
    EXPECT_STREQ(geometry->GetAttributes()[1].name, "normal");
    geometry->SetName("part");
    EXPECT_STREQ(geometry->GetName(), "part");
    geometry->SetStreamable(true);
    EXPECT_TRUE(geometry->IsStreamable());
}

TEST(OpenGLRenderer, StaticGeometryReadsItsSourceDuringTheCall) {
    OpenGLRenderer renderer({.width = 32, .height = 32});
    std::shared_ptr<IGeometry> geometry;
    {
        RecordSource source(
            MakeLayout(false, false, true),
            {ColoredVertex(2, 2, 0, 0, 255), ColoredVertex(30, 2, 0, 0, 255), ColoredVertex(16, 30, 0, 0, 255)});
        // Creation reads the whole source at once, one Reset and one CleanUp, and keeps nothing of
        // it: the source is destroyed when the block ends, and the draw after it still works.
        geometry = renderer.CreateStaticGeometry(source, 0);
        EXPECT_EQ(source.resets, 1);
        EXPECT_EQ(source.cleanUps, 1);
    }
    EXPECT_EQ(AtWorld(DrawOne(renderer, *geometry, {.lit = false}), 16, 10), (Pixel{0, 0, 255, 255}));
}

// Many small triangles: the source is read in chunks of at most StagingVertexCount records.
TEST(OpenGLRenderer, SourcesAreReadThroughABoundedStagingBuffer) {
    OpenGLRenderer renderer({.width = 32, .height = 32});
    std::vector<TestVertex> vertices;
    // 100000 small triangles make 300000 vertices on a 30 × 30 grid of positions, so the picture
    // stays small while the source is large.
    for (int i = 0; i < 100000; ++i) {
        float const x = static_cast<float>(i % 30) + 1.0f;
        float const y = static_cast<float>(i / 30 % 30) + 1.0f;
        auto const t = Triangle({x, y, 0}, {x + 1.5f, y, 0}, {x, y + 1.5f, 0});
        vertices.insert(vertices.end(), t.begin(), t.end());
    }
    RecordSource source(MakeLayout(false, false, false), vertices);
    auto geometry = renderer.CreateStaticGeometry(source, 0);
    // The largest capacity the renderer asked for equals its staging size, so no single read asks
    // for more.
    EXPECT_EQ(source.largestCapacity, OpenGLRenderer::StagingVertexCount);
    // 300000 / 65535 ≈ 4.6, so five calls carry records and a sixth returns none to end the read.
    EXPECT_EQ(source.getCalls, 6) << "300000 vertices in chunks of 65535, then the final 0";
    EXPECT_NE(AtWorld(DrawOne(renderer, *geometry), 10, 10), White);
}

TEST(OpenGLRenderer, SourceYieldingMoreThanItsBoundThrows) {
    OpenGLRenderer renderer({.width = 8, .height = 8});
    RecordSource source(MakeLayout(false, false, false), Triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    // The source now yields six vertices while its stated upper bound is set to three.
    source.SetVertices([] {
        auto twice = Triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
        twice.insert(twice.end(), twice.begin(), twice.end());
        return twice;
    }());
    source.upperBound = 3;
    try {
        renderer.CreateStaticGeometry(source, 0);
        FAIL() << "no exception";
    } catch (std::runtime_error const& error) {
        EXPECT_THAT(error.what(), HasSubstr("more vertices than its upper bound of 3"));
    }
    // CleanUp runs once even though creation threw partway through the read.
    EXPECT_EQ(source.cleanUps, 1) << "cleaned up on failure";
}

TEST(OpenGLRenderer, UnknownAttributeThrows) {
    OpenGLRenderer renderer({.width = 8, .height = 8});
    VertexLayout layout = MakeLayout(false, false, false);
    // Slot 1 is replaced with an attribute name the renderer does not know.
    layout[1] = {"weight", 0, FormatFloat2};
    RecordSource source(MakeLayout(false, false, false), Triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    // The layout is swapped after the records were packed; only the layout's names are checked
    // here, not the bytes.
    source.layout = layout;
    EXPECT_THAT([&] { renderer.CreateStaticGeometry(source, 0); },
                ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("unknown vertex attribute 'weight'")));
    // The same bad layout is refused by each of the three entry points: static creation,
    // SetVertexSource and a container append.
    auto shared = std::make_shared<RecordSource>(source);
    auto geometry = renderer.CreateDynamicGeometry(0);
    EXPECT_THAT([&] { geometry->SetVertexSource(shared); },
                ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("'weight'")));
    auto container = renderer.CreateContainer();
    float const position[3] = {0, 0, 0};
    EXPECT_THAT([&] { container->AppendVertices(position, 1, layout); },
                ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("'weight'")));
}

TEST(OpenGLRenderer, UnsupportedFormatAndMissingPositionThrow) {
    OpenGLRenderer renderer({.width = 8, .height = 8});
    auto container = renderer.CreateContainer();
    float const data[6] = {};
    // A two-component position, a layout without a position and a position in stream 1 are each
    // refused with their own message.
    VertexLayout badFormat{{{"position", 0, FormatFloat2}}};
    EXPECT_THAT([&] { container->AppendVertices(data, 1, badFormat); },
                ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("'position' has the unsupported format 38")));
    VertexLayout noPosition{{{"normal", 0, FormatFloat3}}};
    EXPECT_THAT([&] { container->AppendVertices(data, 1, noPosition); },
                ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("no 'position'")));
    VertexLayout otherStream{{{"position", 1, FormatFloat3}}};
    EXPECT_THAT([&] { container->AppendVertices(data, 1, otherStream); },
                ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("stream 1")));
}

TEST(OpenGLRenderer, DispatchOutsideAFrameThrows) {
    OpenGLRenderer renderer({.width = 8, .height = 8});
    RecordSource source(MakeLayout(false, false, false), Triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    auto geometry = renderer.CreateStaticGeometry(source, 0);
    // Dispatch with a null context is refused outside a frame.
    EXPECT_THAT([&] { geometry->Dispatch(nullptr); },
                ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("Dispatch needs the open frame")));
    FrameContext foreign;
    renderer.BeginFrame(PixelFrame(8, 8));
    // A context that did not come from this renderer's open frame is refused too.
    EXPECT_THROW(geometry->Dispatch(&foreign), std::runtime_error);
    OpenGLRenderer other({.width = 8, .height = 8});
    other.BeginFrame(PixelFrame(8, 8));
    // Drawing this renderer's geometry in another renderer's frame is refused.
    EXPECT_THROW(other.Draw(*geometry), std::runtime_error) << "a frame of another renderer";
    other.EndFrame();
    renderer.EndFrame();
    // After EndFrame no frame is open, so Draw throws.
    EXPECT_THROW(renderer.Draw(*geometry), std::runtime_error);
}

// Every record the libraries make draws without special cases.
struct RecordCase {
    // The letters stand for the attributes present: P position, N normal, T texcoord, C colour.
    char const* name;
    bool normal;
    bool texcoord;
    bool color;
};

// Gives each parameter a readable name in gtest output instead of a byte dump.
void PrintTo(RecordCase const& record, std::ostream* out) { *out << "Vertex" << record.name; }

// One test runs over the eight combinations of normal, texcoord and colour listed below.
class EveryRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(EveryRecord, Draws) {
    RecordCase const& record = GetParam();
    OpenGLRenderer renderer({.width = 32, .height = 32});
    std::vector<TestVertex> vertices = {ColoredVertex(2, 2, 255, 0, 0), ColoredVertex(30, 2, 255, 0, 0),
                                        ColoredVertex(16, 30, 255, 0, 0)};
    RecordSource source(MakeLayout(record.normal, record.texcoord, record.color), vertices);
    auto geometry = renderer.CreateStaticGeometry(source, 0);
    SolidPixelSource yellow(2, 2, 255, 255, 0);
    auto image = renderer.CreateStaticImage(yellow, 0);

    // Unlit: the record's colour, else the style's colour; times the texture where there is one.
    DrawStyle style{.lit = false, .color = Rgba{1.0f, 1.0f, 1.0f, 1.0f}};
    // The texture handle comes from the image's Describe, narrowed to the 32-bit value the style
    // holds.
    style.texture = static_cast<std::uint32_t>(image->Describe());
    // A record colour wins; red times the yellow texture is still red (1, 0, 0) × (1, 1, 0).
    // Without colour, the texture's yellow shows, and with neither the white style colour shows.
    Pixel const expected = record.color ? Red : (record.texcoord ? Pixel{255, 255, 0, 255} : White);
    RgbaImage const unlit = DrawOne(renderer, *geometry, style);
    EXPECT_EQ(AtWorld(unlit, 16, 10), expected);

    // Lit: shaded, neither background nor black.
    style.lit = true;
    style.color = Rgba{0.5f, 0.5f, 0.5f, 1.0f};
    // Lit with a mid-grey style: the pixel must differ from the background and be brighter than
    // the floor of 100, so shading neither blanks nor blacks it out.
    Pixel const lit = AtWorld(DrawOne(renderer, *geometry, style), 16, 10);
    EXPECT_NE(lit, White);
    EXPECT_GT(Brightness(lit), 100);
}

// The last argument names each instance after its case, so failures read as P, PNC and so on.
INSTANTIATE_TEST_SUITE_P(OpenGLRenderer, EveryRecord,
                         ::testing::Values(RecordCase{"P", false, false, false}, RecordCase{"PC", false, false, true},
                                           RecordCase{"PN", true, false, false}, RecordCase{"PNC", true, false, true},
                                           RecordCase{"PT", false, true, false}, RecordCase{"PTC", false, true, true},
                                           RecordCase{"PNT", true, true, false}, RecordCase{"PNTC", true, true, true}),
                         [](auto const& test) { return std::string(test.param.name); });

TEST(OpenGLRenderer, ContainerDrawsWhatItHolds) {
    OpenGLRenderer renderer({.width = 32, .height = 32});
    auto container = renderer.CreateContainer();
    // A container accepts at least six records per append.
    EXPECT_GE(container->GetMaxAppendCount(), 6u);
    EXPECT_FALSE(IsInitialized(container->GetBoundingBox()));
    VertexLayout const layout = MakeLayout(true, false, true);
    auto const bytes = Pack(
        layout, {ColoredVertex(2, 2, 255, 0, 0), ColoredVertex(30, 2, 255, 0, 0), ColoredVertex(16, 30, 255, 0, 0)});
    // The stride of stream 0, used to step through the packed bytes by whole records.
    std::size_t const stride = CalculateStrides(layout)[0];
    // Two appends of two and one records together build the triangle; the box and the colour
    // attribute come from what was appended.
    container->AppendVertices(bytes.data(), 2, layout);
    container->AppendVertices(bytes.data() + 2 * stride, 1, layout);
    EXPECT_EQ(container->GetBoundingBox(), (Box3{{2, 2, 0}, {30, 30, 0}}));
    EXPECT_STREQ(container->GetAttributes()[2].name, "color");
    EXPECT_EQ(AtWorld(DrawOne(renderer, *container, {.lit = false}), 16, 10), Red);
    // Every append after the first must use the container's first layout; this one drops the
    // normal and is refused.
    EXPECT_THAT([&] { container->AppendVertices(bytes.data(), 1, MakeLayout(false, false, true)); },
                ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("layout other than the container's first")));
}

TEST(OpenGLRenderer, ThinLinesInAContainer) {
    OpenGLRenderer renderer({.width = 32, .height = 32});
    auto container = renderer.CreateContainer();
    VertexLayout const layout = MakeLayout(false, false, false);
    // Only the first two of the three vertices are appended, making one line along y = 16.5.
    auto const bytes = Pack(layout, Triangle({4, 16.5f, 0}, {28, 16.5f, 0}, {0, 0, 0}));
    container->AppendVertices(bytes.data(), 2, layout);
    RgbaImage const image = DrawOne(renderer, *container, {.primitive = Primitive::Lines, .color = Rgba{0, 0, 1, 1}});
    // The line lies on the centres of one pixel row; the rows two above and two below stay white,
    // so the line is thin.
    EXPECT_EQ(AtWorld(image, 16, 16.5f), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(AtWorld(image, 16, 18.5f), White);
    EXPECT_EQ(AtWorld(image, 16, 14.5f), White);
}

TEST(OpenGLRenderer, WideLinesAreDrawnWhereTheEdgesAre) {
    OpenGLRenderer renderer({.width = 64, .height = 64});
    // Width is in pixels here; the world-units test below passes false for a width in world units.
    auto container = renderer.CreateWideLineContainer(true, 0);
    // The outline of the square from (16, 16) to (48, 48), as a line list.
    std::vector<TestVertex> lines(8);
    Vector3 const corners[4] = {{16, 16, 0}, {48, 16, 0}, {48, 48, 0}, {16, 48, 0}};
    for (std::size_t i = 0; i < 4; ++i) {
        lines[2 * i].position = corners[i];
        lines[2 * i + 1].position = corners[(i + 1) % 4];
    }
    VertexLayout const layout = MakeLayout(false, false, false);
    auto const bytes = Pack(layout, lines);
    container->AppendVertices(bytes.data(), lines.size(), layout);
    FrameSettings frame = PixelFrame(64, 64);
    frame.lineColor = {0, 0, 0, 1};
    // Without a style width the frame's width of 4 applies.
    frame.lineWidth = 4.0f;
    renderer.BeginFrame(frame);
    renderer.Draw(*container);
    renderer.EndFrame();
    RgbaImage const image = renderer.ReadPixels();
    Pixel const black{0, 0, 0, 255};
    // From 15.5 to 48.5 the samples run one pixel past each corner, so the joins at the corners
    // are checked as well.
    for (float along = 15.5f; along < 49.0f; along += 1.0f) {
        // On each edge, within half the width of it; outside beyond.
        for (float offset : {-1.5f, -0.5f, 0.5f, 1.5f}) {
            EXPECT_EQ(AtWorld(image, along, 16 + offset), black) << along << " " << offset;
            EXPECT_EQ(AtWorld(image, along, 48 + offset), black) << along << " " << offset;
            EXPECT_EQ(AtWorld(image, 16 + offset, along), black) << along << " " << offset;
            EXPECT_EQ(AtWorld(image, 48 + offset, along), black) << along << " " << offset;
        }
    }
    // Pixels 3.5 away from an edge are beyond half the width of 4 and must stay white.
    for (float offset : {-3.5f, 3.5f}) {
        EXPECT_EQ(AtWorld(image, 32, 16 + offset), White);
        EXPECT_EQ(AtWorld(image, 16 + offset, 32), White);
    }
    EXPECT_EQ(AtWorld(image, 32, 32), White) << "inside the square";
    int lineColored = 0;
    for (Pixel const pixel : [&] {
             std::vector<Pixel> all;
             for (std::uint32_t y = 0; y < 64; ++y)
                 for (std::uint32_t x = 0; x < 64; ++x) all.push_back(At(image, x, y));
             return all;
         }())
        lineColored += pixel == White ? 0 : 1;
    // The frame covers 14 to 50 outside and 18 to 46 inside, so 36 × 36 − 28 × 28 = 1296 − 784 =
    // 512 pixels are drawn, with the corners filled.
    EXPECT_EQ(lineColored, 36 * 36 - 28 * 28) << "exactly a 4-pixel frame around the square";
}

TEST(OpenGLRenderer, WideLinesTakeTheStyleWidthAndColor) {
    OpenGLRenderer renderer({.width = 32, .height = 32});
    auto container = renderer.CreateWideLineContainer(true, 0);
    VertexLayout const layout = MakeLayout(false, false, false);
    auto const bytes = Pack(layout, Triangle({4, 16, 0}, {28, 16, 0}, {0, 0, 0}));
    container->AppendVertices(bytes.data(), 2, layout);
    // The style's colour and width of 8 override the frame's. Half the width is 4, so the line at
    // y = 16 covers y 12 to 20: centres 12.5 and 19.5 are red, 20.5 is white.
    RgbaImage const image = DrawOne(renderer, *container, {.color = Rgba{1, 0, 0, 1}, .lineWidth = 8.0f});
    EXPECT_EQ(AtWorld(image, 16, 12.5f), Red);
    EXPECT_EQ(AtWorld(image, 16, 19.5f), Red);
    EXPECT_EQ(AtWorld(image, 16, 20.5f), White);
}

TEST(OpenGLRenderer, DynamicImageReadsItsPixelSource) {
    OpenGLRenderer renderer({.width = 8, .height = 8});
    auto image = renderer.CreateDynamicImage();
    // Without a pixel source there is no texture, so Describe gives 0.
    EXPECT_EQ(image->Describe(), 0);
    auto pixels = std::make_shared<SolidPixelSource>(3, 5, 1, 2, 3);
    image->SetPixelSource(pixels);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Query returns the same handle as Describe together with the source's size; null pointers
    // skip the outputs not wanted.
    std::intptr_t const texture = image->Query(&width, &height, nullptr, nullptr);
    EXPECT_NE(texture, 0);
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 5u);
    EXPECT_EQ(image->Describe(), texture);
}

TEST(OpenGLRenderer, WritesAndReadsPng) {
    OpenGLRenderer renderer({.width = 5, .height = 4});
    FrameSettings frame = PixelFrame(5, 4);
    frame.background = {0.0f, 0.0f, 1.0f, 1.0f};
    renderer.Render(frame, {});
    auto const path = std::filesystem::temp_directory_path() / "vornix_opengl_renderer_test.png";
    // The file is written, read back and removed before the checks, so a failed expectation leaves
    // no file behind.
    renderer.WritePng(path.string());
    RgbaImage const read = ReadPng(path.string());
    std::filesystem::remove(path);
    EXPECT_EQ(read, renderer.ReadPixels());
    // The bottom-right pixel holds the blue background as read from the file.
    EXPECT_EQ(At(read, 4, 3), (Pixel{0, 0, 255, 255}));
}

TEST(OpenGLRenderer, WorldSpaceWideLinesScaleWithTheScene) {
    OpenGLRenderer renderer({.width = 32, .height = 32});
    VertexLayout const layout = MakeLayout(false, false, false);
    auto const bytes = Pack(layout, Triangle({2, 8, 0}, {14, 8, 0}, {0, 0, 0}));
    auto world = renderer.CreateWideLineContainer(false, 0);
    world->AppendVertices(bytes.data(), 2, layout);
    auto screen = renderer.CreateWideLineContainer(true, 0);
    screen->AppendVertices(bytes.data(), 2, layout);
    // A world unit is two pixels here: the line at world y = 8 lies on pixel row y = 16.
    FrameSettings frame = PixelFrame(32, 32);
    // World x and y from 0 to 16 span 32 pixels, so one world unit is two pixels.
    frame.projectionMatrix = OrthographicMatrix(0, 16, 0, 16, -100, 100);
    DrawStyle const style{.color = Rgba{1, 0, 0, 1}, .lineWidth = 4.0f};
    for (bool worldUnits : {true, false}) {
        renderer.BeginFrame(frame);
        renderer.Draw(worldUnits ? *world : *screen, style);
        renderer.EndFrame();
        RgbaImage const image = renderer.ReadPixels();
        // A width of 4 in world units is 8 pixels, half of it 4; in screen units it is 4 pixels,
        // half of it 2.
        float const halfPixels = worldUnits ? 4.0f : 2.0f;
        EXPECT_EQ(AtWorld(image, 16, 16 - halfPixels + 0.5f), Red) << worldUnits;
        EXPECT_EQ(AtWorld(image, 16, 16 + halfPixels - 0.5f), Red) << worldUnits;
        EXPECT_EQ(AtWorld(image, 16, 16 + halfPixels + 0.5f), White) << worldUnits;
        EXPECT_EQ(AtWorld(image, 16, 16 - halfPixels - 0.5f), White) << worldUnits;
    }
}

TEST(OpenGLRenderer, ModelMatrixMovesTheGeometry) {
    OpenGLRenderer renderer({.width = 32, .height = 32});
    RecordSource source(MakeLayout(false, false, true), {ColoredVertex(0, 0, 255, 0, 0), ColoredVertex(8, 0, 255, 0, 0),
                                                         ColoredVertex(0, 8, 255, 0, 0)});
    auto geometry = renderer.CreateStaticGeometry(source, 0);
    Matrix4 translation = IdentityMatrix();
    // Elements 12 and 13 hold the translation's x and y, so the triangle moves from (0..8, 0..8)
    // to (20..28, 10..18).
    translation[12] = 20.0f;
    translation[13] = 10.0f;
    std::vector<DrawItem> const items = {{geometry.get(), {.lit = false}, translation}};
    renderer.Render(PixelFrame(32, 32), items);
    RgbaImage const image = renderer.ReadPixels();
    // The original place is empty, and a pixel inside the moved triangle is red.
    EXPECT_EQ(AtWorld(image, 1.5f, 1.5f), White);
    EXPECT_EQ(AtWorld(image, 21.5f, 11.5f), Red);
}

TEST(OpenGLRenderer, PointsAreDrawnOnePixelEach) {
    OpenGLRenderer renderer({.width = 16, .height = 16});
    auto container = renderer.CreateContainer();
    VertexLayout const layout = MakeLayout(false, false, true);
    // The points lie on pixel centres, so each falls clearly in a single pixel.
    auto const bytes = Pack(layout, {ColoredVertex(3.5f, 4.5f, 0, 0, 255), ColoredVertex(10.5f, 12.5f, 0, 0, 255)});
    container->AppendVertices(bytes.data(), 2, layout);
    RgbaImage const image = DrawOne(renderer, *container, {.primitive = Primitive::Points});
    int colored = 0;
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) colored += At(image, x, y) == White ? 0 : 1;
    // Exactly two pixels are coloured, one per point.
    EXPECT_EQ(colored, 2);
    EXPECT_EQ(AtWorld(image, 3.5f, 4.5f), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(AtWorld(image, 10.5f, 12.5f), (Pixel{0, 0, 255, 255}));
}

TEST(OpenGLRenderer, MultisamplingSmoothsEdges) {
    // Four samples per pixel make partly covered pixels take blended colours.
    OpenGLRenderer renderer({.width = 32, .height = 32, .samples = 4});
    RecordSource source(
        MakeLayout(false, false, true),
        {ColoredVertex(2, 2, 255, 0, 0), ColoredVertex(30, 2, 255, 0, 0), ColoredVertex(2, 30, 255, 0, 0)});
    auto geometry = renderer.CreateStaticGeometry(source, 0);
    RgbaImage const image = DrawOne(renderer, *geometry, {.lit = false});
    EXPECT_EQ(AtWorld(image, 8, 8), Red);
    EXPECT_EQ(AtWorld(image, 28, 28), White);
    int blended = 0;
    for (std::uint32_t y = 0; y < 32; ++y)
        for (std::uint32_t x = 0; x < 32; ++x) {
            Pixel const pixel = At(image, x, y);
            blended += pixel != Red && pixel != White ? 1 : 0;
        }
    // The hypotenuse from (30, 2) to (2, 30) crosses about 28 pixels, so more than 20 blended ones
    // show that edges are smoothed.
    EXPECT_GT(blended, 20) << "partly covered pixels along the diagonal";
}

TEST(OpenGLRenderer, DynamicImageWithoutSourceHasNoTexture) {
    OpenGLRenderer renderer({.width = 8, .height = 8});
    auto image = renderer.CreateDynamicImage();
    image->SetPixelSource(std::make_shared<SolidPixelSource>(2, 2, 1, 2, 3));
    EXPECT_NE(image->Describe(), 0);
    // Removing the source also drops the texture, and Describe returns 0.
    image->SetPixelSource(nullptr);
    EXPECT_EQ(image->Describe(), 0);
}

TEST(OpenGLRenderer, ObjectsMayOutliveTheRenderer) {
    std::shared_ptr<IGeometry> geometry;
    std::shared_ptr<IDynamicImage> image;
    {
        OpenGLRenderer renderer({.width = 8, .height = 8});
        RecordSource source(MakeLayout(false, false, false), Triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
        geometry = renderer.CreateStaticGeometry(source, 0);
        image = renderer.CreateDynamicImage();
    }
    // The geometry and image outlive their renderer: Dispatch then throws rather than touching the
    // renderer that is gone, and releasing both afterwards must not fail.
    FrameContext stale;
    EXPECT_THROW(geometry->Dispatch(&stale), std::runtime_error);
    geometry.reset();
    image.reset();
}

// A UV sphere of radius 1 with smooth normals.
std::vector<TestVertex> Sphere(int slices, int stacks) {
    // theta runs over the stacks from one pole to the other and phi around the slices. Radius 1
    // makes the position its own unit normal, and slice = slices gives the same point as slice 0,
    // which closes the sphere.
    auto point = [&](int slice, int stack) {
        float const theta = std::numbers::pi_v<float> * static_cast<float>(stack) / static_cast<float>(stacks);
        float const phi = 2.0f * std::numbers::pi_v<float> * static_cast<float>(slice) / static_cast<float>(slices);
        TestVertex vertex;
        vertex.position = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
        vertex.normal = vertex.position;
        return vertex;
    };
    std::vector<TestVertex> vertices;
    for (int stack = 0; stack < stacks; ++stack)
        for (int slice = 0; slice < slices; ++slice) {
            TestVertex const a = point(slice, stack), b = point(slice + 1, stack);
            TestVertex const c = point(slice + 1, stack + 1), d = point(slice, stack + 1);
            // Each cell becomes triangles a, d, c and a, c, b; at the poles two of the corners
            // coincide, so one triangle of each polar cell has zero area.
            vertices.insert(vertices.end(), {a, d, c, a, c, b});
        }
    return vertices;
}

TEST(OpenGLRenderer, ShadedSphereMatchesTheReference) {
    OpenGLRenderer renderer({.width = 96, .height = 96});
    RecordSource source(MakeLayout(true, false, false), Sphere(32, 16));
    auto geometry = renderer.CreateStaticGeometry(source, 0);
    FrameSettings frame;
    // The camera is fitted to the sphere's box from the direction (1, −2, 1.5), with z up and the
    // target's aspect ratio.
    frame.camera = FitCamera(source.GetBoundingBox(), {1.0f, -2.0f, 1.5f}, {0, 0, 1}, renderer.GetAspect());
    frame.background = {0.15f, 0.17f, 0.2f, 1.0f};
    frame.surfaceColor = {0.8f, 0.45f, 0.2f, 1.0f};
    renderer.Render(frame, std::vector<DrawItem>{{geometry.get()}});
    RgbaImage const image = renderer.ReadPixels();
    // The background bytes follow from 0.15 × 255 ≈ 38, 0.17 × 255 ≈ 43 and 0.2 × 255 = 51.
    EXPECT_EQ(At(image, 0, 0), (Pixel{38, 43, 51, 255})) << "background in the corner";
    EXPECT_NE(At(image, 48, 48), At(image, 0, 0)) << "the sphere in the middle";

    std::string const reference = std::string(VORNIX_OPENGL_TEST_DATA) + "/shaded_sphere.png";
    char const* update = std::getenv("VORNIX_UPDATE_REFERENCE");
    // With the variable set to 1 the current picture becomes the reference and the test is skipped
    // instead of compared.
    if (update != nullptr && std::string(update) == "1") {
        WritePng(image, reference);
        GTEST_SKIP() << "reference written to " << reference;
    }
    // Without a reference file there is nothing to compare against, so the test stops with a hint
    // on how to make one.
    ASSERT_TRUE(std::filesystem::exists(reference))
        << reference << " is missing; run once with VORNIX_UPDATE_REFERENCE=1 to make it";
    RgbaImage const expected = ReadPng(reference);
    ASSERT_EQ(expected.width, image.width);
    ASSERT_EQ(expected.height, image.height);
    int differing = 0;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x)
            if (!(At(image, x, y) == At(expected, x, y))) ++differing;
    EXPECT_EQ(differing, 0) << "pixels that differ from " << reference;
}

}  // namespace
}  // namespace Vornix::Tests::OpenGL

namespace Vornix::Tests::OpenGL {
namespace {

// A source larger than the staging buffer is read once, in chunks no larger than it, and
// all of it reaches the picture. (Peak memory is measured by the rendering benchmark.)
TEST(OpenGLRendererStreaming, LargeSourceIsReadOnceInBoundedChunks) {
    OpenGLRenderer renderer({.width = 256, .height = 256});
    FrameSettings const frame = PixelFrame(256, 256);
    // Sized from StagingVertexCount, so reading the source takes more than one staging chunk.
    auto source = std::make_shared<GeneratedTriangleSource>(5 * OpenGLRenderer::StagingVertexCount / 3, 256.0f);
    auto geometry = renderer.CreateDynamicGeometry(0);
    geometry->SetVertexSource(source);
    renderer.Render(frame, std::vector<DrawItem>{{geometry.get()}});
    // The second Render reads nothing, so Reset has run once for two frames.
    renderer.Render(frame, std::vector<DrawItem>{{geometry.get()}});
    EXPECT_EQ(source->resets, 1) << "drawn twice, read once";
    EXPECT_LE(source->largestCapacity, OpenGLRenderer::StagingVertexCount);
    RgbaImage const image = renderer.ReadPixels();
    EXPECT_NE(AtWorld(image, 100.3f, 100.3f), White) << "the triangles cover the square";
}

// ---- images and textures ---------------------------------------------------------------------

// Two triangles over the square (x0, y0) to (x1, y1), white, facing +z, with u going right and v
// going up from 0 to 1.
std::vector<TestVertex> TexturedQuad(float x0, float y0, float x1, float y1) {
    // The corners run counter-clockwise, so the quad faces +z; each vertex's u and v follow its x
    // and y, from 0 at the low edge to 1 at the high edge.
    auto corner = [](float x, float y, float u, float v) {
        TestVertex vertex;
        vertex.position = {x, y, 0.0f};
        vertex.u = u;
        vertex.v = v;
        return vertex;
    };
    return {corner(x0, y0, 0, 0), corner(x1, y0, 1, 0), corner(x1, y1, 1, 1),
            corner(x0, y0, 0, 0), corner(x1, y1, 1, 1), corner(x0, y1, 0, 1)};
}

// Row 0: red, green; row 1: blue, yellow.
std::shared_ptr<BytesPixelSource> Checker2x2() {
    return std::make_shared<BytesPixelSource>(
        2, 2, std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255});
}

struct TexturedCase {
    char const* name;
    // Chooses which holder the quad's records go into.
    bool container;     // a vertex container, else a static geometry
    bool dynamicImage;  // CreateDynamicImage, else CreateStaticImage
};

void PrintTo(TexturedCase const& c, std::ostream* out) { *out << c.name; }

class TexturedQuadCase : public ::testing::TestWithParam<TexturedCase> {};

// Pixel row r of the image is at t = (r + 0.5) / height: row 0 lies where v is small. The quad
// is placed so that the centres of the quadrants' middle pixels fall on texel centres.
TEST_P(TexturedQuadCase, ShowsTheImagesFourPixelsInItsFourQuadrants) {
    // Each of the four combinations of geometry holder and image kind must give the same picture.
    TexturedCase const& c = GetParam();
    OpenGLRenderer renderer({.width = 34, .height = 34});
    VertexLayout const layout = MakeLayout(true, true, false);
    // The quad spans 32 pixels, so each texel covers 16. The centre 8.5 gives u = (8.5 − 0.5) / 32
    // = 0.25, which is the centre of texel column 0 of two.
    std::vector<TestVertex> const quad = TexturedQuad(0.5f, 0.5f, 32.5f, 32.5f);
    std::shared_ptr<IGeometry> geometry;
    RecordSource source(layout, quad);
    if (c.container) {
        auto container = renderer.CreateContainer();
        auto const bytes = Pack(layout, quad);
        container->AppendVertices(bytes.data(), quad.size(), layout);
        geometry = container;
    } else {
        geometry = renderer.CreateStaticGeometry(source, 0);
    }
    auto const pixels = Checker2x2();
    std::shared_ptr<IDynamicImage> dynamicImage;
    std::shared_ptr<IImage2d> staticImage;
    std::intptr_t texture = 0;
    if (c.dynamicImage) {
        dynamicImage = renderer.CreateDynamicImage();
        dynamicImage->SetPixelSource(pixels);
        // A dynamic image is described only after it has a source, so the handle is non-zero.
        texture = dynamicImage->Describe();
    } else {
        staticImage = renderer.CreateStaticImage(*pixels, 0);
        texture = staticImage->Describe();
    }
    ASSERT_NE(texture, 0);
    RgbaImage const image = DrawOne(
        renderer, *geometry, {.lit = false, .color = Rgba{1, 1, 1, 1}, .texture = static_cast<std::uint32_t>(texture)});
    EXPECT_EQ(AtWorld(image, 8.5f, 8.5f), Red) << "bottom left: row 0, column 0";
    EXPECT_EQ(AtWorld(image, 24.5f, 8.5f), (Pixel{0, 255, 0, 255})) << "bottom right: row 0, column 1";
    EXPECT_EQ(AtWorld(image, 8.5f, 24.5f), (Pixel{0, 0, 255, 255})) << "top left: row 1, column 0";
    EXPECT_EQ(AtWorld(image, 24.5f, 24.5f), (Pixel{255, 255, 0, 255})) << "top right: row 1, column 1";
    // The pixel at 33.5 lies beyond the quad's far corner at 32.5.
    EXPECT_EQ(AtWorld(image, 33.5f, 33.5f), White) << "outside the quad";
}

INSTANTIATE_TEST_SUITE_P(OpenGLRenderer, TexturedQuadCase,
                         ::testing::Values(TexturedCase{"GeometryStaticImage", false, false},
                                           TexturedCase{"GeometryDynamicImage", false, true},
                                           TexturedCase{"ContainerStaticImage", true, false},
                                           TexturedCase{"ContainerDynamicImage", true, true}),
                         [](auto const& test) { return std::string(test.param.name); });

// The texture multiplies the surface colour before lighting: a textured quad is shaded exactly as
// an untextured one of the texture's colour.
TEST(OpenGLRenderer, TexturedSurfaceIsLitLikeAColouredOne) {
    OpenGLRenderer renderer({.width = 16, .height = 16});
    std::vector<TestVertex> quad = TexturedQuad(0, 0, 16, 16);
    // All vertices share a tilted normal, so lighting changes the colour, and both geometries see
    // the same light.
    for (TestVertex& vertex : quad) vertex.normal = {0.3f, 0.4f, 0.8f};
    RecordSource textured(MakeLayout(true, true, false), quad);
    RecordSource plain(MakeLayout(true, false, false), quad);
    auto texturedGeometry = renderer.CreateStaticGeometry(textured, 0);
    auto plainGeometry = renderer.CreateStaticGeometry(plain, 0);
    // 204, 102 and 51 are 0.8, 0.4 and 0.2 of 255, the style colour of the plain quad below.
    SolidPixelSource orange(1, 1, 204, 102, 51);
    auto image = renderer.CreateStaticImage(orange, 0);
    Pixel const shaded =
        AtWorld(DrawOne(renderer, *texturedGeometry,
                        {.color = Rgba{1, 1, 1, 1}, .texture = static_cast<std::uint32_t>(image->Describe())}),
                8, 8);
    Pixel const expected = AtWorld(DrawOne(renderer, *plainGeometry, {.color = Rgba{0.8f, 0.4f, 0.2f, 1}}), 8, 8);
    // Equal pixels mean the texture scales the colour before lighting, and lighting then treats
    // both alike.
    EXPECT_EQ(shaded, expected);
    EXPECT_NE(shaded, (Pixel{204, 102, 51, 255})) << "lit, not drawn as is";
}

struct BlendCase {
    char const* name;
    bool vertexColor;  // the colour comes from the records
    bool texture;      // from a 1 x 1 texture (white style colour)
};

void PrintTo(BlendCase const& c, std::ostream* out) { *out << c.name; }

class HalfTransparentRed : public ::testing::TestWithParam<BlendCase> {};

// Red at alpha 128/255 (or 0.5) over white: red stays 255, green and blue are about half.
TEST_P(HalfTransparentRed, BlendsOverWhite) {
    // Three cases take half-transparent red from the style, from the records or from a texture.
    BlendCase const& c = GetParam();
    OpenGLRenderer renderer({.width = 8, .height = 8});
    std::vector<TestVertex> quad = TexturedQuad(0, 0, 8, 8);
    // Only green, blue and alpha are set; red keeps TestVertex's default.
    for (TestVertex& vertex : quad) {
        vertex.color[1] = vertex.color[2] = 0;
        vertex.color[3] = 128;
    }
    // The layout carries a colour or texcoord only in the case that needs it.
    RecordSource source(MakeLayout(false, c.texture, c.vertexColor), quad);
    auto geometry = renderer.CreateStaticGeometry(source, 0);
    BytesPixelSource pixels(1, 1, {255, 0, 0, 128});
    auto image = renderer.CreateStaticImage(pixels, 0);
    DrawStyle style{.lit = false};
    if (c.texture) {
        style.color = Rgba{1, 1, 1, 1};
        style.texture = static_cast<std::uint32_t>(image->Describe());
    } else if (!c.vertexColor) {
        style.color = Rgba{1, 0, 0, 0.5f};
    }
    Pixel const blended = AtWorld(DrawOne(renderer, *geometry, style), 4, 4);
    // With alpha a = 128/255 over white: red = 255·a + 255·(1 − a) = 255, green = 255·(1 − a) ≈
    // 127.
    EXPECT_EQ(blended.red, 255);
    EXPECT_NEAR(blended.green, 127, 1);
    EXPECT_NEAR(blended.blue, 127, 1);
    // Blending changes colour only; the target's alpha stays 255.
    EXPECT_EQ(blended.alpha, 255) << "the target stays opaque";
}

INSTANTIATE_TEST_SUITE_P(OpenGLRenderer, HalfTransparentRed,
                         ::testing::Values(BlendCase{"StyleColor", false, false}, BlendCase{"VertexColor", true, false},
                                           BlendCase{"TextureAlpha", false, true}),
                         [](auto const& test) { return std::string(test.param.name); });

// A 64 x 64 checker of 8-texel black and white squares, drawn 32 times smaller, averages to grey.
// The quad is placed so that each pixel centre falls inside one square: without mipmaps the
// pixels would be black or white.
TEST(OpenGLRenderer, MinifiedImageAveragesThroughItsMipmaps) {
    OpenGLRenderer renderer({.width = 4, .height = 4});
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // The colour flips every 8 texels in x and in y: texel (9, 0) is in square column 1
            // and so white.
            auto const value = static_cast<std::uint8_t>(((x / 8 + y / 8) % 2) * 255);
            rgba.insert(rgba.end(), {value, value, value, 255});
        }
    BytesPixelSource checker(64, 64, std::move(rgba));
    auto image = renderer.CreateStaticImage(checker, 0);
    // The 64 texels span 2 pixels, 32 per pixel. Centre 0.5 gives u = (0.5 − 0.125) / 2 = 0.1875,
    // texel 12. Centre 1.5 gives u = 0.6875, texel 44. Both lie inside one 8-texel square.
    RecordSource source(MakeLayout(false, true, false), TexturedQuad(0.125f, 0.125f, 2.125f, 2.125f));
    auto geometry = renderer.CreateStaticGeometry(source, 0);
    RgbaImage const drawn =
        DrawOne(renderer, *geometry,
                {.lit = false, .color = Rgba{1, 1, 1, 1}, .texture = static_cast<std::uint32_t>(image->Describe())});
    for (float const at : {0.5f, 1.5f}) {
        Pixel const pixel = AtWorld(drawn, at, at);
        // A grey near 128 with equal channels can only come from averaging the smaller mip levels.
        EXPECT_NEAR(pixel.red, 128, 3) << "at " << at;
        EXPECT_EQ(pixel.red, pixel.green);
        EXPECT_EQ(pixel.red, pixel.blue);
    }
}

// A dynamic image reads its source when it is first described, then only after SetPixelSource or
// Dispatch, which picks up pixels that changed behind the source.
TEST(OpenGLRenderer, DynamicImageReadsLazilyAndAgainAfterDispatch) {
    OpenGLRenderer renderer({.width = 8, .height = 8});
    // A 1 × 2 image of two red pixels; rowsRead counts rows the source has handed over.
    auto pixels = std::make_shared<BytesPixelSource>(1, 2, std::vector<std::uint8_t>{255, 0, 0, 255, 255, 0, 0, 255});
    auto image = renderer.CreateDynamicImage();
    image->SetPixelSource(pixels);
    EXPECT_EQ(pixels->rowsRead, 0) << "nothing read before it is needed";
    RecordSource source(MakeLayout(false, true, false), TexturedQuad(0, 0, 8, 8));
    auto geometry = renderer.CreateStaticGeometry(source, 0);
    auto draw = [&] {
        DrawStyle const style{
            .lit = false, .color = Rgba{1, 1, 1, 1}, .texture = static_cast<std::uint32_t>(image->Describe())};
        return AtWorld(DrawOne(renderer, *geometry, style), 4, 4);
    };
    // Describe inside draw triggers the first read: both rows.
    EXPECT_EQ(draw(), Red);
    EXPECT_EQ(pixels->rowsRead, 2);
    // The bytes change behind the source; the held texture keeps the old red until the image is
    // told.
    pixels->pixels = {0, 0, 255, 255, 0, 0, 255, 255};
    EXPECT_EQ(draw(), Red) << "the pixels held until told";
    EXPECT_EQ(pixels->rowsRead, 2);
    // Dispatch reads the source again at once, two more rows, and the next draw shows blue.
    image->Dispatch(nullptr, nullptr, nullptr);
    EXPECT_EQ(pixels->rowsRead, 4);
    EXPECT_EQ(draw(), (Pixel{0, 0, 255, 255}));
    // Setting the same source again also triggers a read, counted at the next draw: six rows.
    image->SetPixelSource(pixels);
    EXPECT_EQ(draw(), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(pixels->rowsRead, 6);
}

TEST(OpenGLRenderer, TextureOfADestroyedImageThrows) {
    OpenGLRenderer renderer({.width = 8, .height = 8});
    RecordSource source(MakeLayout(false, true, false), TexturedQuad(0, 0, 8, 8));
    auto geometry = renderer.CreateStaticGeometry(source, 0);
    SolidPixelSource red(1, 1, 255, 0, 0);
    auto image = renderer.CreateStaticImage(red, 0);
    // The handle is kept as a number after the image that owned it is released.
    auto const texture = static_cast<std::uint32_t>(image->Describe());
    image.reset();
    // Drawing with a handle whose image is gone throws instead of sampling a deleted texture.
    EXPECT_THAT([&] { DrawOne(renderer, *geometry, {.texture = texture}); },
                ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("is not a texture of this renderer")));
}

}  // namespace
}  // namespace Vornix::Tests::OpenGL

namespace Vornix::Tests::OpenGL {
namespace {

// ---- geometry split across GL buffers --------------------------------------------------------

// A scene of `count` primitives of `perPrimitive` vertices each, scattered over a 64 x 64 frame at
// different depths, each in a colour and with a normal of its own, so that a primitive lost,
// moved or drawn out of order shows in the picture.
std::vector<TestVertex> Scatter(std::size_t count, std::size_t perPrimitive) {
    // A fixed seed makes every call produce the same scene, so two renderers draw identical input.
    std::uint32_t state = 12345;
    auto next = [&state](float range) {
        // A 32-bit linear congruential step wrapping modulo 2^32; the top 24 bits divided by 2^24
        // give a value in [0, 1) times range.
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * range;
    };
    std::vector<TestVertex> vertices;
    for (std::size_t p = 0; p < count; ++p) {
        // Each primitive gets its own corner in [0, 56), a depth in [−50, 50), a normal, a colour
        // and its vertices' offsets up to 10; only u and v differ per vertex.
        float const x = next(56.0f), y = next(56.0f), z = next(100.0f) - 50.0f;
        Vector3 const normal{next(1.0f) - 0.5f, next(1.0f) - 0.5f, 1.0f};
        auto const shade = [&] { return static_cast<std::uint8_t>(next(255.0f)); };
        std::uint8_t const red = shade(), green = shade(), blue = shade();
        for (std::size_t corner = 0; corner < perPrimitive; ++corner) {
            TestVertex vertex = ColoredVertex(x + next(10.0f), y + next(10.0f), red, green, blue);
            vertex.position.z = z;
            vertex.normal = normal;
            vertex.u = next(1.0f);
            vertex.v = next(1.0f);
            vertices.push_back(vertex);
        }
    }
    return vertices;
}

// Which kind of object holds the scene in a split-buffer case.
enum class Holder { Dynamic, Static, Container, WideLines };

// One case pairs a holder and primitive with a layout and the byte limit of the renderer that
// splits.
struct SplitCase {
    char const* name;
    Holder holder;
    Primitive primitive;
    bool normal;
    bool texcoord;
    bool color;
    std::size_t maxBufferBytes;  // of the renderer that splits; 1 gives the least, six records
};

// Prints the case's name in gtest output.
void PrintTo(SplitCase const& split, std::ostream* out) { *out << split.name; }

// Of two pictures of the same scene: the pixels of `reference` that are drawn (not the white
// background), and those of `other` that differ from it.
struct PictureComparison {
    // Counted over the reference image's pixels.
    int drawn = 0;
    int differing = 0;
};
// Walks the reference's size only, so both pictures are expected to be the same size.
PictureComparison Compare(RgbaImage const& reference, RgbaImage const& other) {
    PictureComparison comparison;
    for (std::uint32_t y = 0; y < reference.height; ++y)
        for (std::uint32_t x = 0; x < reference.width; ++x) {
            comparison.drawn += At(reference, x, y) == White ? 0 : 1;
            comparison.differing += At(reference, x, y) == At(other, x, y) ? 0 : 1;
        }
    return comparison;
}

// Draws the scene of the case with a renderer whose buffers hold at most `maxBufferBytes`.
RgbaImage DrawScene(SplitCase const& split, std::size_t maxBufferBytes) {
    // The renderer's byte limit decides how the records split across GL buffers.
    OpenGLRenderer renderer({.width = 64, .height = 64, .maxBufferBytes = maxBufferBytes});
    // Two vertices for lines and wide lines, one for points, three for triangles.
    std::size_t const perPrimitive = split.holder == Holder::WideLines || split.primitive == Primitive::Lines ? 2
                                     : split.primitive == Primitive::Points                                   ? 1
                                                                                                              : 3;
    // An odd vertex at the end: the partial primitive is left out however the buffers fall.
    std::vector<TestVertex> vertices = Scatter(400 / perPrimitive, perPrimitive);
    if (perPrimitive > 1) vertices.push_back(vertices.front());
    VertexLayout const layout = MakeLayout(split.normal, split.texcoord, split.color);
    std::shared_ptr<IGeometry> geometry;
    // The third argument is the vertices per primitive, so the source can hand out whole
    // primitives.
    RecordSource source(layout, vertices, perPrimitive);
    if (split.holder == Holder::Dynamic) {
        auto dynamic = renderer.CreateDynamicGeometry(0);
        // First a smaller source of another layout, drawn once, so that the buffers are made
        // again for the second.
        auto first = std::make_shared<RecordSource>(MakeLayout(false, false, false), Scatter(5, 3));
        // The small first source has another layout and is drawn once, so the second source
        // arrives at a geometry that already holds buffers.
        dynamic->SetVertexSource(first);
        DrawOne(renderer, *dynamic);
        dynamic->SetVertexSource(std::make_shared<RecordSource>(layout, vertices, perPrimitive));
        geometry = dynamic;
    } else if (split.holder == Holder::Static) {
        geometry = renderer.CreateStaticGeometry(source, 0);
    } else {
        std::shared_ptr<IVertexContainer> container;
        // The wide-line container takes widths in pixels; the other holders use a plain container.
        if (split.holder == Holder::WideLines)
            container = renderer.CreateWideLineContainer(true, 0);
        else
            container = renderer.CreateContainer();
        // Appends of uneven sizes, so that they straddle buffers and make the last one grow.
        std::size_t const chunks[] = {1, 7, 2, 50, 13, 100};
        std::size_t const stride = CalculateStrides(layout)[0];
        for (std::size_t at = 0, i = 0; at < vertices.size(); ++i) {
            // The last chunk is cut to what remains, so the appends add up to exactly all the
            // vertices.
            std::size_t const n = std::min(chunks[i % std::size(chunks)], vertices.size() - at);
            container->AppendVertices(source.bytes.data() + at * stride, n, layout);
            at += n;
        }
        geometry = container;
    }
    SolidPixelSource yellow(2, 2, 255, 255, 0);
    auto image = renderer.CreateStaticImage(yellow, 0);
    // The width of 3 matters for wide lines; the style keeps its default colour.
    DrawStyle style{.primitive = split.primitive, .lineWidth = 3.0f};
    // A texture is set only when the layout has texcoords.
    if (split.texcoord) style.texture = static_cast<std::uint32_t>(image->Describe());
    return DrawOne(renderer, *geometry, style);
}

// Parameterised over the split cases listed below.
class SplitBuffers : public ::testing::TestWithParam<SplitCase> {};

// Drawn from many small buffers, the picture is the one drawn from one buffer, pixel for pixel.
TEST_P(SplitBuffers, DrawTheSamePictureAsOneBuffer) {
    // The same scene drawn once with a limit of 0 and once with the case's limit.
    SplitCase const& split = GetParam();
    RgbaImage const whole = DrawScene(split, 0);
    RgbaImage const pieces = DrawScene(split, split.maxBufferBytes);
    PictureComparison const comparison = Compare(whole, pieces);
    // More than 200 drawn pixels ensure the comparison covers a real scene rather than an empty
    // frame.
    EXPECT_GT(comparison.drawn, 200) << "the scene covers part of the frame";
    EXPECT_EQ(comparison.differing, 0);
}

// The limits vary from 1, the smallest split, to values of several hundred bytes that fall between
// records.
INSTANTIATE_TEST_SUITE_P(
    OpenGLRenderer, SplitBuffers,
    ::testing::Values(SplitCase{"DynamicTrianglesPNC", Holder::Dynamic, Primitive::Triangles, true, false, true, 1},
                      SplitCase{"DynamicTrianglesPNTC", Holder::Dynamic, Primitive::Triangles, true, true, true, 1000},
                      SplitCase{"DynamicLinesP", Holder::Dynamic, Primitive::Lines, false, false, false, 500},
                      SplitCase{"StaticTrianglesPT", Holder::Static, Primitive::Triangles, false, true, false, 1},
                      SplitCase{"StaticPointsPC", Holder::Static, Primitive::Points, false, false, true, 777},
                      SplitCase{"ContainerTrianglesPN", Holder::Container, Primitive::Triangles, true, false, false, 1},
                      SplitCase{"ContainerTrianglesPNC", Holder::Container, Primitive::Triangles, true, false, true,
                                1000},
                      SplitCase{"ContainerLinesPC", Holder::Container, Primitive::Lines, false, false, true, 500},
                      SplitCase{"ContainerPointsP", Holder::Container, Primitive::Points, false, false, false, 1},
                      SplitCase{"WideLinesPC", Holder::WideLines, Primitive::Lines, false, false, true, 1000},
                      SplitCase{"WideLinesP", Holder::WideLines, Primitive::Lines, false, false, false, 1}),
    [](auto const& test) { return std::string(test.param.name); });

// One case of append sizes and the byte limit of the renderer that appends.
struct AppendCase {
    char const* name;
    std::vector<std::size_t> chunks;  // record counts of the appends, repeated until all are in
    std::size_t maxBufferBytes;       // of the renderer that appends in chunks
};

// Prints the case's name in gtest output.
void PrintTo(AppendCase const& append, std::ostream* out) { *out << append.name; }

// Scattered triangles in one container, appended in the chunks given (all at once when empty).
RgbaImage DrawAppended(std::vector<std::size_t> const& chunks, std::size_t maxBufferBytes) {
    // 150 triangles make 450 records; the renderer's limit sets its buffer sizes.
    OpenGLRenderer renderer({.width = 64, .height = 64, .maxBufferBytes = maxBufferBytes});
    VertexLayout const layout = MakeLayout(true, false, true);
    RecordSource source(layout, Scatter(150, 3), 3);
    std::size_t const stride = CalculateStrides(layout)[0];
    std::size_t const total = source.bytes.size() / stride;
    auto container = renderer.CreateContainer();
    for (std::size_t at = 0, i = 0; at < total; ++i) {
        // With no chunks all the records go in one append; otherwise the chunk sizes repeat and
        // the last is cut to what remains.
        std::size_t const n = chunks.empty() ? total : std::min(chunks[i % chunks.size()], total - at);
        container->AppendVertices(source.bytes.data() + at * stride, n, layout);
        at += n;
    }
    return DrawOne(renderer, *container);
}

// Parameterised over the append cases listed below.
class AppendSizes : public ::testing::TestWithParam<AppendCase> {};

// However the appends fall on the container's buffers (each one full before the next is begun,
// buffers of growing size, appends that straddle two or more), the picture is that of one append.
TEST_P(AppendSizes, DrawTheSamePictureAsOneAppend) {
    // The picture from one append under a limit of 0 is the reference for the chunked one.
    AppendCase const& append = GetParam();
    RgbaImage const whole = DrawAppended({}, 0);
    RgbaImage const chunked = DrawAppended(append.chunks, append.maxBufferBytes);
    PictureComparison const comparison = Compare(whole, chunked);
    EXPECT_GT(comparison.drawn, 200) << "the scene covers part of the frame";
    EXPECT_EQ(comparison.differing, 0);
}

// Doubling sums to 381 in its first round, then 3, 6, 12, 24 and a cut 24 add the last 69;
// LargeIntoSixRecordBuffers is 299 then 151.
INSTANTIATE_TEST_SUITE_P(OpenGLRenderer, AppendSizes,
                         ::testing::Values(AppendCase{"OneRecordAtATime", {1}, 0}, AppendCase{"SixAtATime", {6}, 0},
                                           AppendCase{"FirstSmallThenLarge", {1, 449}, 0},
                                           AppendCase{"Doubling", {3, 6, 12, 24, 48, 96, 192}, 0},
                                           AppendCase{"Uneven", {1, 7, 2, 50, 13, 100}, 0},
                                           AppendCase{"UnevenIntoSmallBuffers", {1, 7, 2, 50, 13, 100}, 700},
                                           AppendCase{"LargeIntoSixRecordBuffers", {299}, 1},
                                           AppendCase{"OneRecordIntoSixRecordBuffers", {1}, 1}),
                         [](auto const& test) { return std::string(test.param.name); });

// Buffers let go of are taken again by what is made next (a container rebuilt after an edit):
// the new one draws its own records only, whatever the old held and whatever its layout.
struct RefillCase {
    // Names the case in gtest output.
    char const* name;
    bool sameLayout;     // the container made again has the layout of the one destroyed
    std::size_t before;  // triangles of the container destroyed
    std::size_t after;   // triangles of the one made again
};

// Prints the case's name.
void PrintTo(RefillCase const& refill, std::ostream* out) { *out << refill.name; }

// Parameterised over the refill cases listed below.
class RefilledBuffers : public ::testing::TestWithParam<RefillCase> {};

// Fewer, as many and more triangles than before, and another layout, cover every way the reused
// buffers can differ.
TEST_P(RefilledBuffers, DrawOnlyWhatIsAppendedAgain) {
    RefillCase const& refill = GetParam();
    VertexLayout const layout = MakeLayout(true, false, true);
    VertexLayout const oldLayout = refill.sameLayout ? layout : MakeLayout(false, false, true);
    RecordSource const old(oldLayout, Scatter(refill.before, 3), 3);
    RecordSource const fresh(layout, Scatter(refill.after, 3), 3);
    std::size_t const stride = CalculateStrides(layout)[0];
    std::size_t const oldStride = CalculateStrides(oldLayout)[0];
    // Appends in chunks of 30 records, each with the source's own layout.
    auto fill = [](OpenGLRenderer& renderer, RecordSource const& source, std::size_t recordStride) {
        auto container = renderer.CreateContainer();
        std::size_t const total = source.bytes.size() / recordStride;
        for (std::size_t at = 0; at < total; at += 30)
            container->AppendVertices(source.bytes.data() + at * recordStride, std::min<std::size_t>(30, total - at),
                                      source.layout);
        return container;
    };
    // A renderer that never held the old container gives the expected picture.
    OpenGLRenderer alone({.width = 64, .height = 64});
    RgbaImage const expected = DrawOne(alone, *fill(alone, fresh, stride));

    OpenGLRenderer renderer({.width = 64, .height = 64});
    auto container = fill(renderer, old, oldStride);
    // The old container is drawn once so its buffers are in use, then released so that the next
    // container can take them.
    DrawOne(renderer, *container);
    container.reset();
    container = fill(renderer, fresh, stride);
    RgbaImage const drawn = DrawOne(renderer, *container);
    PictureComparison const comparison = Compare(expected, drawn);
    // More than 20 drawn pixels suffice here, since the smallest scene has only 40 triangles.
    EXPECT_GT(comparison.drawn, 20) << "the scene covers part of the frame";
    EXPECT_EQ(comparison.differing, 0);
}

INSTANTIATE_TEST_SUITE_P(OpenGLRenderer, RefilledBuffers,
                         ::testing::Values(RefillCase{"FewerTriangles", true, 200, 40},
                                           RefillCase{"AsManyTriangles", true, 120, 120},
                                           RefillCase{"MoreTriangles", true, 40, 200},
                                           RefillCase{"OtherLayout", false, 200, 90}),
                         [](auto const& test) { return std::string(test.param.name); });

// Records in the renderer's own memory (pinned) and in the driver's buffers: the same pictures,
// however the appends fall on the buffers, through a source re-read with a larger bound, and
// when a container made again takes the buffers of the one it replaces.
struct PinnedCase {
    // Names the case in gtest output.
    char const* name;
    std::vector<std::size_t> chunks;  // record counts of the appends, repeated until all are in
    std::size_t maxBufferBytes;       // of the renderer
};

// Prints the case's name.
void PrintTo(PinnedCase const& pinned, std::ostream* out) { *out << pinned.name; }

struct PinnedPictures {
    bool pinned = false;  // whether the renderer used its own memory
    RgbaImage first;      // the container and the geometry
    RgbaImage second;     // the container made again, the geometry re-read with more records
    std::size_t mappedWhileDrawn = 0;
    std::size_t mappedAtTheEnd = 0;  // after every object is gone and a frame ended
};

// Draws the same two frames with and without pinned memory requested, recording the pictures and
// the mapped bytes.
PinnedPictures DrawThroughBuffers(PinnedCase const& pinnedCase, bool pinnedMemory) {
    OpenGLRenderer renderer(
        {.width = 64, .height = 64, .maxBufferBytes = pinnedCase.maxBufferBytes, .pinnedMemory = pinnedMemory});
    PinnedPictures pictures;
    // The renderer may turn the request down, so whether it really uses pinned memory is read back
    // rather than assumed.
    pictures.pinned = renderer.UsesPinnedMemory();
    VertexLayout const layout = MakeLayout(true, false, true);
    RecordSource const records(layout, Scatter(150, 3), 3);
    std::size_t const stride = CalculateStrides(layout)[0];
    std::size_t const total = records.bytes.size() / stride;
    auto fill = [&] {
        auto container = renderer.CreateContainer();
        for (std::size_t at = 0, i = 0; at < total; ++i) {
            std::size_t const n = std::min(pinnedCase.chunks[i % pinnedCase.chunks.size()], total - at);
            container->AppendVertices(records.bytes.data() + at * stride, n, layout);
            at += n;
        }
        return container;
    };
    // A dynamic geometry of another layout shares the frames with the container, so both kinds of
    // holder go through the buffers.
    auto source = std::make_shared<RecordSource>(MakeLayout(false, false, true), Scatter(20, 3), 3);
    auto geometry = renderer.CreateDynamicGeometry(0);
    geometry->SetVertexSource(source);
    auto container = fill();
    auto draw = [&] {
        renderer.BeginFrame(PixelFrame(64, 64));
        renderer.Draw(*container);
        // The geometry is drawn unlit in the same frame, after the container.
        renderer.Draw(*geometry, DrawStyle{.lit = false});
        renderer.EndFrame();
        return renderer.ReadPixels();
    };
    pictures.first = draw();
    container.reset();
    container = fill();
    // The second picture comes from a container made again and a source with more records, 90
    // triangles instead of 20, read after Invalidate.
    source->SetVertices(Scatter(90, 3));
    geometry->Invalidate();
    pictures.second = draw();
    // Measured while the second frame's objects are still alive.
    pictures.mappedWhileDrawn = renderer.GetPinnedBytes();
    container.reset();
    geometry.reset();
    // An empty frame after every object is released lets the renderer unmap the memory of deleted
    // buffers whose draws are done.
    renderer.BeginFrame(PixelFrame(64, 64));
    renderer.EndFrame();
    pictures.mappedAtTheEnd = renderer.GetPinnedBytes();
    return pictures;
}

// Parameterised over the pinned cases listed below.
class PinnedBuffers : public ::testing::TestWithParam<PinnedCase> {};

// The unpinned run must map nothing; the pinned run is compared to it only if the renderer really
// used pinned memory.
TEST_P(PinnedBuffers, DrawWhatTheDriversBuffersDraw) {
    PinnedPictures const plain = DrawThroughBuffers(GetParam(), false);
    EXPECT_FALSE(plain.pinned);
    EXPECT_EQ(plain.mappedWhileDrawn, 0u);
    PinnedPictures const pinned = DrawThroughBuffers(GetParam(), true);
    if (!pinned.pinned) GTEST_SKIP() << "this OpenGL offers no " << OpenGLRenderer::PinnedMemoryExtension;
    EXPECT_GT(pinned.mappedWhileDrawn, 0u);
    EXPECT_EQ(pinned.mappedAtTheEnd, 0u) << "memory of deleted buffers is unmapped once their draws are done";
    // Both the first and the second picture must match pixel for pixel.
    for (auto const& [name, a, b] :
         {std::tuple{"first", &plain.first, &pinned.first}, std::tuple{"second", &plain.second, &pinned.second}}) {
        PictureComparison const comparison = Compare(*a, *b);
        EXPECT_GT(comparison.drawn, 200) << name << " picture: the scene covers part of the frame";
        EXPECT_EQ(comparison.differing, 0) << name << " picture";
    }
}

// Cases range from one append of all 450 records to single records and six-record buffers.
INSTANTIATE_TEST_SUITE_P(OpenGLRenderer, PinnedBuffers,
                         ::testing::Values(PinnedCase{"AllAtOnce", {450}, 0}, PinnedCase{"OneRecordAtATime", {1}, 0},
                                           PinnedCase{"UnevenAcrossBuffers", {1, 7, 2, 50, 13, 100}, 0},
                                           PinnedCase{"UnevenIntoSmallBuffers", {1, 7, 2, 50, 13, 100}, 700},
                                           PinnedCase{"LargeIntoSixRecordBuffers", {299}, 1}),
                         [](auto const& test) { return std::string(test.param.name); });

// The default limit is MaxBufferBytes; a smaller limit is kept as given, and one of 2^40 bytes is
// capped at the default.
TEST(OpenGLRenderer, BufferLimitIsAtMostTheDefault) {
    EXPECT_EQ(OpenGLRenderer({.width = 4, .height = 4}).GetMaxBufferBytes(), OpenGLRenderer::MaxBufferBytes);
    EXPECT_EQ(OpenGLRenderer({.width = 4, .height = 4, .maxBufferBytes = 4096}).GetMaxBufferBytes(), 4096u);
    EXPECT_EQ(OpenGLRenderer({.width = 4, .height = 4, .maxBufferBytes = std::size_t{1} << 40}).GetMaxBufferBytes(),
              OpenGLRenderer::MaxBufferBytes);
}

// A beam lattice keeps each list in one texture buffer: past the limit it is refused, by name.
TEST(OpenGLRenderer, BeamLatticeBeyondTheBufferLimitThrows) {
    // A limit of 100 bytes makes the lattice's single texture buffer the deciding size.
    OpenGLRenderer renderer({.width = 8, .height = 8, .maxBufferBytes = 100});
    // Seven vertices, all at the same point with one radius and one colour, and six beams all from
    // vertex 0 to vertex 1.
    std::vector<VertexPRC> vertices(7, VertexPRC{{1, 1, 0}, 1, {170, 170, 170, 255}});
    std::vector<BeamLatticeEdge> edges(6, BeamLatticeEdge{0, 1, 0, 0});
    EXPECT_THAT([&] { renderer.CreateBeamLatticeGeometry(vertices, edges); },
                ::testing::ThrowsMessage<std::runtime_error>(
                    HasSubstr("a beam lattice of 7 vertices and 6 beams needs a buffer of 112 bytes, more than the "
                              "limit of 100")));
    // With six vertices the lattice fits under the limit and is created.
    vertices.resize(6);
    EXPECT_NO_THROW(renderer.CreateBeamLatticeGeometry(vertices, edges));
}

}  // namespace
}  // namespace Vornix::Tests::OpenGL
