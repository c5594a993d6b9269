// 3MF packages that a consumer must refuse, and constructs it must read, put together here
// from their XML: each case names the rule's subject, the part and the line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "io_fixtures.h"
#include "vornix/triangles/io/mesh_reader.h"
#include "vornix/triangles/stl_base.h"
#include "zip_packages.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Triangles;
using namespace Vornix::Triangles::IO;
using ::testing::ElementsAre;

// Built once for every package in this file. The content-type case cuts this string just before
// its `<Default Extension="model"` entry and closes it with `</Types>`, so the string must contain
// that entry for the case to drop only the model default.
std::string const ContentTypes = ContentTypesXml();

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
    // Everything is on one line ending in a newline, so each object adds exactly one line to the
    // part. The vertices (0,0,0), (10,0,0) and (0,10,0) carry one triangle 0 1 2. `triangle` is
    // placed after v3 inside the triangle element, for property attributes. `extra` goes after
    // `</triangles>` but still inside `<mesh>`, where beam lattices and triangle sets are put.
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
    // One line, using the `s` prefix throughout, so the model element must declare it (the Slices
    // constant does). It holds a single slice whose one polygon runs from vertex 0 through the
    // segments to 1, 2 and back to 0.
    return "<s:slicestack id=\"" + std::to_string(id) +
           "\" zbottom=\"0\"><s:slice ztop=\"1\"><s:vertices><s:vertex x=\"0\" y=\"0\"/><s:vertex x=\"1\" "
           "y=\"0\"/><s:vertex x=\"0\" y=\"1\"/></s:vertices><s:polygon startv=\"0\"><s:segment v2=\"1\"/>"
           "<s:segment v2=\"2\"/><s:segment v2=\"0\"/></s:polygon></s:slice></s:slicestack>\n";
}

// The model in another unit than millimetres.
std::string InUnit(std::string model, std::string const& unit) {
    // The model is taken by value, so only the copy changes. Twelve characters is the length of
    // "millimeter" together with its two quotes. The find cannot miss, because Model always writes
    // unit="millimeter".
    return model.replace(model.find("\"millimeter\""), 12, "\"" + unit + "\"");
}

// An object default of base material 0, which triangles with properties need.
std::string const Red = "type=\"model\" pid=\"1\" pindex=\"0\"";

// This constant and the four after it declare one extension prefix each: m, p, b, b2 and s. Each
// starts with a space so that it can be passed as Model's `namespaces`. A required extension is
// added by appending a requiredextensions attribute after it.
std::string const Material = " xmlns:m=\"http://schemas.microsoft.com/3dmanufacturing/material/2015/02\"";

std::string const Production = " xmlns:p=\"http://schemas.microsoft.com/3dmanufacturing/production/2015/06\"";
std::string const Beams = " xmlns:b=\"http://schemas.microsoft.com/3dmanufacturing/beamlattice/2017/02\"";
std::string const Balls = " xmlns:b2=\"http://schemas.microsoft.com/3dmanufacturing/beamlattice/balls/2020/07\"";
std::string const Slices = " xmlns:s=\"http://schemas.microsoft.com/3dmanufacturing/slice/2015/07\"";

// The standard package around a model part, with more parts as given.
Parts Package(std::string const& model, Parts const& more = {}) {
    // The three parts of a minimal package come first, with the root relationships naming
    // /3D/3dmodel.model as the start part. Extra parts are appended after them in the order given.
    // The broken cases that need a missing or different start part build their Parts by hand
    // instead.
    Parts parts{{"[Content_Types].xml", ContentTypes},
                {"_rels/.rels", RelationshipsXml({"/3D/3dmodel.model"})},
                {"3D/3dmodel.model", model}};
    parts.insert(parts.end(), more.begin(), more.end());
    return parts;
}

// A mesh object with the vertices, triangles and lattice given as XML.
std::string Mesh(int id, std::string const& attributes, std::string const& vertices, std::string const& triangles,
                 std::string const& lattice = "") {
    // Like Object, but the vertices and triangles are free text. This lets a case give no
    // triangles, a bad coordinate or an out-of-range index. The whole object still stays on one
    // line.
    return "<object id=\"" + std::to_string(id) + "\" " + attributes + "><mesh><vertices>" + vertices +
           "</vertices><triangles>" + triangles + "</triangles>" + lattice + "</mesh></object>\n";
}

// The same three vertices Object uses, for use with Mesh.
std::string const ThreeVertices =
    "<vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"10\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"10\" z=\"0\"/>";

// A lattice over the three vertices of Object(): beams as given.
std::string Lattice(std::string const& attributes, std::string const& beams, std::string const& more = "") {
    // The `b` prefix must be declared by the model, which the Beams constant does. A radius of 1
    // and a minlength of 0.0001 are the two attributes a lattice needs, so cases add only what
    // they test through `attributes`. `more` follows the beams inside the lattice, for ball
    // elements.
    return "<b:beamlattice radius=\"1\" minlength=\"0.0001\" " + attributes + "><b:beams>" + beams + "</b:beams>" +
           more + "</b:beamlattice>";
}

// A p:UUID attribute in the hyphenated UUID form. It needs the `p` prefix from Production, and is
// reused wherever the production extension asks for a UUID.
std::string const Uuid = "p:UUID=\"0b1e2c6a-2f4e-4bb1-9b3e-5a6b7c8d9e0f\"";

// Every rule a consumer can check, broken by the smallest package that breaks it and no other,
// and the same package mended, which reads without a warning. The rule's name says where the
// format states it (core chapter, or M, P, B, S for the materials, production, beam lattice
// and slice extensions), as docs/3mf.md lists them.
TEST(Read3mfRules, EachRuleBrokenIsRefusedWithItsPlaceAndMendedReads) {
    // One rule: a package that breaks it, the same package mended, and the exact message the
    // broken one must give.
    struct Case {
        // Shown through SCOPED_TRACE, so a failing expectation says which rule it came from.
        std::string rule;
        // Must make ReadError return the path, ": " and `message`.
        Parts broken;
        // Must make ReadError return an empty string, and must read with `mendedWarnings` warnings
        // and at least one triangle.
        Parts mended;
        std::string message;             // after "<file>: "
        std::string bzip2Part = {};      // a part the broken package compresses with bzip2
        std::size_t mendedWarnings = 0;  // slice stacks read past are named in a warning
    };
    // An extension namespace the reader does not know. Requiring it must refuse the file, while
    // merely declaring it must read.
    std::string const quantum = " xmlns:q=\"http://example.com/3dmanufacturing/quantum/2031\"";
    // The same item Model places by default, spelled out for calls that pass namespaces and so
    // must also pass the build.
    std::string const item = "<item objectid=\"2\"/>";
    // Takes id 1, the same id as Bases, so it stands in for the base materials where a case needs
    // a colour group in that place.
    std::string const colours = "<m:colorgroup id=\"1\"><m:color color=\"#FF0000\"/></m:colorgroup>\n";
    // Texture 5, whose path and content type are both valid. The M6 cases drop or change one of
    // these attributes.
    std::string const texture = "<m:texture2d id=\"5\" path=\"/3D/Textures/t.png\" contenttype=\"image/png\"/>\n";
    std::string const withMetadata =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" "
        "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
        "xmlns:v=\"http://example.com/vendor\">\n";
    auto metadata = [&](std::string const& entries) {
        return withMetadata + entries + "\n<resources>\n" + Object(2) + "</resources>\n<build>\n" + item +
               "\n</build>\n</model>\n";
    };
    auto multi = [&](std::string const& pids) {
        return Bases +
               "<m:compositematerials id=\"3\" matid=\"1\" matindices=\"0 1\"><m:composite values=\"1 0\"/>"
               "</m:compositematerials>\n<m:compositematerials id=\"4\" matid=\"1\" matindices=\"0\"><m:composite "
               "values=\"1\"/></m:compositematerials>\n"
               "<m:colorgroup id=\"6\"><m:color color=\"#00FF00\"/></m:colorgroup>\n<m:multiproperties id=\"7\" "
               "pids=\"1 6\"><m:multi pindices=\"0 0\"/></m:multiproperties>\n<m:multiproperties id=\"8\" pids=\"" +
               pids + "\"><m:multi pindices=\"0 0\"/></m:multiproperties>\n" + Object(2);
    };
    // Object 2 for the second model part. It carries a p:UUID because the mended production
    // packages require that extension.
    std::string const other = Object(2, "type=\"model\" p:UUID=\"00000000-0000-0000-0000-000000000001\"");
    // A non-root model part with no build items, plus the relationships of 3D/3dmodel.model naming
    // it. The P3.3 case keeps only the first entry to drop that relationship.
    Parts const otherPart{{"3D/other.model", Model(other, "", Production)},
                          {"3D/_rels/3dmodel.model.rels", RelationshipsXml({"/3D/other.model"})}};
    // Declares the `p` prefix and requires it, which makes UUIDs compulsory on the build, its
    // items and the objects.
    std::string const productionModel = Production + " requiredextensions=\"p\"";
    // Declares `b` and requires it, which the lattice cases need unless they test exactly that
    // requirement.
    std::string const requiredBeams = Beams + " requiredextensions=\"b\"";
    // A model that requires the production extension, with the UUID of its build.
    auto Produced = [&](std::string const& resources, std::string const& build) {
        std::string model = Model(resources, build, productionModel);
        return model.replace(model.find("<build>"), 7, "<build " + Uuid + ">");
    };
    // Joins vertices 0 and 1 of Object's triangle. That is 10 mm, well above Lattice's minlength
    // of 0.0001, so the beam is never left out for being short.
    std::string const beam = "<b:beam v1=\"0\" v2=\"1\"/>";
    std::string const sliced = SliceStack(3) + Object(2, "type=\"model\" s:slicestackid=\"3\"");
    std::string const core = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";

    // Each broken package differs from its mended one in only the construct the rule is about. The
    // line numbers in the messages follow from Model's layout. The first case's two packages are
    // equal; only the bzip2 compression of the model part breaks it, and the 12 in its message is
    // the zip method number for bzip2. The two slice cases expect one warning when mended, because
    // their mended packages hold a slice stack that is read past.
    std::vector<Case> const cases{
        // ---- package (core chapters 1 and 2) ----
        {"1.1 parts stored or deflated", Package(Model(Object(2))), Package(Model(Object(2))),
         "3D/3dmodel.model: the part is compressed with zip method 12; 3MF parts are stored or deflated",
         "3D/3dmodel.model"},
        {"2.1 content types part",
         Parts{{"_rels/.rels", RelationshipsXml({"/3D/3dmodel.model"})}, {"3D/3dmodel.model", Model(Object(2))}},
         Package(Model(Object(2))), "a zip archive, but not a 3MF package: it has no [Content_Types].xml"},
        {"2.1.1 a start part", Parts{{"[Content_Types].xml", ContentTypes}, {"3D/3dmodel.model", Model(Object(2))}},
         Package(Model(Object(2))), "a zip archive, but not a 3MF package: _rels/.rels names no 3D model part"},
        {"2.1.1 one start part",
         Parts{{"[Content_Types].xml", ContentTypes},
               {"_rels/.rels", RelationshipsXml({"/3D/3dmodel.model", "/3D/b.model"})},
               {"3D/3dmodel.model", Model(Object(2))},
               {"3D/b.model", Model(Object(2))}},
         Package(Model(Object(2))),
         "_rels/.rels: the package names 2 root 3D model parts (/3D/3dmodel.model, /3D/b.model); a 3MF package has "
         "one"},
        {"2.1.1 the start part is in the package",
         Parts{{"[Content_Types].xml", ContentTypes},
               {"_rels/.rels", RelationshipsXml({"/3D/x.model"})},
               {"3D/3dmodel.model", Model(Object(2))}},
         Package(Model(Object(2))), "3D/x.model: the 3D model part is missing from the package"},
        {"2.1.1 the model part's content type",
         Parts{{"[Content_Types].xml",
                ContentTypes.substr(0, ContentTypes.find("<Default Extension=\"model\"")) + "</Types>"},
               {"_rels/.rels", RelationshipsXml({"/3D/3dmodel.model"})},
               {"3D/3dmodel.model", Model(Object(2))}},
         Package(Model(Object(2))),
         "3D/3dmodel.model: the 3D model part's content type is \"\", not "
         "application/vnd.ms-package.3dmanufacturing-3dmodel+xml"},
        // ---- XML (core 2.3) ----
        {"2.3.2a UTF-8", Package("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + Model(Object(2)).substr(38)),
         Package(Model(Object(2))), "3D/3dmodel.model: line 1: the encoding \"ISO-8859-1\"; 3MF parts are UTF-8"},
        {"2.3.2b no DTD", Package(Model(Object(2)).insert(39, "<!DOCTYPE model [<!ENTITY a \"b\">]>\n")),
         Package(Model(Object(2))), "3D/3dmodel.model: line 2: a document type declaration (DTD), which 3MF forbids"},
        {"2.3.2c every prefix declared", Package(Model(Object(2, "type=\"model\" ms:finish=\"gloss\""))),
         Package(Model(Object(2, "type=\"model\" ms:finish=\"gloss\""), item, " xmlns:ms=\"http://example.com/ms\"")),
         "3D/3dmodel.model: line 4, column 0: the namespace prefix \"ms\" is not declared (in <object>); every "
         "prefix must be bound to its namespace"},
        {"2.3.2c core elements only from the core",
         Package(Model(
             Bases + "<m:multiproperties id=\"3\" pids=\"1\"><multi pindices=\"0\"/></m:multiproperties>\n" + Object(2),
             item, Material)),
         Package(Model(Bases +
                           "<m:multiproperties id=\"3\" pids=\"1\"><m:multi pindices=\"0\"/></m:multiproperties>\n" +
                           Object(2),
                       item, Material)),
         "3D/3dmodel.model: line 5: <multi> is no element of the 3MF core namespace (an extension's elements need "
         "their extension's namespace)"},
        {"2.3.2c elements where the schema puts them", Package(Model(Object(2), Object(3))),
         Package(Model(Object(2) + Object(3))), "3D/3dmodel.model: line 7: <object> cannot stand inside <build>"},
        {"2.3.2 well-formed", Package(Model(Object(2)).substr(0, 200)), Package(Model(Object(2))),
         "3D/3dmodel.model: line 4, column 44: not well-formed XML: unclosed token"},
        {"2.3.4 no xml:space", Package(Model(Object(2, "type=\"model\" xml:space=\"preserve\""))),
         Package(Model(Object(2))), "3D/3dmodel.model: line 4: the attribute xml:space, which 3MF forbids"},
        // ---- model (core 3.4) ----
        {"3.4 unit", Package(InUnit(Model(Object(2)), "furlong")), Package(InUnit(Model(Object(2)), "inch")),
         "3D/3dmodel.model: line 2: unit \"furlong\" is none of micron, millimeter, centimeter, inch, foot and "
         "meter"},
        {"3.4 required extensions supported", Package(Model(Object(2), item, quantum + " requiredextensions=\"q\"")),
         Package(Model(Object(2), item, quantum)),
         "3D/3dmodel.model: line 2: the file requires the extension http://example.com/3dmanufacturing/quantum/2031 "
         "(prefix \"q\"), which this reader does not support"},
        {"3.4 required prefixes declared", Package(Model(Object(2), item, Material + " requiredextensions=\"m x\"")),
         Package(Model(Object(2), item, Material + " requiredextensions=\"m\"")),
         "3D/3dmodel.model: line 2: requiredextensions names the prefix \"x\", which the model element does not "
         "declare"},
        {"3.4 required or recommended",
         Package(Model(Object(2), item, Material + " requiredextensions=\"m\" recommendedextensions=\"m\"")),
         Package(Model(Object(2), item, Material + " recommendedextensions=\"m\"")),
         "3D/3dmodel.model: line 2: the extension http://schemas.microsoft.com/3dmanufacturing/material/2015/02 "
         "(prefix \"m\") is both required and recommended"},
        {"3.4.1a metadata has a name", Package(metadata("<metadata>Ann</metadata>")),
         Package(metadata("<metadata name=\"Designer\">Ann</metadata>")),
         "3D/3dmodel.model: line 3: <metadata> without a name"},
        {"3.4.1a metadata names are defined", Package(metadata("<metadata name=\"Painter\">Ann</metadata>")),
         Package(metadata("<metadata name=\"v:Painter\">Ann</metadata>")),
         "3D/3dmodel.model: line 3: metadata \"Painter\" is no name the 3MF core defines, and has no "
         "namespace prefix"},
        {"3.4.1a metadata prefixes are declared", Package(metadata("<metadata name=\"w:Painter\">Ann</metadata>")),
         Package(metadata("<metadata name=\"v:Painter\">Ann</metadata>")),
         "3D/3dmodel.model: line 3: metadata \"w:Painter\": the prefix \"w\" is not declared on the model element"},
        {"3.4.1b metadata names once",
         Package(metadata("<metadata name=\"Title\">A</metadata><metadata name=\"Title\">B</metadata>")),
         Package(metadata("<metadata name=\"Title\">A</metadata><metadata name=\"Designer\">B</metadata>")),
         "3D/3dmodel.model: line 3: metadata \"Title\" is given twice"},
        {"3.4.2 resource ids unique", Package(Model(Bases + Object(2) + Object(2))),
         Package(Model(Bases + Object(2) + Object(3))),
         "3D/3dmodel.model: line 6: object 2: resource id 2 is used again (first on line 5)"},
        {"3.4.3 items name objects", Package(Model(Object(2), "<item objectid=\"5\"/>")), Package(Model(Object(2))),
         "3D/3dmodel.model: line 7: build item 0: object 5 is not defined"},
        {"3.4.3 no items of type other", Package(Model(Object(2, "type=\"other\""))),
         Package(Model(Object(2, "type=\"support\""))),
         "3D/3dmodel.model: line 7: build item 0 places object 2, whose type is \"other\""},
        {"3.4.3 no items of type other, however deep",
         Package(Model(Object(1, "type=\"other\"") +
                       "<object id=\"2\" type=\"model\"><components><component objectid=\"1\"/></components>"
                       "</object>\n")),
         Package(Model(Object(1, "type=\"surface\"") +
                       "<object id=\"2\" type=\"model\"><components><component objectid=\"1\"/></components>"
                       "</object>\n")),
         "3D/3dmodel.model: line 8: build item 0 places object 2, whose type is \"other\" (through its components)"},
        // ---- objects (core 4) ----
        {"4 object types", Package(Model(Object(2, "type=\"part\""))), Package(Model(Object(2, "type=\"model\""))),
         "3D/3dmodel.model: line 4: object 2: type \"part\" is none of model, solidsupport, support, surface and "
         "other"},
        {"4 properties need the object's default",
         Package(Model(Bases + Object(2, "type=\"model\"", "pid=\"1\" p1=\"1\""))),
         Package(Model(Bases + Object(2, Red, "pid=\"1\" p1=\"1\""))),
         "3D/3dmodel.model: line 5: object 2, triangle 0: the triangle has properties, so its object must give pid "
         "and pindex as their default"},
        {"4 pindex with pid", Package(Model(Bases + Object(2, "type=\"model\" pindex=\"0\""))),
         Package(Model(Bases + Object(2, Red))), "3D/3dmodel.model: line 5: object 2: pindex without pid"},
        {"4 no properties on components",
         Package(Model(Bases + Object(3) +
                       "<object id=\"2\" type=\"model\" pid=\"1\" pindex=\"0\"><components><component "
                       "objectid=\"3\"/></components></object>\n")),
         Package(Model(Bases + Object(3) +
                       "<object id=\"2\" type=\"model\"><components><component objectid=\"3\"/></components>"
                       "</object>\n")),
         "3D/3dmodel.model: line 6: object 2: an object of components must not carry pid or pindex (its components "
         "give the properties)"},
        {"4 a shape", Package(Model("<object id=\"2\" type=\"model\"></object>\n")), Package(Model(Object(2))),
         "3D/3dmodel.model: line 4: object 2: neither <mesh> nor <components>"},
        {"4.1.4 triangles", Package(Model(Mesh(2, "type=\"model\"", ThreeVertices, ""))), Package(Model(Object(2))),
         "3D/3dmodel.model: line 4: object 2: <mesh> without triangles"},
        {"4.1.3 vertex coordinates are numbers",
         Package(Model(Mesh(2, "type=\"model\"",
                            "<vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1,5\" y=\"0\" z=\"0\"/><vertex x=\"0\" "
                            "y=\"10\" z=\"0\"/>",
                            "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/>"))),
         Package(Model(Mesh(2, "type=\"model\"",
                            "<vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1.5\" y=\"0\" z=\"0\"/><vertex x=\"0\" "
                            "y=\"10\" z=\"0\"/>",
                            "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/>"))),
         "3D/3dmodel.model: line 4: object 2, vertex 1: x \"1,5\" is no finite number"},
        {"4.1.4.1 vertex indices in range",
         Package(Model(Mesh(2, "type=\"model\"", ThreeVertices, "<triangle v1=\"0\" v2=\"1\" v3=\"3\"/>"))),
         Package(Model(Mesh(2, "type=\"model\"", ThreeVertices, "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/>"))),
         "3D/3dmodel.model: line 4: object 2, triangle 0: v3 3 is beyond the 3 vertices"},
        {"4.1.4.1 vertex indices distinct",
         Package(Model(Mesh(2, "type=\"model\"", ThreeVertices, "<triangle v1=\"0\" v2=\"1\" v3=\"1\"/>"))),
         Package(Model(Mesh(2, "type=\"model\"", ThreeVertices, "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/>"))),
         "3D/3dmodel.model: line 4: object 2, triangle 0: the vertex indices 0, 1 and 1 are not distinct"},
        {"4.1.4.1 property indices in their group", Package(Model(Bases + Object(2, Red, "pid=\"1\" p1=\"2\""))),
         Package(Model(Bases + Object(2, Red, "pid=\"1\" p1=\"1\""))),
         "3D/3dmodel.model: line 5: object 2, triangle 0: p1 2 is beyond the 2 entries of base materials 1"},
        {"4.1.4.1 property groups defined", Package(Model(Bases + Object(2, Red, "pid=\"9\" p1=\"0\""))),
         Package(Model(Bases + Object(2, Red, "pid=\"1\" p1=\"0\""))),
         "3D/3dmodel.model: line 5: object 2, triangle 0: property group 9 is not defined before it"},
        {"4.1.4.1 property groups are groups",
         Package(Model(Object(1) + Object(2, "type=\"model\" pid=\"1\" pindex=\"0\""))),
         Package(Model(Bases + Object(2, Red))), "3D/3dmodel.model: line 5: object 2: resource 1 is no property group"},
        {"4.1.4.1 base materials form no gradients",
         Package(Model(Bases + Object(2, Red, "pid=\"1\" p1=\"0\" p2=\"1\""))),
         Package(Model(Bases + Object(2, Red, "pid=\"1\" p1=\"1\" p2=\"1\""))),
         "3D/3dmodel.model: line 5: object 2, triangle 0: base materials 1 at its corners differ; base materials "
         "form no gradients"},
        {"4.2.1 components name objects defined before",
         Package(Model("<object id=\"2\" type=\"model\"><components><component objectid=\"3\"/></components>"
                       "</object>\n" +
                       Object(3))),
         Package(Model(Object(3) +
                       "<object id=\"2\" type=\"model\"><components><component objectid=\"3\"/></components>"
                       "</object>\n")),
         "3D/3dmodel.model: line 4: object 2, component 0: object 3 is not defined before it"},
        {"3.3 transforms are 12 numbers",
         Package(Model(Object(2), "<item objectid=\"2\" transform=\"1 0 0 0 1 0 0 0 1\"/>")),
         Package(Model(Object(2), "<item objectid=\"2\" transform=\"1 0 0 0 1 0 0 0 1 5 0 0\"/>")),
         "3D/3dmodel.model: line 7: build item 0: transform \"1 0 0 0 1 0 0 0 1\" is not 12 finite numbers"},
        {"5.1 base materials have a name",
         Package(Model("<basematerials id=\"1\"><base displaycolor=\"#FF0000\"/></basematerials>\n" + Object(2))),
         Package(Model("<basematerials id=\"1\"><base name=\"red\" displaycolor=\"#FF0000\"/></basematerials>\n" +
                       Object(2))),
         "3D/3dmodel.model: line 4: base materials 1, base 0: the attribute name is missing"},
        {"5.1.1 colours are sRGB values",
         Package(
             Model("<basematerials id=\"1\"><base name=\"red\" displaycolor=\"red\"/></basematerials>\n" + Object(2))),
         Package(Model("<basematerials id=\"1\"><base name=\"red\" displaycolor=\"#FF0000\"/></basematerials>\n" +
                       Object(2))),
         "3D/3dmodel.model: line 4: base materials 1, base 0: displaycolor \"red\" is no #RRGGBB or #RRGGBBAA"},
        // ---- materials extension ----
        {"M2 colours have their value",
         Package(Model("<m:colorgroup id=\"1\"><m:color/></m:colorgroup>\n" + Object(2), item, Material)),
         Package(Model(colours + Object(2), item, Material)),
         "3D/3dmodel.model: line 4: colour group 1, colour 0: the attribute color is missing"},
        {"M3 texture groups name their texture",
         Package(Model(
             texture + "<m:texture2dgroup id=\"6\"><m:tex2coord u=\"0\" v=\"0\"/></m:texture2dgroup>\n" + Object(2),
             item, Material)),
         Package(Model(
             texture + "<m:texture2dgroup id=\"6\" texid=\"5\"><m:tex2coord u=\"0\" v=\"0\"/></m:texture2dgroup>\n" +
                 Object(2),
             item, Material)),
         "3D/3dmodel.model: line 5: texture coordinate group 6: the attribute texid is missing"},
        {"M3 texid names a texture",
         Package(Model(Bases +
                           "<m:texture2dgroup id=\"6\" texid=\"1\"><m:tex2coord u=\"0\" v=\"0\"/>"
                           "</m:texture2dgroup>\n" +
                           Object(2),
                       item, Material)),
         Package(Model(
             texture + "<m:texture2dgroup id=\"6\" texid=\"5\"><m:tex2coord u=\"0\" v=\"0\"/></m:texture2dgroup>\n" +
                 Object(2),
             item, Material)),
         "3D/3dmodel.model: line 5: texture coordinate group 6: resource 1 is no texture"},
        {"M4c composites name their base materials",
         Package(Model(
             Bases + "<m:compositematerials id=\"3\"><m:composite values=\"1\"/></m:compositematerials>\n" + Object(2),
             item, Material)),
         Package(Model(Bases +
                           "<m:compositematerials id=\"3\" matid=\"1\" matindices=\"0\"><m:composite values=\"1\"/>"
                           "</m:compositematerials>\n" +
                           Object(2),
                       item, Material)),
         "3D/3dmodel.model: line 5: composite materials 3: the attribute matid is missing"},
        {"M4d composites name their constituents",
         Package(Model(Bases +
                           "<m:compositematerials id=\"3\" matid=\"1\"><m:composite values=\"1\"/>"
                           "</m:compositematerials>\n" +
                           Object(2),
                       item, Material)),
         Package(Model(Bases +
                           "<m:compositematerials id=\"3\" matid=\"1\" matindices=\"0\"><m:composite values=\"1\"/>"
                           "</m:compositematerials>\n" +
                           Object(2),
                       item, Material)),
         "3D/3dmodel.model: line 5: composite materials 3: the attribute matindices is missing"},
        {"M4 composites mix base materials",
         Package(Model(colours +
                           "<m:compositematerials id=\"3\" matid=\"1\" matindices=\"0\"><m:composite values=\"1\"/>"
                           "</m:compositematerials>\n" +
                           Object(2),
                       item, Material)),
         Package(Model(Bases +
                           "<m:compositematerials id=\"3\" matid=\"1\" matindices=\"0\"><m:composite values=\"1\"/>"
                           "</m:compositematerials>\n" +
                           Object(2),
                       item, Material)),
         "3D/3dmodel.model: line 5: composite materials 3: matid 1 is colour group, not base materials"},
        {"M4 constituents in their group",
         Package(Model(Bases +
                           "<m:compositematerials id=\"3\" matid=\"1\" matindices=\"0 2\"><m:composite values=\"1\"/>"
                           "</m:compositematerials>\n" +
                           Object(2),
                       item, Material)),
         Package(Model(Bases +
                           "<m:compositematerials id=\"3\" matid=\"1\" matindices=\"0 1\"><m:composite values=\"1\"/>"
                           "</m:compositematerials>\n" +
                           Object(2),
                       item, Material)),
         "3D/3dmodel.model: line 5: composite materials 3: matindices 2 is beyond the 2 entries of base materials 1"},
        {"M4.1 shares between 0 and 1",
         Package(Model(Bases +
                           "<m:compositematerials id=\"3\" matid=\"1\" matindices=\"0 1\"><m:composite values=\"1 3\"/>"
                           "</m:compositematerials>\n" +
                           Object(2),
                       item, Material)),
         Package(Model(Bases +
                           "<m:compositematerials id=\"3\" matid=\"1\" matindices=\"0 1\"><m:composite "
                           "values=\"0.25 0.75\"/></m:compositematerials>\n" +
                           Object(2),
                       item, Material)),
         "3D/3dmodel.model: line 5: composite materials 3, composite 0: the value 3.000000 is not between 0 and 1"},
        {"M5b one material: base and composite", Package(Model(multi("1 3"), item, Material)),
         Package(Model(multi("3 6"), item, Material)),
         "3D/3dmodel.model: line 9: multi-properties 8: pids name more than one material (base materials or "
         "composite materials)"},
        {"M5b one material: base twice", Package(Model(multi("1 1"), item, Material)),
         Package(Model(multi("1 6"), item, Material)),
         "3D/3dmodel.model: line 9: multi-properties 8: pids name more than one material (base materials or "
         "composite materials)"},
        {"M5c one colour group", Package(Model(multi("6 6"), item, Material)),
         Package(Model(multi("1 6"), item, Material)),
         "3D/3dmodel.model: line 9: multi-properties 8: pids name more than one colour group"},
        {"M5d one material: composites twice", Package(Model(multi("3 4"), item, Material)),
         Package(Model(multi("4 6"), item, Material)),
         "3D/3dmodel.model: line 9: multi-properties 8: pids name more than one material (base materials or "
         "composite materials)"},
        {"M5e no multi-properties in multi-properties", Package(Model(multi("7 6"), item, Material)),
         Package(Model(multi("1 6"), item, Material)),
         "3D/3dmodel.model: line 9: multi-properties 8: pids name multi-properties 7; multi-properties cannot "
         "layer multi-properties"},
        {"M5 the material first", Package(Model(multi("6 1"), item, Material)),
         Package(Model(multi("1 6"), item, Material)),
         "3D/3dmodel.model: line 9: multi-properties 8: the material 1 must be the first layer"},
        {"M5 blend methods between layers",
         Package(Model(
             multi("1 6").replace(multi("1 6").find("pids=\"1 6\">"), 11, "pids=\"1 6\" blendmethods=\"mix mix\">"),
             item, Material)),
         Package(Model(
             multi("1 6").replace(multi("1 6").find("pids=\"1 6\">"), 11, "pids=\"1 6\" blendmethods=\"multiply\">"),
             item, Material)),
         "3D/3dmodel.model: line 8: multi-properties 7: 2 blendmethods for 2 layers; there is one for each layer "
         "after the first"},
        {"M5.1 indices in their layer's group",
         Package(Model(multi("1 6").replace(multi("1 6").find("pindices=\"0 0\""), 15, "pindices=\"0 1\""), item,
                       Material)),
         Package(Model(multi("1 6"), item, Material)),
         "3D/3dmodel.model: line 8: multi-properties 7, entry 0: pindices 1 is beyond the 1 entries of colour group "
         "6"},
        {"M6 textures have a path",
         Package(Model("<m:texture2d id=\"5\" contenttype=\"image/png\"/>\n" + Object(2), item, Material)),
         Package(Model(texture + Object(2), item, Material)),
         "3D/3dmodel.model: line 4: texture 5: the attribute path is missing"},
        {"M6 textures are PNG or JPEG",
         Package(Model("<m:texture2d id=\"5\" path=\"/3D/Textures/t.png\" contenttype=\"image/gif\"/>\n" + Object(2),
                       item, Material)),
         Package(Model(texture + Object(2), item, Material)),
         "3D/3dmodel.model: line 4: texture 5: contenttype \"image/gif\" is neither image/png nor image/jpeg"},
        // ---- production extension ----
        {"P1 other parts need the extension required",
         Package(Model(Object(3), "<item objectid=\"2\" p:path=\"/3D/other.model\"/>", Production), otherPart),
         Package(Produced(Object(3, "type=\"model\" " + Uuid),
                          "<item objectid=\"2\" p:path=\"/3D/other.model\" " + Uuid + "/>"),
                 otherPart),
         "3D/3dmodel.model: line 7: p:path names another model part, but the model does not require the production "
         "extension"},
        {"P3.3 other parts related from the root part",
         Package(Produced(Object(3, "type=\"model\" " + Uuid),
                          "<item objectid=\"2\" p:path=\"/3D/other.model\" " + Uuid + "/>"),
                 {otherPart[0]}),
         Package(Produced(Object(3, "type=\"model\" " + Uuid),
                          "<item objectid=\"2\" p:path=\"/3D/other.model\" " + Uuid + "/>"),
                 otherPart),
         "3D/3dmodel.model: line 7: p:path \"/3D/other.model\" is no model part the root part's relationships name"},
        {"P2 paths only in the root part",
         Package(Produced(Object(3, "type=\"model\" " + Uuid),
                          "<item objectid=\"4\" p:path=\"/3D/other.model\" " + Uuid + "/>"),
                 {{"3D/other.model", Model(other + "<object id=\"4\" type=\"model\" " + Uuid +
                                               "><components><component objectid=\"2\" "
                                               "p:path=\"/3D/other.model\" " +
                                               Uuid + "/></components></object>\n",
                                           "", Production)},
                  otherPart[1]}),
         Package(Produced(Object(3, "type=\"model\" " + Uuid),
                          "<item objectid=\"4\" p:path=\"/3D/other.model\" " + Uuid + "/>"),
                 {{"3D/other.model",
                   Model(other + "<object id=\"4\" type=\"model\" " + Uuid + "><components><component objectid=\"2\" " +
                             Uuid + "/></components></object>\n",
                         "", Production)},
                  otherPart[1]}),
         "3D/other.model: line 5: object 4, component 0: p:path in a model part other than the root; only the root "
         "part may name others"},
        {"P4 UUIDs when the extension is required", Package(Produced(Object(2, "type=\"model\" " + Uuid), item)),
         Package(Produced(Object(2, "type=\"model\" " + Uuid), "<item objectid=\"2\" " + Uuid + "/>")),
         "3D/3dmodel.model: line 7: build item 0: the production extension is required, but p:UUID is missing"},
        {"P4 UUIDs are UUIDs", Package(Model(Object(2, "type=\"model\" p:UUID=\"1234\""), item, Production)),
         Package(Model(Object(2, "type=\"model\" " + Uuid), item, Production)),
         "3D/3dmodel.model: line 4: object 2: UUID \"1234\" is no UUID"},
        // ---- beam lattice extension ----
        {"B1 lattices need the extension required",
         Package(Model(Object(2, "type=\"model\"", "", Lattice("", beam)), item, Beams)),
         Package(Model(Object(2, "type=\"model\"", "", Lattice("", beam)), item, requiredBeams)),
         "3D/3dmodel.model: line 4: object 2, beam lattice: a beam lattice, but the model does not require the beam "
         "lattice extension"},
        {"B2 lattices in model or solid support objects",
         Package(Model(Object(2, "type=\"support\"", "", Lattice("", beam)), item, requiredBeams)),
         Package(Model(Object(2, "type=\"solidsupport\"", "", Lattice("", beam)), item, requiredBeams)),
         "3D/3dmodel.model: line 4: object 2, beam lattice: a beam lattice stands only in objects of type model or "
         "solidsupport"},
        {"B2.1 minlength and radius given",
         Package(Model(Object(2, "type=\"model\"", "",
                              "<b:beamlattice radius=\"1\"><b:beams>" + beam + "</b:beams></b:beamlattice>"),
                       item, requiredBeams)),
         Package(Model(Object(2, "type=\"model\"", "", Lattice("", beam)), item, requiredBeams)),
         "3D/3dmodel.model: line 4: object 2, beam lattice: the attribute minlength is missing"},
        {"B2.1.1.1 beams of two vertices",
         Package(
             Model(Object(2, "type=\"model\"", "", Lattice("", "<b:beam v1=\"1\" v2=\"1\"/>")), item, requiredBeams)),
         Package(Model(Object(2, "type=\"model\"", "", Lattice("", beam)), item, requiredBeams)),
         "3D/3dmodel.model: line 4: object 2, beam 0: v1 and v2 are the same vertex"},
        {"B2.1.1.1 r2 only with r1",
         Package(Model(Object(2, "type=\"model\"", "", Lattice("", "<b:beam v1=\"0\" v2=\"1\" r2=\"2\"/>")), item,
                       requiredBeams)),
         Package(Model(Object(2, "type=\"model\"", "", Lattice("", "<b:beam v1=\"0\" v2=\"1\" r1=\"2\"/>")), item,
                       requiredBeams)),
         "3D/3dmodel.model: line 4: object 2, beam 0: r2 without r1"},
        {"B2.1.1.1 caps",
         Package(Model(Object(2, "type=\"model\"", "", Lattice("", "<b:beam v1=\"0\" v2=\"1\" cap1=\"round\"/>")), item,
                       requiredBeams)),
         Package(Model(Object(2, "type=\"model\"", "", Lattice("", "<b:beam v1=\"0\" v2=\"1\" cap1=\"butt\"/>")), item,
                       requiredBeams)),
         "3D/3dmodel.model: line 4: object 2, beam 0: cap1 \"round\" is none of sphere, hemisphere and butt"},
        {"B2.1 clipping needs a clipping mesh",
         Package(Model(Object(2, "type=\"model\"", "", Lattice("clippingmode=\"inside\"", beam)), item, requiredBeams)),
         Package(Model(Object(2, "type=\"model\"", "", Lattice("clippingmode=\"none\"", beam)), item, requiredBeams)),
         "3D/3dmodel.model: line 4: object 2, beam lattice: clippingmode inside without a clippingmesh"},
        {"B2.1 clipping meshes defined before and not the lattice's own",
         Package(Model(Object(2, "type=\"model\"", "", Lattice("clippingmesh=\"2\"", beam)), item, requiredBeams)),
         Package(Model(Object(2, "type=\"model\"", "", Lattice("", beam)), item, requiredBeams)),
         "3D/3dmodel.model: line 4: object 2, beam lattice: clippingmesh names the lattice's own object"},
        {"B2.1 balls need a ball radius",
         Package(
             Model(Object(2, "type=\"model\"", "", Lattice("b2:ballmode=\"all\"", beam)), item, requiredBeams + Balls)),
         Package(Model(Object(2, "type=\"model\"", "", Lattice("b2:ballmode=\"none\"", beam)), item,
                       requiredBeams + Balls)),
         "3D/3dmodel.model: line 4: object 2, beam lattice: ballmode all without a ballradius"},
        {"B2.1.2 balls at the ends of beams",
         Package(Model(Object(2, "type=\"model\"", "",
                              Lattice("b2:ballmode=\"mixed\" b2:ballradius=\"1\"", beam,
                                      "<b2:balls><b2:ball vindex=\"2\"/></b2:balls>")),
                       item, requiredBeams + Balls)),
         Package(Model(Object(2, "type=\"model\"", "", Lattice("b2:ballmode=\"none\"", beam)), item,
                       requiredBeams + Balls)),
         "3D/3dmodel.model: line 4: object 2, ball 0: vertex 2 ends no beam"},
        {"B balls required are not drawn",
         Package(Model(Object(2, "type=\"model\"", "", Lattice("", beam)), item,
                       Beams + Balls + " requiredextensions=\"b b2\"")),
         Package(Model(Object(2, "type=\"model\"", "", Lattice("", beam)), item, requiredBeams + Balls)),
         "3D/3dmodel.model: line 2: the file requires the extension "
         "http://schemas.microsoft.com/3dmanufacturing/beamlattice/balls/2020/07 (prefix \"b2\"), which this reader "
         "does not support"},
        // ---- slice extension (slices are not drawn; objects with them are, by their meshes) ----
        {"S slices required are not drawn", Package(Model(Object(2), item, Slices + " requiredextensions=\"s\"")),
         Package(Model(Object(2), item, Slices)),
         "3D/3dmodel.model: line 2: the file requires the extension "
         "http://schemas.microsoft.com/3dmanufacturing/slice/2015/07 (prefix \"s\"), which this reader does not "
         "support"},
        {"S slice stacks defined before",
         Package(Model(Object(2, "type=\"model\" s:slicestackid=\"3\""), item, Slices)),
         Package(Model(sliced, item, Slices)),
         "3D/3dmodel.model: line 4: object 2: slice stack 3 is not defined before it", "", 1},
        {"S low-resolution meshes need slices required",
         Package(Model(Object(2, "type=\"model\" s:meshresolution=\"lowres\""), item, Slices)),
         Package(Model(Object(2, "type=\"model\" s:meshresolution=\"fullres\""), item, Slices)),
         "3D/3dmodel.model: objects with meshresolution lowres, but the model does not require the slice extension"},
        {"S planar transforms for sliced objects",
         Package(Model(sliced, "<item objectid=\"2\" transform=\"1 0 0 0 1 0 0 0 1.0e0 0 0 5\"/>", Slices)),
         Package(Model(sliced, "<item objectid=\"2\" transform=\"1 0 0 0 1 0 0 0 1.0 0 0 5\"/>", Slices)),
         "3D/3dmodel.model: line 8: build item 0 places object 2, which has slices, with a transform that is not "
         "planar (m02, m12, m20, m21 must read 0 and m22 1)",
         "", 1},
    };
    // The bzip2 case can only be written if the zip writer supports that method. On a system
    // without it, the case is skipped rather than failed.
    bool const bzip2 = ZipWritesBzip2();
    // The directory is shared by every case, and the two package files are rewritten on each pass.
    TempDir dir;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.rule);
        // Only the first case names a bzip2 part, so only it can be skipped here.
        if (!c.bzip2Part.empty() && !bzip2) continue;
        auto const broken = dir.Path() / "broken.3mf";
        // The part named by bzip2Part is written with bzip2 compression. An empty name compresses
        // nothing that way.
        WriteZip(broken, c.broken, 0, c.bzip2Part);
        // The whole message is compared, including the file path prefix, so both the rule's
        // wording and its place in the part are checked.
        EXPECT_EQ(ReadError(broken), broken.string() + ": " + c.message);
        auto const mended = dir.Path() / "mended.3mf";
        WriteZip(mended, c.mended);
        // An empty string means the mended package was read without an error.
        EXPECT_EQ(ReadError(mended), "");
        // A KStlDataError from this read is caught so the loop goes on with the next case. The
        // checks inside the try are then not made for that case.
        try {
            ReadResult const result = ReadMeshWithReport(mended);
            // Most cases expect no warning. The two slice cases expect one, naming the slice stack
            // the mended model holds. On a mismatch, the warnings are printed.
            EXPECT_EQ(result.report.warnings.size(), c.mendedWarnings)
                << testing::PrintToString(result.report.warnings);
            // A mended package must still draw something: at least its one triangle.
            EXPECT_GT(result.mesh->GetStlHybrid().GetNumTriangles(), 0u);
        } catch (KStlDataError const&) {
        }
    }
}

// Valid constructs that are not drawn are read past, each named in one warning, and the rest of
// the package is drawn. Among them the multi-properties group that layers a texture resource
// and that no triangle uses (refused only where a triangle uses it).
TEST(Read3mfRules, ValidConstructsNotDrawnAreReadPastWithOneWarning) {
    // A valid package and the one warning it must give. Each package draws exactly one triangle.
    struct Case {
        std::string name;
        Parts parts;
        std::string warning;  // after "<file>: "
    };
    std::string const item = "<item objectid=\"2\"/>";
    // Declares and requires the beam lattice extension for the two lattice cases.
    std::string const requiredBeams = Beams + " requiredextensions=\"b\"";
    std::string const texture = "<m:texture2d id=\"5\" path=\"/3D/Textures/t.png\" contenttype=\"image/png\"/>\n";
    // Root relationships written by hand, so that a thumbnail relationship can sit beside the
    // start part. The thumbnail part holds plain text, because the package is expected to be read
    // past it rather than decoded.
    std::string const thumbnail =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
        "Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
        "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>"
        "<Relationship Target=\"/Metadata/thumbnail.png\" Id=\"rel1\" "
        "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail\"/></Relationships>";
    // In the minlength case, beam 0–1 is 10 mm long and beam 1–2 is about 14.1 mm (the square root
    // of 200). With minlength 11, exactly one beam is left out, which the warning counts. In the
    // multi-properties case, pids "1 5" name texture 5, which is no property group. Because no
    // triangle uses group 6, this gives a warning instead of the error the materials rules would
    // raise.
    std::vector<Case> const cases{
        {"a package thumbnail",
         Parts{{"[Content_Types].xml", ContentTypes},
               {"_rels/.rels", thumbnail},
               {"3D/3dmodel.model", Model(Object(2))},
               {"Metadata/thumbnail.png", "not drawn"}},
         "the package thumbnail /Metadata/thumbnail.png read past, not drawn"},
        {"an unknown namespace",
         Package(Model(Object(2) + "<v:note xmlns:v=\"http://example.com/v\"><v:text/></v:note>\n")),
         "3D/3dmodel.model: elements of the namespace http://example.com/v read past, not drawn"},
        {"display properties",
         Package(Model("<m:pbmetallicdisplayproperties id=\"9\"><m:pbmetallic name=\"steel\" metallicness=\"1\" "
                       "roughness=\"0\"/></m:pbmetallicdisplayproperties>\n" +
                           Object(2),
                       item, Material)),
         "3D/3dmodel.model: display properties (metallic, specular, translucent) read past, drawn as their display "
         "colours"},
        {"triangle sets",
         Package(Model(Object(2, "type=\"model\"", "",
                              "<t:trianglesets xmlns:t=\"http://schemas.microsoft.com/3dmanufacturing/trianglesets/"
                              "2021/07\"><t:triangleset name=\"a\" identifier=\"a\"><t:ref index=\"0\"/>"
                              "</t:triangleset></t:trianglesets>"))),
         "3D/3dmodel.model: triangle sets read past (they name groups of triangles, which are drawn)"},
        {"multi-properties over a texture that no triangle uses",
         Package(Model(Bases + texture +
                           "<m:multiproperties id=\"6\" pids=\"1 5\"><m:multi pindices=\"0 0\"/>"
                           "</m:multiproperties>\n" +
                           Object(2),
                       item, Material)),
         "3D/3dmodel.model: multi-properties 6: pids name resource 5, no property group; read past, as no triangle "
         "uses it"},
        {"beams shorter than the lattice's minlength",
         Package(Model(Object(2, "type=\"model\"", "",
                              "<b:beamlattice radius=\"1\" minlength=\"11\"><b:beams><b:beam v1=\"0\" v2=\"1\"/>"
                              "<b:beam v1=\"1\" v2=\"2\"/></b:beams></b:beamlattice>"),
                       item, requiredBeams)),
         "3D/3dmodel.model: object 2: 1 beams shorter than the lattice's minlength left out, as the format asks"},
        {"balls",
         Package(Model(Object(2, "type=\"model\"", "",
                              "<b:beamlattice radius=\"1\" minlength=\"0.1\" b2:ballmode=\"all\" b2:ballradius=\"2\">"
                              "<b:beams><b:beam v1=\"0\" v2=\"1\"/></b:beams></b:beamlattice>"),
                       item, requiredBeams + Balls)),
         "3D/3dmodel.model: balls at beam ends read past; beams are drawn with their caps"},
        {"a recommended extension not supported",
         Package(Model(Object(2), item, Slices + " recommendedextensions=\"s\"")),
         "3D/3dmodel.model: the recommended extension http://schemas.microsoft.com/3dmanufacturing/slice/2015/07 is "
         "not supported; its content is read past"},
    };
    TempDir dir;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const file = dir.Path() / "valid.3mf";
        WriteZip(file, c.parts);
        // These packages are valid, so any exception here fails the test; there is no try around
        // the read.
        ReadResult const result = ReadMeshWithReport(file);
        // Only the single triangle of Object(2) is counted. Thumbnails, foreign elements, display
        // properties, lattices and balls add no triangles to this count.
        EXPECT_EQ(result.mesh->GetStlHybrid().GetNumTriangles(), 1u);
        // ElementsAre demands exactly one warning, so a construct named twice, or a warning about
        // anything else, fails.
        EXPECT_THAT(result.report.warnings, ElementsAre(file.string() + ": " + c.warning));
    }
}

// A placement that mirrors (a transform of negative determinant) turns the triangle's corners,
// so that it still faces out; a plain one keeps them.
TEST(Read3mfRules, MirroredPlacementsKeepTheTrianglesFacingOut) {
    TempDir dir;
    auto const file = dir.Path() / "mirrored.3mf";
    // Two items place object 2. The second transform's 12 numbers put -1 where x scales and 5 in
    // the z translation, so it maps (x, y, z) to (-x, y, z + 5). This matrix has determinant -1.
    WriteZip(file, Package(Model(Object(2),
                                 "<item objectid=\"2\"/><item objectid=\"2\" transform=\"-1 0 0 0 1 0 0 0 "
                                 "1 0 0 5\"/>")));
    // ReadMesh is used because this test needs only the geometry, not the warnings.
    auto const mesh = ReadMesh(file);
    // Nine coordinates per triangle: three corners in the order the mesh holds them.
    auto const corners = TriangleCorners(*mesh);
    // Each build item yields its own copy of the triangle, in build order.
    ASSERT_EQ(corners.size(), 2u);
    // 10000 internal units a millimetre; the mirrored copy lies at z 5 with x negated.
    EXPECT_EQ(corners[0], (std::array<Coordinate, 9>{0, 0, 0, 100000, 0, 0, 0, 100000, 0}));
    // Mapped vertex by vertex, the corners would be (0,0,5), (-10,0,5) and (0,10,5). The expected
    // order is (0,0,5), (0,10,5) and (-10,0,5). The last two corners are swapped, which undoes the
    // turn the mirror gives the triangle.
    EXPECT_EQ(corners[1], (std::array<Coordinate, 9>{0, 0, 50000, 0, 100000, 50000, -100000, 0, 50000}));
}

// A namespace is known by its URI, whatever prefix names it and wherever it is declared.
TEST(Read3mfRules, NamespacesAreKnownByTheirUriWhereverDeclared) {
    // The same URI that the Beams constant declares with the prefix `b`.
    std::string const beamNamespace = "http://schemas.microsoft.com/3dmanufacturing/beamlattice/2017/02";
    // The lattice binds the URI as its own default namespace, so its unprefixed elements belong to
    // the beam lattice extension, not to the core.
    std::string const asDefault = "<beamlattice xmlns=\"" + beamNamespace +
                                  "\" radius=\"1\" minlength=\"0.0001\"><beams><beam v1=\"0\" v2=\"1\"/></beams>"
                                  "</beamlattice>";
    // The same lattice under a prefix the model element never declares. It is bound on the lattice
    // element itself.
    std::string const withPrefix = "<lattice:beamlattice xmlns:lattice=\"" + beamNamespace +
                                   "\" radius=\"1\" minlength=\"0.0001\"><lattice:beams><lattice:beam v1=\"0\" "
                                   "v2=\"1\"/></lattice:beams></lattice:beamlattice>";
    // The model element still declares `b` and requires it, so the lattice is allowed. The lattice
    // itself does not use that prefix.
    std::string const required = " xmlns:b=\"" + beamNamespace + "\" requiredextensions=\"b\"";
    TempDir dir;
    // Both spellings must give the same result, and both write the same file in turn.
    for (std::string const& lattice : {asDefault, withPrefix}) {
        auto const file = dir.Path() / "namespaces.3mf";
        WriteZip(file, {{"[Content_Types].xml", ContentTypes},
                        {"_rels/.rels", RelationshipsXml({"/3D/3dmodel.model"})},
                        {"3D/3dmodel.model",
                         Model(Object(2, "type=\"model\"", "", lattice), "<item objectid=\"2\"/>", required)}});
        ReadResult const result = ReadMeshWithReport(file);
        // The report counts the one beam, which shows the lattice was recognised and not read past
        // as an unknown namespace.
        EXPECT_EQ(result.report.beams, 1u);
        // An empty list: neither spelling may give a warning about an unknown namespace.
        EXPECT_THAT(result.report.warnings, ElementsAre());
    }
}

// Valid constructs: references in range read, with their colours; an extension namespace
// declared on the model element reads; slice stacks are read past with one warning.
TEST(Read3mfRules, ValidReferencesReadAndSliceStacksAreNamedInAWarning) {
    TempDir dir;
    auto const file = dir.Path() / "valid.3mf";
    std::string const slices = SliceStack(2);
    // Object 3 defaults to base 0 (red), but its triangle names pid 1 with p1 1. The slice
    // namespace is declared but not required, so the slice stack is allowed and read past.
    WriteZip(file, {{"[Content_Types].xml", ContentTypes},
                    {"_rels/.rels", RelationshipsXml({"/3D/3dmodel.model"})},
                    {"3D/3dmodel.model",
                     Model(Bases + slices + Object(3, Red + " s:slicestackid=\"2\"", "pid=\"1\" p1=\"1\""),
                           "<item objectid=\"3\"/>",
                           " xmlns:s=\"http://schemas.microsoft.com/3dmanufacturing/slice/2015/07\"")}});
    ReadResult const result = ReadMeshWithReport(file);
    // The triangle takes its own property, blue (base index 1 of Bases), not the object's red
    // default.
    EXPECT_EQ(TriangleColors(*result.mesh), (std::vector<KStlColor>{KStlColor(0, 0, 255)}));
    // Exactly one warning, naming object 3, the object that references the slice stack.
    EXPECT_THAT(
        result.report.warnings,
        ElementsAre(file.string() + ": object 3: slice stacks read past, not drawn; the objects' meshes are drawn"));
}

// What is said about an object uses the id the file gave it. Required extensions that are
// supported read as usual.
TEST(Read3mfRules, MessagesNameObjectsByTheFilesIds) {
    TempDir dir;
    auto const file = dir.Path() / "ids.3mf";
    // Stack 40 follows object 17 and precedes object 25, so it is defined before the object that
    // names it.
    std::string const slices = SliceStack(40);
    // Requires the materials extension, which the reader supports, while the slice extension is
    // only declared. Object 17 has no slices; object 25 names stack 40.
    WriteZip(file, {{"[Content_Types].xml", ContentTypes},
                    {"_rels/.rels", RelationshipsXml({"/3D/3dmodel.model"})},
                    {"3D/3dmodel.model",
                     Model(Bases + Object(17) + slices + Object(25, "type=\"model\" s:slicestackid=\"40\""),
                           "<item objectid=\"17\"/><item objectid=\"25\"/>",
                           Material + " xmlns:s=\"http://schemas.microsoft.com/3dmanufacturing/slice/2015/07\" "
                                      "requiredextensions=\"m\"")}});
    ReadResult const result = ReadMeshWithReport(file);
    // Both items are drawn, one triangle each. The sliced object is drawn by its mesh.
    EXPECT_EQ(result.mesh->Triangles().size(), 2u);
    // The warning names object 25 by the file's own id, not by its position among the objects.
    EXPECT_THAT(
        result.report.warnings,
        ElementsAre(file.string() + ": object 25: slice stacks read past, not drawn; the objects' meshes are drawn"));
}

}  // namespace
}  // namespace Vornix::Tests
