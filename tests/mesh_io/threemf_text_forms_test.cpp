// The 3MF reader takes runs of vertices and triangles in their plainest form itself and hands
// everything else to the XML parser. Every other way of writing the same elements must read
// the same, and every fault must be refused with the message, line and column that the XML
// parser gives when it reads the text alone.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io_fixtures.h"
#include "meshes.h"
#include "vornix/triangles/io/mesh_reader.h"
#include "vornix/triangles/stl_base.h"
#include "zip_packages.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Triangles;
using namespace Vornix::Triangles::IO;

std::string const CoreNs = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";

// Writes a package of three entries: the content types, a relationship to /3D/3dmodel.model, and
// the model itself under 3D/3dmodel.model. That entry name is the one every expected error message
// starts with.
void WritePackage(std::filesystem::path const& file, std::string const& model) {
    // The fastest deflate: the large models here would take seconds at the default level.
    WriteZip(file,
             {{"[Content_Types].xml", ContentTypesXml()},
              {"_rels/.rels", RelationshipsXml({"/3D/3dmodel.model"})},
              {"3D/3dmodel.model", model}},
             1);
}

// One object: line 5 opens its vertices, which start on line 6. With `viaParser`, a comment
// (as long as the blanks it replaces) stands before the first vertex, so that the plain road
// is not taken and the XML parser reads every element: the reference for positions.
std::string Model(std::string const& vertices, std::string const& triangles, bool viaParser = false,
                  std::string const& objectAttributes = "", std::string const& resources = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" xmlns=\"" + CoreNs +
           "\">\n<resources>" + resources + "\n<object id=\"1\" type=\"model\"" + objectAttributes +
           "><mesh>\n<vertices>" + (viaParser ? "<!---->" : "       ") + "\n" + vertices +
           "</vertices>\n<triangles>\n" + triangles +
           "</triangles>\n</mesh></object>\n</resources>\n<build><item objectid=\"1\"/></build>\n</model>\n";
}

std::string const PlainVertices =
    "<vertex x=\"0\" y=\"0\" z=\"0\"/>\n<vertex x=\"10\" y=\"0\" z=\"0\"/>\n<vertex x=\"10\" y=\"10\" "
    "z=\"0\"/>\n<vertex x=\"0\" y=\"10\" z=\"0\"/>\n";
// Two triangles that split the square along its diagonal from vertex 0 to vertex 2.
std::string const PlainTriangles = "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/>\n<triangle v1=\"0\" v2=\"2\" v3=\"3\"/>\n";

// An empty `error` means the read succeeded. When it is set, corners and colours stay empty
// because the exception stops before they are filled.
struct Outcome {
    std::string error;  // after "<file>: "
    // Nine coordinates per triangle: x, y and z of its first, second and third corner in turn, as
    // the grid check below indexes them with 3 * k + c.
    std::vector<std::array<Coordinate, 9>> corners;
    std::vector<KStlColor> colours;
};

// Each call overwrites the same forms.3mf in `dir`, so a reference read and the read it is
// compared with can share one directory. Only KStlDataError is caught; any other exception escapes
// and fails the test.
Outcome Read(TempDir const& dir, std::string const& model) {
    auto const file = dir.Path() / "forms.3mf";
    WritePackage(file, model);
    Outcome outcome;
    try {
        auto const mesh = ReadMesh(file);
        outcome.corners = TriangleCorners(*mesh);
        outcome.colours = TriangleColors(*mesh);
    } catch (KStlDataError const& error) {
        std::string const message = error.what();
        std::string const prefix = file.string() + ": ";
        // Cutting the temporary path off keeps the expected messages independent of where the
        // directory lies. A message without that prefix is kept whole.
        outcome.error = message.starts_with(prefix) ? message.substr(prefix.size()) : message;
    }
    return outcome;
}

TEST(Read3mfTextForms, OtherFormsOfVerticesAndTrianglesReadAsThePlainForm) {
    // `triangles` defaults to the plain form, so a case that only varies the vertices lists one
    // string.
    struct Case {
        std::string form;
        std::string vertices;
        std::string triangles = PlainTriangles;
    };
    // The search resumes after the inserted text, so a replacement that contains `from` again does
    // not loop. With "\n" to "\r\n", the next search starts past the new "\n".
    auto swapped = [](std::string text, std::string const& from, std::string const& to) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    // A vertex at 99 hidden in markup. If the reader took it for a vertex, the indices would shift
    // and the corners would no longer equal the plain read.
    std::string const hidden = "<vertex x=\"99\" y=\"99\" z=\"99\"/>";
    // Binds prefix c to the core namespace, so c:vertex names the same element as an unprefixed
    // vertex.
    std::string const core = "xmlns:c=\"" + CoreNs + "\"";
    std::vector<Case> const cases{
        {"attributes in another order",
         "<vertex z=\"0\" y=\"0\" x=\"0\"/>\n<vertex y=\"0\" x=\"10\" z=\"0\"/>\n<vertex x=\"10\" z=\"0\" "
         "y=\"10\"/>\n<vertex z=\"0\" x=\"0\" y=\"10\"/>\n",
         "<triangle v3=\"2\" v1=\"0\" v2=\"1\"/>\n<triangle v2=\"2\" v3=\"3\" v1=\"0\"/>\n"},
        {"single quotes", swapped(PlainVertices, "\"", "'"), swapped(PlainTriangles, "\"", "'")},
        {"tabs, line breaks and blanks inside the tags", swapped(PlainVertices, " ", "\t\n  "),
         swapped(PlainTriangles, "/>", " \n/>")},
        {"blanks around the equals sign", swapped(PlainVertices, "=", " = "), swapped(PlainTriangles, "=", "= ")},
        {"CR LF and lone CR line ends", swapped(PlainVertices, "\n", "\r\n"), swapped(PlainTriangles, "\n", "\r")},
        {"all on one line", swapped(PlainVertices, "\n", ""), swapped(PlainTriangles, "\n", "")},
        {"character references and the predefined entities in values",
         swapped(PlainVertices, "x=\"10\"", "x=\"&#49;&#x30;\""), swapped(PlainTriangles, "v3=\"3\"", "v3=\"&#51;\"")},
        {"blanks inside values", swapped(PlainVertices, "\"10\"", "\" 10 \""),
         swapped(PlainTriangles, "\"2\"", "\"2 \"")},
        {"other number forms", swapped(swapped(PlainVertices, "\"10\"", "\"1e1\""), "\"0\"", "\"+0.000\""),
         swapped(PlainTriangles, "\"0\"", "\"+0\"")},
        {"a number longer than the pieces the part is inflated in",
         swapped(PlainVertices, "x=\"10\"", "x=\"" + std::string(1500000, '0') + "10\"")},
        {"leading zeros", swapped(PlainVertices, "\"10\"", "\"010.0\""), swapped(PlainTriangles, "\"2\"", "\"002\"")},
        {"start and end tags", swapped(PlainVertices, "\"/>", "\"></vertex>"),
         swapped(PlainTriangles, "\"/>", "\"></triangle>")},
        {"unknown attributes", swapped(PlainVertices, " z=", " name=\"a\" z="),
         swapped(PlainTriangles, " v2=", " w=\"\" v2=")},
        {"a comment holding a vertex between them", "<vertex x=\"0\" y=\"0\" z=\"0\"/><!-- " + hidden + " -->\n" +
                                                        PlainVertices.substr(PlainVertices.find('\n') + 1)},
        {"a CDATA section holding a vertex", "<![CDATA[" + hidden + "]]>" + PlainVertices},
        {"a processing instruction holding a vertex", PlainVertices + "<?note " + hidden + "?>\n"},
        {"the core under a prefix", swapped(PlainVertices, "<vertex ", "<c:vertex " + core + " "),
         swapped(PlainTriangles, "<triangle ", "<c:triangle " + core + " ")},
        {"the default namespace declared again on the element",
         swapped(PlainVertices, "<vertex ", "<vertex xmlns=\"" + CoreNs + "\" "),
         swapped(PlainTriangles, "<triangle ", "<triangle xmlns=\"" + CoreNs + "\" ")},
        {"a plain run after an element of another form and before another",
         swapped(PlainVertices, "<vertex x=\"10\" y=\"0\"", "<vertex x=\"&#49;0\" y=\"0\""),
         "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/><triangle v1=\"0\" v2=\"2\" v3='3' ></triangle>"},
    };
    // One directory serves every case, since Read rewrites its file each time.
    TempDir dir;
    // The plain form is the reference. Its two triangles show that it was read at all before the
    // other forms are compared with it.
    Outcome const plain = Read(dir, Model(PlainVertices, PlainTriangles));
    ASSERT_EQ(plain.error, "");
    ASSERT_EQ(plain.corners.size(), 2u);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.form);
        Outcome const read = Read(dir, Model(c.vertices, c.triangles));
        EXPECT_EQ(read.error, "");
        // Only corners are compared; none of these forms carries colours.
        EXPECT_EQ(read.corners, plain.corners);
    }
}

TEST(Read3mfTextForms, FaultsAreRefusedWhereTheXmlParserFindsThem) {
    struct Case {
        std::string fault;
        std::string vertices;
        std::string triangles;
        std::string message;  // as the XML parser reading every element gives it
    };
    std::string const three = PlainVertices.substr(0, PlainVertices.rfind("<vertex"));  // lines 6-8
    std::string const oneLine = [&] {
        std::string line;
        for (char c : PlainVertices)
            if (c != '\n') line += c;
        return line;
    }();
    // Faults of the XML carry a column, zero-based: column 14 is the offset of the second x in
    // "<vertex x=\"0\" x=". Faults the reader finds in the values carry only the line.
    std::vector<Case> const cases{
        {"an attribute given twice", three + "<vertex x=\"0\" x=\"0\" y=\"10\" z=\"0\"/>\n", PlainTriangles,
         "3D/3dmodel.model: line 9, column 14: not well-formed XML: duplicate attribute"},
        {"attributes not parted by blanks", three + "<vertex x=\"0\"y=\"10\" z=\"0\"/>\n", PlainTriangles,
         "3D/3dmodel.model: line 9, column 13: not well-formed XML: not well-formed (invalid token)"},
        {"an undefined entity", three + "<vertex x=\"&zero;\" y=\"10\" z=\"0\"/>\n", PlainTriangles,
         "3D/3dmodel.model: line 9, column 0: not well-formed XML: undefined entity"},
        {"a blank inside the closing mark", three + "<vertex x=\"0\" y=\"10\" z=\"0\"/ >\n", PlainTriangles,
         "3D/3dmodel.model: line 9, column 27: not well-formed XML: not well-formed (invalid token)"},
        {"a < inside a value", three + "<vertex x=\"<\" y=\"10\" z=\"0\"/>\n", PlainTriangles,
         "3D/3dmodel.model: line 9, column 11: not well-formed XML: not well-formed (invalid token)"},
        {"a vertex without its end", three + "<vertex x=\"0\" y=\"10\" z=\"0\">\n", PlainTriangles,
         "3D/3dmodel.model: line 10, column 2: not well-formed XML: mismatched tag"},
        {"a number that is none", three + "<vertex x=\"0\" y=\"1x\" z=\"0\"/>\n", PlainTriangles,
         "3D/3dmodel.model: line 9: object 1, vertex 3: y \"1x\" is no finite number"},
        {"a coordinate missing", three + "<vertex x=\"0\" y=\"10\"/>\n", PlainTriangles,
         "3D/3dmodel.model: line 9: object 1, vertex 3: x, y and z are required"},
        {"a vertex index beyond the vertices", PlainVertices,
         "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/>\n<triangle v1=\"0\" v2=\"2\" v3=\"4\"/>\n",
         "3D/3dmodel.model: line 13: object 1, triangle 1: v3 4 is beyond the 4 vertices"},
        {"a vertex twice in a triangle", PlainVertices,
         "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/>\n<triangle v1=\"0\" v2=\"2\" v3=\"0\"/>\n",
         "3D/3dmodel.model: line 13: object 1, triangle 1: the vertex indices 0, 2 and 0 are not distinct"},
        {"an index that is no number", PlainVertices,
         "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/>\n<triangle v1=\"0\" v2=\"-2\" v3=\"3\"/>\n",
         "3D/3dmodel.model: line 13: object 1, triangle 1: v2 \"-2\" is no index"},
        {"a fault on the line of a run", oneLine + "<vertex x=\"0\" x=\"0\" y=\"10\" z=\"0\"/>\n", PlainTriangles,
         "3D/3dmodel.model: line 6, column 126: not well-formed XML: duplicate attribute"},
        {"a fault after a run and a line break inside a tag",
         three + "<vertex\nx=\"0\" y=\"10\" z=\"0\"/>\n<vertex x=\"0\" y=\"10\" z=\"0\"/ >\n", PlainTriangles,
         "3D/3dmodel.model: line 11, column 27: not well-formed XML: not well-formed (invalid token)"},
    };
    TempDir dir;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.fault);
        // The expected text pins the parser road too, so the two roads cannot drift together
        // unnoticed.
        Outcome const reference = Read(dir, Model(c.vertices, c.triangles, true));
        EXPECT_EQ(reference.error, c.message);
        // The plain road must refuse with exactly the parser's message, position included.
        Outcome const read = Read(dir, Model(c.vertices, c.triangles));
        EXPECT_EQ(read.error, reference.error);
    }
}

// Colours given on triangles take the plain road too.
TEST(Read3mfTextForms, TrianglesWithPropertiesReadAsThroughTheXmlParser) {
    std::string const bases =
        "\n<basematerials id=\"5\"><base name=\"red\" displaycolor=\"#FF0000\"/><base name=\"blue\" "
        "displaycolor=\"#0000FF\"/></basematerials>";
    // The first triangle has no properties of its own and takes the object's pid 5, pindex 0
    // (red). The second names p1 1 (blue).
    std::string const triangles =
        "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/>\n<triangle v1=\"0\" v2=\"2\" v3=\"3\" "
        "pid=\"5\" p1=\"1\"/>\n";
    TempDir dir;
    // The object attributes give triangles without their own pid a default property, which the
    // first triangle relies on.
    Outcome const reference = Read(dir, Model(PlainVertices, triangles, true, " pid=\"5\" pindex=\"0\"", bases));
    ASSERT_EQ(reference.error, "");
    Outcome const read = Read(dir, Model(PlainVertices, triangles, false, " pid=\"5\" pindex=\"0\"", bases));
    EXPECT_EQ(read.corners, reference.corners);
    EXPECT_EQ(read.colours, reference.colours);
    // Two distinct colours show that both the object default and the triangle's own p1 were
    // applied, not merely that the two roads agree.
    ASSERT_EQ(read.colours.size(), 2u);
    EXPECT_NE(read.colours[0], read.colours[1]);

    // p2 without p1, refused at its line either way.
    std::string const broken =
        "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/>\n<triangle v1=\"0\" v2=\"2\" v3=\"3\" "
        "p2=\"1\"/>\n";
    // The plain road refuses the p2 without p1 and names its line.
    Outcome const refused = Read(dir, Model(PlainVertices, broken, false, " pid=\"5\" pindex=\"0\"", bases));
    EXPECT_EQ(refused.error, "3D/3dmodel.model: line 14: object 1, triangle 1: p2 or p3 without p1");
    EXPECT_EQ(Read(dir, Model(PlainVertices, broken, true, " pid=\"5\" pindex=\"0\"", bases)).error, refused.error);
}

// A model part longer than the pieces it is inflated in: elements cut at the pieces' ends,
// lines counted over many runs, in every line-end form.
TEST(Read3mfTextForms, ARunAcrossManyPiecesReadsWholeAndCountsItsLines) {
    constexpr int Side = 110;  // 12,100 vertices, 23,762 triangles: about 1.4 MB of XML
    for (std::string const lineEnd : {"\n", "\r\n", " "}) {
        SCOPED_TRACE(lineEnd == "\n" ? "LF" : lineEnd == " " ? "one line" : "CR LF");
        std::string vertices;
        for (int j = 0; j < Side; ++j) {
            for (int i = 0; i < Side; ++i) {
                // Fractional x and exponent z give the numbers several characters each, so piece
                // boundaries fall inside numbers as well as inside tags.
                vertices += "<vertex x=\"" + std::to_string(i) + ".25\" y=\"" + std::to_string(j) + "\" z=\"" +
                            std::to_string((i * j) % 7) + "e-1\"/>" + lineEnd;
            }
        }
        std::string triangles;
        for (int j = 0; j + 1 < Side; ++j) {
            for (int i = 0; i + 1 < Side; ++i) {
                int const a = j * Side + i;
                triangles += "<triangle v1=\"" + std::to_string(a) + "\" v2=\"" + std::to_string(a + 1) + "\" v3=\"" +
                             std::to_string(a + Side + 1) + "\"/>" + lineEnd + "<triangle v1=\"" + std::to_string(a) +
                             "\" v2=\"" + std::to_string(a + Side + 1) + "\" v3=\"" + std::to_string(a + Side) +
                             "\"/>" + lineEnd;
            }
        }
        TempDir dir;
        Outcome const read = Read(dir, Model(vertices, triangles));
        ASSERT_EQ(read.error, "");
        // Each of the (Side - 1)² grid cells gives two triangles: 23,762 here.
        ASSERT_EQ(read.corners.size(), std::size_t{2} * (Side - 1) * (Side - 1));
        // The same text through the XML parser is the reference for every corner.
        Outcome const reference = Read(dir, Model(vertices, triangles, true));
        EXPECT_EQ(read.corners, reference.corners);

        // The last triangle names a vertex beyond; its line is counted over all the runs.
        std::string const last = "<triangle v1=\"0\" v2=\"1\" v3=\"" + std::to_string(Side * Side) + "\"/>";
        Outcome const refused = Read(dir, Model(vertices, triangles + last + "\n"));
        bool const lines = lineEnd != " ";
        std::size_t const line = lines ? 6 + Side * Side + 2 + 2 * (Side - 1) * (Side - 1) : 8;
        // The appended triangle is number 23,762 counting from 0, as the error numbers triangles.
        EXPECT_EQ(refused.error, "3D/3dmodel.model: line " + std::to_string(line) + ": object 1, triangle " +
                                     std::to_string(2 * (Side - 1) * (Side - 1)) + ": v3 " +
                                     std::to_string(Side * Side) + " is beyond the " + std::to_string(Side * Side) +
                                     " vertices");
        // A fault of the XML at the very end, with its column.
        Outcome const broken = Read(dir, Model(vertices, triangles + "<triangle v1=\"0\"v2=\"1\" v3=\"2\"/>\n"));
        // v2 starts at offset 16 of "<triangle v1=\"0\"v2". On one line all the triangles before
        // it share that line, so their length is added.
        std::size_t const column = lines ? 16 : triangles.size() + 16;
        EXPECT_EQ(broken.error, "3D/3dmodel.model: line " + std::to_string(line) + ", column " +
                                    std::to_string(column) + ": not well-formed XML: not well-formed (invalid token)");
    }
}

// A mesh large enough that its vertices and triangles fill several of the chunks the reader
// keeps them in (2^16 elements in plain memory, then 2^18 vertices or 2^19 triangles a chunk):
// every triangle reads with the corners of its place in the grid.
TEST(Read3mfTextForms, AMeshOfSeveralChunksReadsEveryCornerInPlace) {
    // By the counts above, the vertices exceed 2^16 + 2^18 = 327,680 and the triangles exceed 2^16
    // + 2^19 = 589,824, so each spills past its first chunk.
    constexpr int Side = 575;  // 330,625 vertices, 658,952 triangles
    std::string vertices;
    for (int j = 0; j < Side; ++j) {
        for (int i = 0; i < Side; ++i) {
            vertices += "<vertex x=\"" + std::to_string(i) + "\" y=\"" + std::to_string(j) + "\" z=\"0\"/>\n";
        }
    }
    std::string triangles;
    for (int j = 0; j + 1 < Side; ++j) {
        for (int i = 0; i + 1 < Side; ++i) {
            int const a = j * Side + i;
            triangles += "<triangle v1=\"" + std::to_string(a) + "\" v2=\"" + std::to_string(a + 1) + "\" v3=\"" +
                         std::to_string(a + Side + 1) + "\"/>\n<triangle v1=\"" + std::to_string(a) + "\" v2=\"" +
                         std::to_string(a + Side + 1) + "\" v3=\"" + std::to_string(a + Side) + "\"/>\n";
        }
    }
    TempDir dir;
    Outcome const read = Read(dir, Model(vertices, triangles));
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.corners.size(), std::size_t{2} * (Side - 1) * (Side - 1));
    // Taking the unit from the result keeps the expected corners free of the reader's internal
    // scale for millimetres.
    Coordinate const mm = read.corners[0][3];  // the second corner of the first triangle is at x = 1 mm
    ASSERT_GT(mm, 0);
    auto const corner = [&](int vertex) {
        return std::array<Coordinate, 3>{(vertex % Side) * mm, (vertex / Side) * mm, 0};
    };
    std::size_t wrong = 0;
    for (std::size_t t = 0; t < read.corners.size(); ++t) {
        // t / 2 is the grid cell, in column cell % (Side - 1) and row cell / (Side - 1). For
        // example, t = 1149 gives cell 574, column 0, row 1 and so a = 575.
        int const a = static_cast<int>(t / 2 % (Side - 1)) + static_cast<int>(t / 2 / (Side - 1)) * Side;
        // Even triangles are a, a + 1, a + Side + 1 and odd ones are a, a + Side + 1, a + Side, in
        // the order the text wrote them. For t = 1149 that is 575, 1151 and 1150.
        int const v[3] = {a, t % 2 == 0 ? a + 1 : a + Side + 1, t % 2 == 0 ? a + Side + 1 : a + Side};
        for (int k = 0; k < 3; ++k) {
            auto const expected = corner(v[k]);
            for (int c = 0; c < 3; ++c)
                wrong += read.corners[t][static_cast<std::size_t>(3 * k + c)] != expected[static_cast<std::size_t>(c)];
        }
        // Stopping at the first wrong triangle reports one failure rather than one for each of
        // hundreds of thousands of triangles.
        if (wrong > 0) {
            ADD_FAILURE() << "triangle " << t;
            break;
        }
    }
}

}  // namespace
}  // namespace Vornix::Tests
