// 3MF content our writer does not make (textures, corner colours, beams, components with
// transforms, other units), written here with lib3mf itself.

#include <Model/COM/NMR_DLLInterfaces.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "io_fixtures.h"
#include "vornix/triangles/io/mesh_reader.h"
#include "vornix/triangles/stl_builder.h"
#include "vornix/triangles/stl_graph.h"
#include "vornix/triangles/stl_texture.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Triangles;
using namespace Vornix::Triangles::IO;

// Releases lib3mf instances at the end of the test.
struct Instances {
    // Every handle handed out, released in insertion order by the destructor.
    std::vector<NMR::PLib3MFBase*> all;
    ~Instances() {
        for (auto* p : all) NMR::lib3mf_release(p);
    }
    // The returned slot stays valid only until the next call, since `push_back` may reallocate, so
    // each slot is read before another is taken.
    NMR::PLib3MFBase** Next() {
        all.push_back(nullptr);
        return &all.back();
    }
};

// ASSERT_EQ returns from the enclosing function on failure, which is why the writers using it
// return void; the streamed text names the failing call.
#define OK(call) ASSERT_EQ((call), LIB3MF_OK) << #call

// Builds a centimetre model with two build items, a textured square carrying two beams and a
// components object that places a coloured mesh 10 cm along x, then writes it to `file`; every
// handle is released when `keep` goes out of scope.
void WriteRichPackage(std::filesystem::path const& file) {
    Instances keep;
    NMR::PLib3MFBase* model = nullptr;
    OK(NMR::lib3mf_createmodel(&model));
    // The model comes from its own out-parameter rather than a slot, so it is recorded by hand.
    keep.all.push_back(model);
    // The read test expects 1 cm to become 100000 internal units, so every coordinate and radius
    // below scales by that.
    OK(NMR::lib3mf_model_setunit(model, NMR::MODELUNIT_CENTIMETER));

    // Object 1: a textured square with two beams.
    NMR::PLib3MFBase** slot = keep.Next();
    OK(NMR::lib3mf_model_addmeshobject(model, slot));
    NMR::PLib3MFBase* square = *slot;
    OK(NMR::lib3mf_object_setnameutf8(square, "square"));
    // Unit square at z 0, split along the 0 to 2 diagonal.
    NMR::MODELMESHVERTEX vertices[4] = {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}}};
    NMR::MODELMESHTRIANGLE triangles[2] = {{{0, 1, 2}}, {{0, 2, 3}}};
    OK(NMR::lib3mf_meshobject_setgeometry(square, vertices, 4, triangles, 2));
    char uri[] = "/3D/Textures/paint.png";
    char relationship[] = "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dtexture";
    slot = keep.Next();
    // The attachment's path is what the reader later reports as the texture's name and image name.
    OK(NMR::lib3mf_model_addattachmentutf8(model, uri, relationship, slot));
    NMR::PLib3MFBase* attachment = *slot;
    unsigned char png[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0};
    OK(NMR::lib3mf_attachment_readfrombuffer(attachment, png, sizeof png));
    slot = keep.Next();
    OK(NMR::lib3mf_model_addtexture2dfromattachment(model, attachment, slot));
    NMR::PLib3MFBase* texture = *slot;
    OK(NMR::lib3mf_texture2d_setcontenttype(texture, NMR::MODELTEXTURETYPE_PNG));
    DWORD textureId = 0;
    // The resource id ties the per-triangle UV entries and the default texture to this texture.
    OK(NMR::lib3mf_resource_getresourceid(texture, &textureId));
    slot = keep.Next();
    OK(NMR::lib3mf_meshobject_createpropertyhandler(square, slot));
    // Fields are texture id, the three u values, then the three v values; triangle 1's v values
    // {0, 1, 0.25} come back as {1, 0, 0.75} since the reader counts v from the image's top.
    NMR::MODELMESHTEXTURE2D uv0{textureId, {0.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 1.0f}};
    NMR::MODELMESHTEXTURE2D uv1{textureId, {0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.25f}};
    OK(NMR::lib3mf_propertyhandler_settexture(*slot, 0, &uv0));
    OK(NMR::lib3mf_propertyhandler_settexture(*slot, 1, &uv1));
    slot = keep.Next();
    OK(NMR::lib3mf_object_createdefaultpropertyhandler(square, slot));
    OK(NMR::lib3mf_defaultpropertyhandler_settexture(*slot, textureId, 0.0f, 0.0f));
    // Lattice radius 0.1 cm reads back as thickness 2 × 0.1 × 100000 = 20000.
    OK(NMR::lib3mf_meshobject_setbeamlattice_radius(square, 0.1));
    NMR::MODELMESHBEAM beam;
    beam.m_nIndices[0] = 0;
    beam.m_nIndices[1] = 2;
    beam.m_dRadius[0] = beam.m_dRadius[1] = 0.1;
    // Beam 0 joins vertices 0 and 2, beam 1 (below) vertices 1 and 3, so beam 1's ends read back
    // at x 100000 and y 100000.
    OK(NMR::lib3mf_meshobject_addbeam(square, &beam, nullptr));
    beam.m_nIndices[0] = 1;
    beam.m_nIndices[1] = 3;
    OK(NMR::lib3mf_meshobject_addbeam(square, &beam, nullptr));
    slot = keep.Next();
    // Placed without a transform, so its corners read back unmoved.
    OK(NMR::lib3mf_model_addbuilditem(model, square, nullptr, slot));

    // Object 2: one triangle with corner colours, one with a single colour, placed through a
    // components object moved by 10 along x (in centimetres).
    slot = keep.Next();
    OK(NMR::lib3mf_model_addmeshobject(model, slot));
    NMR::PLib3MFBase* coloured = *slot;
    // Same square lifted to z 1 cm, reusing the first object's triangle indices.
    NMR::MODELMESHVERTEX more[4] = {{{0, 0, 1}}, {{1, 0, 1}}, {{1, 1, 1}}, {{0, 1, 1}}};
    OK(NMR::lib3mf_meshobject_setgeometry(coloured, more, 4, triangles, 2));
    slot = keep.Next();
    OK(NMR::lib3mf_meshobject_createpropertyhandler(coloured, slot));
    // Red, green and blue corners on this object's triangle 0, which becomes mesh triangle 2 and
    // the only corner-colour entry.
    NMR::MODELMESH_TRIANGLECOLOR_SRGB gradient{{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}}};
    OK(NMR::lib3mf_propertyhandler_setgradientcolor(*slot, 0, &gradient));
    // Triangle 1 (mesh triangle 3) gets the same colour as the object default set next, so it
    // reads back with one colour.
    OK(NMR::lib3mf_propertyhandler_setsinglecolorrgb(*slot, 1, 10, 20, 30));
    slot = keep.Next();
    OK(NMR::lib3mf_object_createdefaultpropertyhandler(coloured, slot));
    OK(NMR::lib3mf_defaultpropertyhandler_setcolorrgb(*slot, 10, 20, 30));
    slot = keep.Next();
    OK(NMR::lib3mf_model_addcomponentsobject(model, slot));
    NMR::PLib3MFBase* group = *slot;
    // Zero-initialised 3×4 matrix made identity, then a 10 cm x shift: 10 × 100000 = 1000000, so
    // (0,0,1) lands at (1000000, 0, 100000).
    NMR::MODELTRANSFORM move{};
    for (int i = 0; i < 3; ++i) move.m_fFields[i][i] = 1.0f;
    move.m_fFields[0][3] = 10.0f;
    slot = keep.Next();
    OK(NMR::lib3mf_componentsobject_addcomponent(group, coloured, &move, slot));
    slot = keep.Next();
    // Only the group is a build item, so the coloured mesh appears once, through the component.
    OK(NMR::lib3mf_model_addbuilditem(model, group, nullptr, slot));

    slot = keep.Next();
    // Queries a writer for the 3MF format, which writes the whole model to `file`.
    OK(NMR::lib3mf_model_querywriter(model, "3mf", slot));
    OK(NMR::lib3mf_writer_writetofileutf8(*slot, file.c_str()));
}

TEST(Read3mf, TexturesCornerColoursBeamsComponentsAndUnits) {
    TempDir dir;
    std::filesystem::path const file = dir.Path() / "rich.3mf";
    WriteRichPackage(file);
    ReadResult const result = ReadMeshWithReport(file);
    ASSERT_TRUE(result.mesh);
    KStlBase& mesh = *result.mesh;
    EXPECT_EQ(result.report.beams, 2u);
    EXPECT_EQ(result.report.cornerColors, 1u);
    // Two triangles from each object; the two objects keep four vertices each.
    ASSERT_EQ(mesh.GetStlHybrid().GetNumTriangles(), 4u);
    EXPECT_EQ(mesh.GetStlHybrid().GetNumberOfVertices(), 8u);
    // One surface for each mesh object, the first named after the square.
    ASSERT_EQ(mesh.GetNumberOfSurfaces(), 2u);
    EXPECT_EQ(mesh.GetSurface(0).GetName(), "square");

    // Centimetres: 1 cm is 100000 internal units; the component moves by 10 cm.
    auto const corners = TriangleCorners(mesh);
    EXPECT_EQ(corners[0], (std::array<Coordinate, 9>{0, 0, 0, 100000, 0, 0, 100000, 100000, 0}));
    // Mesh triangle 2 is the coloured object's first triangle, moved by 10 cm in x.
    EXPECT_EQ(corners[2], (std::array<Coordinate, 9>{1000000, 0, 100000, 1100000, 0, 100000, 1100000, 100000, 100000}));

    auto const colours = TriangleColors(mesh);
    // Its corners differ, so it carries no single triangle colour.
    EXPECT_FALSE(colours[2].IsDefined());
    EXPECT_EQ(colours[3], KStlColor(10, 20, 30));

    ASSERT_EQ(mesh.GetNumberOfTextures(), 1u);
    KStlTexture& texture = mesh.GetTexture(0);
    EXPECT_EQ(texture.GetName(), "/3D/Textures/paint.png");
    KStlTextureCoordinates c;
    // Triangle 1 takes the `uv1` entry.
    ASSERT_TRUE(texture.GetCoordinates(&mesh.Triangles()[1], c, true));
    EXPECT_EQ(c.u[1], 1.0f);
    EXPECT_EQ(c.v[1], 0.0f);  // counted down from the image's top
    EXPECT_EQ(c.v[2], 0.75f);
    // The coloured object's triangles carry no texture.
    EXPECT_FALSE(texture.Contains(2));
    // The package's image is a PNG signature and nothing else: named in a warning, not drawn.
    EXPECT_EQ(texture.GetImage(), nullptr);
    EXPECT_EQ(texture.GetImageName(), "/3D/Textures/paint.png");
    ASSERT_EQ(result.report.warnings.size(), 1u);
    EXPECT_THAT(result.report.warnings[0], testing::StartsWith(file.string() + ": texture "));
    EXPECT_THAT(result.report.warnings[0], testing::HasSubstr(": texture image not loaded: /3D/Textures/paint.png: "));

    // Corner colours differ in triangle 2: a corner mask, which also gives triangle 3 its
    // single colour at every corner.
    ASSERT_EQ(mesh.GetColorMasks().GetNumberOfTrianglePointColorMasks(), 1u);
    KStlColorMaskTrianglePoints const& cornerMask = mesh.GetColorMasks().GetTrianglePointColorMask(0);
    EXPECT_STREQ(cornerMask.GetMaskName(), "corner colours");
    EXPECT_EQ(cornerMask.GetInfo(mesh.Triangles()[2]),
              KStlColorTrianglePoints(KStlColor(255, 0, 0), KStlColor(0, 255, 0), KStlColor(0, 0, 255)));
    KStlColor const single(10, 20, 30);
    EXPECT_EQ(cornerMask.GetInfo(3), KStlColorTrianglePoints(single, single, single));
    // The square's triangles have no corner colours, so their mask entries stay default.
    EXPECT_EQ(cornerMask.GetInfo(0), KStlColorTrianglePoints());

    // The square's beams: a graph named like its surface; radius 0.1 cm is thickness 2 mm.
    ASSERT_EQ(mesh.GetNumberOfGraphs(), 1u);
    KStlGraph const& graph = mesh.GetGraph(0);
    EXPECT_EQ(graph.GetName(), "square");
    ASSERT_EQ(graph.GetNumberOfEdges(), 2u);
    EXPECT_EQ(graph.GetEdges().GetEdge(1).GetVertex(0)->GetX(), 100000);
    EXPECT_EQ(graph.GetEdges().GetEdge(1).GetVertex(1)->GetY(), 100000);
    auto* info = KStlBaseElementInfoStlDependency::GetDependency(mesh, false);
    ASSERT_NE(info, nullptr);
    // 2 × 0.1 cm × 100000 = 20000, for both the beam and the lattice default.
    EXPECT_EQ(info->GetEdgeThickness(graph.GetEdges().GetEdge(0)), KStlGraphEdgeThickness(20000));
    EXPECT_EQ(info->GetDefaultEdgeThickness(graph), KStlGraphEdgeThickness(20000));
}

// A lattice in millimetres: beam 0 from vertex 0 to 2 with radii 0.1 and 0.2 and caps butt
// and hemisphere, beam 1 from 1 to 3 with the lattice's radius 0.5 and its sphere caps.
// `badRadius`, if not 0, replaces beam 1's first radius, `defaultRadius` the lattice's.
void WriteLattice(std::filesystem::path const& file, double badRadius = 0.0, double defaultRadius = 0.5) {
    // Writes a millimetre model with one triangle, a fifth vertex used only by beam 0, and two
    // beams; vertex 3 is also used only by a beam.
    Instances keep;
    NMR::PLib3MFBase* model = nullptr;
    OK(NMR::lib3mf_createmodel(&model));
    keep.all.push_back(model);
    NMR::PLib3MFBase** slot = keep.Next();
    OK(NMR::lib3mf_model_addmeshobject(model, slot));
    NMR::PLib3MFBase* lattice = *slot;
    OK(NMR::lib3mf_object_setnameutf8(lattice, "lattice"));
    // Vertex 4 at z 5 is outside the triangle, so the reader must add it as a point of its own.
    NMR::MODELMESHVERTEX vertices[5] = {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}}, {{0, 0, 5}}};
    NMR::MODELMESHTRIANGLE triangles[1] = {{{0, 1, 2}}};
    OK(NMR::lib3mf_meshobject_setgeometry(lattice, vertices, 5, triangles, 1));
    // Beam 1 keeps radius 0.5 unless `badRadius` is given, so with the default 0.5 its thickness
    // equals the lattice default.
    OK(NMR::lib3mf_meshobject_setbeamlattice_radius(lattice, defaultRadius));
    NMR::MODELMESHBEAM beam;
    beam.m_nIndices[0] = 0;
    beam.m_nIndices[1] = 4;
    // Radii 0.1 and 0.2 mm read back as thicknesses 2000 and 4000 at 10000 units a millimetre.
    beam.m_dRadius[0] = 0.1;
    beam.m_dRadius[1] = 0.2;
    beam.m_eCapMode[0] = NMR::MODELBEAMLATTICECAPMODE_BUTT;
    beam.m_eCapMode[1] = NMR::MODELBEAMLATTICECAPMODE_HEMISPHERE;
    OK(NMR::lib3mf_meshobject_addbeam(lattice, &beam, nullptr));
    NMR::MODELMESHBEAM plain;
    plain.m_nIndices[0] = 1;
    plain.m_nIndices[1] = 3;
    // A `badRadius` of 0 means keep 0.5; the bad-radius cases put a radius the reader cannot
    // convert here.
    plain.m_dRadius[0] = badRadius != 0.0 ? badRadius : 0.5;
    plain.m_dRadius[1] = 0.5;
    OK(NMR::lib3mf_meshobject_addbeam(lattice, &plain, nullptr));
    slot = keep.Next();
    OK(NMR::lib3mf_model_addbuilditem(model, lattice, nullptr, slot));
    slot = keep.Next();
    OK(NMR::lib3mf_model_querywriter(model, "3mf", slot));
    OK(NMR::lib3mf_writer_writetofileutf8(*slot, file.c_str()));
}

TEST(Read3mf, BeamsLandAsAGraphWithThicknessAndCaps) {
    TempDir dir;
    std::filesystem::path const file = dir.Path() / "lattice.3mf";
    WriteLattice(file);
    // Both storage states must give the same graph, thicknesses and caps.
    for (KStlHybridState state : {KStlHybridState::Triangles, KStlHybridState::Compact}) {
        SCOPED_TRACE(state == KStlHybridState::Compact ? "compact" : "objects");
        ReadOptions options;
        options.state = state;
        ReadResult const result = ReadMeshWithReport(file, options);
        KStlBase& mesh = *result.mesh;
        EXPECT_EQ(result.report.beams, 2u);
        ASSERT_EQ(mesh.GetNumberOfGraphs(), 1u);
        KStlGraph const& graph = mesh.GetGraph(0);
        EXPECT_EQ(graph.GetName(), "lattice");
        ASSERT_EQ(graph.GetNumberOfEdges(), 2u);
        // The beam-only vertex 4 is a point of its own, after the triangle's.
        EXPECT_EQ(mesh.GetStlHybrid().GetNumberOfVertices(), 5u);
        auto* info = KStlBaseElementInfoStlDependency::GetDependency(mesh, false);
        ASSERT_NE(info, nullptr);
        // 10000 internal units a millimetre: thickness is twice the radius.
        EXPECT_EQ(info->GetEdgeThickness(graph, 0), KStlGraphEdgeThickness(2000, 4000));
        // 2 × 0.5 mm × 10000 = 10000.
        EXPECT_EQ(info->GetEdgeThickness(graph, 1), KStlGraphEdgeThickness(10000));
        EXPECT_EQ(info->GetDefaultEdgeThickness(graph), KStlGraphEdgeThickness(10000));
        EXPECT_EQ(info->GetEdgeCaps(graph, 0, false),
                  KStlGraphEdgeCaps(KStlGraphEdgeCap::Butt, KStlGraphEdgeCap::Hemisphere));
        EXPECT_EQ(info->GetEdgeCaps(graph, 1, false),
                  KStlGraphEdgeCaps(KStlGraphEdgeCap::Sphere, KStlGraphEdgeCap::Sphere));
        std::array<std::uint32_t, 2> ends{};
        if (state == KStlHybridState::Compact) {
            // In the compact state edges are reached through the compact store after
            // `StartGettingGraphEdges`, which returns their count.
            ASSERT_EQ(mesh.GetStlHybrid().StartGettingGraphEdges(graph), 2u);
            auto const& e = mesh.GetStlHybrid().GetStlCompact()->GetGraphEdge(0, graph);
            ends = {e.GetVertexIndex(0), e.GetVertexIndex(1)};
        } else {
            ends = {graph.GetEdges().GetEdge(0).GetVertexIndex(0), graph.GetEdges().GetEdge(0).GetVertexIndex(1)};
        }
        // Edge 0 joins file vertices 0 and 4, yet ends at mesh indices 0 and 3: the file's
        // numbering is not kept for beam-only points.
        EXPECT_EQ(ends, (std::array<std::uint32_t, 2>{0, 3}));
    }
}

// The 3MF library itself refuses beams whose indices are out of range or whose radii are not
// finite numbers, and reads a negative beam radius as the lattice's; what it lets through is
// checked here. Either way the error names the file.
TEST(Read3mf, BadBeamRadiiNameTheFileObjectAndBeam) {
    // `radius` and `defaultRadius` feed WriteLattice; `message` is the text that must follow the
    // file path.
    struct Case {
        char const* name;
        double radius;
        double defaultRadius;
        std::string message;
    };
    Case const cases[] = {
        {"beyond the internal units", 1.0e6, 0.5,
         "object 1, beam 1: radius 1000000.000000 does not fit the internal units"},
        {"default beyond the internal units", 0.0, 1.0e6,
         "object 1, default beam radius: radius 1000000.000000 does not fit the internal units"},
        {"negative default", 0.0, -0.5, "3D/3dmodel.model: "},
    };
    TempDir dir;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file.
        std::filesystem::path const file = dir.Path() / "bad.3mf";
        WriteLattice(file, c.radius, c.defaultRadius);
        try {
            ReadMesh(file);
            // Reaching this line means the read returned without throwing.
            ADD_FAILURE() << "no error";
        } catch (KStlDataError const& e) {
            EXPECT_THAT(std::string(e.what()), ::testing::StartsWith(file.string() + ": " + c.message));
        }
    }
}

}  // namespace
}  // namespace Vornix::Tests
