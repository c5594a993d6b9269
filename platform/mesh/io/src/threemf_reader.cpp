// 3MF in one pass: the package through libzip (detail::Package), each model part streamed
// through expat into the objects it defines, and the build placed into the mesh collector.
// Namespaces are told apart by their URI, whatever prefix a file gives them. Every rule a
// consumer can check is checked on the way (docs/3mf.md lists them with their messages).

#include <expat.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "detail/decimal.h"
#include "detail/errors.h"
#include "detail/expat_bridge.h"
#include "detail/mesh_collector.h"
#include "detail/threemf_package.h"
#include "vornix/common/image_bitmap.h"
#include "vornix/triangles/io/mesh_reader.h"
#include "vornix/triangles/stl_graph.h"

namespace Vornix::Triangles::IO {

namespace {

using namespace detail;

// 2^28 triangles are several gigabytes of mesh, beyond what a picture shows.
constexpr std::uint64_t MaxExpandedTriangles = std::uint64_t{1} << 28;
// Every placed object costs a walk of its components and one surface of the mesh.
constexpr std::uint64_t MaxPlacedObjects = std::uint64_t{1} << 20;
// Components nest at most this deep (placing walks them recursively).
constexpr int MaxNesting = 64;

// The namespace URIs are matched as whole strings against what a declaration binds. The prefix a
// file chooses never matters, so "m:colorgroup" and a default-namespace "colorgroup" resolve to
// the same element once their URIs agree.
constexpr std::string_view CoreNs = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";
constexpr std::string_view MaterialNs = "http://schemas.microsoft.com/3dmanufacturing/material/2015/02";
constexpr std::string_view ProductionNs = "http://schemas.microsoft.com/3dmanufacturing/production/2015/06";
constexpr std::string_view BeamNs = "http://schemas.microsoft.com/3dmanufacturing/beamlattice/2017/02";
constexpr std::string_view BallsNs = "http://schemas.microsoft.com/3dmanufacturing/beamlattice/balls/2020/07";
constexpr std::string_view SliceNs = "http://schemas.microsoft.com/3dmanufacturing/slice/2015/07";
constexpr std::string_view TriangleSetsNs = "http://schemas.microsoft.com/3dmanufacturing/trianglesets/2021/07";
constexpr std::string_view AlternativesNs =
    "http://schemas.microsoft.com/3dmanufacturing/production/alternatives/2021/04";
constexpr std::string_view XmlNs = "http://www.w3.org/XML/1998/namespace";

// None stands for an element or attribute in no namespace at all, which is an empty URI. Other
// stands for any non-empty URI not listed above. Start reads past content under Other, but refuses
// it when it is the root element.
enum class Ns : std::uint8_t {
    None,
    Core,
    Material,
    Production,
    Beam,
    Balls,
    Slice,
    TriangleSets,
    Alternatives,
    Other
};

// Each URI is compared whole, with no trimming or case folding. A URI that differs by one
// character, or only by a trailing slash, falls through to Other.
Ns NamespaceOf(std::string_view uri) noexcept {
    if (uri == CoreNs) return Ns::Core;
    if (uri == MaterialNs) return Ns::Material;
    if (uri == ProductionNs) return Ns::Production;
    if (uri == BeamNs) return Ns::Beam;
    if (uri == BallsNs) return Ns::Balls;
    if (uri == SliceNs) return Ns::Slice;
    if (uri == TriangleSetsNs) return Ns::TriangleSets;
    if (uri == AlternativesNs) return Ns::Alternatives;
    return uri.empty() ? Ns::None : Ns::Other;
}

// The extensions whose content is drawn (or, for triangle sets, may be ignored by the
// format's own rule), and which a file may therefore require.
bool Supported(Ns ns) noexcept {
    // Slice, Balls and Alternatives are left out on purpose. Their content is read past or only
    // checked, so ModelElement refuses a file that lists them in requiredextensions. A recommended
    // extension outside this set only earns a warning.
    return ns == Ns::Core || ns == Ns::Material || ns == Ns::Production || ns == Ns::Beam || ns == Ns::TriangleSets;
}

// One value per open element sits on PartParser's element stack. Start pushes Skip for every child
// of a Skip, so a whole subtree is read past once its top element is marked Skip. End ignores Skip
// entries.
enum class E : std::uint8_t {
    None,
    Skip,  // read past with everything inside
    Model,
    Metadata,
    MetadataGroup,
    Resources,
    Build,
    Item,
    Object,
    Mesh,
    Vertices,
    Vertex,
    Triangles,
    Triangle,
    Components,
    Component,
    BaseMaterials,
    Base,
    ColorGroup,
    Color,
    Texture2d,
    Texture2dGroup,
    Tex2Coord,
    CompositeMaterials,
    Composite,
    MultiProperties,
    Multi,
    DisplayProperties,
    BeamLattice,
    Beams,
    Beam,
    BeamSets,
    Balls,
    Ball,
    SliceStack,
    TriangleSets,
    Alternatives,
};

// One row describes a recognised element: its namespace, its local name, its kind, and the one or
// two kinds of parent it may stand under. Rows with a single allowed parent repeat it in parent2,
// so the check in Start stays a plain pair of comparisons.
struct Known {
    Ns ns;
    std::string_view local;
    E element;
    E parent;  // where the element may stand (None: the root)
    E parent2;
};

// Start searches these rows in order by namespace and local name, and the first match wins. The
// five display-property element names all map to E::DisplayProperties. Metadata may stand under
// the model or a metadata group, and a metadata group under an object or a build item.
constexpr Known KnownElements[] = {
    {Ns::Core, "model", E::Model, E::None, E::None},
    {Ns::Core, "metadata", E::Metadata, E::Model, E::MetadataGroup},
    {Ns::Core, "metadatagroup", E::MetadataGroup, E::Object, E::Item},
    {Ns::Core, "resources", E::Resources, E::Model, E::Model},
    {Ns::Core, "build", E::Build, E::Model, E::Model},
    {Ns::Core, "item", E::Item, E::Build, E::Build},
    {Ns::Core, "object", E::Object, E::Resources, E::Resources},
    {Ns::Core, "mesh", E::Mesh, E::Object, E::Object},
    {Ns::Core, "vertices", E::Vertices, E::Mesh, E::Mesh},
    {Ns::Core, "vertex", E::Vertex, E::Vertices, E::Vertices},
    {Ns::Core, "triangles", E::Triangles, E::Mesh, E::Mesh},
    {Ns::Core, "triangle", E::Triangle, E::Triangles, E::Triangles},
    {Ns::Core, "components", E::Components, E::Object, E::Object},
    {Ns::Core, "component", E::Component, E::Components, E::Components},
    {Ns::Core, "basematerials", E::BaseMaterials, E::Resources, E::Resources},
    {Ns::Core, "base", E::Base, E::BaseMaterials, E::BaseMaterials},
    {Ns::Material, "colorgroup", E::ColorGroup, E::Resources, E::Resources},
    {Ns::Material, "color", E::Color, E::ColorGroup, E::ColorGroup},
    {Ns::Material, "texture2d", E::Texture2d, E::Resources, E::Resources},
    {Ns::Material, "texture2dgroup", E::Texture2dGroup, E::Resources, E::Resources},
    {Ns::Material, "tex2coord", E::Tex2Coord, E::Texture2dGroup, E::Texture2dGroup},
    {Ns::Material, "compositematerials", E::CompositeMaterials, E::Resources, E::Resources},
    {Ns::Material, "composite", E::Composite, E::CompositeMaterials, E::CompositeMaterials},
    {Ns::Material, "multiproperties", E::MultiProperties, E::Resources, E::Resources},
    {Ns::Material, "multi", E::Multi, E::MultiProperties, E::MultiProperties},
    {Ns::Material, "pbspeculardisplayproperties", E::DisplayProperties, E::Resources, E::Resources},
    {Ns::Material, "pbmetallicdisplayproperties", E::DisplayProperties, E::Resources, E::Resources},
    {Ns::Material, "pbspeculartexturedisplayproperties", E::DisplayProperties, E::Resources, E::Resources},
    {Ns::Material, "pbmetallictexturedisplayproperties", E::DisplayProperties, E::Resources, E::Resources},
    {Ns::Material, "translucentdisplayproperties", E::DisplayProperties, E::Resources, E::Resources},
    {Ns::Beam, "beamlattice", E::BeamLattice, E::Mesh, E::Mesh},
    {Ns::Beam, "beams", E::Beams, E::BeamLattice, E::BeamLattice},
    {Ns::Beam, "beam", E::Beam, E::Beams, E::Beams},
    {Ns::Beam, "beamsets", E::BeamSets, E::BeamLattice, E::BeamLattice},
    {Ns::Balls, "balls", E::Balls, E::BeamLattice, E::BeamLattice},
    {Ns::Balls, "ball", E::Ball, E::Balls, E::Balls},
    {Ns::Slice, "slicestack", E::SliceStack, E::Resources, E::Resources},
    {Ns::TriangleSets, "trianglesets", E::TriangleSets, E::Mesh, E::Mesh},
    {Ns::Alternatives, "alternatives", E::Alternatives, E::Object, E::Object},
};

// This reverse lookup exists for error messages. For E::DisplayProperties it returns the first
// matching row's name, and for E::None and E::Skip, which have no row, it returns "?". The views
// come from string literals, so data() points at a terminated string.
char const* ElementName(E e) {
    for (Known const& k : KnownElements) {
        if (k.element == e) return k.local.data();
    }
    return "?";
}

// ---- numbers ----

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Only the four XML white-space characters are stripped, from both ends. The result is a view into
// text and lives only as long as text does. For example, "  1.5\n" becomes "1.5", and an all-blank
// string becomes empty.
std::string_view Trimmed(char const* text) noexcept {
    std::string_view s(text);
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// ST_Number: a decimal with an optional sign and exponent; no "inf" or "nan".
bool ParseNumber(std::string_view s, double& value) noexcept {
    // One leading '+' is dropped, because from_chars does not accept it. The first character after
    // an optional '-' must be a digit or '.', which keeps out "inf", "nan" and similar words. For
    // example, "+.5" gives 0.5, a lone "-" is refused, and "1e999" fails because from_chars
    // reports it out of range.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    char const first = s[0] == '-' && s.size() > 1 ? s[1] : s[0];
    if (!(first >= '0' && first <= '9') && first != '.') return false;
    auto const [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    return error == std::errc{} && end == s.data() + s.size() && std::isfinite(value);
}

// This is the fast path for text that needs no trimming. It applies when the text has no leading
// blank or '+', starts with a digit, '.' or '-' followed by one of those, and ends in a non-blank.
// Anything else, such as " 2.5 ", goes through Trimmed and the view overload, which makes the
// final decision.
bool ParseNumber(char const* text, double& value) noexcept {
    // The common case has no blanks around the number.
    if (text[0] != ' ' && text[0] != '+' && text[0] != '\t' && text[0] != '\n' && text[0] != '\r') {
        char const first = text[0] == '-' ? text[1] : text[0];
        if ((first >= '0' && first <= '9') || first == '.') {
            char const* end = text + std::strlen(text);
            if (end != text && !IsBlank(end[-1])) {
                auto const [stop, error] = std::from_chars(text, end, value);
                return error == std::errc{} && stop == end && std::isfinite(value);
            }
        }
    }
    return ParseNumber(Trimmed(text), value);
}

// ST_ResourceIndex: 0 up to 2^31 - 1.
bool ParseIndex(std::string_view s, std::uint32_t& value) noexcept {
    // from_chars into an unsigned value would not take '-' anyway; the early refusal only makes
    // that explicit. Values of 2^32 or more fail inside from_chars. For example, "2147483648"
    // parses but fails the range test, while "+7" is read as 7.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '-') return false;
    auto const [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    return error == std::errc{} && end == s.data() + s.size() && value < (std::uint32_t{1} << 31);
}

// The fast path covers text that starts with a digit and parses to its end. Any failure, whether a
// trailing blank, a '+' or an overflow, is handed to the trimmed path, which returns the final
// answer. So " 7 " and "7" both give 7.
bool ParseIndex(char const* text, std::uint32_t& value) noexcept {
    if (text[0] >= '0' && text[0] <= '9') {
        char const* end = text + std::strlen(text);
        auto const [stop, error] = std::from_chars(text, end, value);
        if (error == std::errc{} && stop == end) return value < (std::uint32_t{1} << 31);
    }
    return ParseIndex(Trimmed(text), value);
}

// ST_ResourceID: 1 up to 2^31 - 1.
bool ParseId(char const* text, std::uint32_t& value) noexcept { return ParseIndex(text, value) && value > 0; }

// The list is cleared first, then split on XML white space, and each word goes through parse. An
// empty or all-blank text yields an empty list and true, so callers that need at least one entry
// check for that themselves. One bad word makes the result false, leaving the list partly filled.
template <class T, class Parse>
bool ParseList(char const* text, std::vector<T>& values, Parse&& parse) {
    std::string_view rest(text);
    values.clear();
    while (!rest.empty()) {
        while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
        std::size_t end = 0;
        while (end < rest.size() && !IsBlank(rest[end])) ++end;
        if (end == 0) break;
        T value{};
        if (!parse(rest.substr(0, end), value)) return false;
        values.push_back(value);
        rest.remove_prefix(end);
    }
    return true;
}

// Channels run from 0 to 1. Alpha defaults to 1, so a "#RRGGBB" colour comes out opaque.
struct Rgba {
    double r = 0.0, g = 0.0, b = 0.0, a = 1.0;
};

// ST_ColorValue: "#RRGGBB" or "#RRGGBBAA".
std::optional<Rgba> ParseColor(std::string_view text) {
    // For 7 characters the loop runs for c = 0..2, and for 9 characters for c = 0..3 (while 1 + 2c
    // stays below the size). Each pair of hex digits, in either case, is divided by 255. For
    // example, "#FF8000" gives r 1.0, g 128/255 ≈ 0.502, b 0 and a 1.
    if ((text.size() != 7 && text.size() != 9) || text.front() != '#') return std::nullopt;
    double channels[4] = {0.0, 0.0, 0.0, 1.0};
    for (std::size_t c = 0; 1 + 2 * c < text.size(); ++c) {
        unsigned value = 0;
        auto const [end, error] = std::from_chars(text.data() + 1 + 2 * c, text.data() + 3 + 2 * c, value, 16);
        if (error != std::errc{} || end != text.data() + 3 + 2 * c) return std::nullopt;
        channels[c] = value / 255.0;
    }
    return Rgba{channels[0], channels[1], channels[2], channels[3]};
}

// The check is length 36, dashes at offsets 8, 13, 18 and 23, and hex digits of either case
// everywhere else. Version and variant digits are not examined.
bool IsUuid(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t k = 0; k < 36; ++k) {
        bool const dash = k == 8 || k == 13 || k == 18 || k == 23;
        if (dash ? s[k] != '-' : !std::isxdigit(static_cast<unsigned char>(s[k]))) return false;
    }
    return true;
}

// "0", "0." or "0.0..." (and "1"...), as the slice rules write planar transforms.
bool IsPlainDigit(std::string_view s, char digit) {
    // The literal text is compared, not its value. "0", "0." and "0.000" pass for digit '0', but
    // "-0", "00" and "0e0" do not. ParseTransform therefore judges planarity from the words as
    // written.
    if (s.empty() || s.front() != digit) return false;
    s.remove_prefix(1);
    if (s.empty()) return true;
    if (s.front() != '.') return false;
    s.remove_prefix(1);
    return std::all_of(s.begin(), s.end(), [](char c) { return c == '0'; });
}

using Transform = std::array<std::array<double, 4>, 3>;

// Rows hold the linear part in columns 0 to 2 and the translation in column 3.
constexpr Transform Identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};

// outer after inner
Transform Compose(Transform const& outer, Transform const& inner) noexcept {
    // The result applies inner first, then outer. Its translation column is outer's translation
    // plus outer's linear part applied to inner's translation. For example, with both linear parts
    // at identity, an outer shift of (1,0,0) and an inner shift of (0,2,0) give a shift of
    // (1,2,0).
    Transform t{};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 4; ++c) {
            double v = c == 3 ? outer[r][3] : 0.0;
            for (std::size_t k = 0; k < 3; ++k) v += outer[r][k] * inner[k][c];
            t[r][c] = v;
        }
    }
    return t;
}

// Only the 3×3 linear part counts; the translation column is ignored. PlaceMesh reads a negative
// value as a mirroring transform.
double Determinant(Transform const& t) noexcept {
    return t[0][0] * (t[1][1] * t[2][2] - t[1][2] * t[2][1]) - t[0][1] * (t[1][0] * t[2][2] - t[1][2] * t[2][0]) +
           t[0][2] * (t[1][0] * t[2][1] - t[1][1] * t[2][0]);
}

// The sum sticks at the largest uint64 instead of wrapping. Expansion counts multiplied through
// deep nesting therefore still compare as too large against the build limits.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// The saturated maximum is printed as words, because after saturation the true count is unknown.
std::string CountText(std::uint64_t count) {
    return count == std::numeric_limits<std::uint64_t>::max() ? "more than 2^64" : std::to_string(count);
}

// ---- what a model part defines ----

constexpr std::size_t HugePage = std::size_t{2} << 20;
// 6 MiB is three 2 MiB pages. Chunked's static_assert ties element sizes to this value. 24-byte
// double vertices × 2^18 and 12-byte index triangles × 2^19 are each exactly 6,291,456 bytes.
constexpr std::size_t ChunkBytes = std::size_t{6} << 20;  // a whole number of huge pages

// A chunk's storage comes from operator new like all the reader's, with room to start it on a
// huge page's boundary.
struct Chunk {
    // memory owns the allocation. data points into it at the first huge-page boundary, and
    // ChunkBytes from data is the usable range.
    std::unique_ptr<std::byte[]> memory;
    std::byte* data = nullptr;
};

// One extra HugePage is allocated, so rounding the start up to the next 2 MiB boundary still
// leaves ChunkBytes inside. At most HugePage − 1 bytes are lost in front. The bytes are left
// uninitialised, and madvise's result is ignored because the advice is only a hint.
Chunk NewChunk() {
    auto memory = std::make_unique_for_overwrite<std::byte[]>(ChunkBytes + HugePage);
    auto const address = reinterpret_cast<std::uintptr_t>(memory.get());
    auto* data = reinterpret_cast<std::byte*>((address + HugePage - 1) & ~std::uintptr_t{HugePage - 1});
#ifdef MADV_HUGEPAGE
    ::madvise(data, ChunkBytes, MADV_HUGEPAGE);
#endif
    return Chunk{std::move(memory), data};
}

// Chunks whose pages are touched ahead on a thread of its own, for the arrays of a large mesh:
// the thread that parses would otherwise wait for the kernel to clear every page it fills (a
// quarter of its time at ten million triangles), while the other core has room beside the
// inflating. The thread starts at the first chunk asked for and keeps two ready; when none is
// ready, the asker makes its own rather than wait.
class ChunkPool {
public:
    // The pool starts with no thread. Take starts the thread on its first call.
    ChunkPool() = default;
    // Copying is deleted because the worker thread's lambda holds this.
    ChunkPool(ChunkPool const&) = delete;
    ChunkPool& operator=(ChunkPool const&) = delete;
    // The destructor stops and joins the thread before the mutex, condition variable and ready
    // list it uses are destroyed.
    ~ChunkPool() { Stop(); }

    // Take first hands out a prepared chunk and wakes the thread so it refills up to Ahead.
    // Failing that, it starts the thread once, unless the pool is stopped. It then allocates a
    // chunk itself, outside the lock, so it never waits for the thread. m_started is set before
    // the attempt, so a failed thread start is never retried.
    Chunk Take() {
        {
            std::lock_guard lock(m_mutex);
            if (!m_ready.empty()) {
                Chunk chunk = std::move(m_ready.back());
                m_ready.pop_back();
                m_changed.notify_all();
                return chunk;
            }
            if (!m_started && !m_stop) {
                m_started = true;
                try {
                    m_thread = std::thread([this] { Run(); });
                } catch (std::system_error const&) {
                    // No thread to spare: the asker makes every chunk itself.
                }
            }
        }
        return NewChunk();
    }

    // Ends the thread and frees the chunks not taken.
    void Stop() noexcept {
        {
            // m_stop is set under the lock, so Run's wait predicate sees it. A second call, as
            // from the destructor after Read's call, finds nothing to join and an empty list.
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_changed.notify_all();
        }
        // The join happens outside the lock, because Run needs the mutex to notice m_stop and
        // return.
        if (m_thread.joinable()) m_thread.join();
        // The list is cleared after the join, so no other thread touches it any more. Once m_stop
        // is set, Take never starts a thread again and always allocates its own chunks.
        m_ready.clear();
    }

private:
    // At most two chunks, 12 MiB of touched memory, wait ready at once.
    static constexpr std::size_t Ahead = 2;

    // Run waits until fewer than Ahead chunks are ready, or until stopped. Allocating and touching
    // happen outside the lock, so Take is never held up by page faults. If allocation fails, the
    // thread simply ends, and Take's own NewChunk calls meet the shortage.
    void Run() noexcept {
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || m_ready.size() < Ahead; });
                if (m_stop) return;
            }
            Chunk chunk;
            try {
                chunk = NewChunk();
            } catch (std::bad_alloc const&) {
                return;  // the asker will meet the shortage itself
            }
            // One write a page faults it in (a huge page at the first write, where given).
            auto* volatile page = chunk.data;
            // One byte is written in each 4096-byte page across the whole 6 MiB chunk, so the
            // kernel maps every page before a parser writes into it.
            for (std::size_t at = 0; at < ChunkBytes; at += 4096) page[at] = std::byte{0};
            std::lock_guard lock(m_mutex);
            m_ready.push_back(std::move(chunk));
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Chunk> m_ready;
    std::thread m_thread;
    bool m_started = false;
    bool m_stop = false;
};

// An array that grows in chunks: a mesh's vertices and triangles arrive one at a time in
// unknown number, and growing a vector would copy them over and over. The first 2^16 elements
// take plain memory; after them, chunks of several megabytes sit on huge pages where the system
// allows, taken from the pool when one is given.
template <class T>
class Chunked {
public:
    // With no pool, or a null one, push_back allocates each chunk itself through NewChunk.
    void UsePool(ChunkPool* pool) noexcept { m_pool = pool; }
    // The first 2^16 elements go into m_first, which is allocated on the first push. After that, j
    // = size − 2^16 picks chunk j >> Shift and slot j & Mask. For vertices (Shift 18), element
    // 65536 takes a new chunk, and element 327680 gives j = 262144, which is chunk 1, slot 0,
    // again a new chunk.
    void push_back(T const& value) {
        if (m_size < FirstSize) {
            if (m_size == 0) m_first = std::make_unique_for_overwrite<T[]>(FirstSize);
            m_first[m_size] = value;
        } else {
            std::size_t const j = m_size - FirstSize;
            if ((j & Mask) == 0) {
                // m_data is grown before m_chunks. Reserving first means the m_chunks push cannot
                // throw after m_data already holds the chunk's pointer, which would leave that
                // pointer aimed at freed memory.
                m_chunks.reserve(m_chunks.size() + 1);
                Chunk chunk = m_pool != nullptr ? m_pool->Take() : NewChunk();
                m_data.push_back(reinterpret_cast<T*>(chunk.data));
                m_chunks.push_back(std::move(chunk));
            }
            m_data[j >> Shift][j & Mask] = value;
        }
        ++m_size;
    }
    // There is no bounds check; i must be below size(). Indexing uses the same split as push_back:
    // below 2^16 from m_first, above it through m_data.
    T const& operator[](std::size_t i) const noexcept {
        if (i < FirstSize) return m_first[i];
        std::size_t const j = i - FirstSize;
        return m_data[j >> Shift][j & Mask];
    }
    std::size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }

private:
    // Meshes under 65536 elements never take a 6 MiB chunk.
    static constexpr std::size_t FirstSize = std::size_t{1} << 16;
    // The shift is 18 for element sizes that are a multiple of 8 and 19 otherwise. The
    // static_assert below then allows only element sizes whose chunk fills exactly ChunkBytes,
    // here 24 and 12 bytes.
    static constexpr std::size_t Shift = sizeof(T) % 8 == 0 ? 18 : 19;
    static constexpr std::size_t Mask = (std::size_t{1} << Shift) - 1;
    static_assert(std::is_trivially_copyable_v<T> && (sizeof(T) << Shift) == ChunkBytes);
    std::unique_ptr<T[]> m_first;
    std::vector<Chunk> m_chunks;
    std::vector<T*> m_data;  // each chunk's elements
    std::size_t m_size = 0;
    ChunkPool* m_pool = nullptr;
};

// Kind records what a resource id in ModelPart::resources names. Ids share one space across all
// kinds within a part.
enum class Kind : std::uint8_t { Object, Group, Texture, SliceStack, DisplayProperties };
enum class GroupKind : std::uint8_t { Base, Colors, TexCoords, Composite, Multi };

// Which fields a group uses depends on kind. Each element function fills only its kind's fields,
// and Count gives how many entries an index into the group may address.
struct Group {
    GroupKind kind = GroupKind::Base;
    std::uint32_t id = 0;
    std::vector<Rgba> colors;                   // base materials, colour groups
    std::vector<std::array<float, 2>> uv;       // texture coordinate groups
    std::uint32_t texture = 0;                  // its texture (index into the part's textures)
    std::uint32_t bases = 0;                    // composites: the base materials (group index)
    std::vector<std::uint32_t> baseIndices;     // composites
    std::vector<std::vector<double>> mixtures;  // composites
    std::vector<std::uint32_t> layers;          // multi-properties: group indices
    // multiply[k] is the blend for layer k + 1. Resolve treats a missing entry as mix.
    std::vector<bool> multiply;                 // per layer after the first
    // Multi-properties hold one list per <multi>. For a usable group, MultiElement sizes each list
    // to the number of layers.
    std::vector<std::vector<std::uint32_t>> indices;
    std::string unusable;  // why a multi-properties group cannot be drawn (it may stand unused)
    // CheckIndex refuses any index at or beyond this count. A texture coordinate group counts its
    // uv pairs, and a composite group counts its mixtures.
    std::size_t Count() const noexcept {
        switch (kind) {
            case GroupKind::Base:
            case GroupKind::Colors:
                return colors.size();
            case GroupKind::TexCoords:
                return uv.size();
            case GroupKind::Composite:
                return mixtures.size();
            case GroupKind::Multi:
                return indices.size();
        }
        return 0;
    }
};

constexpr char const* GroupName(GroupKind kind) {
    switch (kind) {
        case GroupKind::Base:
            return "base materials";
        case GroupKind::Colors:
            return "colour group";
        case GroupKind::TexCoords:
            return "texture coordinate group";
        case GroupKind::Composite:
            return "composite materials";
        case GroupKind::Multi:
            return "multi-properties";
    }
    return "";
}

// collectorTexture is empty until a triangle first uses the texture. TextureOf then registers it
// with the mesh collector once and reuses that index for every later triangle and placement.
struct TextureResource {
    std::uint32_t id = 0;
    std::string path;
    std::optional<std::uint32_t> collectorTexture;
};

// This marks an entry of Object::properties that belongs to a triangle without properties.
constexpr std::uint32_t NoGroup = std::numeric_limits<std::uint32_t>::max();

// corners holds one entry index per corner into the group named by group. Corner order follows the
// triangle's v1, v2 and v3.
struct TriangleProperties {
    std::uint32_t group = NoGroup;  // index into the part's groups
    std::array<std::uint32_t, 3> corners{};
};

struct BeamRecord {
    std::array<std::uint32_t, 2> v{};
    std::array<double, 2> r{};
    std::array<KStlGraphEdgeCap, 2> caps{};
};

// part indexes the reader's m_parts and object indexes that part's objects. planar comes from
// ParseTransform, and line is kept for messages.
struct ComponentRef {
    std::uint32_t part = 0;
    std::uint32_t object = 0;  // index into that part's objects
    Transform transform = Identity;
    bool planar = true;  // the transform keeps slices in their planes, as written
    unsigned long line = 0;
};

enum class ObjectType : std::uint8_t { Model, SolidSupport, Support, Surface, Other };

// An object is filled element by element while its part is parsed. EndObject then derives the
// expansion totals, which ItemElement and Read use to bound and reserve the build before anything
// is placed.
struct Object {
    std::uint32_t id = 0;
    std::string name;
    ObjectType type = ObjectType::Model;
    unsigned long line = 0;
    bool hasMesh = false;
    bool hasComponents = false;
    std::optional<std::uint32_t> pid;  // group index
    std::optional<std::uint32_t> pindex;
    Chunked<std::array<double, 3>> vertices;  // in the model's unit
    Chunked<std::array<std::uint32_t, 3>> triangles;
    // The list stays empty until a triangle has properties. From then on, AddTriangle keeps one
    // entry per triangle, so entry k always belongs to triangle k.
    std::vector<TriangleProperties> properties;  // empty, or one per triangle
    bool hasLattice = false;
    double latticeRadius = 0.0;
    double minLength = 0.0;
    KStlGraphEdgeCap latticeCap = KStlGraphEdgeCap::Sphere;
    std::vector<BeamRecord> beams;
    std::size_t shortBeams = 0;  // beams below the lattice's minlength, left out
    std::vector<ComponentRef> components;
    bool sliced = false;
    // What placing the object costs, with its components.
    std::uint64_t expandedTriangles = 0;
    std::uint64_t expandedVertices = 0;
    // The object itself counts as 1, plus each component's own placed count. The example above
    // gives 3.
    std::uint64_t placed = 0;
    // An object without components has 0. Otherwise it has 1 plus its deepest component's value,
    // which ItemElement compares against MaxNesting.
    int nesting = 0;
    bool holdsOther = false;   // an object of type "other" inside, however deep
    bool holdsSlices = false;  // an object with a slice stack inside
};

// line is where the resource was first defined. NewResource quotes it when an id is used again.
struct Resource {
    Kind kind;
    std::uint32_t index;  // into the part's objects, groups or textures
    unsigned long line;
};

// name is the part path without its leading '/', and absolute keeps the '/', so
// "/3D/3dmodel.model" is named "3D/3dmodel.model". resources maps each id to its kind and its
// index in objects, groups or textures.
struct ModelPart {
    std::string name;  // as messages name it ("3D/3dmodel.model")
    std::string absolute;
    std::unordered_map<std::uint32_t, Resource> resources;
    std::vector<Object> objects;
    std::vector<Group> groups;
    std::vector<TextureResource> textures;
};

struct ItemRef {
    ComponentRef target;
    std::uint32_t id = 0;
};

// This deleter lets the parser live in a unique_ptr, so expat's parser is freed however PartParser
// is left, including by an exception.
struct ParserFree {
    void operator()(XML_Parser parser) const noexcept { XML_ParserFree(parser); }
};
using Parser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree>;

class ThreeMfReader;

// One model part's parse: the element stack and the object or group being read.
class PartParser {
public:
    PartParser(ThreeMfReader& reader, ModelPart& part, bool root);
    void Run();

private:
    [[noreturn]] void FailWithXmlError() const;
    friend class ThreeMfReader;
    // handlers
    void Start(char const* name, char const** attributes);
    void End();
    // Records where the tag expat is reporting ends: the plain road starts only after a tag.
    void NoteTagEnd() {
        // The byte index of the current event plus its byte count gives the offset just past the
        // tag expat is reporting. InPlainContent compares that offset with how much has been fed.
        XML_Parser const parser = m_parser.get();
        m_lastTagEnd = static_cast<std::uint64_t>(XML_GetCurrentByteIndex(parser)) +
                       static_cast<std::uint64_t>(XML_GetCurrentByteCount(parser));
    }
    // Namespaces are resolved here rather than by expat, which would spell out every element's
    // namespace URI in front of its name: the declarations of the element, its name and its
    // prefixed attributes as "uri|local", as Start takes them.
    void RawStart(char const* name, char const** attributes);
    void RawEnd();
    void NamespaceDeclared(char const* prefix, char const* uri);
    std::string const* Bound(std::string_view prefix) const;

    // elements
    void ModelElement(char const** a);
    void MetadataElement(char const** a);
    void ObjectElement(char const** a);
    void VertexElement(char const** a);
    void TriangleElement(char const** a);
    void ComponentElement(char const** a);
    void ItemElement(char const** a);
    void BaseMaterialsElement(char const** a);
    void BaseElement(char const** a);
    void ColorGroupElement(char const** a);
    void ColorElement(char const** a);
    void Texture2dElement(char const** a);
    void Texture2dGroupElement(char const** a);
    void Tex2CoordElement(char const** a);
    void CompositeMaterialsElement(char const** a);
    void CompositeElement(char const** a);
    void MultiPropertiesElement(char const** a);
    void MultiElement(char const** a);
    void BeamLatticeElement(char const** a);
    void BeamElement(char const** a);
    void BallElement(char const** a);
    void SliceStackElement(char const** a);
    void EndObject();
    void EndMesh();
    void EndMetadataHolder();

    // The plain-text road for runs of vertices and triangles (see Consume).
    void Consume(char const* bytes, std::size_t size, bool last);
    void Feed(char const* bytes, std::size_t size, bool last);
    enum class Hot : std::uint8_t { None, Vertex, Triangle };
    bool InPlainContent(Hot hot);
    char const* PlainRun(char const* begin, char const* end, Hot hot, bool& cut);
    bool PlainVertex(std::string_view const* values, unsigned seen);
    bool PlainTriangle(std::string_view const* values, unsigned seen);
    void AddTriangle(std::uint32_t const (&v)[3], std::uint32_t const (&p)[3], std::uint32_t pid, unsigned seen);

    // helpers
    // Where expat stands, counting what the plain road took past it.
    unsigned long Line() const {
        // While the plain road handles an element, expat has not seen it, so m_plainLine, the
        // element's own line, is used. Otherwise the result is expat's line plus every line break
        // inside runs expat never saw.
        return m_plainLine != 0 ? m_plainLine : XML_GetCurrentLineNumber(m_parser.get()) + m_lineShift;
    }
    unsigned long Column() const {
        unsigned long const raw = XML_GetCurrentLineNumber(m_parser.get());
        return XML_GetCurrentColumnNumber(m_parser.get()) + (raw == m_columnShiftLine ? m_columnShift : 0);
    }
    // Refuse never returns. Its message names the part and the current line as Line() computes it,
    // so plain runs are accounted for.
    [[noreturn]] void Refuse(std::string const& what) const;
    std::uint32_t NewResource(char const** a, Kind kind, std::uint32_t index, char const* what);
    std::uint32_t RequiredId(char const** a, char const* attribute, char const* what);
    std::uint32_t RequiredIndex(char const** a, char const* attribute, char const* what);
    double RequiredNumber(char const** a, char const* attribute, char const* what);
    std::uint32_t GroupIndex(std::uint32_t id, std::string const& subject) const;
    void CheckIndex(std::uint32_t group, std::uint32_t index, char const* attribute, std::string const& subject) const;
    std::pair<Transform, bool> ParseTransform(char const** a, std::string const& subject) const;
    void CheckUuid(char const** a, std::string const& subject, bool required) const;
    void CheckCoreAttributes(char const** a) const;
    // The current object is the last one pushed, which is valid only between <object> and its end.
    Object& CurrentObject() { return m_part.objects.back(); }
    // m_group is set by each group element to the group it just pushed, and its children add
    // entries to that group.
    Group& CurrentGroup() { return m_part.groups[m_group]; }

    ThreeMfReader& m_reader;
    ModelPart& m_part;
    bool m_root;
    Parser m_parser;
    // Handlers run inside XML_Parse. Feed rethrows what is stored here once XML_Parse returns, so
    // a refusal raised in a handler surfaces from Feed rather than being lost.
    std::exception_ptr m_failure;
    // The stack holds one entry per open element, including those marked Skip. RawEnd calls End,
    // which pops one entry per end tag.
    std::vector<E> m_stack;
    // Namespace prefixes in scope, innermost last (for messages about undeclared ones).
    std::vector<std::pair<std::string, std::string>> m_prefixes;
    std::vector<std::size_t> m_scopes;  // m_prefixes' size when each open element started
    bool m_defaultIsCore = false;       // the default namespace in scope is the core's
    std::string m_qualified;            // scratch for RawStart
    // Rewritten attribute names are stored here, and m_attributes points at their c_str(). Both
    // are valid only until the next element starts.
    std::vector<std::string> m_attributeNames;
    std::vector<char const*> m_attributes;
    // Filled only while the stack is empty, which means from the root element's own declarations.
    // requiredextensions, recommendedextensions and metadata names may use only these prefixes.
    std::map<std::string, std::string> m_modelPrefixes;  // declared on the model element
    std::vector<std::set<std::string>> m_metadataNames;  // per open model or metadata group
    std::uint32_t m_group = 0;
    std::uint32_t m_triangle = 0;  // index of the next triangle of the object
    std::uint32_t m_beam = 0;
    // The vector is sized to the object's vertex count when the lattice starts. A vertex is set to
    // 1 once any beam ends there, short beams included, and BallElement checks it.
    std::vector<std::uint8_t> m_beamEnds;  // vertices that end a beam (for balls)
    std::uint32_t m_balls = 0;
    bool m_ballsAllowed = false;
    std::uint32_t m_items = 0;
    std::uint32_t m_components = 0;
    std::set<Ns> m_required;  // the extensions this part's model element requires

    // The plain-text road. Runs of self-closing <vertex> and <triangle> elements in their
    // plainest form are read here and never shown to expat, which sees the text around them;
    // anything else in the text goes through expat as it stands.
    bool m_plainDecided = false;
    bool m_plainAllowed = false;          // the part is not UTF-16 (bytes are characters)
    std::vector<char> m_carry;            // the end of the last piece, not yet given to anyone
    std::vector<char> m_joined;           // the carry and the next piece together
    std::uint64_t m_fed = 0;              // bytes given to expat
    std::uint64_t m_fedBlank = 0;         // how many of them, at the end, are XML white space
    std::uint64_t m_lastTagEnd = 0;       // expat's byte index just after the last tag it reported
    // After a failed plain attempt, this pushes the next attempt 16384 fed bytes further on.
    std::uint64_t m_plainPaused = 0;      // no plain run is tried before this many bytes are fed
    unsigned long m_lineShift = 0;        // line breaks inside the runs expat never saw
    unsigned long m_columnShiftLine = 0;  // expat's own line on which the last run ended,
    unsigned long m_columnShift = 0;      // and the columns of that line it never saw
    unsigned long m_plainLine = 0;        // the line of the element the plain road reads
};

// The reader owns the package, the mesh collector and every model part. Read parses the root part,
// and other parts are parsed on demand through OtherPart while a component or item names them.
// Once all parsing is done, the build's items are placed into the collector.
class ThreeMfReader {
public:
    // m_origin is declared before m_package and m_mesh, so it is already constructed when they
    // receive it here.
    ThreeMfReader(std::filesystem::path const& file, ReadOptions const& options)
        : m_origin(file.string()),
          m_package(file, m_origin),
          m_mesh(m_origin, options),
          m_progress(options.progress, "reading 3MF") {}

    ReadResult Read();

private:
    friend class PartParser;

    // Each warning is stored once, by its exact text. Repeated read-past notices from many
    // elements or parts collapse into one line.
    void ReadPast(std::string const& what) {
        std::string const line = m_origin + ": " + what;
        if (std::find(m_report.warnings.begin(), m_report.warnings.end(), line) == m_report.warnings.end())
            m_report.warnings.push_back(line);
    }
    // The part of that name (parsed when first named), by index.
    std::uint32_t OtherPart(std::string const& path, PartParser const& from);
    void Place(ComponentRef const& ref, Transform const& transform, bool planar, int depth);
    void PlaceMesh(ModelPart& part, Object& object, Transform const& transform);
    std::uint32_t TextureOf(ModelPart& part, std::uint32_t texture);
    std::optional<Rgba> Resolve(ModelPart& part, std::uint32_t group, std::uint32_t index, int depth);
    std::int32_t Thickness(double radius, std::string const& where) const;

    std::string m_origin;
    Package m_package;
    MeshCollector m_mesh;
    ProgressReporter m_progress;
    ReadReport m_report;
    // Parts are held by pointer, so a ModelPart stays where it is when OtherPart appends another.
    // That matters because the root's PartParser keeps a reference to its part while a nested
    // parse grows the vector.
    std::vector<std::unique_ptr<ModelPart>> m_parts;  // the root part first
    std::vector<ItemRef> m_items;
    std::uint64_t m_buildTriangles = 0;  // what the build's items expand to so far
    std::uint64_t m_buildPlaced = 0;
    std::vector<Relationship> m_rootRelationships;  // of the root model part
    bool m_productionRequired = false;
    bool m_lowResolution = false;
    // This is the root part's checked size. Run divides the bytes read so far by it for the
    // parsing share of progress.
    std::uint64_t m_modelBytes = 0;
    std::uint64_t m_bytesRead = 0;
    // The model's unit in millimetres, set from the root model element only. It stays 1.0, a
    // millimetre, when no unit is given.
    double m_unit = 1.0;
    std::vector<std::string> m_slicedObjects;
    bool m_warnedTextureLayers = false;
    // The pool is declared last and so destroyed first, which stops and joins its thread before
    // any other member goes.
    ChunkPool m_chunks;  // for the objects' vertices and triangles while the parts are parsed
};

// ---- PartParser ----

PartParser::PartParser(ThreeMfReader& reader, ModelPart& part, bool root)
    : m_reader(reader), m_part(part), m_root(root), m_parser(XML_ParserCreate(nullptr)) {
    // expat returns null when it cannot allocate a parser, which becomes bad_alloc. The null
    // encoding argument leaves expat to detect the encoding.
    if (!m_parser) throw std::bad_alloc();
    XML_Parser const p = m_parser.get();
    // The handlers are captureless lambdas, because expat takes plain function pointers. They
    // reach this object through the user data set here.
    XML_SetUserData(p, this);
    // NoteTagEnd runs before each start and end handler, so m_lastTagEnd is current whenever
    // Consume asks InPlainContent whether a plain run may begin.
    XML_SetElementHandler(
        p,
        [](void* data, char const* name, char const** attributes) {
            auto* self = static_cast<PartParser*>(data);
            detail::CallFromParser(self->m_parser.get(), self->m_failure, [&] {
                self->NoteTagEnd();
                self->RawStart(name, attributes);
            });
        },
        [](void* data, char const*) {
            auto* self = static_cast<PartParser*>(data);
            detail::CallFromParser(self->m_parser.get(), self->m_failure, [&] {
                self->NoteTagEnd();
                self->RawEnd();
            });
        });
    // 3MF forbids document type declarations, the door to entity expansion.
    XML_SetStartDoctypeDeclHandler(p, [](void* data, char const*, char const*, char const*, int) {
        auto* self = static_cast<PartParser*>(data);
        detail::CallFromParser(self->m_parser.get(), self->m_failure,
                               [&] { self->Refuse("a document type declaration (DTD), which 3MF forbids"); });
    });
    // Without an encoding in the declaration, expat's own detection stands. Otherwise the name is
    // compared in upper case, so "utf-8" and "Utf8" pass and "ISO-8859-1" is refused. The quoted
    // name is cut to 40 characters.
    XML_SetXmlDeclHandler(p, [](void* data, char const*, char const* encoding, int) {
        auto* self = static_cast<PartParser*>(data);
        if (encoding == nullptr) return;
        detail::CallFromParser(self->m_parser.get(), self->m_failure, [&] {
            std::string e(encoding);
            for (char& c : e) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (e == "UTF-8" || e == "UTF8") return;
            self->Refuse("the encoding \"" + std::string(encoding).substr(0, 40) + "\"; 3MF parts are UTF-8");
        });
    });
}

void PartParser::Refuse(std::string const& what) const {
    std::string const where = m_part.name + ": line " + std::to_string(Line()) + ": ";
    Fail(m_reader.m_origin, where + what);
}

// Each inflated piece goes through Consume, and progress runs from 0 to 0.8 while parsing. The
// closing call with no bytes and last set flushes anything carried over and tells expat the
// document has ended, so an unclosed root is reported.
void PartParser::Run() {
    auto parse = [&](char const* bytes, std::size_t size, bool last) {
        Consume(bytes, size, last);
        m_reader.m_bytesRead += size;
        if (m_reader.m_modelBytes > 0) {
            m_reader.m_progress.Report(0.8 * static_cast<double>(m_reader.m_bytesRead) /
                                       static_cast<double>(m_reader.m_modelBytes));
        }
    };
    // Another thread inflates the part ahead while this one parses it.
    m_reader.m_package.StreamAhead(m_part.absolute,
                                   [&](char const* bytes, std::size_t size) { parse(bytes, size, false); });
    parse(nullptr, 0, true);
}

bool IsXmlSpace(char c) noexcept { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// XML_Parse takes an int length, so pieces above 2^30 bytes are passed in slices, and only the
// final slice carries the last flag. A call with zero bytes still runs once, passing last and
// leaving the counts unchanged.
void PartParser::Feed(char const* bytes, std::size_t size, bool last) {
    XML_Parser const p = m_parser.get();
    // expat takes an int's worth at a time.
    constexpr std::size_t Most = std::size_t{1} << 30;
    do {
        std::size_t const now = std::min(size, Most);
        bool const final = last && now == size;
        if (XML_Parse(p, bytes, static_cast<int>(now), final ? 1 : 0) != XML_STATUS_OK) {
            // A handler's refusal takes precedence over expat's own error, so the reader's message
            // is the one reported.
            if (m_failure) std::rethrow_exception(m_failure);
            FailWithXmlError();
        }
        if (m_failure) std::rethrow_exception(m_failure);
        // m_fedBlank counts how many of all bytes fed so far, at the very end, are XML white
        // space. An all-blank slice adds to the previous count, and any other slice restarts it.
        // For example, "...</vertex>\n  " leaves 3, and a following "  " makes 5.
        std::size_t blank = 0;
        while (blank < now && IsXmlSpace(bytes[now - 1 - blank])) ++blank;
        m_fedBlank = blank == now ? m_fedBlank + now : blank;
        m_fed += now;
        bytes += now;
        size -= now;
    } while (size > 0);
}

// Nearly all of a large model part is vertices and triangles, each a self-closing element with
// a few numbers. Where one stands in its container in the plainest form (the element's name
// unprefixed under the core as default namespace, its known attributes each once, quoted with
// ' or ", numbers without blanks, entities or character references, white space between),
// it is read here; a run of them is kept from expat, which goes on as if the run were not
// there (lines and columns are set right in messages). The first element of another form
// ends the run and goes to expat, whose checks and messages then apply as ever.
void PartParser::Consume(char const* bytes, std::size_t size, bool last) {
    // The check waits for two bytes, counting any carried over, unless the part ends first. It is
    // made once per part.
    if (!m_plainDecided && (size >= 2 || last)) {
        // Bytes are characters unless the part is UTF-16 (a byte order mark, or a zero byte in
        // the first character); such a part goes to expat alone.
        std::string head(m_carry.begin(), m_carry.end());
        head.append(bytes, std::min<std::size_t>(size, 2));
        // A missing byte reads as 1, so a part shorter than two bytes is not taken for UTF-16.
        auto const byte = [&](std::size_t k) { return k < head.size() ? static_cast<unsigned char>(head[k]) : 1u; };
        // A byte order mark, or a zero byte in either of the first two places, marks the part as
        // UTF-16. Such a part never takes the plain road.
        m_plainAllowed = !(byte(0) == 0xFE || byte(0) == 0xFF || byte(0) == 0 || byte(1) == 0);
        m_plainDecided = true;
    }
    if (!m_plainDecided || !m_plainAllowed) {
        // Until the check can be made, bytes wait in the carry instead of reaching expat.
        if (!m_plainDecided && !last) {
            m_carry.insert(m_carry.end(), bytes, bytes + size);
            return;
        }
        // The carry goes to expat first, so bytes reach it in file order.
        if (!m_carry.empty()) {
            std::vector<char> const carry = std::move(m_carry);
            m_carry.clear();
            Feed(carry.data(), carry.size(), false);
        }
        Feed(bytes, size, last);
        return;
    }
    char const* begin = bytes;
    char const* end = bytes + size;
    // A carried tail and the new piece are joined into one buffer, so an element split between
    // pieces is seen whole. begin and end then point into m_joined, which is not touched again
    // until the next call.
    if (!m_carry.empty()) {
        m_joined.assign(m_carry.begin(), m_carry.end());
        m_joined.insert(m_joined.end(), bytes, bytes + size);
        begin = m_joined.data();
        end = begin + m_joined.size();
    }
    // pos only moves forward. Bytes before it were either fed to expat or taken by a plain run,
    // and never both.
    char const* pos = begin;   // what comes before went to expat
    char const* keep = end;    // what comes from here waits for the next piece
    char const* scan = begin;  // where the next run may start
    while (scan < end) {
        auto const* lt = static_cast<char const*>(std::memchr(scan, '<', static_cast<std::size_t>(end - scan)));
        if (lt == nullptr) break;
        // The tests below read up to lt[9]: "<triangle" and the character after it. A '<' within
        // 10 bytes of the end is therefore kept for the next piece, so "<trian" at a piece's end
        // waits rather than being judged.
        if (end - lt < 10) {
            if (!last) keep = lt;
            break;
        }
        Hot hot = Hot::None;
        // Requiring a blank or '/' after the name keeps "<vertices" and "<triangles" out, because
        // their eighth or tenth character is a letter.
        if (std::memcmp(lt + 1, "vertex", 6) == 0 && (IsXmlSpace(lt[7]) || lt[7] == '/')) {
            hot = Hot::Vertex;
        } else if (std::memcmp(lt + 1, "triangle", 8) == 0 && (IsXmlSpace(lt[9]) || lt[9] == '/')) {
            hot = Hot::Triangle;
        }
        // This is the '<' offset in expat's byte stream. Bytes taken by runs are left out of
        // m_fed, and pos marks where expat stopped, so the sum lines up with m_plainPaused.
        std::uint64_t const at = m_fed + static_cast<std::uint64_t>(lt - pos);
        if (hot == Hot::None || at < m_plainPaused) {
            scan = lt + 1;
            continue;
        }
        // Everything before the '<' goes to expat first, so its element stack, scopes and last tag
        // end are up to date when InPlainContent judges whether a run may start here.
        Feed(pos, static_cast<std::size_t>(lt - pos), false);
        pos = lt;
        bool cut = false;
        char const* const taken = InPlainContent(hot) ? PlainRun(lt, end, hot, cut) : lt;
        // An element cut by the piece's end waits for the next piece, unless it is already too
        // long for a plain one (which keeps what waits small).
        if (taken == lt && cut && !last && end - lt <= 1024) {
            keep = lt;
            break;
        }
        if (taken == lt) {
            // Not here: give expat a stretch before trying again, so that text of other forms
            // is not handed over element by element.
            m_plainPaused = m_fed + 16384;
            scan = lt + 1;
            continue;
        }
        // Bytes from pos to taken are never fed. m_fed stays behind, and PlainRun's line and
        // column shifts account for the gap in messages.
        pos = taken;
        scan = taken;
    }
    // On the last piece nothing is kept, so everything left goes to expat with the final flag and
    // the carry ends up empty.
    if (last) keep = end;
    Feed(pos, static_cast<std::size_t>(keep - pos), last);
    m_carry.assign(keep, end);
}

bool PartParser::InPlainContent(Hot hot) {
    // A run may start only directly inside <vertices> or <triangles>, matching the kind of element
    // found.
    if (m_stack.empty() || m_stack.back() != (hot == Hot::Vertex ? E::Vertices : E::Triangles)) return false;
    // The default namespace must be the core's, or an unprefixed <vertex> would be some other
    // namespace's element.
    if (!m_defaultIsCore) return false;
    // expat has taken all it was given, and nothing but white space since the last tag (not
    // inside a comment, a CDATA section or an unfinished tag).
    if (m_fed - m_lastTagEnd > m_fedBlank) return false;
    // With 1000 bytes fed, the last tag ending at byte 990 and 10 trailing blanks, the check above
    // passes. With only 9 blanks, some non-blank byte such as text or an opened comment lies after
    // the tag. The byte-index test here then asks that expat holds nothing back unparsed.
    return XML_GetCurrentByteIndex(m_parser.get()) == static_cast<XML_Index>(m_fed);
}

// Reads the run of plain elements from `begin` (a '<'); returns where the last one taken ends
// (`begin` if none), `cut` when the run stopped at an element that the piece cuts short.
char const* PartParser::PlainRun(char const* begin, char const* end, Hot hot, bool& cut) {
    // expat's own line and column are read once, before the run. Its position does not change
    // during the run because it is fed nothing.
    XML_Parser const p = m_parser.get();
    unsigned long const rawLine = XML_GetCurrentLineNumber(p);
    unsigned long const rawColumn = XML_GetCurrentColumnNumber(p);
    unsigned long const column = rawColumn + (rawLine == m_columnShiftLine ? m_columnShift : 0);
    std::string_view const name = hot == Hot::Vertex ? std::string_view("vertex") : std::string_view("triangle");
    // breaks and lineStart follow the scan. The taken copies keep their values as of the last
    // fully accepted element, which is what the shifts below must reflect.
    unsigned long breaks = 0;         // line breaks from begin to c
    char const* lineStart = nullptr;  // just after the last of them
    unsigned long takenBreaks = 0;
    char const* takenLineStart = nullptr;
    char const* taken = begin;
    char const* c = begin;
    // Only XML white space is skipped. A CR LF pair counts as one line break, as a lone CR or LF
    // does, matching XML's line-end handling.
    auto blanks = [&] {
        while (c < end && IsXmlSpace(*c)) {
            if (*c == '\r' || *c == '\n') {
                if (*c == '\r' && c + 1 < end && c[1] == '\n') ++c;
                ++breaks;
                lineStart = c + 1;
            }
            ++c;
        }
    };
    // Slots 0 to 2 hold x, y and z, or v1 to v3. Slots 3 to 5 hold p1 to p3, and slot 6 holds pid.
    // Each view points into the piece and is read only before the next element.
    std::string_view values[7];
    cut = false;
    // m_plainLine is cleared on every way out, a refusal thrown by AddTriangle included, so Line()
    // falls back to expat's count.
    struct Reset {
        unsigned long& line;
        ~Reset() { line = 0; }
    } const reset{m_plainLine};
    for (;;) {
        // c is at '<'
        unsigned long const line = rawLine + m_lineShift + breaks;
        char const* const start = c;
        // An element cut before its name can be compared ends the run as cut, so Consume may wait
        // for more bytes.
        if (static_cast<std::size_t>(end - c) < name.size() + 1) {
            cut = true;
            break;
        }
        // Any other tag ends the run without cut, the container's end tag included. Expat then
        // takes it as usual.
        if (std::memcmp(c + 1, name.data(), name.size()) != 0) break;
        c += 1 + name.size();
        unsigned seen = 0;
        bool plain = true;
        bool closed = false;
        while (plain) {
            char const* const before = c;
            blanks();
            // The piece ends between attributes, so the run ends as cut: plain stays true and
            // closed false.
            if (c == end) break;
            if (*c == '/') {
                // A '/' that is the piece's last byte may be followed by '>' in the next piece.
                if (c + 1 == end) break;
                plain = c[1] == '>';
                c += 2;
                closed = true;
                break;
            }
            // No blank before an attribute, as in "<vertexx=" or "<vertexes", makes the element
            // not plain. Expat then decides.
            if (c == before) {
                plain = false;  // attributes are parted by white space
                break;
            }
            // name="value"
            int slot = -1;
            std::size_t length = 0;
            if (hot == Hot::Vertex) {
                // For vertices only x, y and z fit; for triangles v1 to v3, p1 to p3 and pid. Each
                // is recognised with its '=' right after the name, so "x =" is not plain.
                if (end - c >= 2 && c[0] >= 'x' && c[0] <= 'z' && c[1] == '=') {
                    slot = c[0] - 'x';
                    length = 1;
                }
            } else if (end - c >= 3 && (c[0] == 'v' || c[0] == 'p') && c[1] >= '1' && c[1] <= '3' && c[2] == '=') {
                // v1 to v3 map to slots 0 to 2 and p1 to p3 to slots 3 to 5, the same bit order as
                // TriangleElement's seen bits.
                slot = (c[0] == 'v' ? 0 : 3) + (c[1] - '1');
                length = 2;
            } else if (end - c >= 4 && c[0] == 'p' && c[1] == 'i' && c[2] == 'd' && c[3] == '=') {
                slot = 6;
                length = 3;
            }
            if (slot < 0) {
                // Fewer than 4 bytes left may be the start of a known attribute, such as "pi" of
                // "pid=". The run then ends as cut rather than not plain.
                if (end - c >= 4) plain = false;  // else it may be cut short
                break;
            }
            // Expat refuses an attribute given twice. Handing such an element over keeps expat's
            // message.
            if ((seen & (1u << slot)) != 0) {
                plain = false;  // twice: expat refuses it
                break;
            }
            c += length + 1;
            if (c == end) break;
            char const quote = *c;
            if (quote != '"' && quote != '\'') {
                plain = false;
                break;
            }
            char const* const value = ++c;
            // Only characters that can make up a number are scanned. An entity, a character
            // reference or a blank inside the quotes stops the scan short of the closing quote, so
            // such a value goes to expat.
            while (c < end &&
                   ((*c >= '0' && *c <= '9') || *c == '.' || *c == '-' || *c == '+' || *c == 'e' || *c == 'E')) {
                ++c;
            }
            if (c == end) break;
            if (*c != quote) {
                plain = false;
                break;
            }
            values[slot] = std::string_view(value, static_cast<std::size_t>(c - value));
            seen |= 1u << slot;
            ++c;
            // Elements longer than 512 bytes are left to expat, which bounds how much Consume ever
            // keeps waiting.
            if (c - start > 512) plain = false;
        }
        if (!plain) break;
        if (!closed) {
            cut = true;  // the piece ends inside the element
            break;
        }
        // The line is set before parsing, so a refusal raised by AddTriangle names this element's
        // line.
        m_plainLine = line;
        // A value these parsers cannot take ends the run before this element. Expat then reads it,
        // and VertexElement or TriangleElement gives the usual refusal or accepts the form the
        // plain parsers left out.
        if (!(hot == Hot::Vertex ? PlainVertex(values, seen) : PlainTriangle(values, seen))) break;
        taken = c;
        takenBreaks = breaks;
        takenLineStart = lineStart;
        // Only white space between elements keeps a run going. Text, a comment or the piece's end
        // stops it, and the blanks after the last taken element go to expat with what follows.
        blanks();
        if (c == end || *c != '<') break;
    }
    if (taken != begin) {
        // expat stays where the run began; later lines and columns are counted on from there.
        unsigned long const after = takenBreaks > 0 ? static_cast<unsigned long>(taken - takenLineStart)
                                                    : column + static_cast<unsigned long>(taken - begin);
        // With a break inside the run, the column after it is the byte distance from the last line
        // start. Without one, the run's byte length is added to the starting column, so earlier
        // shifts on that line carry on. For example, 90 bytes from column 8 give 98.
        m_lineShift += takenBreaks;
        m_columnShiftLine = rawLine;
        // Expat will resume at rawColumn on rawLine. The shift makes its columns on that line read
        // as the true ones after the run.
        m_columnShift = after - rawColumn;
        // Together with the cleared blank count, this makes the run's end look like a tag end with
        // nothing after it. The next '<', reached over white space only, can start another run.
        m_lastTagEnd = m_fed;  // as if expat had just read the last element
        m_fedBlank = 0;
    }
    return taken;
}

// The message uses Line() and Column(), so a malformed spot after a plain run is placed in the
// file as written.
void PartParser::FailWithXmlError() const {
    XML_Parser const p = m_parser.get();
    XML_Error const code = XML_GetErrorCode(p);
    std::string where =
        m_part.name + ": line " + std::to_string(Line()) + ", column " + std::to_string(Column()) + ": ";
    Fail(m_reader.m_origin, where + "not well-formed XML: " + XML_ErrorString(code));
}

void PartParser::NamespaceDeclared(char const* prefix, char const* uri) {
    // A null prefix is the default namespace, and a null URI is an empty binding.
    std::string const p = prefix != nullptr ? prefix : "";
    std::string const u = uri != nullptr ? uri : "";
    // An empty URI undeclares only the default namespace, so a named prefix bound to nothing is
    // refused.
    if (!p.empty() && u.empty()) Refuse("the prefix \"" + p.substr(0, 40) + "\" is bound to no namespace");
    // "xmlns" may never be declared, and the XML namespace URI and the "xml" prefix belong
    // together. Binding "x" to that URI, or "xml" to anything else, is refused.
    if (p == "xmlns" || (p == "xml") != (u == XmlNs)) {
        Refuse("the prefix \"" + p.substr(0, 40) + "\" cannot be bound to " + u.substr(0, 120));
    }
    // Declarations are appended in order. RawEnd trims the list back to the size m_scopes recorded
    // when the element began.
    m_prefixes.emplace_back(p, u);
    if (m_stack.empty()) m_modelPrefixes[p] = u;
}

std::string const* PartParser::Bound(std::string_view prefix) const {
    // "xml" is bound without any declaration.
    static std::string const xml(XmlNs);
    if (prefix == "xml") return &xml;
    // The search runs from the innermost declaration, so inner bindings shadow outer ones. An
    // empty URI, the default undeclared, reads as unbound.
    for (auto it = m_prefixes.rbegin(); it != m_prefixes.rend(); ++it) {
        if (it->first == prefix) return it->second.empty() ? nullptr : &it->second;
    }
    return nullptr;
}

void PartParser::RawStart(char const* name, char const** a) {
    // The scope mark is pushed before any declaration of this element, and RawEnd pops it.
    m_scopes.push_back(m_prefixes.size());
    bool declares = false;
    bool prefixed = false;
    for (std::size_t k = 0; a[k] != nullptr; k += 2) {
        char const* n = a[k];
        // Testing the first two characters skips the strncmp for nearly every attribute name.
        if (n[0] == 'x' && n[1] == 'm' && std::strncmp(n, "xmlns", 5) == 0 && (n[5] == '\0' || n[5] == ':')) {
            declares = true;
        } else if (std::strchr(n, ':') != nullptr) {
            prefixed = true;
        }
    }
    // The element's own declarations are recorded before its name and attributes are resolved,
    // because they may bind the prefixes used on the element itself.
    if (declares) {
        for (std::size_t k = 0; a[k] != nullptr; k += 2) {
            char const* n = a[k];
            if (std::strncmp(n, "xmlns", 5) == 0 && (n[5] == '\0' || n[5] == ':'))
                NamespaceDeclared(n[5] == ':' ? n + 6 : "", a[k + 1]);
        }
        // m_defaultIsCore changes only here and in RawEnd, so the fast path below reads a flag and
        // never searches the scopes.
        std::string const* fallback = Bound("");
        m_defaultIsCore = fallback != nullptr && *fallback == CoreNs;
    }
    char const* colon = std::strchr(name, ':');
    E const parent = m_stack.empty() ? E::None : m_stack.back();
    // Vertices and triangles of the core, as nearly every file writes them, go straight on.
    if (colon == nullptr && !declares && !prefixed && m_defaultIsCore) {
        // Nothing about the name needs resolving here. The name is the core's, so the element goes
        // straight to its handler without building a qualified name.
        if (parent == E::Vertices && std::strcmp(name, "vertex") == 0) {
            m_stack.push_back(E::Vertex);
            VertexElement(a);
            return;
        }
        if (parent == E::Triangles && std::strcmp(name, "triangle") == 0) {
            m_stack.push_back(E::Triangle);
            TriangleElement(a);
            return;
        }
    }
    // Both the element's prefix and its attributes' prefixes are reported with line and column.
    auto unbound = [&](std::string_view prefix) {
        Fail(m_reader.m_origin,
             m_part.name + ": line " + std::to_string(Line()) + ", column " + std::to_string(Column()) +
                 ": the namespace prefix \"" + std::string(prefix.substr(0, 40)) + "\" is not declared (in <" +
                 std::string(name).substr(0, 80) + ">); every prefix must be bound to its namespace");
    };
    // The qualified form is "uri|local", or the bare name when no default namespace is in scope.
    // Start then finds the URI as everything before the last '|'.
    m_qualified.clear();
    if (colon != nullptr) {
        std::string_view const prefix(name, static_cast<std::size_t>(colon - name));
        std::string const* uri = Bound(prefix);
        if (uri == nullptr) unbound(prefix);
        m_qualified.append(*uri).append(1, '|').append(colon + 1);
    } else if (std::string const* uri = Bound(""); uri != nullptr) {
        m_qualified.append(*uri).append(1, '|').append(name);
    } else {
        m_qualified.append(name);
    }
    // The attribute array is rebuilt only when some attribute declares or is prefixed. Otherwise
    // expat's own array is passed unchanged.
    char const** attributes = a;
    if (declares || prefixed) {
        m_attributeNames.clear();
        m_attributes.clear();
        for (std::size_t k = 0; a[k] != nullptr; k += 2) {
            char const* n = a[k];
            // Namespace declarations are not attributes for the element handlers.
            if (std::strncmp(n, "xmlns", 5) == 0 && (n[5] == '\0' || n[5] == ':')) continue;
            char const* c = std::strchr(n, ':');
            // Unprefixed attributes stay in no namespace; the default namespace never applies to
            // them.
            if (c == nullptr) {
                m_attributeNames.emplace_back(n);
            } else {
                std::string_view const prefix(n, static_cast<std::size_t>(c - n));
                std::string const* uri = Bound(prefix);
                if (uri == nullptr) unbound(prefix);
                m_attributeNames.push_back(*uri + "|" + (c + 1));
            }
            m_attributes.push_back(nullptr);
            m_attributes.push_back(a[k + 1]);
        }
        // The pointers are set only after all names are stored. Growing m_attributeNames may move
        // the strings, and with them their c_str() pointers.
        for (std::size_t k = 0; k < m_attributeNames.size(); ++k) m_attributes[2 * k] = m_attributeNames[k].c_str();
        m_attributes.push_back(nullptr);
        attributes = m_attributes.data();
    }
    Start(m_qualified.c_str(), attributes);
}

// End runs while the closing element's declarations are still in scope. Only then are its
// declarations dropped.
void PartParser::RawEnd() {
    // End pops m_stack, and the scope below is popped once per element too, so both stacks stay
    // level.
    End();
    std::size_t const mark = m_scopes.back();
    m_scopes.pop_back();
    // The default-namespace flag is recomputed only when this element declared something.
    if (m_prefixes.size() != mark) {
        m_prefixes.resize(mark);
        std::string const* fallback = Bound("");
        m_defaultIsCore = fallback != nullptr && *fallback == CoreNs;
    }
}

// An attribute without a namespace, by name.
char const* Attr(char const** a, char const* name) {
    // Prefixed attributes carry "uri|local" names, so a bare name here never matches a namespaced
    // attribute.
    for (std::size_t k = 0; a[k] != nullptr; k += 2) {
        if (std::strcmp(a[k], name) == 0) return a[k + 1];
    }
    return nullptr;
}

// An attribute of a namespace, by its URI and local name; unprefixed ones too when `plain`.
char const* NsAttr(char const** a, std::string_view ns, std::string_view local, bool plain = false) {
    // The last '|' is taken, since local names have none. With plain set, an unprefixed attribute
    // of that local name also matches, as ballmode and ballradius may be written without a prefix.
    for (std::size_t k = 0; a[k] != nullptr; k += 2) {
        std::string_view const name(a[k]);
        std::size_t const bar = name.rfind('|');
        if (bar == std::string_view::npos) {
            if (plain && name == local) return a[k + 1];
            continue;
        }
        if (name.substr(bar + 1) == local && name.substr(0, bar) == ns) return a[k + 1];
    }
    return nullptr;
}

void PartParser::CheckCoreAttributes(char const** a) const {
    // Only xml:space is looked for. Other attributes are checked by the element functions.
    for (std::size_t k = 0; a[k] != nullptr; k += 2) {
        std::string_view const name(a[k]);
        if (name.size() > XmlNs.size() && name.starts_with(XmlNs) && name.substr(XmlNs.size()) == "|space") {
            Refuse("the attribute xml:space, which 3MF forbids");
        }
    }
}

std::uint32_t PartParser::RequiredId(char const** a, char const* attribute, char const* what) {
    // Refuse does not return, so text is non-null past the first check. Quoted values are cut to
    // 40 characters in messages.
    char const* text = Attr(a, attribute);
    std::uint32_t value = 0;
    if (text == nullptr) Refuse(std::string(what) + ": the attribute " + attribute + " is missing");
    if (!ParseId(text, value)) {
        Refuse(std::string(what) + ": " + attribute + " \"" + std::string(text).substr(0, 40) +
               "\" is no resource id (a whole number from 1 to 2^31 - 1)");
    }
    return value;
}

std::uint32_t PartParser::RequiredIndex(char const** a, char const* attribute, char const* what) {
    char const* text = Attr(a, attribute);
    std::uint32_t value = 0;
    if (text == nullptr) Refuse(std::string(what) + ": the attribute " + attribute + " is missing");
    if (!ParseIndex(text, value)) {
        Refuse(std::string(what) + ": " + attribute + " \"" + std::string(text).substr(0, 40) +
               "\" is no index (a whole number from 0 to 2^31 - 1)");
    }
    return value;
}

double PartParser::RequiredNumber(char const** a, char const* attribute, char const* what) {
    char const* text = Attr(a, attribute);
    double value = 0.0;
    if (text == nullptr) Refuse(std::string(what) + ": the attribute " + attribute + " is missing");
    if (!ParseNumber(text, value)) {
        Refuse(std::string(what) + ": " + attribute + " \"" + std::string(text).substr(0, 40) +
               "\" is no finite number");
    }
    return value;
}

// try_emplace keeps the first definition, so the message quotes its line. Ids are shared across
// all kinds in the part: colour group 5 followed by object 5 is refused.
std::uint32_t PartParser::NewResource(char const** a, Kind kind, std::uint32_t index, char const* what) {
    std::uint32_t const id = RequiredId(a, "id", what);
    auto const [it, added] = m_part.resources.try_emplace(id, Resource{kind, index, Line()});
    if (!added) {
        Refuse(std::string(what) + " " + std::to_string(id) + ": resource id " + std::to_string(id) +
               " is used again (first on line " + std::to_string(it->second.line) + ")");
    }
    return id;
}

std::uint32_t PartParser::GroupIndex(std::uint32_t id, std::string const& subject) const {
    // Resources enter the map as their elements start. A group must therefore come earlier in the
    // part than anything that uses it.
    auto const found = m_part.resources.find(id);
    if (found == m_part.resources.end()) {
        Refuse(subject + ": property group " + std::to_string(id) + " is not defined before it");
    }
    if (found->second.kind != Kind::Group) {
        Refuse(subject + ": resource " + std::to_string(id) + " is no property group");
    }
    return found->second.index;
}

void PartParser::CheckIndex(std::uint32_t group, std::uint32_t index, char const* attribute,
                            std::string const& subject) const {
    // Indices are checked against the group as read so far. Callers check only after the group's
    // element has closed.
    Group const& g = m_part.groups[group];
    if (index >= g.Count()) {
        Refuse(subject + ": " + attribute + " " + std::to_string(index) + " is beyond the " +
               std::to_string(g.Count()) + " entries of " + GroupName(g.kind) + " " + std::to_string(g.id));
    }
}

std::pair<Transform, bool> PartParser::ParseTransform(char const** a, std::string const& subject) const {
    // With no transform attribute, the result is identity and planar.
    char const* text = Attr(a, "transform");
    if (text == nullptr) return {Identity, true};
    // words keeps the text of each number, because planarity is judged from the literal words.
    std::array<double, 12> m{};
    std::array<std::string_view, 12> words{};
    std::string_view rest(text);
    std::size_t count = 0;
    while (!rest.empty()) {
        while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
        std::size_t end = 0;
        while (end < rest.size() && !IsBlank(rest[end])) ++end;
        if (end == 0) break;
        // A 13th word, or any word that is not a finite number, is refused with the same message
        // as too few words.
        if (count == 12 || !ParseNumber(rest.substr(0, end), m[count])) {
            Refuse(subject + ": transform \"" + std::string(text).substr(0, 80) + "\" is not 12 finite numbers");
        }
        words[count++] = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    if (count != 12)
        Refuse(subject + ": transform \"" + std::string(text).substr(0, 80) + "\" is not 12 finite numbers");
    // "m00 m01 m02 m10 m11 m12 m20 m21 m22 m30 m31 m32": rows of a matrix that multiplies
    // row vectors; as columns on the left, x' = m00 x + m10 y + m20 z + m30.
    Transform t{};
    // t[r][c] = m[3c + r]. For "1 0 0 0 1 0 0 0 1 10 20 30", the rows become (1,0,0,10),
    // (0,1,0,20) and (0,0,1,30).
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) t[r][c] = m[c * 3 + r];
        t[r][3] = m[9 + r];
    }
    // Words 2, 5, 6, 7 and 8 are m02, m12, m20, m21 and m22. A transform counts as planar when
    // they are written as 0, 0, 0, 0 and 1.
    bool const planar = IsPlainDigit(words[2], '0') && IsPlainDigit(words[5], '0') && IsPlainDigit(words[6], '0') &&
                        IsPlainDigit(words[7], '0') && IsPlainDigit(words[8], '1');
    return {t, planar};
}

void PartParser::CheckUuid(char const** a, std::string const& subject, bool required) const {
    // Only p:UUID in the production namespace counts. An unprefixed UUID attribute is not looked
    // at.
    char const* uuid = NsAttr(a, ProductionNs, "UUID");
    if (uuid == nullptr) {
        if (required) {
            Refuse(subject + ": the production extension is required, but p:UUID is missing");
        }
        return;
    }
    // The value is trimmed before the test, but the message quotes it as written.
    if (!IsUuid(Trimmed(uuid))) Refuse(subject + ": UUID \"" + std::string(uuid).substr(0, 40) + "\" is no UUID");
}

void PartParser::Start(char const* qualified, char const** a) {
    // The order of checks is: the fast path for vertices and triangles, then Skip inheritance,
    // then the namespace, then the table lookup, then dispatch.
    E const parent = m_stack.empty() ? E::None : m_stack.back();
    // Hot elements first, without measuring the name: a vertex in vertices, a triangle in
    // triangles.
    auto isCore = [qualified](char const* local) {
        // The qualified name is compared in place, with no view built and no length measured, for
        // the one case that recurs by the million.
        return std::strncmp(qualified, CoreNs.data(), CoreNs.size()) == 0 && qualified[CoreNs.size()] == '|' &&
               std::strcmp(qualified + CoreNs.size() + 1, local) == 0;
    };
    if (parent == E::Vertices && isCore("vertex")) {
        m_stack.push_back(E::Vertex);
        VertexElement(a);
        return;
    }
    if (parent == E::Triangles && isCore("triangle")) {
        m_stack.push_back(E::Triangle);
        TriangleElement(a);
        return;
    }
    // This path covers prefixed core vertices and triangles, and those under elements that declare
    // namespaces, which RawStart's own fast path does not take.
    std::string_view const full(qualified);
    std::size_t const bar = full.rfind('|');
    std::string_view const local = bar == std::string_view::npos ? full : full.substr(bar + 1);
    std::string_view const uri = bar == std::string_view::npos ? std::string_view() : full.substr(0, bar);
    // This check comes before the namespace test, so anything inside a read-past element is
    // skipped without a further warning.
    if (parent == E::Skip) {
        m_stack.push_back(E::Skip);
        return;
    }
    Ns const ns = NamespaceOf(uri);
    // The root must be in the core namespace. Anywhere else, unknown content is read past and
    // noted once through ReadPast's deduplication.
    if (ns == Ns::None || ns == Ns::Other) {
        if (parent == E::None) {
            Refuse("the root element <" + std::string(local) + "> is not in the 3MF core namespace " +
                   std::string(CoreNs));
        }
        // Content of namespaces this reader does not know is read past, as the format asks.
        m_reader.ReadPast(m_part.name + ": elements of the namespace " +
                          (uri.empty() ? std::string("(none)") : std::string(uri).substr(0, 120)) +
                          " read past, not drawn");
        m_stack.push_back(E::Skip);
        return;
    }
    E element = E::None;
    // The root model element is the only row with a None parent. Any other known element at the
    // root fails the parent test and gets the "not <model>" message.
    for (Known const& k : KnownElements) {
        if (k.ns == ns && k.local == local) {
            if (k.parent != parent && k.parent2 != parent) {
                if (parent == E::None) {
                    Refuse("the root element is <" + std::string(local) + ">, not <model>");
                }
                Refuse("<" + std::string(local) + "> cannot stand inside <" + ElementName(parent) + ">");
            }
            element = k.element;
            break;
        }
    }
    // The production namespace has no rows, so any element in it arrives here and is refused. The
    // slice, alternatives and triangle-sets namespaces are read past without a word.
    if (element == E::None) {
        if (ns == Ns::Core) {
            Refuse("<" + std::string(local) +
                   "> is no element of the 3MF core namespace (an extension's elements need their extension's "
                   "namespace)");
        }
        if (ns == Ns::Slice || ns == Ns::Alternatives || ns == Ns::TriangleSets) {
            m_stack.push_back(E::Skip);
            return;
        }
        Refuse("<" + std::string(local) + "> is no element of the namespace " + std::string(uri));
    }
    // The element is pushed before its function runs. CurrentObject and CurrentGroup then see the
    // new state, and the function may turn the entry into Skip.
    m_stack.push_back(element);
    switch (element) {
        case E::Model:
            ModelElement(a);
            break;
        case E::Metadata:
            MetadataElement(a);
            // The entry becomes Skip, so any markup inside <metadata> is read past, and End never
            // sees E::Metadata.
            m_stack.back() = E::Skip;  // its value is text, which is not read
            break;
        case E::MetadataGroup:
            // Each metadata group gets its own set of names for the duplicate check.
            // EndMetadataHolder pops it.
            m_metadataNames.emplace_back();
            break;
        case E::Resources:
            CheckCoreAttributes(a);
            break;
        case E::Build:
            CheckCoreAttributes(a);
            // Parts other than the root are not asked for a build UUID, and their builds are read
            // past entirely.
            if (m_root) CheckUuid(a, "build", m_reader.m_productionRequired);
            if (!m_root) m_stack.back() = E::Skip;  // the build of other parts is not read
            break;
        case E::Item:
            ItemElement(a);
            break;
        case E::Object:
            ObjectElement(a);
            break;
        case E::Mesh: {
            Object& o = CurrentObject();
            // hasMesh or hasComponents already set means a second shape element, of either kind.
            if (o.hasMesh || o.hasComponents) Refuse("object " + std::to_string(o.id) + ": a second <mesh>");
            o.hasMesh = true;
            break;
        }
        case E::Components: {
            Object& o = CurrentObject();
            if (o.hasMesh || o.hasComponents) Refuse("object " + std::to_string(o.id) + ": a second shape element");
            // pid or pindex on an object with components is refused here, because the object
            // element came first.
            if (o.pid || o.pindex) {
                Refuse("object " + std::to_string(o.id) +
                       ": an object of components must not carry pid or pindex (its components give the properties)");
            }
            o.hasComponents = true;
            // The count is per <components>. It names components in messages, and End refuses the
            // list when it stays 0.
            m_components = 0;
            break;
        }
        case E::Component:
            ComponentElement(a);
            break;
        case E::Vertices:
        case E::Triangles:
        case E::Beams:
            break;
        case E::Vertex:
        case E::Triangle:
            Refuse("<" + std::string(local) + "> out of place");
        case E::BaseMaterials:
            BaseMaterialsElement(a);
            break;
        case E::Base:
            BaseElement(a);
            break;
        case E::ColorGroup:
            ColorGroupElement(a);
            break;
        case E::Color:
            ColorElement(a);
            break;
        case E::Texture2d:
            Texture2dElement(a);
            break;
        case E::Texture2dGroup:
            Texture2dGroupElement(a);
            break;
        case E::Tex2Coord:
            Tex2CoordElement(a);
            break;
        case E::CompositeMaterials:
            CompositeMaterialsElement(a);
            break;
        case E::Composite:
            CompositeElement(a);
            break;
        case E::MultiProperties:
            MultiPropertiesElement(a);
            break;
        case E::Multi:
            MultiElement(a);
            break;
        case E::DisplayProperties:
            // Display properties take part in id uniqueness and can be found by id. Their content
            // is skipped.
            NewResource(a, Kind::DisplayProperties, 0, "display properties");
            m_reader.ReadPast(m_part.name +
                              ": display properties (metallic, specular, translucent) read past, "
                              "drawn as their display colours");
            m_stack.back() = E::Skip;
            break;
        case E::BeamLattice:
            BeamLatticeElement(a);
            break;
        case E::Beam:
            BeamElement(a);
            break;
        case E::BeamSets:
            m_reader.ReadPast(m_part.name + ": beam sets read past (they name groups of beams, which are drawn)");
            m_stack.back() = E::Skip;
            break;
        case E::Balls:
            // m_ballsAllowed was set by the enclosing lattice's ballmode. m_balls counts this
            // list's balls for End's emptiness check.
            if (!m_ballsAllowed) Refuse("<balls> in a beam lattice whose ballmode is none");
            m_balls = 0;
            break;
        case E::Ball:
            BallElement(a);
            break;
        case E::SliceStack:
            SliceStackElement(a);
            // The slice stack's id is registered so that objects can name it. Everything inside is
            // read past.
            m_stack.back() = E::Skip;
            break;
        case E::TriangleSets:
            m_reader.ReadPast(m_part.name +
                              ": triangle sets read past (they name groups of triangles, which are "
                              "drawn)");
            m_stack.back() = E::Skip;
            break;
        case E::Alternatives:
            m_reader.ReadPast(m_part.name +
                              ": alternative representations of objects read past; their own "
                              "shapes are drawn");
            m_stack.back() = E::Skip;
            break;
        case E::None:
        case E::Skip:
            break;
    }
}

void PartParser::End() {
    // The entry is popped before the switch. The End functions then see the enclosing element on
    // top, for example the object while closing its mesh.
    E const element = m_stack.back();
    m_stack.pop_back();
    switch (element) {
        case E::Object:
            EndObject();
            break;
        case E::Mesh:
            EndMesh();
            break;
        case E::Model:
        case E::MetadataGroup:
            EndMetadataHolder();
            break;
        case E::Balls:
            // An empty <balls> or <components> is refused at its end tag, when the count is known.
            if (m_balls == 0) Refuse("object " + std::to_string(CurrentObject().id) + ": <balls> without a ball");
            break;
        case E::Components:
            if (m_components == 0) {
                Refuse("object " + std::to_string(CurrentObject().id) + ": <components> without a component");
            }
            break;
        case E::Build:
            if (m_root && m_items == 0) {
                // A build without items is valid, but there is nothing to draw: said when the mesh
                // comes out empty.
            }
            break;
        case E::MultiProperties: {
            Group const& g = CurrentGroup();
            // Multi-properties and composite materials need at least one entry. Their group is
            // still the current one when the list closes.
            if (g.indices.empty()) Refuse("multi-properties " + std::to_string(g.id) + ": no <multi> element");
            break;
        }
        case E::CompositeMaterials: {
            Group const& g = CurrentGroup();
            if (g.mixtures.empty()) {
                Refuse("composite materials " + std::to_string(g.id) + ": no <composite> element");
            }
            break;
        }
        default:
            break;
    }
}

void PartParser::EndMetadataHolder() {
    // The guard allows for a model element whose name set was never pushed.
    if (!m_metadataNames.empty()) m_metadataNames.pop_back();
}

void PartParser::ModelElement(char const** a) {
    // The model's name set for metadata duplicates is pushed first, and End pops it through
    // EndMetadataHolder.
    CheckCoreAttributes(a);
    m_metadataNames.emplace_back();
    // A part's unit is validated either way, but only the root's sets m_unit. For example, "inch"
    // gives 25.4, so x = 2 is placed at 50.8 mm.
    if (char const* unit = Attr(a, "unit")) {
        std::string_view const u(unit);
        double millimetres = 0.0;
        if (u == "micron") {
            millimetres = 0.001;
        } else if (u == "millimeter") {
            millimetres = 1.0;
        } else if (u == "centimeter") {
            millimetres = 10.0;
        } else if (u == "inch") {
            millimetres = 25.4;
        } else if (u == "foot") {
            millimetres = 304.8;
        } else if (u == "meter") {
            millimetres = 1000.0;
        } else {
            Refuse("unit \"" + std::string(u.substr(0, 40)) +
                   "\" is none of micron, millimeter, centimeter, inch, foot and meter");
        }
        // Other parts of the package are read in the root part's unit.
        if (m_root) m_reader.m_unit = millimetres;
    }
    // Each listed prefix must be declared on the model element itself; an inner declaration does
    // not count. The attribute is split on white space, and each prefix's URI is passed on.
    auto prefixes = [&](char const* attribute, auto&& each) {
        char const* list = Attr(a, attribute);
        if (list == nullptr) return;
        std::vector<std::string> names;
        ParseList(list, names, [](std::string_view word, std::string& out) {
            out = word;
            return true;
        });
        for (std::string const& prefix : names) {
            auto const found = m_modelPrefixes.find(prefix);
            if (found == m_modelPrefixes.end()) {
                Refuse(std::string(attribute) + " names the prefix \"" + prefix.substr(0, 40) +
                       "\", which the model element does not declare");
            }
            each(prefix, found->second);
        }
    };
    // Required URIs are gathered first, so the recommended list can be checked against them.
    std::set<std::string> required;
    // requiredextensions is read before any resource or build element, so the production flag is
    // set in time for CheckUuid on every object, component, item and build that follows.
    prefixes("requiredextensions", [&](std::string const& prefix, std::string const& uri) {
        Ns const ns = NamespaceOf(uri);
        if (!Supported(ns)) {
            Refuse("the file requires the extension " + uri.substr(0, 200) + " (prefix \"" + prefix.substr(0, 40) +
                   "\"), which this reader does not support");
        }
        if (m_root && ns == Ns::Production) m_reader.m_productionRequired = true;
        m_required.insert(ns);
        required.insert(uri);
    });
    // A URI on both lists is refused. A recommended extension that is not supported only adds a
    // warning.
    prefixes("recommendedextensions", [&](std::string const& prefix, std::string const& uri) {
        if (required.count(uri) != 0) {
            Refuse("the extension " + uri.substr(0, 200) + " (prefix \"" + prefix.substr(0, 40) +
                   "\") is both required and recommended");
        }
        if (!Supported(NamespaceOf(uri))) {
            m_reader.ReadPast(m_part.name + ": the recommended extension " + uri.substr(0, 200) +
                              " is not supported; its content is read past");
        }
    });
}

void PartParser::MetadataElement(char const** a) {
    // The name is trimmed before it is judged, and also for the duplicate check.
    char const* name = Attr(a, "name");
    if (name == nullptr) Refuse("<metadata> without a name");
    std::string_view const n = Trimmed(name);
    static constexpr std::string_view WellKnown[] = {"Title",        "Designer",         "Description",
                                                     "Copyright",    "LicenseTerms",     "Rating",
                                                     "CreationDate", "ModificationDate", "Application"};
    // A name without a colon must be one of the nine core names: "Title" passes and "Author" does
    // not. A name with a colon must use a prefix declared on the model element, such as
    // "ex:Author" once "ex" is declared there.
    std::size_t const colon = n.find(':');
    if (colon == std::string_view::npos) {
        if (std::find(std::begin(WellKnown), std::end(WellKnown), n) == std::end(WellKnown)) {
            Refuse("metadata \"" + std::string(n.substr(0, 60)) +
                   "\" is no name the 3MF core defines, and has no namespace prefix");
        }
    } else {
        std::string const prefix(n.substr(0, colon));
        auto const found = m_modelPrefixes.find(prefix);
        if (prefix.empty() || found == m_modelPrefixes.end()) {
            Refuse("metadata \"" + std::string(n.substr(0, 60)) + "\": the prefix \"" + prefix.substr(0, 40) +
                   "\" is not declared on the model element");
        }
    }
    // Duplicates are counted per holder. The same name may appear once on the model and again in
    // each metadata group.
    if (!m_metadataNames.empty() && !m_metadataNames.back().insert(std::string(n)).second) {
        Refuse("metadata \"" + std::string(n.substr(0, 60)) + "\" is given twice");
    }
}

void PartParser::ObjectElement(char const** a) {
    CheckCoreAttributes(a);
    // The object is pushed before NewResource, so the index it records is its position in objects.
    m_part.objects.emplace_back();
    Object& o = m_part.objects.back();
    // The object's vertex and triangle arrays draw their chunks from the reader's pool.
    o.vertices.UsePool(&m_reader.m_chunks);
    o.triangles.UsePool(&m_reader.m_chunks);
    o.line = Line();
    o.id = NewResource(a, Kind::Object, static_cast<std::uint32_t>(m_part.objects.size() - 1), "object");
    // Triangle numbering, used in messages and the size cap, restarts with each object.
    m_triangle = 0;
    std::string const subject = "object " + std::to_string(o.id);
    if (char const* type = Attr(a, "type")) {
        std::string_view const t = Trimmed(type);
        if (t == "model") {
            o.type = ObjectType::Model;
        } else if (t == "solidsupport") {
            o.type = ObjectType::SolidSupport;
        } else if (t == "support") {
            o.type = ObjectType::Support;
        } else if (t == "surface") {
            o.type = ObjectType::Surface;
        } else if (t == "other") {
            o.type = ObjectType::Other;
        } else {
            Refuse(subject + ": type \"" + std::string(t.substr(0, 40)) +
                   "\" is none of model, solidsupport, support, surface and other");
        }
    }
    if (char const* name = Attr(a, "name")) o.name = name;
    char const* pid = Attr(a, "pid");
    char const* pindex = Attr(a, "pindex");
    // pindex needs pid. pid alone is allowed, but then no triangle of the object may carry its own
    // properties.
    if (pindex != nullptr && pid == nullptr) Refuse(subject + ": pindex without pid");
    if (pid != nullptr) {
        std::uint32_t const id = RequiredId(a, "pid", subject.c_str());
        o.pid = GroupIndex(id, subject);
        if (pindex != nullptr) {
            o.pindex = RequiredIndex(a, "pindex", subject.c_str());
            CheckIndex(*o.pid, *o.pindex, "pindex", subject);
        }
    }
    // UUIDs are required only when the root requires production. Otherwise one is checked only if
    // given.
    CheckUuid(a, subject, m_reader.m_productionRequired);
    // Slices: the object's mesh is drawn; the slice stack it names must be there.
    if (char const* stack = NsAttr(a, SliceNs, "slicestackid")) {
        std::uint32_t id = 0;
        if (!ParseId(stack, id)) {
            Refuse(subject + ": slicestackid \"" + std::string(stack).substr(0, 40) + "\" is no resource id");
        }
        // A slice stack in another part, named through slicepath, is not looked up. A stack in
        // this part must have been defined earlier.
        if (NsAttr(a, SliceNs, "slicepath") == nullptr) {
            auto const found = m_part.resources.find(id);
            if (found == m_part.resources.end() || found->second.kind != Kind::SliceStack) {
                Refuse(subject + ": slice stack " + std::to_string(id) + " is not defined before it");
            }
        }
        // A sliced object is still drawn from its mesh. Place records its id for one warning and
        // checks that every transform reaching it is planar.
        o.sliced = true;
    }
    if (char const* resolution = NsAttr(a, SliceNs, "meshresolution")) {
        std::string_view const r = Trimmed(resolution);
        if (r == "lowres") {
            // Read refuses the whole file after parsing when any object asks for lowres.
            m_reader.m_lowResolution = true;
        } else if (r != "fullres") {
            Refuse(subject + ": meshresolution \"" + std::string(r.substr(0, 40)) + "\" is neither fullres nor lowres");
        }
    }
}

void PartParser::VertexElement(char const** a) {
    double xyz[3] = {0.0, 0.0, 0.0};
    unsigned seen = 0;
    // Attributes other than x, y and z are ignored. Expat has already refused duplicates, so each
    // axis bit is set at most once.
    for (std::size_t k = 0; a[k] != nullptr; k += 2) {
        char const* name = a[k];
        if (name[0] >= 'x' && name[0] <= 'z' && name[1] == '\0') {
            auto const axis = static_cast<unsigned>(name[0] - 'x');
            if (!ParseNumber(a[k + 1], xyz[axis])) {
                Refuse("object " + std::to_string(CurrentObject().id) + ", vertex " +
                       std::to_string(CurrentObject().vertices.size()) + ": " + name + " \"" +
                       std::string(a[k + 1]).substr(0, 40) + "\" is no finite number");
            }
            seen |= 1u << axis;
        }
    }
    Object& o = CurrentObject();
    // Seven is the three axis bits together.
    if (seen != 7u) {
        Refuse("object " + std::to_string(o.id) + ", vertex " + std::to_string(o.vertices.size()) +
               ": x, y and z are required");
    }
    // The cap keeps every vertex index below 2^31 − 1, inside ST_ResourceIndex's range.
    if (o.vertices.size() >= (std::size_t{1} << 31) - 1)
        Refuse("object " + std::to_string(o.id) + ": 2^31 vertices or more");
    o.vertices.push_back({xyz[0], xyz[1], xyz[2]});
}

void PartParser::TriangleElement(char const** a) {
    Object const& o = CurrentObject();
    std::uint32_t v[3] = {0, 0, 0};
    std::uint32_t p[3] = {0, 0, 0};
    std::uint32_t pid = 0;
    unsigned seen = 0;  // bits: v1 v2 v3 p1 p2 p3 pid
    // Only v1 to v3, p1 to p3 and pid are read; anything else is ignored. pid must be a resource
    // id of at least 1, and the others are indices from 0.
    for (std::size_t k = 0; a[k] != nullptr; k += 2) {
        char const* name = a[k];
        char const* value = a[k + 1];
        unsigned bit = 0;
        std::uint32_t* target = nullptr;
        if ((name[0] == 'v' || name[0] == 'p') && name[1] >= '1' && name[1] <= '3' && name[2] == '\0') {
            auto const corner = static_cast<unsigned>(name[1] - '1');
            bit = name[0] == 'v' ? corner : 3 + corner;
            target = name[0] == 'v' ? &v[corner] : &p[corner];
        } else if (name[0] == 'p' && name[1] == 'i' && name[2] == 'd' && name[3] == '\0') {
            bit = 6;
            target = &pid;
        } else {
            continue;
        }
        if (!(bit == 6 ? ParseId(value, *target) : ParseIndex(value, *target))) {
            Refuse("object " + std::to_string(o.id) + ", triangle " + std::to_string(m_triangle) + ": " + name + " \"" +
                   std::string(value).substr(0, 40) + "\" is no " + (bit == 6 ? "resource id" : "index"));
        }
        seen |= 1u << bit;
    }
    // The element shares its checks with PlainTriangle through AddTriangle, so both roads accept
    // and refuse the same triangles.
    AddTriangle(v, p, pid, seen);
}

// A triangle's attributes, parsed; seen: bits v1 v2 v3 p1 p2 p3 pid.
void PartParser::AddTriangle(std::uint32_t const (&v)[3], std::uint32_t const (&p)[3], std::uint32_t pid,
                             unsigned seen) {
    // Vertices come before triangles in a mesh, so v1 to v3 are checked against the vertices read
    // so far.
    Object& o = CurrentObject();
    auto const subject = [&] { return "object " + std::to_string(o.id) + ", triangle " + std::to_string(m_triangle); };
    // The low three bits are v1, v2 and v3.
    if ((seen & 7u) != 7u) Refuse(subject() + ": v1, v2 and v3 are required");
    auto const numVertices = static_cast<std::uint32_t>(o.vertices.size());
    for (int k = 0; k < 3; ++k) {
        if (v[k] >= numVertices) {
            Refuse(subject() + ": v" + std::to_string(k + 1) + " " + std::to_string(v[k]) + " is beyond the " +
                   std::to_string(numVertices) + " vertices");
        }
    }
    // Repeated vertex indices are refused, so every triangle has three distinct corners.
    if (v[0] == v[1] || v[0] == v[2] || v[1] == v[2]) {
        Refuse(subject() + ": the vertex indices " + std::to_string(v[0]) + ", " + std::to_string(v[1]) + " and " +
               std::to_string(v[2]) + " are not distinct");
    }
    // The cap keeps triangle indices within range for m_triangle.
    if (m_triangle == (std::uint32_t{1} << 31) - 1)
        Refuse("object " + std::to_string(o.id) + ": 2^31 triangles or more");
    o.triangles.push_back({v[0], v[1], v[2]});
    // 0x78 covers bits 3 to 6, which are p1, p2, p3 and pid.
    bool const own = (seen & (0x78u)) != 0;  // p1, p2, p3 or pid
    // A triangle gets a properties entry when it has its own properties, or when the object gives
    // a default pid and pindex.
    if (own || (o.pid && o.pindex)) {
        if (own && !(o.pid && o.pindex)) {
            Refuse(subject() +
                   ": the triangle has properties, so its object must give pid and pindex as their default");
        }
        TriangleProperties t;
        // The triangle's own pid is resolved to a group index. Without it, the object's group is
        // used.
        t.group = (seen & 0x40u) != 0 ? GroupIndex(pid, subject()) : *o.pid;
        // 0x8 is p1 and 0x30 covers p2 and p3, which may not stand without p1.
        if ((seen & 0x8u) == 0 && (seen & 0x30u) != 0) Refuse(subject() + ": p2 or p3 without p1");
        // Without p1, all three corners take the object's pindex. p2 and p3 default to p1. For
        // example, object pindex 4 and p1 = "2" give corners (2,2,2), and no p attributes at all
        // give (4,4,4).
        std::uint32_t const first = (seen & 0x8u) != 0 ? p[0] : o.pindex.value_or(0);
        t.corners = {first, (seen & 0x10u) != 0 ? p[1] : first, (seen & 0x20u) != 0 ? p[2] : first};
        static char const* const names[] = {"p1", "p2", "p3"};
        for (unsigned k = 0; k < 3; ++k) {
            if (t.corners[k] >= m_part.groups[t.group].Count()) {
                // The message names the attribute that actually supplied the out-of-range value:
                // the corner's own, p1, or the object's pindex.
                char const* attribute = (seen & (0x8u << k)) != 0 ? names[k] : (seen & 0x8u) != 0 ? "p1" : "pindex";
                CheckIndex(t.group, t.corners[k], attribute, subject());
            }
        }
        Group const& g = m_part.groups[t.group];
        // Base materials give one material per triangle, so all corners must name the same entry.
        if (g.kind == GroupKind::Base && (t.corners[1] != t.corners[0] || t.corners[2] != t.corners[0])) {
            Refuse(subject() + ": base materials " + std::to_string(g.id) +
                   " at its corners differ; base materials form no gradients");
        }
        // A multi-properties group with a resource that is not a group in its pids is refused only
        // here, when a triangle uses it.
        if (g.kind == GroupKind::Multi && !g.unusable.empty()) {
            Refuse(subject() + ": multi-properties " + std::to_string(g.id) + " cannot be used: " + g.unusable);
        }
        // The first triangle with properties pads the list with NoGroup entries for the triangles
        // before it. After 10 bare triangles, resize(10) and one push give 11 entries.
        if (o.properties.empty()) {
            o.properties.resize(o.triangles.size() - 1);
        }
        o.properties.push_back(t);
    } else if (!o.properties.empty()) {
        // Once the list has entries, each bare triangle adds a NoGroup entry to keep the indices
        // aligned.
        o.properties.emplace_back();
    }
    ++m_triangle;
}

bool PartParser::PlainVertex(std::string_view const* values, unsigned seen) {
    // A vertex without all three axes goes to expat, so VertexElement can refuse it with its
    // message.
    if (seen != 7u) return false;
    double xyz[3];
    for (int k = 0; k < 3; ++k) {
        std::string_view const text = values[k];
        // ParsePlainDecimal is tried first. Text it does not take falls back to from_chars.
        if (ParsePlainDecimal(text, xyz[k])) continue;
        // A leading '+' is left to expat's road, where ParseNumber drops it.
        if (text.empty() || text[0] == '+') return false;
        auto const [stop, error] = std::from_chars(text.data(), text.data() + text.size(), xyz[k]);
        if (error != std::errc{} || stop != text.data() + text.size() || !std::isfinite(xyz[k])) return false;
        // from_chars takes "-" before a digit or '.', as the number type asks; "-e1" and the
        // like fail above.
    }
    Object& o = CurrentObject();
    // Returning false at the cap lets VertexElement refuse with its message and the element's
    // line.
    if (o.vertices.size() >= (std::size_t{1} << 31) - 1) return false;
    o.vertices.push_back({xyz[0], xyz[1], xyz[2]});
    return true;
}

bool PartParser::PlainTriangle(std::string_view const* values, unsigned seen) {
    // Only the slots set in seen are parsed. Missing ones stay 0 and AddTriangle judges them by
    // seen.
    std::uint32_t v[3] = {0, 0, 0};
    std::uint32_t p[3] = {0, 0, 0};
    std::uint32_t pid = 0;
    for (unsigned slot = 0; slot < 7; ++slot) {
        if ((seen & (1u << slot)) == 0) continue;
        std::string_view const text = values[slot];
        std::uint32_t& target = slot < 3 ? v[slot] : slot < 6 ? p[slot - 3] : pid;
        if (ParsePlainIndex(text, target)) {
            // pid 0 is no resource id. Handing the element to expat lets TriangleElement refuse
            // it.
            if (slot == 6 && target == 0) return false;
            continue;
        }
        // Only text starting with a digit is tried with from_chars. Values of 2^31 or more are
        // left to TriangleElement's refusal.
        if (text.empty() || text[0] < '0' || text[0] > '9') return false;
        auto const [stop, error] = std::from_chars(text.data(), text.data() + text.size(), target);
        if (error != std::errc{} || stop != text.data() + text.size() || target >= (std::uint32_t{1} << 31))
            return false;
        if (slot == 6 && target == 0) return false;
    }
    AddTriangle(v, p, pid, seen);
    return true;
}

void PartParser::EndMesh() {
    Object& o = CurrentObject();
    // A mesh with only a beam lattice passes; one with neither triangles nor a lattice is refused.
    if (o.triangles.empty() && !o.hasLattice) {
        // A mesh with vertices alone draws nothing; the core asks for triangles.
        Refuse("object " + std::to_string(o.id) + ": <mesh> without triangles");
    }
}

void PartParser::EndObject() {
    Object& o = CurrentObject();
    if (!o.hasMesh && !o.hasComponents) Refuse("object " + std::to_string(o.id) + ": neither <mesh> nor <components>");
    // Components were defined earlier, and none can name the object itself, so their totals are
    // already final when they are added here.
    o.expandedTriangles = o.triangles.size() + o.beams.size();
    o.expandedVertices = o.vertices.size();
    o.placed = 1;
    o.holdsOther = o.hasMesh && o.type == ObjectType::Other;
    o.holdsSlices = o.sliced;
    o.nesting = 0;
    // For example, an object with 100 triangles and two components that each place a 50-triangle,
    // component-less object ends with 200 triangles, placed 3 and nesting 1.
    for (ComponentRef const& c : o.components) {
        Object const& child = m_reader.m_parts[c.part]->objects[c.object];
        o.expandedTriangles = SaturatingAdd(o.expandedTriangles, child.expandedTriangles);
        o.expandedVertices = SaturatingAdd(o.expandedVertices, child.expandedVertices);
        o.placed = SaturatingAdd(o.placed, child.placed);
        o.holdsOther = o.holdsOther || child.holdsOther;
        o.holdsSlices = o.holdsSlices || child.holdsSlices;
        o.nesting = std::max(o.nesting, child.nesting + 1);
    }
    if (o.properties.size() < o.triangles.size() && !o.properties.empty()) o.properties.resize(o.triangles.size());
}

void PartParser::ComponentElement(char const** a) {
    // m_components is incremented while the subject is built, so messages number components from
    // 0.
    Object& o = CurrentObject();
    std::string const subject = "object " + std::to_string(o.id) + ", component " + std::to_string(m_components++);
    std::uint32_t const id = RequiredId(a, "objectid", subject.c_str());
    ComponentRef ref;
    ref.line = Line();
    std::tie(ref.transform, ref.planar) = ParseTransform(a, subject);
    CheckUuid(a, subject, m_reader.m_productionRequired);
    // The default target is this parser's own part, found by its address among the reader's parts.
    std::uint32_t part = 0;
    for (std::uint32_t k = 0; k < m_reader.m_parts.size(); ++k) {
        if (m_reader.m_parts[k].get() == &m_part) part = k;
    }
    // Only the root part may reach into others. OtherPart may parse the named part to its end
    // right here, in the middle of this handler.
    if (char const* path = NsAttr(a, ProductionNs, "path")) {
        if (!m_root) {
            Refuse(subject + ": p:path in a model part other than the root; only the root part may name others");
        }
        part = m_reader.OtherPart(path, *this);
    }
    ModelPart const& target = *m_reader.m_parts[part];
    // An object that is still being read is registered but counts as not yet defined, which
    // refuses self-reference.
    auto const found = target.resources.find(id);
    // The object being read is registered already, but not defined before its own components.
    if (found == target.resources.end() || found->second.kind != Kind::Object ||
        (&target == &m_part && found->second.index + 1 == m_part.objects.size())) {
        Refuse(subject + ": object " + std::to_string(id) + " is not defined before it" +
               (&target != &m_part ? " in " + target.name : std::string()));
    }
    ref.part = part;
    ref.object = found->second.index;
    o.components.push_back(ref);
}

void PartParser::ItemElement(char const** a) {
    // Build items may name any object of the root or, through p:path, of a part the root's
    // relationships list.
    CheckCoreAttributes(a);
    std::string const subject = "build item " + std::to_string(m_items++);
    std::uint32_t const id = RequiredId(a, "objectid", subject.c_str());
    ItemRef item;
    item.id = id;
    item.target.line = Line();
    std::tie(item.target.transform, item.target.planar) = ParseTransform(a, subject);
    CheckUuid(a, subject, m_reader.m_productionRequired);
    std::uint32_t part = 0;
    // Only the root's build is read, so items reaching OtherPart always come from the root part.
    if (char const* path = NsAttr(a, ProductionNs, "path")) part = m_reader.OtherPart(path, *this);
    ModelPart const& target = *m_reader.m_parts[part];
    auto const found = target.resources.find(id);
    // The object is complete here, because the build follows all resources. Its expansion totals
    // are therefore final.
    if (found == target.resources.end() || found->second.kind != Kind::Object) {
        Refuse(subject + ": object " + std::to_string(id) + " is not defined" +
               (part != 0 ? " in " + target.name : std::string()));
    }
    Object const& o = target.objects[found->second.index];
    // holdsOther also covers objects of type other buried at any depth of components.
    if (o.holdsOther) {
        Refuse(subject + " places object " + std::to_string(id) + ", whose type is \"other\"" +
               (o.hasComponents ? " (through its components)" : ""));
    }
    // The nesting check runs before anything is placed, because Place follows components
    // recursively.
    if (o.nesting > MaxNesting) {
        Refuse(subject + " places object " + std::to_string(id) + ", whose components nest " +
               std::to_string(o.nesting) + " deep; this reader follows at most " + std::to_string(MaxNesting));
    }
    item.target.part = part;
    item.target.object = found->second.index;
    // The build as it expands: bounded before anything is placed.
    m_reader.m_buildTriangles = SaturatingAdd(m_reader.m_buildTriangles, o.expandedTriangles);
    // Both totals saturate, so a deeply nested object cannot wrap them back under the limits.
    m_reader.m_buildPlaced = SaturatingAdd(m_reader.m_buildPlaced, o.placed);
    if (m_reader.m_buildTriangles > MaxExpandedTriangles || m_reader.m_buildPlaced > MaxPlacedObjects) {
        // Name the way down to where the copies come from: the heaviest component each time.
        std::string chain;
        // The chain follows, at each level, the component with the most placements. It lists up to
        // 8 ids and appends ", ..." when it goes deeper.
        Object const* at = &o;
        for (int depth = 0; depth < 8 && at != nullptr; ++depth) {
            chain += (chain.empty() ? "" : ", ") + std::to_string(at->id);
            Object const* next = nullptr;
            for (ComponentRef const& c : at->components) {
                Object const& child = m_reader.m_parts[c.part]->objects[c.object];
                if (next == nullptr || child.placed > next->placed) next = &child;
            }
            if (depth == 7 && next != nullptr) chain += ", ...";
            at = next;
        }
        Refuse(subject + " places object " + std::to_string(id) + ", whose components expand to " +
               CountText(o.expandedTriangles) + " triangles in " + CountText(o.placed) +
               " placed objects (through objects " + chain + "); the build may hold at most " +
               std::to_string(MaxExpandedTriangles) + " triangles in " + std::to_string(MaxPlacedObjects) +
               " placed objects");
    }
    // Only the item's own transform is judged here. Place checks every transform composed on the
    // way down.
    if (o.holdsSlices && !item.target.planar) {
        Refuse(subject + " places object " + std::to_string(id) +
               ", which has slices, with a transform that is not planar (m02, m12, m20, m21 must read 0 and m22 "
               "1)");
    }
    // Items are kept in document order, which is the order Read places them in.
    m_reader.m_items.push_back(item);
}

void PartParser::BaseMaterialsElement(char const** a) {
    // Each group element pushes its group and points m_group at it before its children add
    // entries.
    CheckCoreAttributes(a);
    m_part.groups.emplace_back();
    m_group = static_cast<std::uint32_t>(m_part.groups.size() - 1);
    CurrentGroup().kind = GroupKind::Base;
    CurrentGroup().id = NewResource(a, Kind::Group, m_group, "base materials");
}

void PartParser::BaseElement(char const** a) {
    Group& g = CurrentGroup();
    std::string const subject = "base materials " + std::to_string(g.id) + ", base " + std::to_string(g.colors.size());
    // The name is required but not kept. Only the colour is drawn.
    if (Attr(a, "name") == nullptr) Refuse(subject + ": the attribute name is missing");
    char const* color = Attr(a, "displaycolor");
    if (color == nullptr) Refuse(subject + ": the attribute displaycolor is missing");
    // The colour is trimmed before parsing, and the message quotes it as written.
    auto const c = ParseColor(Trimmed(color));
    if (!c) Refuse(subject + ": displaycolor \"" + std::string(color).substr(0, 40) + "\" is no #RRGGBB or #RRGGBBAA");
    g.colors.push_back(*c);
}

void PartParser::ColorGroupElement(char const** a) {
    m_part.groups.emplace_back();
    m_group = static_cast<std::uint32_t>(m_part.groups.size() - 1);
    CurrentGroup().kind = GroupKind::Colors;
    CurrentGroup().id = NewResource(a, Kind::Group, m_group, "colour group");
}

void PartParser::ColorElement(char const** a) {
    Group& g = CurrentGroup();
    std::string const subject = "colour group " + std::to_string(g.id) + ", colour " + std::to_string(g.colors.size());
    char const* color = Attr(a, "color");
    if (color == nullptr) Refuse(subject + ": the attribute color is missing");
    auto const c = ParseColor(Trimmed(color));
    if (!c) Refuse(subject + ": color \"" + std::string(color).substr(0, 40) + "\" is no #RRGGBB or #RRGGBBAA");
    g.colors.push_back(*c);
}

void PartParser::Texture2dElement(char const** a) {
    // The texture is pushed first, so the index NewResource records matches its position.
    m_part.textures.emplace_back();
    auto const index = static_cast<std::uint32_t>(m_part.textures.size() - 1);
    TextureResource& t = m_part.textures.back();
    t.id = NewResource(a, Kind::Texture, index, "texture");
    std::string const subject = "texture " + std::to_string(t.id);
    char const* path = Attr(a, "path");
    // The path is kept trimmed. TextureOf later resolves it in the package.
    if (path == nullptr || Trimmed(path).empty()) Refuse(subject + ": the attribute path is missing");
    t.path = Trimmed(path);
    char const* type = Attr(a, "contenttype");
    if (type == nullptr) Refuse(subject + ": the attribute contenttype is missing");
    std::string_view const ct = Trimmed(type);
    // Only PNG and JPEG content types are accepted.
    if (ct != "image/png" && ct != "image/jpeg") {
        Refuse(subject + ": contenttype \"" + std::string(ct.substr(0, 40)) + "\" is neither image/png nor image/jpeg");
    }
    // Tile styles and the filter are validated but not kept. Drawing uses neither.
    for (char const* attribute : {"tilestyleu", "tilestylev"}) {
        if (char const* style = Attr(a, attribute)) {
            std::string_view const s = Trimmed(style);
            if (s != "wrap" && s != "mirror" && s != "clamp" && s != "none") {
                Refuse(subject + ": " + attribute + " \"" + std::string(s.substr(0, 40)) +
                       "\" is none of wrap, mirror, clamp and none");
            }
        }
    }
    if (char const* filter = Attr(a, "filter")) {
        std::string_view const f = Trimmed(filter);
        if (f != "auto" && f != "linear" && f != "nearest") {
            Refuse(subject + ": filter \"" + std::string(f.substr(0, 40)) + "\" is none of auto, linear and nearest");
        }
    }
}

void PartParser::Texture2dGroupElement(char const** a) {
    m_part.groups.emplace_back();
    m_group = static_cast<std::uint32_t>(m_part.groups.size() - 1);
    Group& g = CurrentGroup();
    g.kind = GroupKind::TexCoords;
    g.id = NewResource(a, Kind::Group, m_group, "texture coordinate group");
    std::string const subject = "texture coordinate group " + std::to_string(g.id);
    // texid must name a texture defined earlier in this part, and its index into textures is
    // stored.
    std::uint32_t const texture = RequiredId(a, "texid", subject.c_str());
    auto const found = m_part.resources.find(texture);
    if (found == m_part.resources.end()) {
        Refuse(subject + ": texture " + std::to_string(texture) + " is not defined before it");
    }
    if (found->second.kind != Kind::Texture)
        Refuse(subject + ": resource " + std::to_string(texture) + " is no texture");
    g.texture = found->second.index;
}

void PartParser::Tex2CoordElement(char const** a) {
    Group& g = CurrentGroup();
    std::string const subject =
        "texture coordinate group " + std::to_string(g.id) + ", coordinate " + std::to_string(g.uv.size());
    // Both coordinates are required finite numbers.
    double const u = RequiredNumber(a, "u", subject.c_str());
    double const v = RequiredNumber(a, "v", subject.c_str());
    g.uv.push_back({static_cast<float>(u), static_cast<float>(v)});
    // A double beyond float range becomes infinity when narrowed: u = 1e39 is refused here.
    if (!std::isfinite(g.uv.back()[0]) || !std::isfinite(g.uv.back()[1])) {
        Refuse(subject + ": the coordinates do not fit a float");
    }
}

void PartParser::CompositeMaterialsElement(char const** a) {
    m_part.groups.emplace_back();
    m_group = static_cast<std::uint32_t>(m_part.groups.size() - 1);
    Group& g = CurrentGroup();
    g.kind = GroupKind::Composite;
    g.id = NewResource(a, Kind::Group, m_group, "composite materials");
    std::string const subject = "composite materials " + std::to_string(g.id);
    // matid must name an earlier group of kind base materials.
    std::uint32_t const bases = RequiredId(a, "matid", subject.c_str());
    g.bases = GroupIndex(bases, subject);
    if (m_part.groups[g.bases].kind != GroupKind::Base) {
        Refuse(subject + ": matid " + std::to_string(bases) + " is " + GroupName(m_part.groups[g.bases].kind) +
               ", not base materials");
    }
    char const* indices = Attr(a, "matindices");
    if (indices == nullptr) Refuse(subject + ": the attribute matindices is missing");
    // The list must be non-empty, and each index must lie within the base materials' count.
    if (!ParseList(indices, g.baseIndices, [](std::string_view w, std::uint32_t& v) { return ParseIndex(w, v); }) ||
        g.baseIndices.empty()) {
        Refuse(subject + ": matindices \"" + std::string(indices).substr(0, 60) + "\" is no list of indices");
    }
    for (std::uint32_t const index : g.baseIndices) CheckIndex(g.bases, index, "matindices", subject);
}

void PartParser::CompositeElement(char const** a) {
    Group& g = CurrentGroup();
    std::string const subject =
        "composite materials " + std::to_string(g.id) + ", composite " + std::to_string(g.mixtures.size());
    // Any number of values is accepted, an empty list included. Resolve takes missing shares as 0,
    // ignores extras and mixes equally when none are positive.
    char const* values = Attr(a, "values");
    if (values == nullptr) Refuse(subject + ": the attribute values is missing");
    std::vector<double> shares;
    if (!ParseList(values, shares, [](std::string_view w, double& v) { return ParseNumber(w, v); })) {
        Refuse(subject + ": values \"" + std::string(values).substr(0, 60) + "\" is no list of numbers");
    }
    // Each share lies between 0 and 1. A NaN cannot occur, since ParseNumber takes only finite
    // numbers.
    for (double const share : shares) {
        if (share < 0.0 || share > 1.0) {
            Refuse(subject + ": the value " + std::to_string(share) + " is not between 0 and 1");
        }
    }
    g.mixtures.push_back(std::move(shares));
}

void PartParser::MultiPropertiesElement(char const** a) {
    m_part.groups.emplace_back();
    m_group = static_cast<std::uint32_t>(m_part.groups.size() - 1);
    Group& g = CurrentGroup();
    g.kind = GroupKind::Multi;
    g.id = NewResource(a, Kind::Group, m_group, "multi-properties");
    std::string const subject = "multi-properties " + std::to_string(g.id);
    // pids must be a non-empty list of ids of at least 1.
    char const* pids = Attr(a, "pids");
    if (pids == nullptr) Refuse(subject + ": the attribute pids is missing");
    std::vector<std::uint32_t> ids;
    if (!ParseList(pids, ids, [](std::string_view w, std::uint32_t& v) { return ParseIndex(w, v) && v > 0; }) ||
        ids.empty()) {
        Refuse(subject + ": pids \"" + std::string(pids).substr(0, 60) + "\" is no list of resource ids");
    }
    int materials = 0;
    int colours = 0;
    // Layers are kept in pids order. A resource that is not a group marks the group unusable and
    // is left out of layers.
    for (std::size_t k = 0; k < ids.size(); ++k) {
        std::uint32_t const id = ids[k];
        auto const found = m_part.resources.find(id);
        if (found == m_part.resources.end()) {
            Refuse(subject + ": property group " + std::to_string(id) + " is not defined before it");
        }
        if (found->second.kind != Kind::Group) {
            // Nothing can use such a group; it is refused where a triangle does.
            if (g.unusable.empty()) g.unusable = "pids name resource " + std::to_string(id) + ", no property group";
            continue;
        }
        Group const& layer = m_part.groups[found->second.index];
        // A multi-properties layer is always refused, even in a group that is otherwise unusable.
        if (layer.kind == GroupKind::Multi) {
            Refuse(subject + ": pids name multi-properties " + std::to_string(id) +
                   "; multi-properties cannot layer multi-properties");
        }
        // A base or composite material must be the only material and must stand first.
        if (layer.kind == GroupKind::Base || layer.kind == GroupKind::Composite) {
            if (++materials > 1) {
                Refuse(subject + ": pids name more than one material (base materials or composite materials)");
            }
            if (k != 0) Refuse(subject + ": the material " + std::to_string(id) + " must be the first layer");
        }
        // At most one colour group may appear among the layers.
        if (layer.kind == GroupKind::Colors && ++colours > 1) {
            Refuse(subject + ": pids name more than one colour group");
        }
        g.layers.push_back(found->second.index);
    }
    // An unusable group stays defined and is only refused when a triangle uses it.
    if (!g.unusable.empty()) {
        m_reader.ReadPast(m_part.name + ": multi-properties " + std::to_string(g.id) + ": " + g.unusable +
                          "; read past, as no triangle uses it");
    }
    // There may be at most one method per layer after the first, counting pids entries. Fewer are
    // allowed, and Resolve treats the missing ones as mix.
    if (char const* methods = Attr(a, "blendmethods")) {
        std::vector<std::string> words;
        ParseList(methods, words, [](std::string_view w, std::string& v) {
            v = w;
            return true;
        });
        if (words.size() + 1 > ids.size()) {
            Refuse(subject + ": " + std::to_string(words.size()) + " blendmethods for " + std::to_string(ids.size()) +
                   " layers; there is one for each layer after the first");
        }
        for (std::string const& w : words) {
            if (w != "mix" && w != "multiply") {
                Refuse(subject + ": blendmethods \"" + w.substr(0, 40) + "\" is neither mix nor multiply");
            }
            g.multiply.push_back(w == "multiply");
        }
    }
}

void PartParser::MultiElement(char const** a) {
    Group& g = CurrentGroup();
    std::string const subject =
        "multi-properties " + std::to_string(g.id) + ", entry " + std::to_string(g.indices.size());
    // pindices is required and must parse as a list of indices.
    char const* text = Attr(a, "pindices");
    if (text == nullptr) Refuse(subject + ": the attribute pindices is missing");
    std::vector<std::uint32_t> indices;
    if (!ParseList(text, indices, [](std::string_view w, std::uint32_t& v) { return ParseIndex(w, v); })) {
        Refuse(subject + ": pindices \"" + std::string(text).substr(0, 60) + "\" is no list of indices");
    }
    // Fewer indices than layers take 0; more are ignored.
    if (g.unusable.empty()) {
        // For a usable group, the list is padded with 0 or cut to the number of layers, and each
        // index is checked against its layer. For example, two layers and "3" become (3, 0).
        indices.resize(g.layers.size(), 0);
        for (std::size_t k = 0; k < g.layers.size(); ++k) CheckIndex(g.layers[k], indices[k], "pindices", subject);
    }
    // An unusable group keeps its lists unchecked, since no triangle may use it.
    g.indices.push_back(std::move(indices));
}

KStlGraphEdgeCap ParseCap(std::string_view text, bool& ok) {
    // When ok is false, the return value is only a placeholder; every caller refuses.
    ok = true;
    if (text == "sphere") return KStlGraphEdgeCap::Sphere;
    if (text == "hemisphere") return KStlGraphEdgeCap::Hemisphere;
    if (text == "butt") return KStlGraphEdgeCap::Butt;
    ok = false;
    return KStlGraphEdgeCap::Sphere;
}

void PartParser::BeamLatticeElement(char const** a) {
    Object& o = CurrentObject();
    std::string const subject = "object " + std::to_string(o.id) + ", beam lattice";
    // A lattice may stand only in objects of type model or solidsupport, and only when the model
    // requires the beam lattice extension.
    if (o.type != ObjectType::Model && o.type != ObjectType::SolidSupport) {
        Refuse(subject + ": a beam lattice stands only in objects of type model or solidsupport");
    }
    if (m_required.count(Ns::Beam) == 0) {
        Refuse(subject + ": a beam lattice, but the model does not require the beam lattice extension");
    }
    o.hasLattice = true;
    // minlength and radius are in model units and may be 0. The negative test also rejects NaN,
    // though ParseNumber admits none.
    o.minLength = RequiredNumber(a, "minlength", subject.c_str());
    o.latticeRadius = RequiredNumber(a, "radius", subject.c_str());
    // ST_PositiveNumber has no sign: 0 is allowed, negative numbers are not.
    if (!(o.minLength >= 0.0)) Refuse(subject + ": minlength must not be negative");
    if (!(o.latticeRadius >= 0.0)) Refuse(subject + ": radius must not be negative");
    if (char const* cap = Attr(a, "cap")) {
        bool ok = false;
        o.latticeCap = ParseCap(Trimmed(cap), ok);
        if (!ok)
            Refuse(subject + ": cap \"" + std::string(cap).substr(0, 40) + "\" is none of sphere, hemisphere and butt");
    }
    // A referenced mesh must be an earlier mesh object of type model, other than this one and
    // without its own lattice.
    auto meshReference = [&](char const* attribute) {
        char const* text = Attr(a, attribute);
        if (text == nullptr) return false;
        std::uint32_t id = 0;
        if (!ParseId(text, id))
            Refuse(subject + ": " + attribute + " \"" + std::string(text).substr(0, 40) + "\" is no resource id");
        if (id == o.id) Refuse(subject + ": " + attribute + " names the lattice's own object");
        auto const found = m_part.resources.find(id);
        if (found == m_part.resources.end() || found->second.kind != Kind::Object) {
            Refuse(subject + ": " + attribute + " " + std::to_string(id) + " is no object defined before it");
        }
        Object const& mesh = m_part.objects[found->second.index];
        if (!mesh.hasMesh || mesh.hasLattice || mesh.type != ObjectType::Model) {
            Refuse(subject + ": " + attribute + " " + std::to_string(id) +
                   " must be a mesh object of type model without a beam lattice");
        }
        return true;
    };
    bool const clipping = meshReference("clippingmesh");
    meshReference("representationmesh");
    // clippingmode other than none needs a clippingmesh. Clipping is warned about, not applied.
    if (char const* mode = Attr(a, "clippingmode")) {
        std::string_view const m = Trimmed(mode);
        if (m != "none" && m != "inside" && m != "outside") {
            Refuse(subject + ": clippingmode \"" + std::string(m.substr(0, 40)) +
                   "\" is none of none, inside and outside");
        }
        if (m != "none" && !clipping) Refuse(subject + ": clippingmode " + std::string(m) + " without a clippingmesh");
        if (m != "none") {
            m_reader.ReadPast(m_part.name + ": beam lattices clipped by a mesh are drawn unclipped");
        }
    }
    // ballmode and ballradius are read with or without the balls prefix. Only a mode other than
    // none allows <balls>.
    char const* ballMode = NsAttr(a, BallsNs, "ballmode", true);
    m_ballsAllowed = false;
    if (ballMode != nullptr) {
        std::string_view const m = Trimmed(ballMode);
        if (m != "none" && m != "mixed" && m != "all") {
            Refuse(subject + ": ballmode \"" + std::string(m.substr(0, 40)) + "\" is none of none, mixed and all");
        }
        if (m != "none") {
            char const* radius = NsAttr(a, BallsNs, "ballradius", true);
            double r = 0.0;
            if (radius == nullptr) Refuse(subject + ": ballmode " + std::string(m) + " without a ballradius");
            if (!ParseNumber(radius, r) || !(r >= 0.0)) Refuse(subject + ": ballradius must be a number of 0 or more");
            m_ballsAllowed = true;
            m_reader.ReadPast(m_part.name + ": balls at beam ends read past; beams are drawn with their caps");
        }
    }
    // Beam numbering and the beam-end marks restart for each lattice.
    m_beam = 0;
    // The lattice follows the mesh's vertices, so the vertex count is final here.
    m_beamEnds.assign(o.vertices.size(), 0);
    // pid is checked to name a group, but beams take no properties when drawn.
    if (char const* pid = Attr(a, "pid")) {
        std::uint32_t id = 0;
        if (!ParseId(pid, id)) Refuse(subject + ": pid is no resource id");
        GroupIndex(id, subject);
        m_reader.ReadPast(m_part.name + ": properties of beams read past; beams are drawn in their object's colour");
    }
}

void PartParser::BeamElement(char const** a) {
    Object& o = CurrentObject();
    std::string const subject = "object " + std::to_string(o.id) + ", beam " + std::to_string(m_beam++);
    BeamRecord beam;
    // Beams are checked against the vertices read before the lattice.
    std::uint32_t const numVertices = static_cast<std::uint32_t>(o.vertices.size());
    for (int e = 0; e < 2; ++e) {
        char const name[3] = {'v', static_cast<char>('1' + e), '\0'};
        beam.v[static_cast<std::size_t>(e)] = RequiredIndex(a, name, subject.c_str());
        if (beam.v[static_cast<std::size_t>(e)] >= numVertices) {
            Refuse(subject + ": " + name + " " + std::to_string(beam.v[static_cast<std::size_t>(e)]) +
                   " is beyond the " + std::to_string(numVertices) + " vertices");
        }
    }
    // A beam needs two distinct vertices.
    if (beam.v[0] == beam.v[1]) Refuse(subject + ": v1 and v2 are the same vertex");
    char const* r1 = Attr(a, "r1");
    char const* r2 = Attr(a, "r2");
    if (r2 != nullptr && r1 == nullptr) Refuse(subject + ": r2 without r1");
    // Radii default to the lattice's radius, and r2 defaults to r1. For example, r1 = "0.3" alone
    // gives (0.3, 0.3).
    beam.r = {o.latticeRadius, o.latticeRadius};
    if (r1 != nullptr) {
        beam.r[0] = RequiredNumber(a, "r1", subject.c_str());
        beam.r[1] = r2 != nullptr ? RequiredNumber(a, "r2", subject.c_str()) : beam.r[0];
        if (!(beam.r[0] >= 0.0) || !(beam.r[1] >= 0.0)) Refuse(subject + ": radii must not be negative");
    }
    // Each end's cap defaults to the lattice's cap.
    for (int e = 0; e < 2; ++e) {
        char const name[5] = {'c', 'a', 'p', static_cast<char>('1' + e), '\0'};
        beam.caps[static_cast<std::size_t>(e)] = o.latticeCap;
        if (char const* cap = Attr(a, name)) {
            bool ok = false;
            beam.caps[static_cast<std::size_t>(e)] = ParseCap(Trimmed(cap), ok);
            if (!ok) {
                Refuse(subject + ": " + name + " \"" + std::string(cap).substr(0, 40) +
                       "\" is none of sphere, hemisphere and butt");
            }
        }
    }
    // Ends are marked before the length test, so a ball may still sit at the end of a beam that is
    // left out.
    for (std::uint32_t const v : beam.v) m_beamEnds[v] = 1;
    // Beams shorter than the lattice's minlength are left out, as the format asks.
    double length2 = 0.0;
    // Length is measured in model units, the same units as minlength. Vertices (0,0,0) and (3,4,0)
    // give 5, which is left out under a minlength of 6 and counted in shortBeams.
    for (std::size_t d = 0; d < 3; ++d) {
        double const delta = o.vertices[beam.v[1]][d] - o.vertices[beam.v[0]][d];
        length2 += delta * delta;
    }
    if (std::sqrt(length2) < o.minLength) {
        ++o.shortBeams;
        return;
    }
    o.beams.push_back(beam);
}

void PartParser::BallElement(char const** a) {
    Object& o = CurrentObject();
    std::string const subject = "object " + std::to_string(o.id) + ", ball " + std::to_string(m_balls++);
    // vindex must be a vertex that ends a beam read earlier in this lattice.
    std::uint32_t const v = RequiredIndex(a, "vindex", subject.c_str());
    if (v >= m_beamEnds.size() || m_beamEnds[v] == 0) {
        Refuse(subject + ": vertex " + std::to_string(v) + " ends no beam");
    }
    // r is optional. When given, it must be a number of 0 or more.
    if (Attr(a, "r") != nullptr && !(RequiredNumber(a, "r", subject.c_str()) >= 0.0)) {
        Refuse(subject + ": r must not be negative");
    }
}

// Only the id is registered, so objects can name the stack. Start marks the element Skip.
void PartParser::SliceStackElement(char const** a) { NewResource(a, Kind::SliceStack, 0, "slice stack"); }

// ---- ThreeMfReader ----

std::uint32_t ThreeMfReader::OtherPart(std::string const& path, PartParser const& from) {
    // The path is made absolute, so different spellings of one part match the same entry.
    std::string const absolute = Package::Absolute(Trimmed(path.c_str()));
    // Naming another part requires the root to require production. That flag is set from the root
    // model element, before any component or item.
    if (!m_productionRequired) {
        from.Refuse("p:path names another model part, but the model does not require the production extension");
    }
    // A part already parsed is returned as it stands, so each part is parsed at most once.
    for (std::uint32_t k = 0; k < m_parts.size(); ++k) {
        if (m_parts[k]->absolute == absolute) {
            if (k == 0) from.Refuse("p:path names the root model part itself");
            return k;
        }
    }
    // The part must be the target of a start-part relationship of the root model part, and it must
    // exist in the package.
    bool related = false;
    for (Relationship const& r : m_rootRelationships) {
        related = related || (r.type == StartPartRelationship && r.target == absolute);
    }
    if (!related) {
        from.Refuse("p:path \"" + absolute.substr(0, 120) + "\" is no model part the root part's relationships name");
    }
    if (!m_package.Has(absolute))
        from.Refuse("p:path \"" + absolute.substr(0, 120) + "\": the package has no such part");
    // The part is appended before it is parsed. Components inside it then find it among m_parts,
    // and its objects stay put because parts are held by pointer.
    auto part = std::make_unique<ModelPart>();
    part->absolute = absolute;
    part->name = absolute.substr(1);
    m_parts.push_back(std::move(part));
    auto const index = static_cast<std::uint32_t>(m_parts.size() - 1);
    // The nested parser runs to the end of the other part while the root's parser waits inside its
    // handler. The component that named the part then finds complete objects.
    PartParser parser(*this, *m_parts[index], false);
    parser.Run();
    return index;
}

ReadResult ThreeMfReader::Read() {
    // The root model part: the one the package's start part relationship names.
    std::vector<std::string> roots;
    // The package's own relationships name the root part, and thumbnails are noted as read past.
    for (Relationship const& r : m_package.Relationships("")) {
        if (r.type == StartPartRelationship) {
            roots.push_back(r.target);
        } else if (r.type == ThumbnailRelationship) {
            ReadPast("the package thumbnail " + r.target.substr(0, 120) + " read past, not drawn");
        }
    }
    // Exactly one start part is required.
    if (roots.empty()) Fail(m_origin, "a zip archive, but not a 3MF package: _rels/.rels names no 3D model part");
    if (roots.size() > 1) {
        std::string names;
        for (std::string const& r : roots) names += (names.empty() ? "" : ", ") + r;
        Fail(m_origin, "_rels/.rels: the package names " + std::to_string(roots.size()) + " root 3D model parts (" +
                           names + "); a 3MF package has one");
    }
    std::string const root = roots.front();
    // The root part must exist and have the model content type.
    if (!m_package.Has(root)) Fail(m_origin, root.substr(1) + ": the 3D model part is missing from the package");
    std::string const type = m_package.ContentType(root);
    if (type != ModelContentType) {
        Fail(m_origin, root.substr(1) + ": the 3D model part's content type is \"" + type.substr(0, 80) + "\", not " +
                           std::string(ModelContentType));
    }
    // The root part's relationships are kept for OtherPart and scanned for print tickets and
    // thumbnails to warn about.
    m_rootRelationships = m_package.Relationships(root);
    for (Relationship const& r : m_rootRelationships) {
        if (r.type == PrintTicketRelationship) ReadPast("the print ticket " + r.target.substr(0, 120) + " read past");
        if (r.type == ThumbnailRelationship) ReadPast("object thumbnails read past, not drawn");
    }
    // The size is used only to scale progress.
    m_modelBytes = m_package.CheckedSize(root);

    auto part = std::make_unique<ModelPart>();
    part->absolute = root;
    part->name = root.substr(1);
    m_parts.push_back(std::move(part));
    {
        // The root parser lives only for the parse, so expat's parser is freed before placing
        // begins.
        PartParser parser(*this, *m_parts[0], true);
        parser.Run();
    }
    // No chunk is needed after parsing. Stopping joins the thread and frees the chunks it
    // prepared.
    m_chunks.Stop();
    ModelPart& rootPart = *m_parts[0];
    // lowres was only flagged during parsing, and the file is refused once it has been read.
    if (m_lowResolution) {
        // A low-resolution mesh must come with the slice extension required, which is refused
        // as not supported; without it the file breaks the slice rules.
        Fail(m_origin, rootPart.name +
                           ": objects with meshresolution lowres, but the model does not require the "
                           "slice extension");
    }

    // Place the build: exact counts are known, so the storage is reserved once.
    std::uint64_t triangles = 0;
    std::uint64_t vertices = 0;
    // Each item adds its object's expanded totals, so the collector's storage is reserved once,
    // before any point or triangle is added.
    for (ItemRef const& item : m_items) {
        Object const& o = m_parts[item.target.part]->objects[item.target.object];
        triangles += o.expandedTriangles;
        vertices += o.expandedVertices;
    }
    m_mesh.ReservePoints(static_cast<std::size_t>(vertices));
    m_mesh.ReserveTriangles(static_cast<std::size_t>(triangles));
    // PrefaultReserved is called only for builds above 2^20 triangles.
    if (triangles > (std::uint64_t{1} << 20)) m_mesh.PrefaultReserved();
    // Items are placed in build order, each from its own transform at depth 0.
    for (ItemRef const& item : m_items) Place(item.target, item.target.transform, item.target.planar, 0);
    // The objects' storage goes before the mesh is built.
    for (auto& p : m_parts) std::vector<Object>().swap(p->objects);
    // The ids gathered by Place go into one warning, listed in the order they were first placed.
    if (!m_slicedObjects.empty()) {
        std::string ids;
        for (std::string const& id : m_slicedObjects) ids += (ids.empty() ? "" : ", ") + id;
        m_report.warnings.push_back(m_origin + ": object" + (m_slicedObjects.size() > 1 ? "s " : " ") + ids +
                                    ": slice stacks read past, not drawn; the objects' meshes are drawn");
    }
    m_progress.Report(0.9);
    // All placing is done, so the collector is told no more points follow before the mesh is
    // built.
    m_mesh.DoneWithPoints();
    ReadResult result;
    result.report = std::move(m_report);
    result.report.format = FileFormat::ThreeMf;
    result.mesh = m_mesh.Build();
    m_progress.Done();
    return result;
}

void ThreeMfReader::Place(ComponentRef const& ref, Transform const& transform, bool planar, int depth) {
    // The same object placed by several items or components is placed again each time, under its
    // own composed transform.
    ModelPart& part = *m_parts[ref.part];
    Object& o = part.objects[ref.object];
    // Each sliced object's id is recorded once. Every composed path that reaches it must be
    // planar.
    if (o.sliced) {
        std::string const id = std::to_string(o.id);
        if (std::find(m_slicedObjects.begin(), m_slicedObjects.end(), id) == m_slicedObjects.end())
            m_slicedObjects.push_back(id);
        if (!planar) {
            Fail(m_origin, part.name + ": object " + id +
                               " has slices and is placed through a transform that is not planar (m02, m12, m20, "
                               "m21 must read 0 and m22 1)");
        }
    }
    // A mesh object's triangles and lattice are added first, then each component in the order
    // written.
    if (o.hasMesh) PlaceMesh(part, o, transform);
    for (ComponentRef const& c : o.components) {
        // The child's transform is the parent's applied after the component's. An item shift of
        // (10,0,0) and a component shift of (0,5,0) place the child at (10,5,0), and planar holds
        // only if every step is planar.
        Place(c, Compose(transform, c.transform), planar && c.planar, depth + 1);
    }
}

std::int32_t ThreeMfReader::Thickness(double radius, std::string const& where) const {
    // The thickness is the diameter, 2 × radius, in model units, times the unit in millimetres,
    // times the collector's scale, rounded. For example, with a scale of 1000, a radius of 0.5 in
    // a millimetre model gives 1000.
    double const units = std::nearbyint(2.0 * radius * m_unit * m_mesh.GetScale());
    // The negated comparison also refuses a NaN.
    if (!(units <= static_cast<double>(std::numeric_limits<std::int32_t>::max()))) {
        Fail(m_origin, where + ": radius " + std::to_string(radius) + " does not fit the internal units");
    }
    return static_cast<std::int32_t>(units);
}

void ThreeMfReader::PlaceMesh(ModelPart& part, Object& o, Transform const& transform) {
    std::string const where = "object " + std::to_string(o.id);
    // Every placement starts a fresh vertex-to-point table, so vertices are shared within one
    // placement only.
    double const scale = m_mesh.GetScale();
    std::size_t const numVertices = o.vertices.size();
    // A vertex's point, once placed; or Unplaced, or Ahead (its point is computed and waits
    // in `ahead`).
    constexpr std::uint32_t Unplaced = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint32_t Ahead = Unplaced - 1;
    std::vector<std::uint32_t> pointOf(numVertices, Unplaced);
    // The unit is folded into the transform once, so compute does one multiply-add per term.
    Transform t = transform;
    for (auto& row : t) {
        for (double& value : row) value *= m_unit;
    }
    // Identity is judged on the unscaled transform. That path then multiplies each coordinate by
    // the unit alone.
    bool const identity = transform == Identity;
    // A mirroring transform turns the triangles inside out; their corners are swapped so that
    // the placed shape keeps the sign of its volume.
    bool const mirrored = Determinant(transform) < 0.0;
    // Each vertex is welded once, and the welding table's slot is a cache miss: the points of
    // the triangles a few ahead are computed first and their slots asked for, then added in
    // the same order (first use), so the mesh's points come out as without the look-ahead.
    struct Pending {
        // A computed point and its welding hash wait here until the triangle that first uses the
        // vertex is placed.
        Point3 p;
        std::size_t hash;
    };
    // Points are computed 16 triangles ahead.
    constexpr std::size_t Depth = 16;
    // At most 3 × (16 + 1) = 51 corners are pending at once, which fits in 64.
    constexpr std::size_t RingSize = 64;  // holds the corners of Depth + 1 triangles
    std::array<Pending, RingSize> ahead{};
    std::size_t head = 0;
    std::size_t tail = 0;
    // ToCoordinate receives a lambda that builds the message naming part, object and vertex, so
    // the text is made only when it is needed.
    auto compute = [&](std::uint32_t v) {
        double const* f = o.vertices[v].data();
        Point3 p;
        for (std::size_t r = 0; r < 3; ++r) {
            double const mm = identity ? m_unit * f[r] : t[r][0] * f[0] + t[r][1] * f[1] + t[r][2] * f[2] + t[r][3];
            p[r] = ToCoordinate(mm, scale, [&] {
                return m_origin + ": " + part.name + ": " + where + ", vertex " + std::to_string(v);
            });
        }
        return p;
    };
    // A vertex already placed or already pending is not looked at again, so each vertex enters the
    // ring at most once.
    auto look = [&](std::uint32_t v) {
        if (pointOf[v] != Unplaced) return;
        Point3 p;
        try {
            p = compute(v);
        } catch (...) {
            // A vertex that fails stays Unplaced. point() then computes it again and throws at the
            // triangle that first uses it.
            return;  // refused where the triangle that first uses it is placed, as without the look-ahead
        }
        std::size_t const hash = PointWelder::Hash(p[0], p[1], p[2]);
        m_mesh.PrefetchPoint(hash);
        ahead[tail++ % RingSize] = Pending{p, hash};
        pointOf[v] = Ahead;
    };
    // Corners are visited in the same order the placing loop uses, mirroring included. Pending
    // points then leave the ring in the order they entered it.
    auto lookAt = [&](std::size_t k) {
        auto const& c = o.triangles[k];
        look(c[0]);
        look(mirrored ? c[2] : c[1]);
        look(mirrored ? c[1] : c[2]);
    };
    // A pending vertex takes the ring's oldest entry, which belongs to it because look and point
    // meet vertices in the same order. An Unplaced vertex is computed on the spot.
    auto point = [&](std::uint32_t v) {
        if (pointOf[v] == Ahead) {
            Pending const& next = ahead[head++ % RingSize];
            pointOf[v] = m_mesh.AddPoint(next.p, next.hash);
        } else if (pointOf[v] == Unplaced) {
            pointOf[v] = m_mesh.AddPoint(compute(v));
        }
        return pointOf[v];
    };
    // The first Depth triangles are looked at before placing begins.
    for (std::size_t k = 0; k < std::min(Depth, o.triangles.size()); ++k) lookAt(k);
    std::string const name = o.name.empty() ? where : o.name;
    // An object with no triangles, such as a lattice-only one, adds no surface.
    std::uint32_t const surface = o.triangles.empty() ? KStlBuilder::NoSurface : m_mesh.AddSurface(name);
    // The colourless warning is given at most once per placement of the object.
    bool warnedColourless = false;
    for (std::size_t k = 0; k < o.triangles.size(); ++k) {
        // Each placed triangle looks at the one Depth triangles further on.
        if (k + Depth < o.triangles.size()) lookAt(k + Depth);
        auto const& c = o.triangles[k];
        std::uint32_t const p0 = point(c[0]);
        std::uint32_t const p1 = point(mirrored ? c[2] : c[1]);
        std::uint32_t const p2 = point(mirrored ? c[1] : c[2]);
        std::uint32_t const index = m_mesh.AddTriangle(p0, p1, p2, surface);
        // A triangle without properties gets no colour or texture.
        if (o.properties.empty() || o.properties[k].group == NoGroup) continue;
        TriangleProperties const& properties = o.properties[k];
        std::array<std::uint32_t, 3> corners = properties.corners;
        // When mirroring swapped the corners, the per-corner entries are swapped too, so they stay
        // with their vertices.
        if (mirrored) std::swap(corners[1], corners[2]);
        Group const& g = part.groups[properties.group];
        switch (g.kind) {
            case GroupKind::Base: {
                // Base materials give one colour per triangle, taken from corner 0 because all
                // corners agree. Alpha is dropped. For example, 0.502 becomes 128.
                Rgba const& c0 = g.colors[corners[0]];
                auto const byte = [](double v) { return static_cast<std::uint8_t>(std::lround(v * 255.0)); };
                m_mesh.SetTriangleColor(index, KStlColor(byte(c0.r), byte(c0.g), byte(c0.b)));
                break;
            }
            case GroupKind::TexCoords: {
                KStlTextureCoordinates uv;
                for (std::size_t j = 0; j < 3; ++j) {
                    // The v coordinate is flipped, so v = 0.25 becomes 0.75.
                    uv.u[j] = g.uv[corners[j]][0];
                    uv.v[j] = 1.0f - g.uv[corners[j]][1];  // 3MF counts v up from the image's bottom
                }
                m_mesh.AddTextureTriangle(TextureOf(part, g.texture), index, uv);
                break;
            }
            case GroupKind::Colors:
            case GroupKind::Composite:
            // Colour groups, composites and multi-properties are resolved per corner.
            case GroupKind::Multi: {
                KStlColorTrianglePoints colours;
                // If any corner has no colour, which happens with a multi-properties group of
                // texture layers only, the triangle gets no colour.
                bool ok = true;
                for (std::size_t j = 0; j < 3 && ok; ++j) {
                    std::optional<Rgba> const rgba = Resolve(part, properties.group, corners[j], 0);
                    if (!rgba) {
                        ok = false;
                        break;
                    }
                    auto const byte = [](double v) {
                        return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
                    };
                    colours[j] = KStlColor(byte(rgba->r), byte(rgba->g), byte(rgba->b));
                }
                if (!ok) {
                    if (!warnedColourless) {
                        warnedColourless = true;
                        m_report.warnings.push_back(m_origin + ": " + where + ", triangle " + std::to_string(k) + ": " +
                                                    GroupName(g.kind) + " " + std::to_string(g.id) +
                                                    " gives it no colour (texture layers only); such triangles of "
                                                    "the object have no colour");
                    }
                    break;
                }
                m_mesh.SetCornerColors(index, colours);
                // Three equal corners also set the triangle's colour. Otherwise the report counts
                // the triangle as corner-coloured.
                if (colours[0] == colours[1] && colours[0] == colours[2]) {
                    m_mesh.SetTriangleColor(index, colours[0]);
                } else {
                    ++m_report.cornerColors;
                }
                break;
            }
        }
    }
    // A lattice whose beams were all too short still produces its warning.
    if (o.hasLattice && (!o.beams.empty() || o.shortBeams > 0)) {
        if (o.shortBeams > 0) {
            m_report.warnings.push_back(m_origin + ": " + part.name + ": " + where + ": " +
                                        std::to_string(o.shortBeams) +
                                        " beams shorter than the lattice's minlength left out, as the format asks");
        }
        // One graph per placement is added, named like the surface. Beam ends share the
        // placement's points with the triangles through pointOf.
        std::uint32_t const graph = m_mesh.AddGraph(name);
        m_mesh.SetGraphDefaultThickness(
            graph, KStlGraphEdgeThickness(Thickness(o.latticeRadius, where + ", default beam radius")));
        for (std::size_t b = 0; b < o.beams.size(); ++b) {
            BeamRecord const& beam = o.beams[b];
            std::string const beamWhere = where + ", beam " + std::to_string(b);
            // Each end's thickness is computed and range-checked separately, with the beam's index
            // in any message.
            std::int32_t const t0 = Thickness(beam.r[0], beamWhere);
            std::int32_t const t1 = Thickness(beam.r[1], beamWhere);
            m_mesh.AddGraphEdge(graph, point(beam.v[0]), point(beam.v[1]), KStlGraphEdgeThickness(t0, t1),
                                KStlGraphEdgeCaps(beam.caps[0], beam.caps[1]));
        }
        m_report.beams += o.beams.size();
    }
}

std::uint32_t ThreeMfReader::TextureOf(ModelPart& part, std::uint32_t index) {
    TextureResource& texture = part.textures[index];
    // A texture already registered is reused by every later triangle and placement.
    if (texture.collectorTexture) return *texture.collectorTexture;
    std::string const path = Package::Absolute(texture.path);
    // The texture is registered before its image is looked for. A missing or undecodable image
    // therefore still leaves a texture index to refer to, with no image set.
    texture.collectorTexture = m_mesh.AddTexture(texture.path);
    std::string const where = m_origin + ": texture " + std::to_string(texture.id);
    std::shared_ptr<Vornix::Common::ImageBitmap const> image;
    // A missing part only produces a warning. A missing texture relationship is warned about, but
    // the image is drawn all the same.
    if (!m_package.Has(path)) {
        m_report.warnings.push_back(where + ": texture image not loaded: " + texture.path +
                                    ": the package has no such part");
    } else {
        bool related = false;
        for (Relationship const& r : m_package.Relationships(part.absolute)) {
            related = related || (r.type == TextureRelationship && r.target == path);
        }
        if (!related) {
            m_report.warnings.push_back(where + ": " + texture.path + " is not named by a 3D texture relationship of " +
                                        part.name + "; its image is drawn all the same");
        }
        // A part that cannot be read whole refuses the package; an image that cannot be
        // decoded is only not drawn.
        std::vector<std::uint8_t> const bytes = m_package.Read(path);
        // Only decoding errors are caught here. A failure to read the part from the package
        // propagates.
        try {
            image = std::make_shared<Vornix::Common::ImageBitmap const>(
                Vornix::Common::ImageBitmap::Decode(bytes, texture.path));
        } catch (Vornix::Common::ImageError const& e) {
            m_report.warnings.push_back(where + ": texture image not loaded: " + e.what());
        }
    }
    m_mesh.SetTextureImage(*texture.collectorTexture, texture.path, std::move(image));
    return *texture.collectorTexture;
}

std::optional<Rgba> ThreeMfReader::Resolve(ModelPart& part, std::uint32_t index, std::uint32_t entry, int depth) {
    Group const& group = part.groups[index];
    // Resolving gives up beyond two levels of layering.
    if (depth > 2) return std::nullopt;
    switch (group.kind) {
        case GroupKind::Base:
        case GroupKind::Colors:
            // Base materials and colour groups hold their colour directly, alpha included.
            return group.colors[entry];
        case GroupKind::TexCoords:
            // Texture coordinates have no single colour.
            return std::nullopt;
        case GroupKind::Composite: {
            // The base materials' colours mixed by the shares, scaled to add up to one; no
            // shares at all mix them equally. Missing shares are 0, extra ones are ignored.
            std::vector<double> const& given = group.mixtures[entry];
            // n is the number of base materials the composite mixes. Shares beyond n are not
            // summed.
            std::size_t const n = group.baseIndices.size();
            double total = 0.0;
            for (std::size_t k = 0; k < n && k < given.size(); ++k) total += given[k];
            Rgba sum{0.0, 0.0, 0.0, 0.0};
            for (std::size_t k = 0; k < n; ++k) {
                // Shares are scaled to sum to 1, and with no positive share every base counts 1/n.
                // For example, (0.25, 0.75) of red and blue give r 0.25 and b 0.75, (1, 1) gives
                // 0.5 each, and an empty list gives 1/n each.
                double const share =
                    total > 0.0 ? (k < given.size() ? given[k] : 0.0) / total : 1.0 / static_cast<double>(n);
                Rgba const& base = part.groups[group.bases].colors[group.baseIndices[k]];
                sum.r += share * base.r;
                sum.g += share * base.g;
                sum.b += share * base.b;
                sum.a += share * base.a;
            }
            // Alpha is mixed like the other channels, which is why it starts from 0.
            return sum;
        }
        case GroupKind::Multi: {
            // Layers over each other: "mix" blends by the upper layer's alpha, "multiply"
            // multiplies. Texture layers have no single colour and are left out.
            std::optional<Rgba> result;
            // Layers are combined in pids order. A texture layer is skipped, with one warning for
            // the whole read.
            for (std::size_t layer = 0; layer < group.layers.size(); ++layer) {
                Group const& layerGroup = part.groups[group.layers[layer]];
                if (layerGroup.kind == GroupKind::TexCoords) {
                    if (!m_warnedTextureLayers) {
                        m_warnedTextureLayers = true;
                        m_report.warnings.push_back(m_origin + ": multi-properties " + std::to_string(group.id) +
                                                    ": texture layers are drawn as the colours of the other layers");
                    }
                    continue;
                }
                // The entry's index for this layer was padded and checked by MultiElement.
                std::optional<Rgba> const c =
                    Resolve(part, group.layers[layer], group.indices[entry][layer], depth + 1);
                // A layer without a colour leaves the whole entry without one.
                if (!c) return std::nullopt;
                // The first layer with a colour starts the result, so the blend of the next layer
                // applies over it.
                if (!result) {
                    result = c;
                    continue;
                }
                // multiply[layer − 1] is read by layer position, even when an earlier texture
                // layer was skipped. A missing entry means mix.
                bool const multiply = layer - 1 < group.multiply.size() && group.multiply[layer - 1];
                if (multiply) {
                    result = Rgba{result->r * c->r, result->g * c->g, result->b * c->b, result->a * c->a};
                } else {
                    // Mix lays the layer over the result by the layer's alpha. For example, opaque
                    // red under blue at alpha 0.5 gives (0.5, 0, 0.5) with alpha 1.
                    double const alpha = c->a;
                    result = Rgba{c->r * alpha + result->r * (1.0 - alpha), c->g * alpha + result->g * (1.0 - alpha),
                                  c->b * alpha + result->b * (1.0 - alpha), alpha + result->a * (1.0 - alpha)};
                }
            }
            // With only texture layers, the result stays empty and the triangle gets no colour.
            return result;
        }
    }
    return std::nullopt;
}

}  // namespace

// Each call builds its own reader, so no state carries over between files.
ReadResult Read3mf(std::filesystem::path const& file, ReadOptions const& options) {
    ThreeMfReader reader(file, options);
    return reader.Read();
}

}  // namespace Vornix::Triangles::IO
