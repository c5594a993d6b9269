// 3MF packages that a consumer must refuse, and constructs it must read, put together here
// from their XML: each case names the rule's subject, the part and the line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "io_fixtures.h"
#include "vornix/triangles/io/mesh_reader.h"
#include "vornix/triangles/stl_base.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Triangles;
using namespace Vornix::Triangles::IO;
using ::testing::ElementsAre;

using Parts = std::vector<std::pair<std::string, std::string>>;

std::string const ContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"model\" "
    "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/></Types>";

std::string Relationships(std::vector<std::string> const& targets) {
    std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (std::size_t k = 0; k < targets.size(); ++k) {
        rels += "<Relationship Target=\"" + targets[k] + "\" Id=\"rel" + std::to_string(k) +
                "\" Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>";
    }
    return rels + "</Relationships>";
}

void WriteZip(std::filesystem::path const& file, Parts const& parts) {
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (auto const& [name, text] : parts) {
        zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
        ASSERT_NE(source, nullptr);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// A model part: line 1 the declaration, line 2 the model element, then `resources` (one
// element a line as given), and the build with `build` on a line of its own.
std::string Model(std::string const& resources, std::string const& build = "<item objectid=\"2\"/>",
                  std::string const& namespaces = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" "
           "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"" +
           namespaces + ">\n<resources>\n" + resources + "</resources>\n<build>\n" + build + "\n</build>\n</model>\n";
}

// An object of one triangle; `attributes` on the object, `triangle` on its triangle.
std::string Object(int id, std::string const& attributes = "type=\"model\"", std::string const& triangle = "",
                   std::string const& extra = "") {
    return "<object id=\"" + std::to_string(id) + "\" " + attributes +
           "><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"10\" y=\"0\" z=\"0\"/><vertex x=\"0\" "
           "y=\"10\" z=\"0\"/></vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\" " +
           triangle + "/></triangles>" + extra + "</mesh></object>\n";
}

std::string const Bases =
    "<basematerials id=\"1\"><base name=\"red\" displaycolor=\"#FF0000\"/><base name=\"blue\" "
    "displaycolor=\"#0000FF\"/></basematerials>\n";

// A slice stack of one triangular slice (slice namespace prefix "s").
std::string SliceStack(int id) {
    return "<s:slicestack id=\"" + std::to_string(id) +
           "\" zbottom=\"0\"><s:slice ztop=\"1\"><s:vertices><s:vertex x=\"0\" y=\"0\"/><s:vertex x=\"1\" "
           "y=\"0\"/><s:vertex x=\"0\" y=\"1\"/></s:vertices><s:polygon startv=\"0\"><s:segment v2=\"1\"/>"
           "<s:segment v2=\"2\"/><s:segment v2=\"0\"/></s:polygon></s:slice></s:slicestack>\n";
}

// The model in another unit than millimetres.
std::string InUnit(std::string model, std::string const& unit) {
    return model.replace(model.find("\"millimeter\""), 12, "\"" + unit + "\"");
}

// An object default of base material 0, which triangles with properties need.
std::string const Red = "type=\"model\" pid=\"1\" pindex=\"0\"";

std::string const Material = " xmlns:m=\"http://schemas.microsoft.com/3dmanufacturing/material/2015/02\"";

TEST(Read3mfRules, WhatAConsumerMustRefuseIsRefusedWithItsSubjectAndPart) {
    struct Case {
        std::string name;
        Parts parts;
        std::string message;  // after "<file>: "
    };
    auto package = [](std::string const& model) {
        return Parts{{"[Content_Types].xml", ContentTypes},
                     {"_rels/.rels", Relationships({"/3D/3dmodel.model"})},
                     {"3D/3dmodel.model", model}};
    };
    std::vector<Case> const cases{
        {"a unit the format does not name", package(InUnit(Model(Object(2)), "furlong")),
         "3D/3dmodel.model: line 2: unit \"furlong\" is none of micron, millimeter, centimeter, inch, foot and "
         "meter"},
        {"an extension required that is not supported",
         package(Model(Object(2), "<item objectid=\"2\"/>",
                       " xmlns:q=\"http://example.com/3dmanufacturing/quantum/2031\" requiredextensions=\"q\"")),
         "3D/3dmodel.model: line 2: the file requires the extension http://example.com/3dmanufacturing/quantum/2031 "
         "(prefix \"q\"), which this reader does not support"},
        {"slices required",
         package(Model(Object(2), "<item objectid=\"2\"/>",
                       " xmlns:s=\"http://schemas.microsoft.com/3dmanufacturing/slice/2015/07\" "
                       "requiredextensions=\"s\"")),
         "3D/3dmodel.model: line 2: the file requires the extension "
         "http://schemas.microsoft.com/3dmanufacturing/slice/2015/07 (prefix \"s\"), which this reader does not "
         "support"},
        {"a required prefix not declared",
         package(Model(Object(2), "<item objectid=\"2\"/>", Material + " requiredextensions=\"m q\"")),
         "3D/3dmodel.model: line 2: requiredextensions names the prefix \"q\", which the model element does not "
         "declare"},
        {"a build item places an object of type other", package(Model(Object(2, "type=\"other\""))),
         "3D/3dmodel.model: line 7: build item 0 places object 2, whose type is \"other\""},
        {"a resource id used again", package(Model(Bases + Object(2) + Object(2))),
         "3D/3dmodel.model: line 6: object 2: resource id 2 is used again (first on line 5)"},
        {"a material index beyond its group", package(Model(Bases + Object(2, Red, "pid=\"1\" p1=\"2\""))),
         "3D/3dmodel.model: line 5: object 2, triangle 0: p1 2 is beyond the 2 entries of base materials 1"},
        {"a corner's index beyond its group",
         package(Model(Bases + Object(2, Red, "pid=\"1\" p1=\"0\" p2=\"0\" p3=\"7\""))),
         "3D/3dmodel.model: line 5: object 2, triangle 0: p3 7 is beyond the 2 entries of base materials 1"},
        {"an object's default index beyond its group",
         package(Model(Bases + Object(2, "type=\"model\" pid=\"1\" pindex=\"2\""))),
         "3D/3dmodel.model: line 5: object 2: pindex 2 is beyond the 2 entries of base materials 1"},
        {"a reference to a missing group", package(Model(Bases + Object(2, Red, "pid=\"9\" p1=\"0\""))),
         "3D/3dmodel.model: line 5: object 2, triangle 0: property group 9 is not defined before it"},
        {"a reference to an object as a group",
         package(Model(Object(1) + Object(2, "type=\"model\" pid=\"1\" pindex=\"0\""))),
         "3D/3dmodel.model: line 5: object 2: resource 1 is no property group"},
        {"a texture group over a missing texture",
         package(Model(
             "<m:texture2dgroup id=\"3\" texid=\"4\"><m:tex2coord u=\"0\" v=\"0\"/></m:texture2dgroup>\n" + Object(2),
             "", Material)),
         "3D/3dmodel.model: line 4: texture coordinate group 3: texture 4 is not defined before it"},
        {"a texture group over base materials",
         package(Model(
             Bases + "<m:texture2dgroup id=\"3\" texid=\"1\"><m:tex2coord u=\"0\" v=\"0\"/></m:texture2dgroup>\n" +
                 Object(2),
             "", Material)),
         "3D/3dmodel.model: line 5: texture coordinate group 3: resource 1 is no texture"},
        {"composites of a colour group",
         package(Model("<m:colorgroup id=\"1\"><m:color color=\"#FF0000\"/></m:colorgroup>\n"
                       "<m:compositematerials id=\"3\" matid=\"1\" matindices=\"0\"><m:composite values=\"1\"/>"
                       "</m:compositematerials>\n" +
                           Object(2),
                       "", Material)),
         "3D/3dmodel.model: line 5: composite materials 3: matid 1 is colour group, not base materials"},
        {"composites of a base material beyond the group",
         package(Model(Bases +
                           "<m:compositematerials id=\"3\" matid=\"1\" matindices=\"0 2\"><m:composite "
                           "values=\"0.5 0.5\"/></m:compositematerials>\n" +
                           Object(2),
                       "", Material)),
         "3D/3dmodel.model: line 5: composite materials 3: matindices 2 is beyond the 2 entries of base materials 1"},
        {"multi-properties over a missing group",
         package(Model(Bases +
                           "<m:multiproperties id=\"3\" pids=\"1 8\"><m:multi pindices=\"0 0\"/>"
                           "</m:multiproperties>\n" +
                           Object(2),
                       "", Material)),
         "3D/3dmodel.model: line 5: multi-properties 3: property group 8 is not defined before it"},
        {"a multi-property index beyond its layer's group",
         package(Model(Bases +
                           "<m:colorgroup id=\"2\"><m:color color=\"#FF0000\"/></m:colorgroup>\n"
                           "<m:multiproperties id=\"3\" pids=\"1 2\"><m:multi pindices=\"1 0\"/><m:multi "
                           "pindices=\"0 1\"/></m:multiproperties>\n" +
                           Object(4),
                       "", Material)),
         "3D/3dmodel.model: line 6: multi-properties 3, entry 1: pindices 1 is beyond the 1 entries of colour group 2"},
        {"two root model parts",
         Parts{{"[Content_Types].xml", ContentTypes},
               {"_rels/.rels", Relationships({"/3D/a.model", "/3D/b.model"})},
               {"3D/a.model", Model(Object(2))},
               {"3D/b.model", Model(Object(2))}},
         "_rels/.rels: the package names 2 root 3D model parts (/3D/a.model, /3D/b.model); a 3MF package has one"},
        {"a zip archive that is no package", Parts{{"readme.txt", "hello"}},
         "a zip archive, but not a 3MF package: it has no [Content_Types].xml"},
        {"a package without a model", Parts{{"[Content_Types].xml", ContentTypes}, {"readme.txt", "hello"}},
         "a zip archive, but not a 3MF package: _rels/.rels names no 3D model part"},
    };
    TempDir dir;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const file = dir.Path() / "rule.3mf";
        WriteZip(file, c.parts);
        EXPECT_EQ(ReadError(file), file.string() + ": " + c.message);
    }
}

// A namespace is known by its URI, whatever prefix names it and wherever it is declared.
TEST(Read3mfRules, NamespacesAreKnownByTheirUriWhereverDeclared) {
    std::string const beamNamespace = "http://schemas.microsoft.com/3dmanufacturing/beamlattice/2017/02";
    std::string const asDefault = "<beamlattice xmlns=\"" + beamNamespace +
                                  "\" radius=\"1\" minlength=\"0.0001\"><beams><beam v1=\"0\" v2=\"1\"/></beams>"
                                  "</beamlattice>";
    std::string const withPrefix = "<lattice:beamlattice xmlns:lattice=\"" + beamNamespace +
                                   "\" radius=\"1\" minlength=\"0.0001\"><lattice:beams><lattice:beam v1=\"0\" "
                                   "v2=\"1\"/></lattice:beams></lattice:beamlattice>";
    std::string const required = " xmlns:b=\"" + beamNamespace + "\" requiredextensions=\"b\"";
    TempDir dir;
    for (std::string const& lattice : {asDefault, withPrefix}) {
        auto const file = dir.Path() / "namespaces.3mf";
        WriteZip(file, {{"[Content_Types].xml", ContentTypes},
                        {"_rels/.rels", Relationships({"/3D/3dmodel.model"})},
                        {"3D/3dmodel.model",
                         Model(Object(2, "type=\"model\"", "", lattice), "<item objectid=\"2\"/>", required)}});
        ReadResult const result = ReadMeshWithReport(file);
        EXPECT_EQ(result.report.beams, 1u);
        EXPECT_THAT(result.report.warnings, ElementsAre());
    }
}

// Valid constructs: references in range read, with their colours; an extension namespace
// declared on the model element reads; slice stacks are read past with one warning.
TEST(Read3mfRules, ValidReferencesReadAndSliceStacksAreNamedInAWarning) {
    TempDir dir;
    auto const file = dir.Path() / "valid.3mf";
    std::string const slices = SliceStack(2);
    WriteZip(file, {{"[Content_Types].xml", ContentTypes},
                    {"_rels/.rels", Relationships({"/3D/3dmodel.model"})},
                    {"3D/3dmodel.model",
                     Model(Bases + slices + Object(3, Red + " s:slicestackid=\"2\"", "pid=\"1\" p1=\"1\""),
                           "<item objectid=\"3\"/>",
                           " xmlns:s=\"http://schemas.microsoft.com/3dmanufacturing/slice/2015/07\"")}});
    ReadResult const result = ReadMeshWithReport(file);
    EXPECT_EQ(TriangleColors(*result.mesh), (std::vector<KStlColor>{KStlColor(0, 0, 255)}));
    EXPECT_THAT(
        result.report.warnings,
        ElementsAre(file.string() + ": object 3: slice stacks read past, not drawn; the objects' meshes are drawn"));
}

// What is said about an object uses the id the file gave it. Required extensions that are
// supported read as usual.
TEST(Read3mfRules, MessagesNameObjectsByTheFilesIds) {
    TempDir dir;
    auto const file = dir.Path() / "ids.3mf";
    std::string const slices = SliceStack(40);
    WriteZip(file, {{"[Content_Types].xml", ContentTypes},
                    {"_rels/.rels", Relationships({"/3D/3dmodel.model"})},
                    {"3D/3dmodel.model",
                     Model(Bases + Object(17) + slices + Object(25, "type=\"model\" s:slicestackid=\"40\""),
                           "<item objectid=\"17\"/><item objectid=\"25\"/>",
                           Material + " xmlns:s=\"http://schemas.microsoft.com/3dmanufacturing/slice/2015/07\" "
                                      "requiredextensions=\"m\"")}});
    ReadResult const result = ReadMeshWithReport(file);
    EXPECT_EQ(result.mesh->Triangles().size(), 2u);
    EXPECT_THAT(
        result.report.warnings,
        ElementsAre(file.string() + ": object 25: slice stacks read past, not drawn; the objects' meshes are drawn"));
}

}  // namespace
}  // namespace Vornix::Tests
