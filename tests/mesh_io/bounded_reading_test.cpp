// Small hostile files, made here, that claim or expand to far more than they hold: each is
// refused with a message that names the file and the place, or read, and either way with
// memory in proportion to the file, not to its claims.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "io_fixtures.h"
#include "memory_counter.h"
#include "vornix/triangles/io/mesh_reader.h"
#include "vornix/triangles/stl_base.h"
#include "vornix/triangles/stl_graph.h"
#include "vornix/triangles/stl_texture.h"
#include "zip_packages.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Triangles;
using namespace Vornix::Triangles::IO;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::size_t MiB = std::size_t{1} << 20;

// ---- PLY: element and list counts against the bytes that follow the header ----

std::string BinaryPlyHeader(std::string const& vertexCount, std::string const& faceCount) {
    return "ply\nformat binary_little_endian 1.0\nelement vertex " + vertexCount +
           "\nproperty float x\nproperty float y\nproperty float z\nelement face " + faceCount +
           "\nproperty list uchar int vertex_indices\nend_header\n";
}

std::string LittleEndian(std::uint32_t value, std::size_t bytes) {
    std::string out;
    for (std::size_t k = 0; k < bytes; ++k) out += static_cast<char>((value >> (8 * k)) & 0xff);
    return out;
}

TEST(BoundedReading, PlyCountsBeyondTheFileFailFastNamingTheElement) {
    TempDir dir;
    std::string const triangle =
        std::string(36, '\0') + '\3' + LittleEndian(0, 4) + LittleEndian(1, 4) + LittleEndian(2, 4);
    std::string const asciiHeader =
        "ply\nformat ascii 1.0\nelement vertex 1000000000\nproperty float x\nproperty float y\nproperty float "
        "z\nend_header\n";
    struct Case {
        char const* name;
        std::string bytes;
        std::string message;  // after "<file>: "
    };
    Case const cases[] = {
        {"binary vertices", BinaryPlyHeader("2147483648", "0") + std::string(100, '\0'),
         "byte 178: the header promises 2147483648 vertex elements, more than the rest of the file can hold"},
        {"binary faces", BinaryPlyHeader("3", "4000000000") + triangle,
         "byte 214: the header promises 4000000000 face elements, more than the rest of the file can hold"},
        {"ascii vertices", asciiHeader + "0 0 0\n1 0 0\n",
         "line 8, column 1: the header promises 1000000000 vertex elements, more than the rest of the file can "
         "hold"},
        {"long face list",
         BinaryPlyHeader("3", "1").replace(133, 5, "uint ") + std::string(36, '\0') + LittleEndian(0xfffffff0u, 4) +
             LittleEndian(0, 4),
         "byte 205: list of 4294967280 items runs past the end of the file"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const file = dir.Write("claims.ply", c.bytes);
        PeakMemory const memory;
        EXPECT_EQ(ReadError(file), file.string() + ": " + c.message);
        EXPECT_LT(memory.Bytes(), 4 * MiB);
    }
}

// ---- 3MF: component trees that multiply, and cycles ----

// A package whose model holds `resources` (one element a line, from line 4) and `build`.
std::filesystem::path WritePackage(TempDir const& dir, std::string const& resources, std::string const& build) {
    std::string const model =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" "
        "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n<resources>\n" +
        resources + "</resources>\n<build>" + build + "</build>\n</model>\n";
    std::filesystem::path const file = dir.Path() / "components.3mf";
    WriteZip(file, {{"[Content_Types].xml", ContentTypesXml()},
                    {"_rels/.rels", RelationshipsXml({"/3D/3dmodel.model"})},
                    {"3D/3dmodel.model", model}});
    return file;
}

std::string MeshObject(int id) {
    return "<object id=\"" + std::to_string(id) +
           "\" type=\"model\"><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"10\" y=\"0\" "
           "z=\"0\"/><vertex x=\"0\" y=\"10\" z=\"0\"/></vertices><triangles><triangle v1=\"0\" v2=\"1\" "
           "v3=\"2\"/></triangles></mesh></object>\n";
}

std::string ComponentsObject(int id, std::vector<int> const& parts) {
    std::string text = "<object id=\"" + std::to_string(id) + "\" type=\"model\"><components>";
    for (int part : parts) text += "<component objectid=\"" + std::to_string(part) + "\"/>";
    return text + "</components></object>\n";
}

// Object 1 a triangle, each object up to `depth` + 1 two components of the one before.
std::string Doubling(int depth) {
    std::string resources = MeshObject(1);
    for (int id = 2; id <= depth + 1; ++id) resources += ComponentsObject(id, {id - 1, id - 1});
    return resources;
}

TEST(BoundedReading, ComponentTreesThatExpandBeyondTheCapsAreRefusedNamingTheObjects) {
    TempDir dir;
    struct Case {
        char const* name;
        std::string resources;
        std::string build;
        std::string message;  // after "<file>: 3D/3dmodel.model: "
    };
    Case const cases[] = {
        {"forty doublings", Doubling(40), "<item objectid=\"41\"/>",
         "line 46: build item 0 places object 41, whose components expand to 1099511627776 triangles in "
         "2199023255551 placed objects (through objects 41, 40, 39, 38, 37, 36, 35, 34, ...); the build may hold "
         "at most 268435456 triangles in 1048576 placed objects"},
        {"twenty doublings", Doubling(20), "<item objectid=\"21\"/>",
         "line 26: build item 0 places object 21, whose components expand to 1048576 triangles in 2097151 placed "
         "objects (through objects 21, 20, 19, 18, 17, 16, 15, 14, ...); the build may hold at most 268435456 "
         "triangles in 1048576 placed objects"},
        {"many items", Doubling(10) + std::string(),
         [] {
             std::string items;
             for (int k = 0; k < 600; ++k) items += "<item objectid=\"11\"/>";
             return items;
         }(),
         "line 16: build item 512 places object 11, whose components expand to 1024 triangles in 2047 placed "
         "objects (through objects 11, 10, 9, 8, 7, 6, 5, 4, ...); the build may hold at most 268435456 triangles "
         "in 1048576 placed objects"},
        // Components name only objects defined before them, so no cycle can form.
        {"cycle", MeshObject(1) + ComponentsObject(2, {1, 3}) + ComponentsObject(3, {4}) + ComponentsObject(4, {2}),
         "<item objectid=\"2\"/>", "line 5: object 2, component 1: object 3 is not defined before it"},
        {"itself", MeshObject(1) + ComponentsObject(2, {2}), "<item objectid=\"2\"/>",
         "line 5: object 2, component 0: object 2 is not defined before it"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const file = WritePackage(dir, c.resources, c.build);
        PeakMemory const memory;
        EXPECT_EQ(ReadError(file), file.string() + ": 3D/3dmodel.model: " + c.message);
        EXPECT_LT(memory.Bytes(), 16 * MiB);
    }
}

TEST(BoundedReading, ComponentTreesWithinTheCapsAreRead) {
    TempDir dir;
    auto const file = WritePackage(dir, Doubling(6), "<item objectid=\"7\"/><item objectid=\"3\"/>");
    auto const mesh = ReadMesh(file);
    EXPECT_EQ(mesh->GetStlHybrid().GetNumTriangles(), 64u + 4u);
}

std::string FileBytes(std::filesystem::path const& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t Load32(std::string const& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v |= std::uint32_t{static_cast<unsigned char>(bytes[at + k])} << (8 * k);
    return v;
}

void Store32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>((value >> (8 * k)) & 0xff);
}

// Where an entry's compressed bytes lie in a zip archive that libzip wrote (sizes in the
// local header, no data descriptor), and where its central directory record starts.
struct EntryPlace {
    std::size_t local = 0;
    std::size_t data = 0;
    std::size_t compressed = 0;
    std::size_t central = 0;
};

EntryPlace FindEntry(std::string const& zip, std::string const& name) {
    EntryPlace place;
    std::size_t const local = zip.find(std::string("PK\x03\x04", 4));
    for (std::size_t at = local; at != std::string::npos; at = zip.find(std::string("PK\x03\x04", 4), at + 4)) {
        std::size_t const nameLength = Load32(zip, at + 26) & 0xffff;
        std::size_t const extraLength = Load32(zip, at + 28) & 0xffff;
        if (zip.compare(at + 30, nameLength, name) == 0) {
            place.local = at;
            place.data = at + 30 + nameLength + extraLength;
            place.compressed = Load32(zip, at + 18);
            break;
        }
    }
    for (std::size_t at = zip.find(std::string("PK\x01\x02", 4)); at != std::string::npos;
         at = zip.find(std::string("PK\x01\x02", 4), at + 4)) {
        std::size_t const nameLength = Load32(zip, at + 28) & 0xffff;
        if (zip.compare(at + 46, nameLength, name) == 0) place.central = at;
    }
    EXPECT_NE(place.data, 0u) << name;
    EXPECT_NE(place.central, 0u) << name;
    return place;
}

// The package of forty doublings (2^40 copies of a triangle, refused by the build's caps) with
// one byte of its compressed model part changed: whatever inflating makes of it, the part is
// refused, by its corrupt stream, its checksum or the caps, never read for ever.
TEST(BoundedReading, ChangedBytesOfADeepComponentTreesModelAreRefusedQuickly) {
    TempDir dir;
    auto const file = WritePackage(dir, Doubling(40), "<item objectid=\"41\"/>");
    std::string const intact = FileBytes(file);
    EntryPlace const model = FindEntry(intact, "3D/3dmodel.model");
    ASSERT_GT(model.compressed, 100u);
    // Every byte of the first deflate block's header, then every fourth (a sanitized build reads
    // each package slowly).
    for (std::size_t k = 0; k < model.compressed; k += k < 32 ? 1 : 4) {
        std::string bytes = intact;
        bytes[model.data + k] = static_cast<char>(bytes[model.data + k] ^ 0x21);
        auto const changed = dir.Write("changed.3mf", bytes);
        PeakMemory const memory;
        std::string const message = ReadError(changed);
        ASSERT_THAT(message, StartsWith(changed.string() + ": 3D/3dmodel.model: ")) << "byte " << k;
        EXPECT_LT(memory.Bytes(), 16 * MiB) << "byte " << k;
    }
}

// A model part whose bytes are whole deflate but not what its zip entry says: a checksum that
// does not match, compressed bytes that end inside the stream. Each refuses the package naming
// the part; the same package unchanged reads.
TEST(BoundedReading, AModelPartThatDoesNotMatchItsZipEntryIsRefusedNamingThePart) {
    TempDir dir;
    auto const file = WritePackage(dir, MeshObject(1), "<item objectid=\"1\"/>");
    EXPECT_EQ(ReadMesh(file)->GetStlHybrid().GetNumTriangles(), 1u);
    std::string const intact = FileBytes(file);
    EntryPlace const model = FindEntry(intact, "3D/3dmodel.model");
    ASSERT_GT(model.compressed, 20u);
    struct Case {
        char const* name;
        std::size_t local;    // offset of the field in the local header
        std::size_t central;  // and in the central directory record
        std::uint32_t value;
        std::string message;  // after "<file>: 3D/3dmodel.model: the part cannot be read whole: "
    };
    std::uint32_t const crc = Load32(intact, model.local + 14);
    Case const cases[] = {
        {"a wrong checksum", 14, 16, crc ^ 0x100u, "its bytes do not match the checksum of its zip entry"},
        {"compressed bytes cut short", 18, 20, static_cast<std::uint32_t>(model.compressed / 2),
         "its compressed bytes end inside the deflate stream, after "},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = intact;
        Store32(bytes, model.local + c.local, c.value);
        Store32(bytes, model.central + c.central, c.value);
        auto const changed = dir.Write("changed.3mf", bytes);
        EXPECT_THAT(ReadError(changed),
                    StartsWith(changed.string() + ": 3D/3dmodel.model: the part cannot be read whole: " + c.message));
    }
}

// A small package whose zip directory claims that its texture unpacks to far more than deflate
// can make of its compressed bytes is refused before anything is read or allocated; a claim
// below what the part holds is refused when reading finds more. The true claim reads.
TEST(BoundedReading, ZipEntriesThatClaimMoreOrLessThanTheyHoldAreRefusedNamingThePart) {
    TempDir dir;
    std::string image(4096, '\0');
    std::uint32_t state = 12345;
    for (char& c : image) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    std::string const resources =
        "<m:texture2d id=\"1\" path=\"/3D/Textures/t.png\" contenttype=\"image/png\"/>\n<m:texture2dgroup id=\"2\" "
        "texid=\"1\"><m:tex2coord u=\"0\" v=\"0\"/></m:texture2dgroup>\n<object id=\"3\" type=\"model\" pid=\"2\" "
        "pindex=\"0\"><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"10\" y=\"0\" z=\"0\"/><vertex "
        "x=\"0\" y=\"10\" z=\"0\"/></vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles></mesh>"
        "</object>\n";
    std::string const model =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" "
        "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
        "xmlns:m=\"http://schemas.microsoft.com/3dmanufacturing/material/2015/02\">\n<resources>\n" +
        resources + "</resources>\n<build><item objectid=\"3\"/></build>\n</model>\n";
    std::filesystem::path const file = dir.Path() / "texture.3mf";
    WriteZip(file,
             {{"[Content_Types].xml", ContentTypesXml()},
              {"_rels/.rels", RelationshipsXml({"/3D/3dmodel.model"})},
              {"3D/3dmodel.model", model},
              {"3D/_rels/3dmodel.model.rels", RelationshipsXml({"/3D/Textures/t.png"}, TextureRelationship, 1)},
              {"3D/Textures/t.png", image}},
             9);
    std::string const intact = FileBytes(file);
    EntryPlace const texture = FindEntry(intact, "3D/Textures/t.png");
    // The image is noise: it is no PNG, so the package reads with that warning.
    ReadResult const read = ReadMeshWithReport(file);
    EXPECT_EQ(read.mesh->GetStlHybrid().GetNumTriangles(), 1u);
    ASSERT_EQ(read.report.warnings.size(), 1u);
    EXPECT_THAT(read.report.warnings[0], HasSubstr(": texture 1: texture image not loaded: "));

    struct Case {
        char const* name;
        std::uint32_t claim;
        std::string message;  // after "<file>: 3D/Textures/t.png: "
    };
    std::string const compressed = std::to_string(texture.compressed);
    Case const cases[] = {
        {"3 GB", 3000000000u,
         "its zip entry claims 3000000000 bytes unpacked from " + compressed +
             " compressed bytes, more than deflate can make of them"},
        {"654 MB", 654000000u,
         "its zip entry claims 654000000 bytes unpacked from " + compressed +
             " compressed bytes, more than deflate can make of them"},
        {"less than it holds", 100u, "the part holds more than the 100 bytes its zip entry claims"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = intact;
        Store32(bytes, texture.local + 22, c.claim);
        Store32(bytes, texture.central + 24, c.claim);
        auto const lying = dir.Write("lying.3mf", bytes);
        PeakMemory const memory;
        EXPECT_EQ(ReadError(lying), lying.string() + ": 3D/Textures/t.png: " + c.message);
        // The model part is inflated ahead in a few pieces of 1 MiB.
        EXPECT_LT(memory.Bytes(), 8 * MiB);
    }
}

// ---- OBJ: many materials, groups with line elements, libraries named again ----

TEST(BoundedReading, ManyMaterialsSharingAnImageShareOneTexture) {
    TempDir dir;
    std::string mtl;
    std::string obj = "mtllib many.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n";
    constexpr int materials = 20000;
    for (int m = 0; m < materials; ++m) {
        mtl += "newmtl m" + std::to_string(m) + "\nKd 1 0 0\nmap_Kd texture.png\n";
        obj += "usemtl m" + std::to_string(m) + "\nf 1/1 2/2 3/3\n";
    }
    dir.Write("many.mtl", mtl);
    auto const file = dir.Write("many.obj", obj);
    PeakMemory const memory;
    ReadResult const result = ReadMeshWithReport(file);
    EXPECT_EQ(result.mesh->GetStlHybrid().GetNumTriangles(), std::size_t{materials});
    ASSERT_EQ(result.mesh->GetNumberOfTextures(), 1u);
    // Each triangle costs tens of bytes; a mask per material would cost materials x triangles.
    EXPECT_LT(memory.Bytes(), 64 * MiB);
}

// Materials that each name an image of their own make a texture each; a texture holds only
// its own triangles, so memory grows with materials plus triangles, not their product.
TEST(BoundedReading, ManyMaterialsWithImagesOfTheirOwnCostWhatTheyHold) {
    TempDir dir;
    std::string mtl;
    std::string obj = "mtllib own.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n";
    constexpr int materials = 8000;
    for (int m = 0; m < materials; ++m) {
        mtl += "newmtl m" + std::to_string(m) + "\nmap_Kd missing" + std::to_string(m) + ".png\n";
        obj += "usemtl m" + std::to_string(m) + "\nf 1/1 2/2 3/3\n";
    }
    dir.Write("own.mtl", mtl);
    auto const file = dir.Write("own.obj", obj);
    PeakMemory const memory;
    ReadResult const result = ReadMeshWithReport(file);
    ASSERT_EQ(result.mesh->GetNumberOfTextures(), std::size_t{materials});
    EXPECT_TRUE(result.mesh->GetTexture(materials - 1).Contains(materials - 1));
    EXPECT_FALSE(result.mesh->GetTexture(materials - 1).Contains(0));
    // A record per triangle in every texture would hold 8000 x 8000 x 4 bytes, 244 MiB.
    EXPECT_LT(memory.Bytes(), 64 * MiB);
}

TEST(BoundedReading, ManyGroupsWithLineElementsMakeOneGraphEach) {
    TempDir dir;
    std::string obj = "v 0 0 0\nv 1 0 0\n";
    constexpr int groups = 40000;
    for (int g = 0; g < groups; ++g) obj += "g part" + std::to_string(g) + "\nl 1 2\n";
    obj += "g part7\nl 2 1\n";
    ReadResult const result = ReadMeshWithReport(dir.Write("groups.obj", obj));
    EXPECT_EQ(result.report.lineSegments, std::size_t{groups} + 1);
    ASSERT_EQ(result.mesh->GetNumberOfGraphs(), std::size_t{groups});
    KStlGraph const& graph = result.mesh->GetGraph(7);
    EXPECT_EQ(graph.GetName(), "part7");
    EXPECT_EQ(graph.GetEdges().GetNumEdges(), 2u);
}

TEST(BoundedReading, AMaterialLibraryNamedAgainIsReadOnce) {
    TempDir dir;
    dir.Write("a.mtl", "newmtl red\nKd 1 0 0\nnewmtl odd\nKd spectral odd.spd\n");
    std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (int k = 0; k < 1000; ++k) obj += "mtllib a.mtl\n";
    obj += "usemtl red\nf 1 2 3\n";
    ReadResult const result = ReadMeshWithReport(dir.Write("again.obj", obj));
    auto const library = (dir.Path() / "a.mtl").string();
    EXPECT_THAT(result.report.warnings,
                testing::ElementsAre(library + ": line 4: Kd spectral is not read, only r g b (passed over)"));
    EXPECT_EQ(TriangleColors(*result.mesh), std::vector<KStlColor>{KStlColor(255, 0, 0)});
}

}  // namespace
}  // namespace Vornix::Tests
