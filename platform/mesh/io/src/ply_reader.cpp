/*
 * Reads a PLY file into the mesh collector. The text header up to "end_header" declares elements
 * with typed properties, and each property gets a Role from its name. ReadBody then walks the
 * body, in ASCII through AsciiBody or in binary through BinaryBody, which share one interface, and
 * gathers positions, colours, texture coordinates, face corners and strip triangles into PlyData.
 * ReadPly fans faces and strips into triangles, creating a welded point for each vertex at first
 * use, and applies face or vertex colours and a single texture. The header must be fully parsed
 * first, because its element order and property layout decide every read of the body.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "detail/errors.h"
#include "detail/file_input.h"
#include "detail/mesh_collector.h"
#include "detail/text.h"
#include "detail/texture_images.h"

namespace Vornix::Triangles::IO {

namespace {

using namespace detail;

// The scalar types of a property; the older names ("uchar") and the sized names ("uint8") both map
// here through ParseType.
enum class PlyType { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };
enum class PlyEncoding { Ascii, BinaryLittle, BinaryBig };

// Byte width of a type in a binary body; it is also the per-item minimum that CouldHold checks
// against.
std::size_t SizeOf(PlyType type) noexcept {
    switch (type) {
        case PlyType::Int8:
        case PlyType::UInt8:
            return 1;
        case PlyType::Int16:
        case PlyType::UInt16:
            return 2;
        case PlyType::Int32:
        case PlyType::UInt32:
        case PlyType::Float32:
            return 4;
        case PlyType::Float64:
            return 8;
    }
    // Reached only for a value outside the enumerators.
    return 1;
}

bool IsFloat(PlyType type) noexcept { return type == PlyType::Float32 || type == PlyType::Float64; }

// Linear lookup over both naming schemes; on an unknown name it returns false and leaves `type`
// unchanged.
bool ParseType(std::string_view name, PlyType& type) noexcept {
    struct Entry {
        std::string_view name;
        PlyType type;
    };
    static constexpr Entry entries[] = {
        {"char", PlyType::Int8},      {"int8", PlyType::Int8},       {"uchar", PlyType::UInt8},
        {"uint8", PlyType::UInt8},    {"short", PlyType::Int16},     {"int16", PlyType::Int16},
        {"ushort", PlyType::UInt16},  {"uint16", PlyType::UInt16},   {"int", PlyType::Int32},
        {"int32", PlyType::Int32},    {"uint", PlyType::UInt32},     {"uint32", PlyType::UInt32},
        {"float", PlyType::Float32},  {"float32", PlyType::Float32}, {"double", PlyType::Float64},
        {"float64", PlyType::Float64}};
    for (Entry const& e : entries) {
        if (e.name == name) {
            type = e.type;
            return true;
        }
    }
    return false;
}

// What a property means to the reader.
enum class Role { Other, X, Y, Z, Red, Green, Blue, U, V, Indices, TexCoords };

// A number of the file as text for a message; never converted to an integer type unchecked.
std::string NumberText(double value) {
    // Whole numbers below 1e15 print as integers (3.0 gives "3"), and the bound keeps the cast
    // inside long long; anything else, including NaN or 2.5, goes through %g.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
        return std::to_string(static_cast<long long>(value));
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// For a list, `type` is the type of its items and `countType` the type of its length prefix;
// `role` is set from the name while the header is read.
struct Property {
    std::string name;
    PlyType type = PlyType::Float32;
    bool isList = false;
    PlyType countType = PlyType::UInt8;
    Role role = Role::Other;
};

// `count` is the item count the header declares; `headerLine` lets checks made after the header
// point at the declaration.
struct Element {
    std::string name;
    std::uint64_t count = 0;
    std::vector<Property> properties;
    std::size_t headerLine = 0;
};

// Several spellings map to one role, so "r", "red" and "diffuse_red" are all read as the red
// channel.
Role VertexRole(std::string_view name) noexcept {
    if (name == "x") return Role::X;
    if (name == "y") return Role::Y;
    if (name == "z") return Role::Z;
    if (name == "red" || name == "r" || name == "diffuse_red") return Role::Red;
    if (name == "green" || name == "g" || name == "diffuse_green") return Role::Green;
    if (name == "blue" || name == "b" || name == "diffuse_blue") return Role::Blue;
    if (name == "u" || name == "s" || name == "texture_u" || name == "texture_s") return Role::U;
    if (name == "v" || name == "t" || name == "texture_v" || name == "texture_t") return Role::V;
    return Role::Other;
}

// Whether the property is a list decides the role: index and texcoord lists, scalar colour
// channels.
Role FaceRole(std::string_view name, bool isList) noexcept {
    if (isList && (name == "vertex_indices" || name == "vertex_index")) return Role::Indices;
    if (isList && name == "texcoord") return Role::TexCoords;
    if (!isList && (name == "red" || name == "r")) return Role::Red;
    if (!isList && (name == "green" || name == "g")) return Role::Green;
    if (!isList && (name == "blue" || name == "b")) return Role::Blue;
    return Role::Other;
}

// Values of the body, ASCII or binary, each as a double, with the position for messages.
class AsciiBody {
public:
    // `firstLine` is the file line where the body starts, so messages give line numbers of the
    // whole file.
    AsciiBody(std::string_view text, std::string const& origin, std::size_t firstLine)
        : m_cursor(text, origin, firstLine) {}
    // Integer types go through ParseInteger and float types through ParseDouble; the value is
    // returned as a double either way.
    double Read(PlyType type, char const* what) {
        std::string_view const token = m_cursor.NextToken();
        // Recorded before the empty check, so a failure at the end of the file still has a
        // position.
        m_last = token;
        if (token.empty()) m_cursor.Fail(std::string("the file ends where ") + what + " should be");
        if (IsFloat(type)) return m_cursor.ParseDouble(token, what);
        return static_cast<double>(m_cursor.ParseInteger(token, what));
    }
    std::string Where() const { return "line " + std::to_string(m_cursor.GetLine()); }
    // At the value read last: its line and column.
    [[noreturn]] void Fail(std::string const& what) const { m_cursor.FailAt(m_last, what); }
    // Before an element: the position of its first value. After it: an element is one line,
    // so values left on that line are more than the element declares.
    void StartElement() noexcept { m_last = {}; }
    // Only the rest of the current line is checked; too few values are caught by Read instead.
    void EndElement(Element const& element) {
        if (std::string_view const extra = m_cursor.NextTokenOnLine(); !extra.empty()) {
            m_cursor.FailAt(extra,
                            "the line holds more values than the " + element.name.substr(0, 40) + " element declares");
        }
    }
    // Whether `count` items of `values` values each (`bytes` bytes in binary) could still follow.
    bool CouldHold(std::uint64_t count, std::size_t /*bytes*/, std::size_t values) const noexcept {
        // Every ASCII value needs a character and a separator.
        return count <= (m_cursor.GetSize() - m_cursor.GetOffset()) / (2 * std::max<std::size_t>(values, 1));
    }
    // The +1 keeps the division defined for an empty body.
    double Fraction() const noexcept {
        return static_cast<double>(m_cursor.GetOffset()) / static_cast<double>(m_cursor.GetSize() + 1);
    }

private:
    TextCursor m_cursor;
    // A view into the file text, which must outlive the body.
    std::string_view m_last;  // the value read last, for the column of messages
};

// Reads typed values from the whole file buffer, starting at the body offset, so every byte
// position in a message is an offset into the file.
class BinaryBody {
public:
    BinaryBody(std::string_view bytes, std::size_t start, bool bigEndian, std::string const& origin)
        : m_bytes(bytes), m_pos(start), m_big(bigEndian), m_origin(&origin) {}
    double Read(PlyType type, char const* what) {
        std::size_t const size = SizeOf(type);
        // The start of this value is kept, so a failure names where the value begins.
        m_value = m_pos;
        // m_pos never passes the buffer size, because it only advances after this check; the
        // subtraction therefore cannot wrap.
        if (m_bytes.size() - m_pos < size) Fail(std::string("the file ends where ") + what + " should be");
        unsigned char raw[8];
        std::memcpy(raw, m_bytes.data() + m_pos, size);
        // Bytes are swapped only when the file's byte order differs from the host's. For example,
        // the big-endian int16 bytes 01 02 read on a little-endian host become 02 01 in memory and
        // load as 258.
        if (m_big != (std::endian::native == std::endian::big)) {
            for (std::size_t i = 0; i < size / 2; ++i) std::swap(raw[i], raw[size - 1 - i]);
        }
        m_pos += size;
        // Every type becomes a double, which holds all int32 and uint32 values exactly.
        switch (type) {
            case PlyType::Int8:
                return static_cast<double>(Load<std::int8_t>(raw));
            case PlyType::UInt8:
                return static_cast<double>(Load<std::uint8_t>(raw));
            case PlyType::Int16:
                return static_cast<double>(Load<std::int16_t>(raw));
            case PlyType::UInt16:
                return static_cast<double>(Load<std::uint16_t>(raw));
            case PlyType::Int32:
                return static_cast<double>(Load<std::int32_t>(raw));
            case PlyType::UInt32:
                return static_cast<double>(Load<std::uint32_t>(raw));
            case PlyType::Float32:
                return static_cast<double>(Load<float>(raw));
            case PlyType::Float64:
                return Load<double>(raw);
        }
        return 0.0;
    }
    // Where the value read last starts; messages name it, not the end of the value.
    std::string Where() const { return "byte " + std::to_string(m_pos); }
    // Names the start of the value read last, or the start of the element after StartElement.
    [[noreturn]] void Fail(std::string const& what) const { FailAtByte(*m_origin, m_value, what); }
    // A count check that fails before the first read names the offset where the element begins.
    void StartElement() noexcept { m_value = m_pos; }
    // A binary body has no lines, so nothing can be left over.
    void EndElement(Element const&) noexcept {}
    // `bytes` is the smallest item size, so with 1000 bytes left and 13-byte vertices, at most 76
    // vertices could still follow.
    bool CouldHold(std::uint64_t count, std::size_t bytes, std::size_t /*values*/) const noexcept {
        return count <= (m_bytes.size() - m_pos) / std::max<std::size_t>(bytes, 1);
    }
    double Fraction() const noexcept { return static_cast<double>(m_pos) / static_cast<double>(m_bytes.size() + 1); }

private:
    // memcpy keeps the load free of alignment and aliasing limits.
    template <class T>
    static T Load(unsigned char const* raw) noexcept {
        T v;
        std::memcpy(&v, raw, sizeof v);
        return v;
    }
    std::string_view m_bytes;
    std::size_t m_pos;
    std::size_t m_value = 0;
    bool m_big;
    // A pointer to the caller's origin string, which has to outlive the body.
    std::string const* m_origin;
};

// Float channels span 0 to 1 and are scaled with rounding, so 0.5 gives 128 and NaN gives 0.
// Integer channels are clamped to 0..255.
std::uint8_t ColorByte(double value, PlyType type) noexcept {
    if (IsFloat(type)) {
        if (!(value > 0.0)) return 0;
        if (value >= 1.0) return 255;
        return static_cast<std::uint8_t>(value * 255.0 + 0.5);
    }
    if (value <= 0.0) return 0;
    if (value >= 255.0) return 255;
    return static_cast<std::uint8_t>(value);
}

// faceStart holds offsets into corners, so face f has corners faceStart[f] up to faceStart[f+1]. A
// triangle followed by a quad gives seven corners and faceStart 0, 3, 7.
struct PlyData {
    std::vector<Point3> positions;
    std::vector<KStlColor> vertexColors;
    std::vector<std::array<float, 2>> vertexUv;
    std::vector<std::uint32_t> corners;    // all faces' corners
    std::vector<std::uint32_t> faceStart;  // one per face, plus the end
    std::vector<KStlColor> faceColors;
    // Per face u0 v0 u1 v1 u2 v2. faceHasUv marks faces whose list had exactly six values, and
    // both vectors stay parallel to the faces.
    std::vector<std::array<float, 6>> faceUv;  // texcoord lists of triangles
    std::vector<bool> faceHasUv;
    std::vector<std::uint32_t> stripCorners;  // triangles of all triangle strips, three corners each
};

// Elements are read in header order, and the properties of each item in declared order. Only
// vertex, face and tristrips elements fill `data`; the values of every other element are read and
// dropped, to keep the body position right.
template <class Body>
void ReadBody(Body& body, std::vector<Element> const& elements, MeshCollector& mesh, PlyData& data,
              ProgressReporter& progress) {
    double const scale = mesh.GetScale();
    // Taken from the header, so indices are bounded even when faces come before vertices.
    std::uint64_t numVertices = 0;
    for (Element const& e : elements) {
        if (e.name == "vertex") numVertices = e.count;
    }
    for (Element const& element : elements) {
        body.StartElement();
        std::size_t minSize = 0;
        // A list counts only its length prefix here. For example, three floats plus a uchar make
        // 13 bytes per vertex.
        for (Property const& p : element.properties) minSize += SizeOf(p.isList ? p.countType : p.type);
        // Rejects a count the remaining body cannot hold before anything is reserved, so a huge
        // header count cannot force a huge allocation.
        if (!body.CouldHold(element.count, minSize, element.properties.size())) {
            body.Fail("the header promises " + std::to_string(element.count) + " " + element.name +
                      " elements, more than the rest of the file can hold");
        }
        bool const isVertex = element.name == "vertex";
        bool const isFace = element.name == "face";
        bool const isStrip = element.name == "tristrips";
        bool hasColor = false;
        bool hasUv = false;
        bool hasFaceUv = false;
        for (Property const& p : element.properties) {
            hasColor = hasColor || p.role == Role::Red || p.role == Role::Green || p.role == Role::Blue;
            hasUv = hasUv || p.role == Role::U || p.role == Role::V;
            hasFaceUv = hasFaceUv || p.role == Role::TexCoords;
        }
        auto const count = static_cast<std::size_t>(element.count);
        if (isVertex) {
            data.positions.reserve(count);
            if (hasColor) data.vertexColors.reserve(count);
            if (hasUv) data.vertexUv.reserve(count);
        } else if (isFace) {
            data.faceStart.reserve(count + 1);
            if (hasColor) data.faceColors.reserve(count);
        }
        for (std::size_t i = 0; i < count; ++i) {
            std::array<double, 3> xyz{0, 0, 0};
            std::array<std::uint8_t, 3> rgb{0, 0, 0};
            std::array<float, 2> uv{0, 0};
            std::array<float, 6> faceUv{};
            bool faceUvOk = false;
            // Each position is taken before its coordinate is read, so a bad coordinate names
            // where it starts.
            std::string coordinateWhere[3];
            // The start of the face is pushed before its corners are appended.
            if (isFace) data.faceStart.push_back(static_cast<std::uint32_t>(data.corners.size()));
            for (Property const& p : element.properties) {
                if (p.isList) {
                    double const n = body.Read(p.countType, "a list length");
                    // The length must be a non-negative whole number; a signed count type can
                    // still deliver -1.
                    if (!(n >= 0.0) || n != std::floor(n))
                        body.Fail("list length " + NumberText(n) + " is not a count");
                    auto const items = static_cast<std::uint64_t>(n);
                    // Checks the list against the rest of the body before looping over its items.
                    if (!body.CouldHold(items, SizeOf(p.type), 1)) {
                        body.Fail("list of " + std::to_string(items) + " items runs past the end of the file");
                    }
                    // For indices 0 1 2 3 the first triangle is (0,1,2). At index 3, inRun is 3,
                    // so it is odd and the triangle is (2,1,3), which keeps the winding.
                    if (p.role == Role::Indices && isStrip) {
                        // A strip: each index after the first two makes a triangle with the two
                        // before it, every second one turned to keep the winding; -1 starts anew.
                        std::uint32_t run[2] = {0, 0};
                        std::uint64_t inRun = 0;
                        for (std::uint64_t k = 0; k < items; ++k) {
                            double const v = body.Read(p.type, "a vertex index");
                            // -1, or its unsigned 32-bit pattern in files that declare uint indices.
                            if (v == -1.0 || (p.type == PlyType::UInt32 && v == 4294967295.0)) {
                                inRun = 0;
                                continue;
                            }
                            // Only non-negative whole indices below the declared vertex count are
                            // accepted.
                            if (!(v >= 0.0) || v != std::floor(v) || v >= static_cast<double>(numVertices)) {
                                body.Fail("triangle strip refers to vertex " + NumberText(v) + " of " +
                                          std::to_string(numVertices));
                            }
                            auto const index = static_cast<std::uint32_t>(v);
                            if (inRun >= 2) {
                                bool const odd = ((inRun - 2) & 1) != 0;
                                data.stripCorners.push_back(odd ? run[1] : run[0]);
                                data.stripCorners.push_back(odd ? run[0] : run[1]);
                                data.stripCorners.push_back(index);
                            }
                            run[0] = run[1];
                            run[1] = index;
                            ++inRun;
                        }
                    } else if (p.role == Role::Indices) {
                        // A face with fewer than 3 corners fails; the indices of larger faces are
                        // all appended, to be fanned later.
                        if (items < 3) body.Fail("face has " + std::to_string(items) + " corners, at least 3 needed");
                        for (std::uint64_t k = 0; k < items; ++k) {
                            double const v = body.Read(p.type, "a vertex index");
                            if (!(v >= 0.0) || v != std::floor(v) || v >= static_cast<double>(numVertices)) {
                                body.Fail("face refers to vertex " + NumberText(v) + " of " +
                                          std::to_string(numVertices));
                            }
                            data.corners.push_back(static_cast<std::uint32_t>(v));
                        }
                    } else if (p.role == Role::TexCoords) {
                        for (std::uint64_t k = 0; k < items; ++k) {
                            double const v = body.Read(p.type, "a texture coordinate");
                            if (!std::isfinite(v)) body.Fail("texture coordinate is not finite");
                            // Only the first six values are kept, but all are consumed; faceUvOk
                            // marks whether there were exactly six.
                            if (k < 6) faceUv[static_cast<std::size_t>(k)] = static_cast<float>(v);
                        }
                        faceUvOk = items == 6;
                    } else {
                        // Lists with no role are still read through, so the next value lines up.
                        for (std::uint64_t k = 0; k < items; ++k) body.Read(p.type, "a list item");
                    }
                    // The scalar handling below does not apply to a list.
                    continue;
                }
                if (isVertex && (p.role == Role::X || p.role == Role::Y || p.role == Role::Z)) {
                    // X, Y and Z are consecutive enumerators, so d is 0, 1 or 2.
                    auto const d = static_cast<std::size_t>(static_cast<int>(p.role) - static_cast<int>(Role::X));
                    coordinateWhere[d] = body.Where();
                    xyz[d] = body.Read(p.type, "a coordinate");
                    continue;
                }
                double const value = body.Read(p.type, "a property value");
                switch (p.role) {
                    case Role::Red:
                        // A channel the element does not declare stays 0.
                        rgb[0] = ColorByte(value, p.type);
                        break;
                    case Role::Green:
                        rgb[1] = ColorByte(value, p.type);
                        break;
                    case Role::Blue:
                        rgb[2] = ColorByte(value, p.type);
                        break;
                    case Role::U:
                        uv[0] = static_cast<float>(value);
                        break;
                    case Role::V:
                        uv[1] = static_cast<float>(value);
                        break;
                    default:
                        break;
                }
            }
            if (isVertex) {
                Point3 p;
                for (std::size_t d = 0; d < 3; ++d) {
                    // The message lambda is only called when the conversion fails.
                    p[d] = ToCoordinate(xyz[d], scale, [&] { return mesh.GetOrigin() + ": " + coordinateWhere[d]; });
                }
                data.positions.push_back(p);
                // vertexColors is indexed like positions, but only when the element declares some
                // colour channel.
                if (hasColor) data.vertexColors.emplace_back(rgb[0], rgb[1], rgb[2]);
                if (hasUv) {
                    if (!std::isfinite(uv[0]) || !std::isfinite(uv[1])) body.Fail("texture coordinate is not finite");
                    data.vertexUv.push_back(uv);
                }
            } else if (isFace) {
                if (hasColor) data.faceColors.emplace_back(rgb[0], rgb[1], rgb[2]);
                if (hasFaceUv) {
                    data.faceUv.push_back(faceUv);
                    data.faceHasUv.push_back(faceUvOk);
                }
            }
            body.EndElement(element);
            // Progress is reported every 4096 items, on the first 80% of the scale.
            if ((i & 4095) == 0) progress.Report(0.8 * body.Fraction());
        }
        // The end offset is pushed after the last face, so an empty face element leaves faceStart
        // as just [0].
        if (isFace) data.faceStart.push_back(static_cast<std::uint32_t>(data.corners.size()));
    }
}

}  // namespace

ReadResult ReadPly(std::filesystem::path const& file, ReadOptions const& options) {
    std::string const origin = file.string();
    std::string const bytes = ReadWholeFile(file, origin);
    MeshCollector mesh(origin, options);
    ProgressReporter progress(options.progress, "reading PLY");
    ReadResult result;
    result.report.format = FileFormat::Ply;

    // The header is text up to "end_header"; the body starts after its line end.
    std::size_t const headerEnd = bytes.find("end_header");
    // Only the first three bytes are compared here.
    if (bytes.compare(0, 3, "ply") != 0) FailAtLine(origin, 1, "a PLY file starts with \"ply\"");
    if (headerEnd == std::string::npos) Fail(origin, "the PLY header has no \"end_header\"");
    std::size_t bodyStart = bytes.find('\n', headerEnd);
    // The body starts after the newline that follows end_header; with no such newline, the body is
    // empty.
    bodyStart = bodyStart == std::string::npos ? bytes.size() : bodyStart + 1;
    // The header cursor sees only the header bytes, so it cannot read into a binary body.
    TextCursor header(std::string_view(bytes).substr(0, bodyStart), origin);
    // Skips the "ply" line.
    header.SkipLine();
    PlyEncoding encoding = PlyEncoding::Ascii;
    bool haveFormat = false;
    std::vector<Element> elements;
    std::filesystem::path textureFile;
    std::size_t textureFileLine = 0;
    for (;;) {
        std::string_view const keyword = header.NextToken();
        // Running out of tokens means the text ended before an end_header keyword.
        if (keyword.empty()) header.Fail("the PLY header ends without \"end_header\"");
        if (keyword == "end_header") break;
        if (keyword == "comment" || keyword == "obj_info") {
            // "comment TextureFile <name>" names the image of the texture coordinates.
            if (keyword == "comment" && header.NextTokenOnLine() == "TextureFile") {
                std::string_view const name = header.RestOfLine();
                if (!name.empty()) {
                    textureFile = ResolveNamedPath(file.parent_path(), name);
                    textureFileLine = header.GetLine();
                }
            }
        } else if (keyword == "format") {
            std::string_view const name = header.NextTokenOnLine();
            // Any version token after the encoding is passed over by SkipLine.
            if (name == "ascii")
                encoding = PlyEncoding::Ascii;
            else if (name == "binary_little_endian")
                encoding = PlyEncoding::BinaryLittle;
            else if (name == "binary_big_endian")
                encoding = PlyEncoding::BinaryBig;
            else
                header.Fail("unknown PLY format \"" + std::string(name.substr(0, 40)) + "\"");
            haveFormat = true;
        } else if (keyword == "element") {
            Element e;
            e.name = std::string(header.NextTokenOnLine());
            // Parsed as signed so that a negative count can be rejected before the cast to
            // unsigned.
            std::int64_t const count = header.ParseInteger(header.NextTokenOnLine(), "an element count");
            if (e.name.empty() || count < 0) header.Fail("bad element declaration");
            e.count = static_cast<std::uint64_t>(count);
            e.headerLine = header.GetLine();
            // Only vertex, face and tristrips must be unique; any other element may repeat.
            for (Element const& other : elements) {
                if (other.name == e.name && (e.name == "vertex" || e.name == "face" || e.name == "tristrips"))
                    header.Fail("a second \"" + e.name + "\" element");
            }
            elements.push_back(std::move(e));
        } else if (keyword == "property") {
            if (elements.empty()) header.Fail("property before any element");
            Property p;
            std::string_view type = header.NextTokenOnLine();
            if (type == "list") {
                p.isList = true;
                // A list length must have an integer type.
                if (!ParseType(header.NextTokenOnLine(), p.countType) || IsFloat(p.countType))
                    header.Fail("bad list count type");
                type = header.NextTokenOnLine();
            }
            if (!ParseType(type, p.type))
                header.Fail("unknown property type \"" + std::string(type.substr(0, 40)) + "\"");
            p.name = std::string(header.NextTokenOnLine());
            if (p.name.empty()) header.Fail("property without a name");
            Element& e = elements.back();
            // Lists on vertices carry no role.
            if (e.name == "vertex") p.role = p.isList ? Role::Other : VertexRole(p.name);
            if (e.name == "face") p.role = FaceRole(p.name, p.isList);
            // A strip element reads only its vertex_indices list.
            if (e.name == "tristrips" && p.isList && p.name == "vertex_indices") p.role = Role::Indices;
            e.properties.push_back(std::move(p));
        } else {
            header.Fail("\"" + std::string(keyword.substr(0, 40)) + "\" does not belong in a PLY header");
        }
        header.SkipLine();
    }
    if (!haveFormat) header.Fail("the PLY header has no format line");
    for (Element const& e : elements) {
        if (e.name != "vertex") continue;
        int axes = 0;
        // The count must come to exactly three coordinate-role properties.
        for (Property const& p : e.properties)
            axes += (p.role == Role::X || p.role == Role::Y || p.role == Role::Z) ? 1 : 0;
        if (axes != 3) FailAtLine(origin, e.headerLine, "the vertex element needs the properties x, y and z");
    }
    bool hasFaces = false;
    for (Element const& e : elements) {
        if (e.name != "face") continue;
        hasFaces = true;
        bool indices = false;
        for (Property const& p : e.properties) indices = indices || p.role == Role::Indices;
        // Each face element must carry an index list.
        if (!indices) FailAtLine(origin, e.headerLine, "the face element needs a list vertex_indices");
    }
    // Elements that carry nothing drawn (edges, materials, cameras, ...) are read past, named
    // in one warning.
    std::string readPast;
    std::size_t readPastLine = 0;
    // Each element without a role in the body is listed, for example "edge" (12), "material" (1).
    // A tristrips element with no index list is listed too.
    for (Element const& e : elements) {
        bool known = e.name == "vertex" || e.name == "face";
        if (e.name == "tristrips") {
            for (Property const& p : e.properties) known = known || p.role == Role::Indices;
        }
        if (known) continue;
        if (readPast.empty()) readPastLine = e.headerLine;
        readPast +=
            (readPast.empty() ? "" : ", ") + ("\"" + e.name.substr(0, 40) + "\" (" + std::to_string(e.count) + ")");
    }
    if (!readPast.empty()) {
        result.report.warnings.push_back(origin + ": line " + std::to_string(readPastLine) +
                                         ": elements read past, not drawn: " + readPast);
    }

    PlyData data;
    if (encoding == PlyEncoding::Ascii) {
        // The body numbers its lines on from the header, so ASCII messages give file line numbers.
        AsciiBody body(std::string_view(bytes).substr(bodyStart), origin, header.GetLine() + 1);
        ReadBody(body, elements, mesh, data, progress);
    } else {
        BinaryBody body(bytes, bodyStart, encoding == PlyEncoding::BinaryBig, origin);
        ReadBody(body, elements, mesh, data, progress);
    }

    // Triangles: fans of the faces, welded points made on first use.
    std::vector<std::uint32_t> pointOf(data.positions.size(), 0xffffffffu);
    // A vertex gets a point only when a triangle uses it; vertices never referenced are counted as
    // unused below.
    auto point = [&](std::uint32_t v) {
        if (pointOf[v] == 0xffffffffu) pointOf[v] = mesh.AddPoint(data.positions[v]);
        return pointOf[v];
    };
    // faceStart holds at least one face only when its size is above 1.
    bool const anyTriangle = (hasFaces && data.faceStart.size() > 1) || !data.stripCorners.empty();
    std::uint32_t const surface = anyTriangle ? mesh.AddSurface("default") : KStlBuilder::NoSurface;
    bool const vertexColors = !data.vertexColors.empty();
    bool const faceColors = !data.faceColors.empty();
    // Turns false at the first triangle whose corner colours differ and stays false; later
    // triangles then get no colour from here.
    bool cornersAgree = true;
    // One texture: named after the header's image, or "default" when it names none.
    std::uint32_t const texture = mesh.AddTexture(textureFile.empty() ? std::string("default") : textureFile.string());
    // An image is loaded only when the header names one and some texture coordinates exist.
    if (!textureFile.empty() && (!data.faceUv.empty() || !data.vertexUv.empty())) {
        TextureImages images;
        auto image =
            images.Load(textureFile, origin + ": line " + std::to_string(textureFileLine), result.report.warnings);
        mesh.SetTextureImage(texture, textureFile.string(), std::move(image));
    }
    std::size_t const numFaces = data.faceStart.empty() ? 0 : data.faceStart.size() - 1;
    for (std::size_t f = 0; f < numFaces; ++f) {
        std::uint32_t const* c = data.corners.data() + data.faceStart[f];
        std::size_t const n = data.faceStart[f + 1] - data.faceStart[f];
        // A quad with corners 0 1 2 3 gives the triangles (0,1,2) and (0,2,3).
        for (std::size_t k = 1; k + 1 < n; ++k) {
            // Points in corner order: welding numbers them by first use.
            std::uint32_t const p0 = point(c[0]);
            std::uint32_t const p1 = point(c[k]);
            std::uint32_t const p2 = point(c[k + 1]);
            std::uint32_t const t = mesh.AddTriangle(p0, p1, p2, surface);
            // Face colours take precedence over vertex colours.
            if (faceColors) {
                mesh.SetTriangleColor(t, data.faceColors[f]);
            } else if (vertexColors && cornersAgree) {
                KStlColor const color = data.vertexColors[c[0]];
                cornersAgree = color == data.vertexColors[c[k]] && color == data.vertexColors[c[k + 1]];
                if (cornersAgree) mesh.SetTriangleColor(t, color);
            }
            KStlTextureCoordinates uv;
            bool textured = false;
            // Per-face coordinates apply only to triangles with a six-value list; other faces fall
            // back to vertex coordinates, if any.
            if (!data.faceUv.empty() && data.faceHasUv[f] && n == 3) {
                for (int j = 0; j < 3; ++j) {
                    uv.u[j] = data.faceUv[f][static_cast<std::size_t>(2 * j)];
                    // The v coordinate is flipped, because PLY counts v up from the bottom of the
                    // image.
                    uv.v[j] = 1.0f - data.faceUv[f][static_cast<std::size_t>(2 * j + 1)];
                }
                textured = true;
            } else if (!data.vertexUv.empty()) {
                std::uint32_t const fan[3] = {c[0], c[k], c[k + 1]};
                for (int j = 0; j < 3; ++j) {
                    uv.u[j] = data.vertexUv[fan[j]][0];
                    uv.v[j] = 1.0f - data.vertexUv[fan[j]][1];  // PLY counts v up from the image's bottom
                }
                textured = true;
            }
            if (textured) mesh.AddTextureTriangle(texture, t, uv);
        }
    }
    // Triangles of the strips after those of the faces; they take vertex colours and vertex
    // texture coordinates only.
    for (std::size_t i = 0; i + 2 < data.stripCorners.size(); i += 3) {
        // Strips are three corners each, added after all face triangles.
        std::uint32_t const* c = data.stripCorners.data() + i;
        std::uint32_t const t = mesh.AddTriangle(point(c[0]), point(c[1]), point(c[2]), surface);
        if (vertexColors && cornersAgree && !faceColors) {
            KStlColor const color = data.vertexColors[c[0]];
            cornersAgree = color == data.vertexColors[c[1]] && color == data.vertexColors[c[2]];
            if (cornersAgree) mesh.SetTriangleColor(t, color);
        }
        if (!data.vertexUv.empty()) {
            KStlTextureCoordinates uv;
            for (int j = 0; j < 3; ++j) {
                uv.u[j] = data.vertexUv[c[j]][0];
                uv.v[j] = 1.0f - data.vertexUv[c[j]][1];
            }
            mesh.AddTextureTriangle(texture, t, uv);
        }
    }
    // When face colours exist or vertex colours disagreed, the vertex colours go to the points
    // instead of the triangles.
    if (vertexColors && (faceColors || !cornersAgree)) {
        // Vertex colours are triangle colours only when they agree everywhere: all or none.
        if (!faceColors) {
            // Clears the triangle colours set before the first disagreement, so either all
            // triangles have a vertex colour or none do.
            for (std::size_t t = 0; t < mesh.GetNumberOfTriangles(); ++t) {
                mesh.SetTriangleColor(static_cast<std::uint32_t>(t), KStlColor());
            }
        }
        // Welding may join vertices of different colours; the first vertex of the file wins.
        for (std::size_t v = 0; v < pointOf.size(); ++v) {
            // Vertices are visited in file order, and a point that is already coloured is skipped,
            // so the first vertex to weld into a point gives its colour.
            std::uint32_t const p = pointOf[v];
            if (p == 0xffffffffu || mesh.GetPointColor(p).IsDefined()) continue;
            mesh.SetPointColor(p, data.vertexColors[v]);
            ++result.report.pointColors;
        }
    }
    // Vertices that no triangle used never got a point.
    result.report.unusedVertices = static_cast<std::size_t>(std::count(pointOf.begin(), pointOf.end(), 0xffffffffu));
    // Releases the parsed data before the mesh is built, which lowers the peak memory.
    data = PlyData{};
    mesh.DoneWithPoints();
    result.mesh = mesh.Build();
    progress.Done();
    return result;
}

}  // namespace Vornix::Triangles::IO
