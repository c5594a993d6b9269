#include "detail/threemf_package.h"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "detail/errors.h"
#include "detail/package_xml.h"

namespace Vornix::Triangles::IO::detail {

namespace {

constexpr std::string_view ModelRelationship = "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel";
constexpr std::string_view ManufacturingNamespaces = "http://schemas.microsoft.com/3dmanufacturing/";

// The extensions a file may require of this reader: what lib3mf and our own reading of the
// package draw (the core needs no entry).
constexpr std::string_view SupportedExtensions[] = {
    "http://schemas.microsoft.com/3dmanufacturing/material/2015/02",
    "http://schemas.microsoft.com/3dmanufacturing/production/2015/06",
    "http://schemas.microsoft.com/3dmanufacturing/beamlattice/2017/02",
};

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// The attribute as a count or index; nullopt when it is absent. Text that is no such number
// is left to lib3mf, which refuses it.
std::optional<std::uint64_t> Number(char const** attributes, std::string_view name) {
    char const* text = Attribute(attributes, name);
    if (text == nullptr) return std::nullopt;
    std::uint64_t value = 0;
    auto const [end, error] = std::from_chars(text, text + std::strlen(text), value);
    if (error != std::errc{} || *end != '\0') return std::nullopt;
    return value;
}

// A list of counts or indices separated by blanks; nullopt when absent or not such a list
// (lib3mf or the composite reader say what is wrong with it).
std::optional<std::vector<std::uint64_t>> Numbers(char const** attributes, std::string_view name) {
    char const* text = Attribute(attributes, name);
    if (text == nullptr) return std::nullopt;
    std::vector<std::uint64_t> values;
    char const* p = text;
    char const* const end = text + std::strlen(text);
    for (;;) {
        while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
        if (p == end) break;
        std::uint64_t value = 0;
        auto const [next, error] = std::from_chars(p, end, value);
        if (error != std::errc{} || (next != end && *next != ' ' && *next != '\t' && *next != '\n' && *next != '\r'))
            return std::nullopt;
        values.push_back(value);
        p = next;
    }
    return values;
}

enum class Kind { Object, Properties, Texture, Other };

struct Resource {
    Kind kind = Kind::Other;
    std::string name;  // for messages: "base materials", "colour group", ...
    std::uint64_t id = 0;
    std::uint64_t count = 0;          // entries of a property group
    bool other = false;               // an object of type "other"
    bool bases = false;               // base materials, which composites mix
    std::vector<std::uint64_t> pids;  // the groups a multi-properties group layers
    unsigned long line = 0;
};

// The rules on the root model part, element by element.
class ModelRules {
public:
    ModelRules(std::string const& origin, std::string const& part, std::vector<std::uint64_t>& objectIds)
        : m_origin(origin), m_part(part), m_objectIds(&objectIds) {}

    void Namespace(char const* prefix, char const* uri, unsigned long line) {
        std::string const p = prefix != nullptr ? prefix : "";
        std::string const u = uri != nullptr ? uri : "";
        if (m_depth == 0) {
            m_rootNamespaces[p] = u;
            return;
        }
        if (!std::string_view(u).starts_with(ManufacturingNamespaces)) return;
        auto const found = m_rootNamespaces.find(p);
        if (found != m_rootNamespaces.end() && found->second == u) return;
        Refuse(line, std::string("the namespace ") + u + " is declared " +
                         (p.empty() ? std::string("as the default namespace") : "with the prefix \"" + p + "\"") +
                         " on an element inside the model; this reader takes 3MF namespaces declared on the model "
                         "element only (not supported)");
    }

    void Start(char const* qualified, char const** attributes, unsigned long line) {
        ++m_depth;
        std::string_view const name = LocalName(qualified);
        if (m_depth == 1 && name == "model") {
            // lib3mf reads a unit it does not know as millimetres, which would scale the model in silence.
            if (char const* unit = Attribute(attributes, "unit")) {
                std::string_view const u(unit);
                if (u != "micron" && u != "millimeter" && u != "centimeter" && u != "inch" && u != "foot" &&
                    u != "meter") {
                    Refuse(line, "unit \"" + std::string(u.substr(0, 40)) +
                                     "\" is none of micron, millimeter, centimeter, inch, foot and meter");
                }
            }
            CheckRequiredExtensions(Attribute(attributes, "requiredextensions"), line);
            return;
        }
        if (name == "object" || name == "basematerials" || name == "colorgroup" || name == "texture2dgroup" ||
            name == "compositematerials" || name == "multiproperties" || name == "texture2d" || name == "slicestack") {
            if (!m_inResources) return;
            auto const id = Number(attributes, "id");
            if (!id) return;
            auto const [it, added] = m_resources.try_emplace(*id);
            if (!added) {
                Refuse(line, "resource id " + std::to_string(*id) + " is used again (first on line " +
                                 std::to_string(it->second.line) + ")");
            }
            Resource& r = it->second;
            r.line = line;
            r.id = *id;
            if (name == "object") {
                m_objectIds->push_back(*id);
                r.kind = Kind::Object;
                m_objects.try_emplace(*id);
                char const* type = Attribute(attributes, "type");
                r.other = type != nullptr && std::string_view(type) == "other";
                m_object = *id;
                m_objectPid = Number(attributes, "pid");
                m_triangle = 0;
                if (m_objectPid) {
                    auto const index = Number(attributes, "pindex");
                    CheckProperty("object " + std::to_string(*id), *m_objectPid, index.value_or(0), "pindex", line);
                }
            } else if (name == "texture2d") {
                r.kind = Kind::Texture;
            } else if (name != "slicestack") {
                r.kind = Kind::Properties;
                r.bases = name == "basematerials";
                r.name = name == "basematerials"        ? "base materials"
                         : name == "colorgroup"         ? "colour group"
                         : name == "texture2dgroup"     ? "texture coordinate group"
                         : name == "compositematerials" ? "composite materials"
                                                        : "multi-properties";
                m_group = &r;
                std::string const subject = r.name + " " + std::to_string(*id);
                if (name == "texture2dgroup") {
                    if (auto const texture = Number(attributes, "texid")) CheckTexture(subject, *texture, line);
                } else if (name == "compositematerials") {
                    if (auto const bases = Number(attributes, "matid")) {
                        Resource const& group = CheckProperty(subject, *bases, 0, nullptr, line);
                        if (!group.bases) {
                            Refuse(line, subject + ": matid " + std::to_string(*bases) + " is " + group.name +
                                             ", not base materials");
                        }
                        for (std::uint64_t const index :
                             Numbers(attributes, "matindices").value_or(std::vector<std::uint64_t>{}))
                            CheckProperty(subject, *bases, index, "matindices", line);
                    }
                } else if (name == "multiproperties") {
                    r.pids = Numbers(attributes, "pids").value_or(std::vector<std::uint64_t>{});
                    for (std::uint64_t const pid : r.pids) {
                        Resource const& layer = CheckProperty(subject, pid, 0, nullptr, line);
                        if (layer.id == *id) Refuse(line, subject + ": pids name the group itself");
                    }
                }
            }
        } else if (name == "resources") {
            m_inResources = true;
        } else if (m_group != nullptr && (name == "base" || name == "color" || name == "tex2coord" ||
                                          name == "composite" || name == "multi")) {
            if (name == "multi") {
                std::string const subject =
                    m_group->name + " " + std::to_string(m_group->id) + ", entry " + std::to_string(m_group->count);
                auto const indices = Numbers(attributes, "pindices").value_or(std::vector<std::uint64_t>{});
                if (indices.size() > m_group->pids.size()) {
                    Refuse(line, subject + ": " + std::to_string(indices.size()) + " pindices for " +
                                     std::to_string(m_group->pids.size()) + " pids");
                }
                for (std::size_t k = 0; k < indices.size(); ++k)
                    CheckProperty(subject, m_group->pids[k], indices[k], "pindices", line);
            }
            ++m_group->count;
        } else if (name == "triangle" && m_object) {
            auto const pid = Number(attributes, "pid");
            std::optional<std::uint64_t> const group = pid ? pid : m_objectPid;
            if (group) {
                std::string const subject =
                    "object " + std::to_string(*m_object) + ", triangle " + std::to_string(m_triangle);
                for (char const* corner : {"p1", "p2", "p3"}) {
                    auto const index = Number(attributes, corner);
                    if (index || pid) CheckProperty(subject, *group, index.value_or(0), corner, line);
                    if (!index) break;  // p2 and p3 only with p1
                }
            }
            ++m_triangle;
        } else if (name == "component" && m_object) {
            // Components in other parts (a path attribute) lie outside the root part's graph.
            auto const id = Number(attributes, "objectid");
            if (id && Attribute(attributes, "path") == nullptr) m_objects[*m_object].components.push_back({*id, line});
        } else if (name == "item") {
            ++m_item;
            auto const id = Number(attributes, "objectid");
            if (!id) return;
            if (Attribute(attributes, "path") == nullptr) m_items.push_back({*id, line});
            auto const found = m_resources.find(*id);
            if (found != m_resources.end() && found->second.kind == Kind::Object && found->second.other) {
                Refuse(line, "build item " + std::to_string(m_item - 1) + " places object " + std::to_string(*id) +
                                 ", whose type is \"other\"");
            }
        }
    }

    void End(char const* qualified) {
        --m_depth;
        std::string_view const name = LocalName(qualified);
        if (name == "resources") m_inResources = false;
        if (name == "object" && m_object) {
            m_objects[*m_object].triangles = m_triangle;
            m_object.reset();
        }
        if (name == "basematerials" || name == "colorgroup" || name == "texture2dgroup" ||
            name == "compositematerials" || name == "multiproperties")
            m_group = nullptr;
    }

    // The component graph as the build expands it: no cycles, and no more than
    // MaxExpandedTriangles triangles in MaxPlacedObjects placed objects, counted before lib3mf,
    // which expands components itself, sees the package.
    void CheckExpansion() {
        enum : std::uint8_t { Unseen = 0, Open, Done };  // ObjectNode::state
        struct Frame {
            std::uint64_t id;
            std::size_t next;
        };
        std::vector<Frame> stack;
        auto expand = [&](std::uint64_t root) {
            auto const rootNode = m_objects.find(root);
            if (rootNode == m_objects.end() || rootNode->second.state == Done) return;
            rootNode->second.state = Open;
            stack.push_back({root, 0});
            // Depth first without recursion: a chain of components may be as long as the file.
            while (!stack.empty()) {
                Frame& frame = stack.back();
                ObjectNode& node = m_objects.find(frame.id)->second;
                if (frame.next == node.components.size()) {
                    node.expandedTriangles = node.triangles;
                    node.placed = 1;
                    for (Component const& c : node.components) {
                        auto const child = m_objects.find(c.id);
                        // A component of an object that is not there is lib3mf's to refuse.
                        std::uint64_t const triangles = child == m_objects.end() ? 0 : child->second.expandedTriangles;
                        std::uint64_t const placed = child == m_objects.end() ? 1 : child->second.placed;
                        node.expandedTriangles = SaturatingAdd(node.expandedTriangles, triangles);
                        node.placed = SaturatingAdd(node.placed, placed);
                    }
                    node.state = Done;
                    stack.pop_back();
                    continue;
                }
                Component const& c = node.components[frame.next++];
                auto const child = m_objects.find(c.id);
                if (child == m_objects.end() || child->second.state == Done) continue;
                if (child->second.state == Open) {
                    std::string cycle;
                    std::size_t first = stack.size();
                    while (first > 0 && stack[first - 1].id != c.id) --first;
                    for (std::size_t k = first - 1; k < stack.size(); ++k) cycle += std::to_string(stack[k].id) + ", ";
                    Refuse(c.line, "object " + std::to_string(frame.id) + ": component " + std::to_string(c.id) +
                                       " closes a cycle of components through objects " + cycle + std::to_string(c.id));
                }
                child->second.state = Open;
                stack.push_back({c.id, 0});
            }
        };
        std::uint64_t triangles = 0;
        std::uint64_t placed = 0;
        for (std::size_t k = 0; k < m_items.size(); ++k) {
            auto const [id, line] = m_items[k];
            expand(id);
            auto const node = m_objects.find(id);
            if (node == m_objects.end()) continue;
            triangles = SaturatingAdd(triangles, node->second.expandedTriangles);
            placed = SaturatingAdd(placed, node->second.placed);
            if (triangles <= MaxExpandedTriangles && placed <= MaxPlacedObjects) continue;
            // The chain of the largest components names the objects that multiply.
            std::string chain;
            std::uint64_t at = id;
            for (int depth = 0; depth < 8; ++depth) {
                chain += (chain.empty() ? "" : ", ") + std::to_string(at);
                auto const n = m_objects.find(at);
                if (n == m_objects.end() || n->second.components.empty()) break;
                std::uint64_t next = n->second.components.front().id;
                for (Component const& c : n->second.components) {
                    auto const child = m_objects.find(c.id);
                    auto const nextNode = m_objects.find(next);
                    if (child != m_objects.end() &&
                        (nextNode == m_objects.end() || child->second.placed > nextNode->second.placed))
                        next = c.id;
                }
                at = next;
                if (depth == 7) chain += ", ...";
            }
            Refuse(line, "build item " + std::to_string(k) + " places object " + std::to_string(id) +
                             ", whose components expand to " + CountText(node->second.expandedTriangles) +
                             " triangles in " + CountText(node->second.placed) + " placed objects (through objects " +
                             chain + "); the build may hold at most " + std::to_string(MaxExpandedTriangles) +
                             " triangles in " + std::to_string(MaxPlacedObjects) + " placed objects");
        }
    }

private:
    // The model's required extensions: prefixes, separated by blanks, each declared on the
    // model element and naming an extension this reader draws.
    void CheckRequiredExtensions(char const* required, unsigned long line) const {
        if (required == nullptr) return;
        std::string_view list(required);
        while (!list.empty()) {
            std::size_t const start = list.find_first_not_of(" \t\r\n");
            if (start == std::string_view::npos) break;
            list.remove_prefix(start);
            std::size_t const end = std::min(list.find_first_of(" \t\r\n"), list.size());
            std::string const prefix(list.substr(0, end));
            list.remove_prefix(end);
            auto const found = m_rootNamespaces.find(prefix);
            if (found == m_rootNamespaces.end() || prefix.empty()) {
                Refuse(line, "requiredextensions names the prefix \"" + prefix.substr(0, 40) +
                                 "\", which the model element does not declare");
            }
            bool supported = false;
            for (std::string_view const s : SupportedExtensions) supported = supported || found->second == s;
            if (!supported) {
                Refuse(line, "the file requires the extension " + found->second.substr(0, 200) + " (prefix \"" +
                                 prefix.substr(0, 40) + "\"), which this reader does not support");
            }
        }
    }

    static std::string CountText(std::uint64_t count) {
        return count == std::numeric_limits<std::uint64_t>::max() ? "more than 2^64" : std::to_string(count);
    }

    // The property group `pid`, which must be defined before; with an attribute, `index` must
    // lie among its entries.
    Resource const& CheckProperty(std::string const& subject, std::uint64_t pid, std::uint64_t index,
                                  char const* attribute, unsigned long line) const {
        auto const found = m_resources.find(pid);
        if (found == m_resources.end()) {
            Refuse(line, subject + ": property group " + std::to_string(pid) + " is not defined before it");
        }
        Resource const& r = found->second;
        if (r.kind != Kind::Properties) {
            Refuse(line, subject + ": resource " + std::to_string(pid) + " is no property group");
        }
        if (attribute != nullptr && index >= r.count) {
            Refuse(line, subject + ": " + attribute + " " + std::to_string(index) + " is beyond the " +
                             std::to_string(r.count) + " entries of " + r.name + " " + std::to_string(pid));
        }
        return r;
    }

    void CheckTexture(std::string const& subject, std::uint64_t texture, unsigned long line) const {
        auto const found = m_resources.find(texture);
        if (found == m_resources.end()) {
            Refuse(line, subject + ": texture " + std::to_string(texture) + " is not defined before it");
        }
        if (found->second.kind != Kind::Texture) {
            Refuse(line, subject + ": resource " + std::to_string(texture) + " is no texture");
        }
    }

    [[noreturn]] void Refuse(unsigned long line, std::string const& what) const {
        Fail(m_origin, m_part + ": line " + std::to_string(line) + ": " + what);
    }

    std::string const& m_origin;
    std::string const& m_part;
    std::vector<std::uint64_t>* m_objectIds;
    int m_depth = 0;
    std::map<std::string, std::string> m_rootNamespaces;
    std::map<std::uint64_t, Resource> m_resources;
    bool m_inResources = false;
    Resource* m_group = nullptr;
    std::optional<std::uint64_t> m_object;
    std::optional<std::uint64_t> m_objectPid;
    std::uint64_t m_triangle = 0;
    std::uint64_t m_item = 0;
    // The component graph: each object's own triangles and components, and what it expands to.
    struct Component {
        std::uint64_t id;
        unsigned long line;
    };
    struct ObjectNode {
        std::uint64_t triangles = 0;
        std::vector<Component> components;
        std::uint8_t state = 0;
        std::uint64_t expandedTriangles = 0;
        std::uint64_t placed = 0;
    };
    std::unordered_map<std::uint64_t, ObjectNode> m_objects;
    std::vector<Component> m_items;  // the object each build item places
};

}  // namespace

PackageFacts CheckPackage(std::filesystem::path const& file, std::string const& origin) {
    PackageFacts facts;
    facts.rootPart = "3D/3dmodel.model";
    int error = 0;
    ZipArchive archive(zip_open(file.c_str(), ZIP_RDONLY, &error));
    if (!archive) return facts;  // no zip archive: lib3mf says what it is

    // The root model parts the package's relationships name.
    std::vector<std::string> roots;
    {
        Parser parser(XML_ParserCreateNS(nullptr, '|'));
        if (!parser) throw std::bad_alloc();
        XML_SetUserData(parser.get(), &roots);
        XML_SetStartElementHandler(parser.get(), [](void* data, char const* name, char const** attributes) {
            if (LocalName(name) != "Relationship") return;
            char const* type = Attribute(attributes, "Type");
            char const* target = Attribute(attributes, "Target");
            if (type != nullptr && target != nullptr &&
                std::string_view(type).ends_with(ModelRelationship.substr(ModelRelationship.rfind('/'))))
                static_cast<std::vector<std::string>*>(data)->push_back(target);
        });
        if (!ParseEntry(archive.get(), "_rels/.rels", parser.get()) || roots.empty()) {
            Fail(origin, "a zip archive, but not a 3MF package: _rels/.rels names no 3D model part");
        }
    }
    if (roots.size() > 1) {
        std::string names;
        for (std::string const& r : roots) names += (names.empty() ? "" : ", ") + r;
        Fail(origin, "_rels/.rels: the package names " + std::to_string(roots.size()) + " root 3D model parts (" +
                         names + "); a 3MF package has one");
    }
    facts.rootPart = roots.front();
    if (!facts.rootPart.empty() && facts.rootPart.front() == '/') facts.rootPart.erase(0, 1);

    Parser parser(XML_ParserCreateNS(nullptr, '|'));
    if (!parser) throw std::bad_alloc();
    // Exceptions must not cross the C parser: a handler that throws stops it, and the exception
    // is thrown again here.
    struct Context {
        ModelRules rules;
        XML_Parser parser;
        std::exception_ptr failure;
    } context{ModelRules(origin, facts.rootPart, facts.objectIds), parser.get(), nullptr};
    XML_SetUserData(parser.get(), &context);
    XML_SetStartNamespaceDeclHandler(parser.get(), [](void* data, char const* prefix, char const* uri) {
        auto* c = static_cast<Context*>(data);
        if (c->failure) return;
        try {
            c->rules.Namespace(prefix, uri, XML_GetCurrentLineNumber(c->parser));
        } catch (...) {
            c->failure = std::current_exception();
            XML_StopParser(c->parser, XML_FALSE);
        }
    });
    XML_SetElementHandler(
        parser.get(),
        [](void* data, char const* name, char const** attributes) {
            auto* c = static_cast<Context*>(data);
            if (c->failure) return;
            try {
                c->rules.Start(name, attributes, XML_GetCurrentLineNumber(c->parser));
            } catch (...) {
                c->failure = std::current_exception();
                XML_StopParser(c->parser, XML_FALSE);
            }
        },
        [](void* data, char const* name) {
            auto* c = static_cast<Context*>(data);
            if (!c->failure) c->rules.End(name);
        });
    // A part that is missing or no XML is left to lib3mf, whose message names it.
    bool const parsed = ParseEntry(archive.get(), facts.rootPart, parser.get());
    if (context.failure) std::rethrow_exception(context.failure);
    if (parsed) context.rules.CheckExpansion();
    return facts;
}

}  // namespace Vornix::Triangles::IO::detail
