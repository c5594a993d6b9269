/*
 * Recovers triangle colours that come from composite materials and multi-properties groups in a
 * 3MF model part. A cheap scan for those two element names decides whether the part is parsed at
 * all; if it is, expat streams it through ModelParser. ModelParser stores every property group by
 * id as it passes. For each object triangle that refers to a composite or multi group, it resolves
 * three corner colours to 8-bit RGB, keyed by the object's position among object elements. A
 * package that cannot be opened or XML that cannot be parsed gives a warning and an empty result.
 */
#include "detail/threemf_mixed.h"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "detail/package_xml.h"

namespace Vornix::Triangles::IO::detail {

namespace {

// Channels run from 0 to 1, and alpha defaults to opaque.
struct Rgba {
    double r = 0.0, g = 0.0, b = 0.0, a = 1.0;
};

// "#RRGGBB" or "#RRGGBBAA".
std::optional<Rgba> ParseColor(std::string_view text) {
    // Seven characters give three channels with alpha 1; nine characters add alpha. Example:
    // "#FF8000" gives r 1.0, g 128/255 ≈ 0.502, b 0. Any pair that is not hexadecimal gives
    // nullopt.
    if (text.size() != 7 && text.size() != 9) return std::nullopt;
    if (text.front() != '#') return std::nullopt;
    double channels[4] = {0.0, 0.0, 0.0, 1.0};
    // The condition 1 + 2c < size gives c = 0..2 for length 7 and c = 0..3 for length 9.
    for (std::size_t c = 0; 1 + 2 * c < text.size(); ++c) {
        unsigned value = 0;
        auto const [end, error] = std::from_chars(text.data() + 1 + 2 * c, text.data() + 3 + 2 * c, value, 16);
        if (error != std::errc{} || end != text.data() + 3 + 2 * c) return std::nullopt;
        channels[c] = value / 255.0;
    }
    return Rgba{channels[0], channels[1], channels[2], channels[3]};
}

// Splits on spaces, tabs, newlines and carriage returns and parses each token as T. A token that
// does not parse fully empties the whole result, so "1 2 x" gives {}. Blank text also gives an
// empty list.
template <class T>
std::vector<T> ParseList(std::string_view text) {
    std::vector<T> values;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
        std::size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n' && text[end] != '\r')
            ++end;
        if (end > at) {
            T value{};
            auto const [stop, error] = std::from_chars(text.data() + at, text.data() + end, value);
            if (error != std::errc{} || stop != text.data() + end) return {};
            values.push_back(value);
        }
        at = end;
    }
    return values;
}

// Reads the attribute as an unsigned 32-bit number. Returns nullopt when the attribute is missing,
// has a character that is not a digit (a sign included), or is out of range.
std::optional<std::uint32_t> AttributeNumber(char const** attributes, char const* name) {
    char const* text = Attribute(attributes, name);
    if (text == nullptr) return std::nullopt;
    std::uint32_t value = 0;
    auto const [end, error] = std::from_chars(text, text + std::strlen(text), value);
    if (error != std::errc{} || *end != '\0') return std::nullopt;
    return value;
}

enum class GroupKind { Base, Colors, Texture, Composite, Multi };

// One property group; which fields are filled depends on kind. mixtures[i] holds the shares of
// composite i, and indices[i] holds the per-layer entries of multi element i.
struct Group {
    GroupKind kind = GroupKind::Base;
    std::vector<Rgba> colors;  // base materials, colour groups
    std::size_t textureCoordinates = 0;
    std::uint32_t baseGroup = 0;  // composites
    std::vector<std::uint32_t> baseIndices;
    std::vector<std::vector<double>> mixtures;
    std::vector<std::uint32_t> layers;  // multi-properties
    std::vector<bool> multiply;         // per layer after the first
    std::vector<std::vector<std::uint32_t>> indices;
};

// Receives element starts and ends from expat. It keeps the group and the object currently open,
// and counts triangles within each object so that their positions match the object's triangle
// order.
class ModelParser {
public:
    ModelParser(std::string const& origin, std::vector<std::string>& warnings)
        : m_origin(origin), m_warnings(warnings) {}

    // A group without a usable id is skipped. m_current then stays null, so the group's children
    // are ignored too.
    void Start(char const* qualified, char const** attributes) {
        std::string_view const name = LocalName(qualified);
        auto const id = AttributeNumber(attributes, "id");
        if (name == "basematerials" || name == "colorgroup" || name == "texture2dgroup" ||
            name == "compositematerials" || name == "multiproperties") {
            if (!id) return;
            // A repeated id replaces the earlier group. The pointer stays valid while other groups
            // are added, because unordered_map does not move its elements on rehash.
            m_current = &m_groups[*id];
            *m_current = Group{};
            if (name == "basematerials") m_current->kind = GroupKind::Base;
            if (name == "colorgroup") m_current->kind = GroupKind::Colors;
            if (name == "texture2dgroup") m_current->kind = GroupKind::Texture;
            if (name == "compositematerials") {
                m_current->kind = GroupKind::Composite;
                // A missing matid means group 0.
                m_current->baseGroup = AttributeNumber(attributes, "matid").value_or(0);
                char const* indices = Attribute(attributes, "matindices");
                m_current->baseIndices = ParseList<std::uint32_t>(indices != nullptr ? indices : "");
            }
            if (name == "multiproperties") {
                m_current->kind = GroupKind::Multi;
                char const* pids = Attribute(attributes, "pids");
                m_current->layers = ParseList<std::uint32_t>(pids != nullptr ? pids : "");
                char const* methods = Attribute(attributes, "blendmethods");
                // blendmethods is split on single spaces. Each word records whether the layer at
                // that place after the first multiplies; any word other than "multiply" means mix.
                std::string_view rest = methods != nullptr ? methods : "";
                while (!rest.empty()) {
                    std::size_t const blank = rest.find(' ');
                    std::string_view const method = rest.substr(0, blank);
                    if (!method.empty()) m_current->multiply.push_back(method == "multiply");
                    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
                }
            }
        } else if (m_current != nullptr && (name == "base" || name == "color")) {
            char const* text = Attribute(attributes, name == "base" ? "displaycolor" : "color");
            // A missing or unparseable colour becomes mid grey, so later entry indices stay
            // aligned.
            m_current->colors.push_back(ParseColor(text != nullptr ? text : "").value_or(Rgba{0.5, 0.5, 0.5, 1.0}));
        } else if (m_current != nullptr && name == "tex2coord") {
            // Texture coordinates are only counted, because they have no single colour.
            ++m_current->textureCoordinates;
        } else if (m_current != nullptr && name == "composite") {
            char const* values = Attribute(attributes, "values");
            m_current->mixtures.push_back(ParseList<double>(values != nullptr ? values : ""));
        } else if (m_current != nullptr && name == "multi") {
            char const* indices = Attribute(attributes, "pindices");
            m_current->indices.push_back(ParseList<std::uint32_t>(indices != nullptr ? indices : ""));
        } else if (name == "object") {
            // m_object is the 0-based position of this object, and m_objects counts the object
            // elements seen so far.
            m_object = m_objects++;
            m_objectId = id.value_or(0);
            m_objectProperty = AttributeNumber(attributes, "pid");
            m_objectIndex = AttributeNumber(attributes, "pindex").value_or(0);
            m_triangle = 0;
            m_inObject = true;
        } else if (m_inObject && name == "triangle") {
            // The triangle is counted even when it yields no colour, which keeps later positions
            // aligned.
            Triangle(attributes);
            ++m_triangle;
        }
    }

    void End(char const* qualified) {
        std::string_view const name = LocalName(qualified);
        if (name == "basematerials" || name == "colorgroup" || name == "texture2dgroup" ||
            name == "compositematerials" || name == "multiproperties") {
            m_current = nullptr;
        } else if (name == "object") {
            m_inObject = false;
            // The triangle count is stored only for objects that received mixed entries.
            if (auto const found = m_result.objects.find(m_object); found != m_result.objects.end()) {
                found->second.triangles = m_triangle;
            }
        }
    }

    MixedProperties Take() { return std::move(m_result); }

private:
    // A triangle's own pid wins over the object's. With its own pid, a missing p2 or p3 falls back
    // to p1, and a missing p1 to 0. The object's pid uses pindex for all three corners.
    void Triangle(char const** attributes) {
        auto const own = AttributeNumber(attributes, "pid");
        std::optional<std::uint32_t> const property = own ? own : m_objectProperty;
        if (!property) return;
        auto const group = m_groups.find(*property);
        if (group == m_groups.end() ||
            (group->second.kind != GroupKind::Composite && group->second.kind != GroupKind::Multi)) {
            return;  // lib3mf reads these
        }
        std::uint32_t corners[3];
        if (own) {
            corners[0] = AttributeNumber(attributes, "p1").value_or(0);
            corners[1] = AttributeNumber(attributes, "p2").value_or(corners[0]);
            corners[2] = AttributeNumber(attributes, "p3").value_or(corners[0]);
        } else {
            corners[0] = corners[1] = corners[2] = m_objectIndex;
        }
        KStlColorTrianglePoints colors;
        for (std::size_t k = 0; k < 3; ++k) {
            std::optional<Rgba> const c = Resolve(*property, corners[k], 0);
            if (!c) {
                // Warns once per object. The whole triangle is dropped when any one of its corners
                // fails.
                if (m_warnedObjects.insert(m_object).second) {
                    m_warnings.push_back(m_origin + ": object " + std::to_string(m_objectId) + ", triangle " +
                                         std::to_string(m_triangle) + ": property " + std::to_string(corners[k]) +
                                         " of group " + std::to_string(*property) +
                                         " is not defined; such triangles of the object have no colour");
                }
                return;
            }
            auto const byte = [](double v) {
                // Clamps, then rounds: 0.502 × 255 rounds to 128.
                return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
            };
            colors[k] = KStlColor(byte(c->r), byte(c->g), byte(c->b));
        }
        m_result.objects[m_object].mixed.push_back({m_triangle, colors});
    }

    // The colour of entry `index` of a group; null when it has none.
    std::optional<Rgba> Resolve(std::uint32_t id, std::uint32_t index, int depth) {
        // Nesting is limited to one level: depth 1 may resolve, depth 2 gives none. A group that
        // refers to itself therefore cannot recurse without end, and a multi group layered over a
        // composite gets no colour.
        auto const found = m_groups.find(id);
        if (found == m_groups.end() || depth > 1) return std::nullopt;
        Group const& group = found->second;
        switch (group.kind) {
            case GroupKind::Base:
            case GroupKind::Colors:
                if (index < group.colors.size()) return group.colors[index];
                return std::nullopt;
            case GroupKind::Texture:
                return std::nullopt;
            case GroupKind::Composite: {
                // A mixture of base materials by the given shares (scaled to add up to one).
                if (index >= group.mixtures.size()) return std::nullopt;
                std::vector<double> const& shares = group.mixtures[index];
                Rgba sum{0.0, 0.0, 0.0, 0.0};
                double total = 0.0;
                // Entries with a missing base or a share that is not positive (NaN included) are
                // skipped. Example: red and blue bases with shares 0.3 and 0.1 give total 0.4, r
                // 0.75, b 0.25 and alpha 1.
                for (std::size_t k = 0; k < shares.size() && k < group.baseIndices.size(); ++k) {
                    std::optional<Rgba> const base = Resolve(group.baseGroup, group.baseIndices[k], depth + 1);
                    if (!base || !(shares[k] > 0.0)) continue;
                    sum.r += shares[k] * base->r;
                    sum.g += shares[k] * base->g;
                    sum.b += shares[k] * base->b;
                    sum.a += shares[k] * base->a;
                    total += shares[k];
                }
                if (!(total > 0.0)) return std::nullopt;
                return Rgba{sum.r / total, sum.g / total, sum.b / total, sum.a / total};
            }
            case GroupKind::Multi: {
                // Layers over each other: "mix" blends by the upper layer's alpha, "multiply"
                // multiplies. Texture layers have no single colour and are left out.
                if (index >= group.indices.size()) return std::nullopt;
                std::optional<Rgba> result;
                for (std::size_t layer = 0; layer < group.layers.size(); ++layer) {
                    // A missing pindices entry means entry 0.
                    std::uint32_t const entry = layer < group.indices[index].size() ? group.indices[index][layer] : 0;
                    auto const layerGroup = m_groups.find(group.layers[layer]);
                    if (layerGroup != m_groups.end() && layerGroup->second.kind == GroupKind::Texture) {
                        if (!m_warnedTextureLayers) {
                            m_warnedTextureLayers = true;
                            m_warnings.push_back(m_origin + ": multi-properties " + std::to_string(id) +
                                                 ": texture layers are drawn as the colours of the other layers");
                        }
                        continue;
                    }
                    std::optional<Rgba> const c = Resolve(group.layers[layer], entry, depth + 1);
                    // Any layer other than a texture that has no colour makes the whole result
                    // none.
                    if (!c) return std::nullopt;
                    if (!result) {
                        result = c;
                        continue;
                    }
                    // multiply[layer - 1] belongs to this layer. layer is at least 1 here, because
                    // result is already set, and a missing blend method means mix.
                    bool const multiply = layer - 1 < group.multiply.size() && group.multiply[layer - 1];
                    if (multiply) {
                        result = Rgba{result->r * c->r, result->g * c->g, result->b * c->b, result->a * c->a};
                    } else {
                        double const a = c->a;
                        // Example of mix: lower layer (1,1,1,1) under upper layer (0,0,0,0.25)
                        // gives rgb 0.75 and alpha 0.25 + 1 × 0.75 = 1.
                        result = Rgba{c->r * a + result->r * (1.0 - a), c->g * a + result->g * (1.0 - a),
                                      c->b * a + result->b * (1.0 - a), a + result->a * (1.0 - a)};
                    }
                }
                // When every layer is a texture, the result stays empty.
                return result;
            }
        }
        return std::nullopt;
    }

    // A reference only, so the origin string passed in must outlive the parser.
    std::string const& m_origin;
    std::vector<std::string>& m_warnings;
    std::unordered_map<std::uint32_t, Group> m_groups;
    Group* m_current = nullptr;
    bool m_inObject = false;
    std::uint32_t m_object = 0;  // the object's place among the object elements
    std::uint32_t m_objects = 0;
    std::uint32_t m_objectId = 0;
    std::optional<std::uint32_t> m_objectProperty;
    std::uint32_t m_objectIndex = 0;
    std::uint32_t m_triangle = 0;
    std::unordered_set<std::uint32_t> m_warnedObjects;
    bool m_warnedTextureLayers = false;
    MixedProperties m_result;
};

}  // namespace

MixedProperties ReadMixedProperties(std::filesystem::path const& file, std::string const& root,
                                    std::string const& origin, std::vector<std::string>& warnings) {
    int error = 0;
    ZipArchive archive(zip_open(file.c_str(), ZIP_RDONLY, &error));
    // An archive that cannot be opened gives a warning and an empty result.
    if (!archive) {
        warnings.push_back(origin +
                           ": composite materials and multi-properties not read: the package cannot be opened");
        return {};
    }

    // Most packages have neither: a scan of the part for the two element names is much cheaper
    // than parsing it again.
    bool mixed = false;
    std::string tail;
    // The callback returns false once either name has been found.
    StreamEntry(archive.get(), root, [&](char const* bytes, std::size_t size, bool) {
        std::string_view const chunk(bytes, size);
        // seam joins the last 32 bytes of the previous chunk to the first 32 of this one, so a
        // name split across two chunks is still found. Both names are shorter than 32 characters
        // (18 and 15).
        std::string const seam = tail + std::string(chunk.substr(0, std::min<std::size_t>(size, 32)));
        for (std::string_view marker : {std::string_view("compositematerials"), std::string_view("multiproperties")}) {
            mixed = mixed || chunk.find(marker) != std::string_view::npos || seam.find(marker) != std::string::npos;
        }
        tail = std::string(chunk.substr(size > 32 ? size - 32 : 0));
        return !mixed;
    });
    if (!mixed) return {};

    // With '|' as separator, expat reports element names as the namespace URI and the local name
    // joined by '|'; Start and End pass them through LocalName.
    Parser parser(XML_ParserCreateNS(nullptr, '|'));
    if (!parser) throw std::bad_alloc();
    // Exceptions must not cross the C parser: a handler that throws stops it, and the exception
    // is thrown again here.
    struct Context {
        ModelParser model;
        XML_Parser parser;
        std::exception_ptr failure;
    } context{ModelParser(origin, warnings), parser.get(), nullptr};
    XML_SetUserData(parser.get(), &context);
    // Only Start is wrapped in try and catch; End is called directly.
    XML_SetElementHandler(
        parser.get(),
        [](void* data, char const* name, char const** attributes) {
            auto* c = static_cast<Context*>(data);
            try {
                c->model.Start(name, attributes);
            } catch (...) {
                c->failure = std::current_exception();
                XML_StopParser(c->parser, XML_FALSE);
            }
        },
        [](void* data, char const* name) { static_cast<Context*>(data)->model.End(name); });
    // Each chunk is passed on with the final flag set for the last one. A parse error, or a stop
    // requested by a handler, makes the callback return false.
    bool const read = StreamEntry(archive.get(), root, [&](char const* bytes, std::size_t size, bool last) {
        return XML_Parse(parser.get(), bytes, static_cast<int>(size), last ? 1 : 0) == XML_STATUS_OK;
    });
    // An exception from a handler is rethrown before any parse-error warning is made.
    if (context.failure) std::rethrow_exception(context.failure);
    if (!read) {
        warnings.push_back(origin + ": composite materials and multi-properties not read: " + root + ": line " +
                           std::to_string(XML_GetCurrentLineNumber(parser.get())) + ": " +
                           XML_ErrorString(XML_GetErrorCode(parser.get())));
        return {};
    }
    // Take moves the result out of the parser.
    return context.model.Take();
}

}  // namespace Vornix::Triangles::IO::detail
