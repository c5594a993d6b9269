// Textures of files with their images: OBJ materials, PLY's TextureFile, 3MF texture parts.
// The images are made here and written as PNG or JPEG next to the mesh files.

#include <Model/COM/NMR_DLLInterfaces.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "io_fixtures.h"
#include "vornix/common/image_bitmap.h"
#include "vornix/triangles/io/mesh_reader.h"
#include "vornix/triangles/stl_texture.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Triangles;
using namespace Vornix::Triangles::IO;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Vornix::Common::ImageBitmap;

// 4 x 2 pixels, each different, some half transparent.
ImageBitmap SmallImage() {
    // 4 pixels wide and 2 high.
    ImageBitmap image(4, 2);
    std::uint32_t const pixels[8] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0x80FFFFFFu,
                                     0xFF102030u, 0xFF405060u, 0xFF708090u, 0x00000000u};
    // k % 4 is the column and k / 4 the row: k = 5 sets pixel (1, 1).
    for (std::size_t k = 0; k < 8; ++k) image.SetPixel(k % 4, k / 4, pixels[k]);
    return image;
}

// Copies the encoded bytes into a string, the form dir.Write takes.
std::string Bytes(std::vector<std::uint8_t> const& bytes) { return std::string(bytes.begin(), bytes.end()); }

// First texture whose name equals name, or nullptr when none does.
KStlTexture const* FindTexture(KStlBase const& mesh, std::string const& name) {
    for (std::size_t t = 0; t < mesh.GetNumberOfTextures(); ++t) {
        if (mesh.GetTexture(t).GetName() == name) return &mesh.GetTexture(t);
    }
    return nullptr;
}

KStlTextureCoordinates CoordinatesOf(KStlTexture const& texture, std::size_t triangle) {
    KStlTextureCoordinates c;
    KStlBase& mesh = texture.GetStl();
    // In the Triangles state the texture is asked by the triangle's address in mesh.Triangles(),
    // in the Compact state by the triangle's index.
    bool const found = mesh.GetStlHybrid().GetState() == KStlHybridState::Triangles
                           ? texture.GetCoordinates(&mesh.Triangles()[triangle], c, true)
                           : texture.GetCoordinates(triangle, c, true);
    // A failed lookup is recorded as a test failure, but c is still returned as it stands.
    EXPECT_TRUE(found) << "triangle " << triangle;
    return c;
}

// Four quads over one row of vertices, each with a material of its own:
//   red     Kd only: its faces take the colour
//   picture map_Kd picture.png: textured
//   shifted the same image with options (offset and scale): shares the texture
//   photo   map_Kd in a subfolder, a JPEG
std::string const FourMaterials =
    "newmtl red\nKd 1 0 0\n"
    "newmtl picture\nKd 0.5 0.5 0.5\nmap_Kd picture.png\n"
    "newmtl shifted\nmap_Kd -blendu off -o 0.5 0.25 -s 2 2 1 -clamp on picture.png\n"
    "newmtl photo\nmap_Kd maps/photo with blanks.jpg\n";
// Seven triangles: the red quad gives 0 and 1, the picture quad 2 and 3, shifted 4, photo 5, and
// the last picture face, without coordinates, 6.
std::string const FourQuads =
    "mtllib scene.mtl\n"
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "usemtl red\nf 1/1 2/2 3/3 4/4\n"
    "usemtl picture\nf 1/1 2/2 3/3 4/4\n"
    "usemtl shifted\nf 1/1 2/2 3/3\n"
    "usemtl photo\nf 1/1 2/2 3/3\n"
    "usemtl picture\nf 1 2 3\n";  // no coordinates: the material's Kd

// Runs each test once per hybrid state.
class ObjMaterials : public ::testing::TestWithParam<KStlHybridState> {};

TEST_P(ObjMaterials, LandAsTexturesWithImagesAndAsColours) {
    TempDir dir;
    // The subfolder must exist before the JPEG is written into it.
    std::filesystem::create_directories(dir.Path() / "maps");
    dir.Write("picture.png", Bytes(Vornix::Common::EncodePng(SmallImage())));
    // 16 x 8 pixels of one colour.
    ImageBitmap photo(16, 8, 0xFF3366CCu);
    dir.Write("maps/photo with blanks.jpg", Bytes(Vornix::Common::EncodeJpeg(photo)));
    dir.Write("scene.mtl", FourMaterials);
    ReadResult const result = ReadMeshWithReport(dir.Write("scene.obj", FourQuads),
                                                 ReadOptions{.state = GetParam(), .weld = true, .progress = {}});
    EXPECT_THAT(result.report.warnings, ElementsAre());
    KStlBase& mesh = *result.mesh;
    // 2 + 2 + 1 + 1 + 1 = 7 triangles.
    ASSERT_EQ(mesh.GetStlHybrid().GetNumTriangles(), 7u);

    // Materials that name one image share one texture, named after the image's path; the
    // coordinates of faces whose material has no image are kept in the texture "default".
    ASSERT_EQ(mesh.GetNumberOfTextures(), 3u);
    KStlTexture const* untextured = FindTexture(mesh, "default");
    ASSERT_NE(untextured, nullptr);
    EXPECT_EQ(untextured->GetImage(), nullptr);
    // The red quad has coordinates but no image, so it lands in "default"; triangle 2 has an
    // image.
    EXPECT_TRUE(untextured->Contains(0));
    EXPECT_FALSE(untextured->Contains(2));
    // Textures are named by the image's full path, the directory joined with the name in the
    // library.
    std::string const pictureName = (dir.Path() / "picture.png").string();
    std::string const photoName = (dir.Path() / "maps" / "photo with blanks.jpg").string();
    KStlTexture const* picture = FindTexture(mesh, pictureName);
    KStlTexture const* jpeg = FindTexture(mesh, photoName);
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(picture->GetImageName(), pictureName);
    ASSERT_NE(picture->GetImage(), nullptr);
    // PNG is lossless, so every pixel must come back as made.
    EXPECT_EQ(*picture->GetImage(), SmallImage());
    ASSERT_NE(jpeg->GetImage(), nullptr);
    // JPEG is lossy, so only its size is checked.
    EXPECT_EQ(jpeg->GetImage()->GetWidth(), 16u);
    EXPECT_EQ(jpeg->GetImage()->GetHeight(), 8u);

    // Triangles 2 and 3 (picture) and 4 (shifted) share the one texture; 0 and 1 are red, 5 is the
    // JPEG's, 6 has no coordinates.
    for (std::size_t t : {2u, 3u, 4u}) EXPECT_TRUE(picture->Contains(static_cast<std::uint32_t>(t))) << t;
    for (std::size_t t : {0u, 1u, 5u, 6u}) EXPECT_FALSE(picture->Contains(static_cast<std::uint32_t>(t))) << t;
    EXPECT_TRUE(jpeg->Contains(5));

    // v counts down from the image's top: OBJ's v = 0 is 1. Triangle 2 is 1 2 3 of the quad.
    KStlTextureCoordinates const plain = CoordinatesOf(*picture, 2);
    // The corners' vt are 0 0, 1 0 and 1 1: u stays 0, 1, 1, and counting v down gives 1 - v = 1,
    // 1, 0.
    EXPECT_THAT(plain.u, ElementsAre(0.0f, 1.0f, 1.0f));
    EXPECT_THAT(plain.v, ElementsAre(1.0f, 1.0f, 0.0f));
    // -o 0.5 0.25 and -s 2 2 1: u' = 0.5 + 2u, v' = 0.25 + 2v before counting down.
    KStlTextureCoordinates const shifted = CoordinatesOf(*picture, 4);
    // u = 0, 1, 1 gives 0.5, 2.5, 2.5; v = 0, 0, 1 gives 0.25, 0.25, 2.25, and counting down, 1 -
    // v', gives 0.75, 0.75, -1.25.
    EXPECT_THAT(shifted.u, ElementsAre(0.5f, 2.5f, 2.5f));
    EXPECT_THAT(shifted.v, ElementsAre(0.75f, 0.75f, -1.25f));

    // Kd colours faces without a texture: the red quad, and the picture's face without
    // coordinates; textured faces have none.
    KStlColor const red(255, 0, 0);
    // Kd 0.5 scales to 127.5 of 255 and is expected as 128.
    KStlColor const grey(128, 128, 128);
    // Triangle 5's material has no Kd, so it stays uncoloured like the other textured faces.
    EXPECT_EQ(TriangleColors(mesh), (std::vector<KStlColor>{red, red, {}, {}, {}, {}, grey}));
}

INSTANTIATE_TEST_SUITE_P(BothStates, ObjMaterials,
                         ::testing::Values(KStlHybridState::Triangles, KStlHybridState::Compact));

// What is missing or broken is named in a warning, the mesh is read all the same, and faces of
// a material whose image is lost take its Kd colour.
TEST(ObjMaterialsWarn, MissingOrCorruptImagesAndLibraries) {
    std::vector<std::uint8_t> const png = Vornix::Common::EncodePng(SmallImage());
    struct Case {
        std::string name;
        std::string image;    // bytes of picture.png; "-" for no file
        std::string library;  // the .mtl; "-" for no file
        std::string warning;  // after "<dir>/"
        // True where the image is lost, so the face should take the library's Kd 0.5 grey.
        bool kdColours;
    };
    std::string const pictureOnly = "newmtl picture\nKd 0.5 0.5 0.5\nmap_Kd picture.png\n";
    Case const cases[] = {
        {"missing image", "-", pictureOnly,
         "scene.mtl: line 3: texture image not loaded: DIR/picture.png: cannot open the image", true},
        {"not an image", "hello", pictureOnly,
         "scene.mtl: line 3: texture image not loaded: DIR/picture.png: not a PNG or JPEG image", true},
        {"truncated PNG", Bytes(png).substr(0, png.size() / 2), pictureOnly,
         "scene.mtl: line 3: texture image not loaded: DIR/picture.png: ", true},
        {"missing library", "-", "-",
         "scene.obj: line 1: material library not read: DIR/scene.mtl: cannot open: No such file or directory", false},
        {"unknown map option", Bytes(png), "newmtl picture\nmap_Kd -shiny 3 picture.png\n",
         "scene.mtl: line 2: map_Kd option \"-shiny\" is not known (passed over)", false},
        {"Kd not in rgb", Bytes(png), "newmtl picture\nKd spectral x.rfl\n",
         "scene.mtl: line 2: Kd spectral is not read, only r g b (passed over)", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // "-" leaves the file unwritten.
        if (c.image != "-") dir.Write("picture.png", c.image);
        if (c.library != "-") dir.Write("scene.mtl", c.library);
        ReadResult const result =
            ReadMeshWithReport(dir.Write("scene.obj",
                                         "mtllib scene.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\n"
                                         "vt 1 1\nusemtl picture\nf 1/1 2/2 3/3\n"));
        ASSERT_TRUE(result.mesh);
        // The warning starts with the directory and "/" joined as plain strings, then the case's
        // text.
        std::string expected = dir.Path().string() + "/" + c.warning;
        // Only the first "DIR" is replaced with the directory path; each expected warning holds at
        // most one.
        if (std::size_t const at = expected.find("DIR"); at != std::string::npos)
            expected.replace(at, 3, dir.Path().string());
        // Asserted before warnings[0] is read, so an empty list stops the case instead of indexing
        // past the end.
        ASSERT_FALSE(result.report.warnings.empty());
        EXPECT_THAT(result.report.warnings[0], StartsWith(expected));
        KStlBase& mesh = *result.mesh;
        // One texture in every case: the face's coordinates are kept even when the image or the
        // whole library is missing.
        ASSERT_EQ(mesh.GetNumberOfTextures(), 1u);
        KStlTexture const& texture = mesh.GetTexture(0);
        EXPECT_TRUE(texture.Contains(0)) << "the coordinates are kept";
        // Only the lost-image cases expect the grey; in the others there is no Kd or the image
        // loads.
        if (c.kdColours) {
            EXPECT_EQ(texture.GetImage(), nullptr);
            EXPECT_EQ(texture.GetImageName(), (dir.Path() / "picture.png").string()) << "named though not loaded";
            EXPECT_EQ(TriangleColors(mesh)[0], KStlColor(128, 128, 128));
        }
    }
}

// Many materials over few images: one texture per image, whatever the number of materials.
TEST(ObjMaterialsShare, ManyMaterialsOfOneImageMakeOneTexture) {
    TempDir dir;
    dir.Write("picture.png", Bytes(Vornix::Common::EncodePng(SmallImage())));
    std::string library;
    std::string obj = "mtllib many.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n";
    // Even materials map the one image, odd ones are plain Kd 0 0 1; face m uses material m.
    for (int m = 0; m < 2000; ++m) {
        library += "newmtl m" + std::to_string(m) + "\n";
        library += m % 2 == 0 ? "map_Kd picture.png\n" : "Kd 0 0 1\n";
        obj += "usemtl m" + std::to_string(m) + "\nf 1/1 2/2 3/3\n";
    }
    dir.Write("many.mtl", library);
    ReadResult const result = ReadMeshWithReport(dir.Write("many.obj", obj));
    EXPECT_THAT(result.report.warnings, ElementsAre());
    ASSERT_EQ(result.mesh->GetNumberOfTextures(), 2u);  // the image's, and "default" for the rest
    KStlTexture const* picture = FindTexture(*result.mesh, (dir.Path() / "picture.png").string());
    ASSERT_NE(picture, nullptr);
    // 1998 is even, so its face is textured; 1999 is odd and is not.
    EXPECT_TRUE(picture->Contains(1998));
    EXPECT_FALSE(picture->Contains(1999));
    // Kd 0 0 1 gives blue, 255 in the last channel.
    EXPECT_EQ(TriangleColors(*result.mesh)[1999], KStlColor(0, 0, 255));
}

// ---- PLY ----

std::string TexturedPly(std::string const& textureFile) {
    return "ply\nformat ascii 1.0\ncomment made by a test\ncomment TextureFile " + textureFile +
           "\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
           "property float u\nproperty float v\nelement face 1\nproperty list uchar int vertex_indices\n"
           "end_header\n0 0 0 0 0\n1 0 0 1 0\n0 1 0 0 1\n3 0 1 2\n";
}

TEST(PlyTextureFile, NamesTheImageOfTheCoordinates) {
    TempDir dir;
    std::filesystem::create_directories(dir.Path() / "maps");
    dir.Write("maps/skin.png", Bytes(Vornix::Common::EncodePng(SmallImage())));
    // The TextureFile path is taken relative to the PLY file's folder.
    ReadResult const result = ReadMeshWithReport(dir.Write("skin.ply", TexturedPly("maps/skin.png")));
    EXPECT_THAT(result.report.warnings, ElementsAre());
    ASSERT_EQ(result.mesh->GetNumberOfTextures(), 1u);
    KStlTexture const& texture = result.mesh->GetTexture(0);
    EXPECT_EQ(texture.GetName(), (dir.Path() / "maps" / "skin.png").string());
    ASSERT_NE(texture.GetImage(), nullptr);
    EXPECT_EQ(*texture.GetImage(), SmallImage());
    KStlTextureCoordinates const c = CoordinatesOf(texture, 0);
    // The vertices' u v are (0,0), (1,0), (0,1): u is 0, 1, 0, and counting v down, 1 - v, gives
    // 1, 1, 0.
    EXPECT_THAT(c.u, ElementsAre(0.0f, 1.0f, 0.0f));
    EXPECT_THAT(c.v, ElementsAre(1.0f, 1.0f, 0.0f));
}

TEST(PlyTextureFile, AMissingImageIsAWarning) {
    TempDir dir;
    // No image is written, so the name in TextureFile points at nothing.
    ReadResult const result = ReadMeshWithReport(dir.Write("skin.ply", TexturedPly("skin.png")));
    std::string const image = (dir.Path() / "skin.png").string();
    EXPECT_THAT(result.report.warnings,
                ElementsAre((dir.Path() / "skin.ply").string() + ": line 4: texture image not loaded: " + image +
                            ": cannot open the image"));
    ASSERT_EQ(result.mesh->GetNumberOfTextures(), 1u);
    EXPECT_EQ(result.mesh->GetTexture(0).GetImage(), nullptr);
    EXPECT_EQ(result.mesh->GetTexture(0).GetImageName(), image);
}

// ---- 3MF ----

// A square of two triangles textured with an image kept in the package (bytes as given).
void WriteTexturedPackage(std::filesystem::path const& file, std::vector<std::uint8_t> image, bool jpeg) {
    std::vector<NMR::PLib3MFBase*> keep;
    auto next = [&]() -> NMR::PLib3MFBase** {
        keep.push_back(nullptr);
        return &keep.back();
    };
    // Releases every slot when the function returns, including the early return an ASSERT makes on
    // failure; ASSERT_* can be used because the function returns void.
    struct Release {
        std::vector<NMR::PLib3MFBase*>& all;
        ~Release() {
            for (auto* p : all) NMR::lib3mf_release(p);
        }
    } release{keep};
    // Eight slots are handed out below; reserving 16 keeps push_back from moving the vector, so
    // slot addresses already returned stay valid.
    keep.reserve(16);
    NMR::PLib3MFBase** model = next();
    ASSERT_EQ(NMR::lib3mf_createmodel(model), LIB3MF_OK);
    NMR::PLib3MFBase** object = next();
    ASSERT_EQ(NMR::lib3mf_model_addmeshobject(*model, object), LIB3MF_OK);
    // The unit square as two triangles, corners 0 1 2 and 0 2 3.
    NMR::MODELMESHVERTEX vertices[4] = {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}}};
    NMR::MODELMESHTRIANGLE triangles[2] = {{{0, 1, 2}}, {{0, 2, 3}}};
    ASSERT_EQ(NMR::lib3mf_meshobject_setgeometry(*object, vertices, 4, triangles, 2), LIB3MF_OK);
    // The part's name in the package, which the reader gives the texture and its image.
    char uri[] = "/3D/Textures/skin.img";
    char relationship[] = "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dtexture";
    NMR::PLib3MFBase** attachment = next();
    ASSERT_EQ(NMR::lib3mf_model_addattachmentutf8(*model, uri, relationship, attachment), LIB3MF_OK);
    // The bytes go in unchecked, so a damaged image is packaged as given.
    ASSERT_EQ(NMR::lib3mf_attachment_readfrombuffer(*attachment, image.data(), image.size()), LIB3MF_OK);
    NMR::PLib3MFBase** texture = next();
    ASSERT_EQ(NMR::lib3mf_model_addtexture2dfromattachment(*model, *attachment, texture), LIB3MF_OK);
    // The content type says PNG or JPEG to match the bytes.
    ASSERT_EQ(
        NMR::lib3mf_texture2d_setcontenttype(*texture, jpeg ? NMR::MODELTEXTURETYPE_JPEG : NMR::MODELTEXTURETYPE_PNG),
        LIB3MF_OK);
    DWORD id = 0;
    ASSERT_EQ(NMR::lib3mf_resource_getresourceid(*texture, &id), LIB3MF_OK);
    NMR::PLib3MFBase** properties = next();
    ASSERT_EQ(NMR::lib3mf_meshobject_createpropertyhandler(*object, properties), LIB3MF_OK);
    // Each corner's u and v are its point's x and y: triangle 0 (corners 0 1 2) has u 0, 1, 1 and
    // v 0, 0, 1; triangle 1 (corners 0 2 3) has u 0, 1, 0 and v 0, 1, 1.
    NMR::MODELMESHTEXTURE2D uv0{id, {0.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 1.0f}};
    NMR::MODELMESHTEXTURE2D uv1{id, {0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 1.0f}};
    ASSERT_EQ(NMR::lib3mf_propertyhandler_settexture(*properties, 0, &uv0), LIB3MF_OK);
    ASSERT_EQ(NMR::lib3mf_propertyhandler_settexture(*properties, 1, &uv1), LIB3MF_OK);
    NMR::PLib3MFBase** defaults = next();
    // The object's default property is the same texture at u = 0, v = 0.
    ASSERT_EQ(NMR::lib3mf_object_createdefaultpropertyhandler(*object, defaults), LIB3MF_OK);
    ASSERT_EQ(NMR::lib3mf_defaultpropertyhandler_settexture(*defaults, id, 0.0f, 0.0f), LIB3MF_OK);
    NMR::PLib3MFBase** item = next();
    ASSERT_EQ(NMR::lib3mf_model_addbuilditem(*model, *object, nullptr, item), LIB3MF_OK);
    NMR::PLib3MFBase** writer = next();
    ASSERT_EQ(NMR::lib3mf_model_querywriter(*model, "3mf", writer), LIB3MF_OK);
    // The package is written at file for the reader to open.
    ASSERT_EQ(NMR::lib3mf_writer_writetofileutf8(*writer, file.c_str()), LIB3MF_OK);
}

class ThreeMfTextures : public ::testing::TestWithParam<KStlHybridState> {};

TEST_P(ThreeMfTextures, ThePackagesImageLandsWithTheCoordinates) {
    TempDir dir;
    for (bool const jpeg : {false, true}) {
        SCOPED_TRACE(jpeg ? "JPEG" : "PNG");
        std::filesystem::path const file = dir.Path() / "skin.3mf";
        // A solid 6 x 3 image for JPEG, which is lossy; the PNG case uses SmallImage so every
        // pixel can be compared.
        ImageBitmap const opaque(6, 3, 0xFF20C040u);
        WriteTexturedPackage(
            file, jpeg ? Vornix::Common::EncodeJpeg(opaque, 100) : Vornix::Common::EncodePng(SmallImage()), jpeg);
        ReadResult const result =
            ReadMeshWithReport(file, ReadOptions{.state = GetParam(), .weld = true, .progress = {}});
        EXPECT_THAT(result.report.warnings, ElementsAre());
        ASSERT_EQ(result.mesh->GetNumberOfTextures(), 1u);
        KStlTexture const& texture = result.mesh->GetTexture(0);
        // Both the texture's name and its image name are the part's path within the package.
        EXPECT_EQ(texture.GetName(), "/3D/Textures/skin.img");
        EXPECT_EQ(texture.GetImageName(), "/3D/Textures/skin.img");
        ASSERT_NE(texture.GetImage(), nullptr);
        if (jpeg) {
            EXPECT_EQ(texture.GetImage()->GetWidth(), 6u);
            // Only the top byte of one pixel is checked, which the opaque image sets to 0xFF.
            EXPECT_EQ(texture.GetImage()->GetPixel(2, 1) >> 24, 0xFFu);
        } else {
            EXPECT_EQ(*texture.GetImage(), SmallImage());
        }
        // Triangle 1's v were 0, 1, 1; counting down from the top gives 1, 0, 0, while u stays 0,
        // 1, 0.
        KStlTextureCoordinates const c = CoordinatesOf(texture, 1);
        EXPECT_THAT(c.u, ElementsAre(0.0f, 1.0f, 0.0f));
        EXPECT_THAT(c.v, ElementsAre(1.0f, 0.0f, 0.0f));
    }
}

INSTANTIATE_TEST_SUITE_P(BothStates, ThreeMfTextures,
                         ::testing::Values(KStlHybridState::Triangles, KStlHybridState::Compact));

TEST(ThreeMfTexturesWarn, ACorruptImageInThePackageIsAWarning) {
    TempDir dir;
    std::filesystem::path const file = dir.Path() / "skin.3mf";
    std::vector<std::uint8_t> png = Vornix::Common::EncodePng(SmallImage());
    png.resize(png.size() - 20);  // the end of the image data and the end chunk are lost
    WriteTexturedPackage(file, png, false);
    ReadResult const result = ReadMeshWithReport(file);
    ASSERT_EQ(result.report.warnings.size(), 1u);
    // The warning starts with the package path, followed by ": texture ".
    EXPECT_THAT(result.report.warnings[0], StartsWith(file.string() + ": texture "));
    EXPECT_THAT(result.report.warnings[0], HasSubstr(": texture image not loaded: /3D/Textures/skin.img: "));
    ASSERT_EQ(result.mesh->GetNumberOfTextures(), 1u);
    EXPECT_EQ(result.mesh->GetTexture(0).GetImage(), nullptr);
    // Triangle 1 keeps its coordinates although the image was not loaded.
    EXPECT_TRUE(result.mesh->GetTexture(0).Contains(1));
}

}  // namespace
}  // namespace Vornix::Tests
