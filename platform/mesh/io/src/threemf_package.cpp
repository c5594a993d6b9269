/*
 * Opens a 3MF package (a zip archive with OPC content types) through libzip and reads its parts in
 * pieces, holding every claim of each zip entry against the bytes it actually yields. The
 * constructor checks every entry's directory claims once, then parses [Content_Types].xml into
 * extension defaults and part overrides that ContentType later consults. Stream, StreamInto and
 * Read read a part on the calling thread through PartStream, which inflates deflated entries with
 * ISA-L and checks length and checksum. StreamAhead does the same on a second thread with its own
 * archive handle and a small pool of pieces. Relationships locates a part's .rels file, parses it
 * with ParseSmallPart and resolves each target with Absolute. All failures go through Fail, naming
 * the origin and the part.
 */
#include "detail/threemf_package.h"

#include <expat.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>

#include "detail/errors.h"
#include "detail/expat_bridge.h"

namespace Vornix::Triangles::IO::detail {

namespace {

// Deleter for Parser, so the expat parser is freed on every exit path, including when a handler's
// failure is rethrown.
struct ParserFree {
    void operator()(XML_Parser parser) const noexcept { XML_ParserFree(parser); }
};
using Parser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree>;
// Deleter for ZipEntry, so an opened entry is closed when its PartStream is destroyed, whether it
// finished or refused the part.
struct ZipFileCloser {
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using ZipEntry = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Drops one leading slash so the message names the part as its zip entry is named, e.g.
// "/3D/a.model" becomes "3D/a.model: ...".
[[noreturn]] void RefusePart(std::string const& origin, std::string_view part, std::string const& what) {
    Fail(origin, std::string(part.starts_with('/') ? part.substr(1) : part) + ": " + what);
}

// Turns ISA-L's error codes into phrases for messages; any code not listed gets the general
// wording.
char const* InflateFault(int code) {
    switch (code) {
        case ISAL_INVALID_BLOCK:
            return "an invalid block";
        case ISAL_INVALID_SYMBOL:
            return "an invalid symbol";
        case ISAL_INVALID_LOOKBACK:
            return "a distance back beyond its start";
        default:
            return "an unreadable stream";
    }
}

// One part's bytes in order, in pieces as the caller asks for them. libzip finds the entry and
// reads its compressed bytes; a deflated part is inflated here with ISA-L (several times as fast
// as zlib on model XML) and its checksum compared at the end. Every claim of the zip entry is
// held against what the bytes give: a part longer or shorter than its entry says, a corrupt or
// cut deflate stream and a wrong checksum all refuse it.
class PartStream {
public:
    // Deflated entries are opened raw with ZIP_FL_COMPRESSED, so libzip hands over compressed
    // bytes and ISA-L inflates them here. Stored entries open normally and libzip returns their
    // bytes as they are. `claimed` is the entry's uncompressed size. m_part and m_origin refer to
    // the caller's strings, which must outlive the stream.
    PartStream(zip_t* archive, zip_uint64_t index, std::string_view part, std::string const& origin,
               std::uint64_t claimed)
        : m_part(part), m_origin(origin), m_claimed(claimed) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0) {
            Refuse(std::string("the part's zip entry cannot be read: ") + zip_strerror(archive));
        }
        // A method counts as deflate only when libzip reports it; otherwise the entry goes through
        // Plain.
        m_deflated = (stat.valid & ZIP_STAT_COMP_METHOD) != 0 && stat.comp_method == ZIP_CM_DEFLATE;
        m_entry.reset(zip_fopen_index(archive, index, m_deflated ? ZIP_FL_COMPRESSED : 0));
        if (!m_entry) Refuse(std::string("the part cannot be opened: ") + zip_strerror(archive));
        if (m_deflated) {
            // The compressed size bounds how much is ever fed to the inflater, so no read goes
            // past this entry's data.
            m_compressedLeft = stat.comp_size;
            // The checksum is compared only when libzip supplies one.
            m_checkCrc = (stat.valid & ZIP_STAT_CRC) != 0;
            m_crc = stat.crc;
            m_state = std::make_unique<inflate_state>();
            isal_inflate_init(m_state.get());
            // The zip stores a raw deflate stream with no header, and ISA-L keeps a running CRC-32
            // in `crc` for the check at the end.
            m_state->crc_flag = ISAL_GZIP_NO_HDR;
            // A small part takes a small buffer.
            m_inputSize = static_cast<std::size_t>(std::clamp<std::uint64_t>(stat.comp_size, 1, InputSize));
            // Left uninitialised on purpose: Inflate reads only as many bytes as zip_fread has
            // just written. A 3000-byte entry gets 3000 bytes, a 10 MB one gets InputSize, and an
            // entry of zero compressed bytes still gets 1.
            m_input = std::make_unique_for_overwrite<std::uint8_t[]>(m_inputSize);
        }
    }

    // Fills at most `size` bytes of `target`; 0 at the end of the part, once all is checked.
    std::size_t Read(char* target, std::size_t size) {
        // One byte beyond the claim is enough to refuse the part; no more is inflated.
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_claimed - m_total + 1));
        // Example: with m_claimed 100 and m_total 100, size is cut to 1, so a single surplus byte
        // makes m_total 101 and the part is refused.
        std::size_t const got = m_deflated ? Inflate(target, size) : Plain(target, size);
        m_total += got;
        if (m_total > m_claimed) {
            Refuse("the part holds more than the " + std::to_string(m_claimed) + " bytes its zip entry claims");
        }
        // Only a zero-byte read marks the end. A stream that ends before its claim is refused
        // here, so a caller sees 0 only for a part whose length matched.
        if (got == 0 && m_total != m_claimed) {
            Refuse("the part cannot be read whole: it ends after " + std::to_string(m_total) + " of " +
                   std::to_string(m_claimed) + " bytes");
        }
        return got;
    }

private:
    // Upper bound on the compressed input buffer, 256 KiB.
    static constexpr std::size_t InputSize = std::size_t{1} << 18;

    [[noreturn]] void Refuse(std::string const& what) const { RefusePart(m_origin, m_part, what); }

    // zip_fread returns 0 at the end of the entry and a negative value on error. Read then checks
    // the total against the claim.
    std::size_t Plain(char* target, std::size_t size) {
        zip_int64_t const got = zip_fread(m_entry.get(), target, size);
        if (got < 0) Refuse(std::string("the part cannot be read whole: ") + zip_file_strerror(m_entry.get()));
        return static_cast<std::size_t>(got);
    }

    // Fills `target` until it is full or the deflate stream finishes, refilling input from the
    // entry as it empties. The inflate_state and its unconsumed input persist between calls, so
    // each Read resumes where the last one stopped.
    std::size_t Inflate(char* target, std::size_t size) {
        inflate_state& s = *m_state;
        s.next_out = reinterpret_cast<std::uint8_t*>(target);
        s.avail_out = static_cast<std::uint32_t>(size);
        while (s.avail_out > 0 && s.block_state != ISAL_BLOCK_FINISH) {
            if (s.avail_in == 0) {
                // No input is left, the stream is unfinished and the entry is exhausted, so the
                // deflate stream is truncated. The count in the message adds this call's output to
                // m_total.
                if (m_compressedLeft == 0) {
                    Refuse("the part cannot be read whole: its compressed bytes end inside the deflate stream, after " +
                           std::to_string(m_total + (size - s.avail_out)) + " of " + std::to_string(m_claimed) +
                           " bytes");
                }
                zip_int64_t const got =
                    zip_fread(m_entry.get(), m_input.get(),
                              static_cast<zip_uint64_t>(std::min<std::uint64_t>(m_inputSize, m_compressedLeft)));
                // Zero bytes while m_compressedLeft is still positive means the entry's data ended
                // earlier than its directory said.
                if (got <= 0) {
                    Refuse(std::string("the part cannot be read whole: ") +
                           (got < 0 ? zip_file_strerror(m_entry.get()) : "its compressed bytes end early"));
                }
                m_compressedLeft -= static_cast<std::uint64_t>(got);
                s.next_in = m_input.get();
                s.avail_in = static_cast<std::uint32_t>(got);
            }
            // Snapshots taken so a call that neither consumes nor produces anything is caught
            // instead of looping forever.
            std::uint32_t const inBefore = s.avail_in;
            std::uint32_t const outBefore = s.avail_out;
            int const result = isal_inflate(&s);
            if (result != ISAL_DECOMP_OK) {
                Refuse(std::string("the part cannot be read whole: its deflate stream is corrupt (") +
                       InflateFault(result) + ")");
            }
            if (s.avail_in == inBefore && s.avail_out == outBefore && s.block_state != ISAL_BLOCK_FINISH) {
                Refuse("the part cannot be read whole: its deflate stream is corrupt (no progress)");
            }
        }
        std::size_t const got = size - s.avail_out;
        // The checksum is compared on the call that returns 0 after the stream finished, that is
        // after every byte has been handed out. A call that finishes the stream mid-buffer returns
        // its bytes first, and the next call skips the loop and lands here.
        if (got == 0 && s.block_state == ISAL_BLOCK_FINISH && m_checkCrc && s.crc != m_crc) {
            Refuse("the part cannot be read whole: its bytes do not match the checksum of its zip entry");
        }
        return got;
    }

    std::string_view m_part;
    std::string const& m_origin;
    // Uncompressed size from the zip entry; Read refuses any part that yields more or fewer bytes.
    std::uint64_t m_claimed;
    // Bytes handed to callers so far.
    std::uint64_t m_total = 0;
    ZipEntry m_entry;
    bool m_deflated = false;
    bool m_checkCrc = false;
    std::uint32_t m_crc = 0;
    // Compressed bytes not yet read from the entry.
    std::uint64_t m_compressedLeft = 0;
    std::unique_ptr<inflate_state> m_state;
    std::unique_ptr<std::uint8_t[]> m_input;
    std::size_t m_inputSize = 0;
};

// Lowercases byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above
// 127. Used so content-type keys match regardless of case.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// The namespace-aware parser reports names as "namespace|local". Only the part after the last '|'
// is kept, so "ns|Default" becomes "Default" and the namespace is not checked.
std::string_view LocalName(char const* name) {
    std::string_view const full(name);
    std::size_t const bar = full.rfind('|');
    return bar == std::string_view::npos ? full : full.substr(bar + 1);
}

// expat passes attributes as a null-terminated array of name and value pairs. Returns the value of
// the first matching name, or nullptr when none matches.
char const* Attribute(char const** attributes, std::string_view name) {
    for (std::size_t k = 0; attributes[k] != nullptr; k += 2) {
        if (std::string_view(attributes[k]) == name) return attributes[k + 1];
    }
    return nullptr;
}

// Decodes %XX escapes; a '%' not followed by two hex digits is kept as is. Example:
// "my%20part.model" becomes "my part.model".
std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '%' && k + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[k + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[k + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(k + 1, 2)), nullptr, 16));
            k += 2;
        } else {
            out += text[k];
        }
    }
    return out;
}

// Parses a small XML part (content types, relationships) with `start` called for every element
// (local name, attributes); DTDs are refused as everywhere in the package.
template <class Start>
void ParseSmallPart(Package const& package, std::string_view part, Start&& start) {
    // '|' as the namespace separator matches what LocalName splits on.
    Parser parser(XML_ParserCreateNS(nullptr, '|'));
    if (!parser) throw std::bad_alloc();
    // Passed as expat's user data. `start` runs inside CallFromParser with `failure` as its slot,
    // and a stored exception is rethrown once parsing returns.
    struct Context {
        Start* start;
        XML_Parser parser;
        std::exception_ptr failure;
    } context{&start, parser.get(), nullptr};
    XML_SetUserData(parser.get(), &context);
    XML_SetStartElementHandler(parser.get(), [](void* data, char const* name, char const** attributes) {
        auto* c = static_cast<Context*>(data);
        detail::CallFromParser(c->parser, c->failure,
                               [&] { (*c->start)(LocalName(name), attributes, XML_GetCurrentLineNumber(c->parser)); });
    });
    // XML_FALSE stops the parser for good. The final parse then fails with XML_ERROR_ABORTED,
    // which is read below as a forbidden DTD.
    XML_SetStartDoctypeDeclHandler(parser.get(), [](void* data, char const*, char const*, char const*, int) {
        auto* c = static_cast<Context*>(data);
        XML_StopParser(c->parser, XML_FALSE);
    });
    // After the first failing chunk, the rest of the part is still streamed, so its length and
    // checksum are checked, but it is no longer parsed.
    bool ok = true;
    package.Stream(part, [&](char const* bytes, std::size_t size) {
        if (ok && XML_Parse(parser.get(), bytes, static_cast<int>(size), 0) != XML_STATUS_OK) ok = false;
    });
    // The final call with isFinal set reports a document that ends with elements still open.
    if (ok && XML_Parse(parser.get(), nullptr, 0, 1) != XML_STATUS_OK) ok = false;
    // Rethrown before the error code is read, because a parse stopped by a failing handler would
    // otherwise be misreported.
    if (context.failure) std::rethrow_exception(context.failure);
    if (!ok) {
        XML_Error const code = XML_GetErrorCode(parser.get());
        Fail(package.GetOrigin(),
             std::string(part) + ": line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ": " +
                 (code == XML_ERROR_ABORTED ? "a document type declaration, which 3MF forbids"
                                            : std::string("not well-formed XML: ") + XML_ErrorString(code)));
    }
}

}  // namespace

// A constructor that throws runs no destructor, so every failure after zip_open discards the
// archive before the exception leaves.
Package::Package(std::filesystem::path const& file, std::string origin) : m_origin(std::move(origin)), m_file(file) {
    int error = 0;
    m_archive = zip_open(file.c_str(), ZIP_RDONLY, &error);
    if (m_archive == nullptr) {
        zip_error_t reason;
        zip_error_init_with_code(&reason, error);
        std::string const why = zip_error_strerror(&reason);
        zip_error_fini(&reason);
        Fail(m_origin, "not a 3MF package: the file is no zip archive (" + why + ")");
    }
    // A zip archive without content types is no package of any kind (OPC).
    if (!Has("[Content_Types].xml")) {
        // Discarded here because the destructor will not run for this failed construction.
        zip_discard(m_archive);
        m_archive = nullptr;
        Fail(m_origin, "a zip archive, but not a 3MF package: it has no [Content_Types].xml");
    }
    try {
        // Every entry's claims are checked once: a package whose directory lies is refused
        // whether or not the lying part is drawn.
        zip_int64_t const entries = zip_get_num_entries(m_archive, 0);
        for (zip_int64_t k = 0; k < entries; ++k) {
            char const* name = zip_get_name(m_archive, static_cast<zip_uint64_t>(k), 0);
            // An entry without a name gets a label, so messages can still point at it.
            std::string const part = name != nullptr ? name : "zip entry " + std::to_string(k);
            // Entries whose names end in '/' are folders and hold no bytes to check.
            if (!part.empty() && part.back() == '/') continue;  // a folder
            CheckEntry(static_cast<zip_uint64_t>(k), part);
        }
        ParseSmallPart(*this, "[Content_Types].xml",
                       [&](std::string_view name, char const** attributes, unsigned long line) {
                           char const* type = Attribute(attributes, "ContentType");
                           if (name == "Default") {
                               char const* extension = Attribute(attributes, "Extension");
                               if (extension == nullptr || type == nullptr) {
                                   Fail(m_origin, "[Content_Types].xml: line " + std::to_string(line) +
                                                      ": a Default without Extension or ContentType");
                               }
                               // Extension keys are lowercased so ContentType matches them in any
                               // case; a repeated Extension overwrites the earlier one.
                               m_defaults[Lower(extension)] = type;
                           } else if (name == "Override") {
                               char const* partName = Attribute(attributes, "PartName");
                               if (partName == nullptr || type == nullptr) {
                                   Fail(m_origin, "[Content_Types].xml: line " + std::to_string(line) +
                                                      ": an Override without PartName or ContentType");
                               }
                               // Override keys are made absolute and lowercased, e.g.
                               // "3D/3dModel.model" becomes "/3d/3dmodel.model", the form
                               // ContentType builds. Other elements, such as the root Types, are
                               // ignored.
                               m_overrides[Lower(Absolute(partName))] = type;
                           }
                       });
    } catch (...) {
        zip_discard(m_archive);
        m_archive = nullptr;
        throw;
    }
}

Package::~Package() {
    if (m_archive != nullptr) zip_discard(m_archive);
}

void Package::Refuse(std::string_view part, std::string const& what) const { RefusePart(m_origin, part, what); }

// Looks the name up without its leading slash and ignoring case. If nothing is found, it retries
// with the percent-decoded name, so "/3D/my%20part.model" finds an entry named "3D/my part.model".
zip_int64_t Package::Locate(zip_t* archive, std::string_view part) {
    std::string name(part.starts_with('/') ? part.substr(1) : part);
    zip_int64_t index = zip_name_locate(archive, name.c_str(), ZIP_FL_NOCASE);
    if (index < 0) {
        std::string const decoded = PercentDecoded(name);
        if (decoded != name) index = zip_name_locate(archive, decoded.c_str(), ZIP_FL_NOCASE);
    }
    return index;
}

bool Package::Has(std::string_view part) const { return Locate(part) >= 0; }

// Refuses a missing part and otherwise returns its checked uncompressed size, which PartStream
// holds the bytes against.
std::uint64_t Package::CheckedSize(std::string_view part) const {
    zip_int64_t const index = Locate(part);
    if (index < 0) Refuse(part, "the package has no such part");
    return CheckEntry(static_cast<zip_uint64_t>(index), part);
}

// Requires libzip to give sizes and method, and refuses encrypted entries. It also refuses stored
// entries whose two sizes differ, deflated entries claiming more output than the ratio bound
// allows, and any other method.
std::uint64_t Package::CheckEntry(zip_uint64_t index, std::string_view part) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_archive, index, 0, &stat) != 0) {
        Refuse(part, std::string("the part's zip entry cannot be read: ") + zip_strerror(m_archive));
    }
    constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
    if ((stat.valid & needed) != needed) Refuse(part, "the part's zip entry gives no sizes");
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
        Refuse(part, "the part is encrypted");
    }
    if (stat.comp_method == ZIP_CM_STORE) {
        if (stat.size != stat.comp_size) {
            Refuse(part, "the part is stored uncompressed in " + std::to_string(stat.comp_size) +
                             " bytes, but its zip entry claims " + std::to_string(stat.size));
        }
    } else if (stat.comp_method == ZIP_CM_DEFLATE) {
        // The test checks whether comp_size × MaxDeflateRatio + 1024 would pass UINT64_MAX before
        // computing it, and saturates instead of wrapping.
        std::uint64_t const most = stat.comp_size > (UINT64_MAX - 1024) / MaxDeflateRatio
                                       ? UINT64_MAX
                                       : stat.comp_size * MaxDeflateRatio + 1024;
        if (stat.size > most) {
            Refuse(part, "its zip entry claims " + std::to_string(stat.size) + " bytes unpacked from " +
                             std::to_string(stat.comp_size) + " compressed bytes, more than deflate can make of them");
        }
    } else {
        Refuse(part, "the part is compressed with zip method " + std::to_string(stat.comp_method) +
                         "; 3MF parts are stored or deflated");
    }
    return stat.size;
}

// Each round asks `buffer` for room for PieceSize bytes, reads into it and reports the count.
// `last` is true only on the final zero-byte read, which PartStream gives only after length and
// checksum passed.
void Package::StreamInto(std::string_view part, std::function<char*(std::size_t)> const& buffer,
                         std::function<void(std::size_t, bool)> const& filled) const {
    std::uint64_t const claimed = CheckedSize(part);
    zip_int64_t const index = Locate(part);
    PartStream stream(m_archive, static_cast<zip_uint64_t>(index), part, m_origin, claimed);
    for (;;) {
        char* target = buffer(PieceSize);
        std::size_t const got = stream.Read(target, PieceSize);
        filled(got, got == 0);
        if (got == 0) return;
    }
}

// One vector is reused for every piece, so `consume` must not keep the pointer past its call. The
// final empty piece is not passed on.
void Package::Stream(std::string_view part, std::function<void(char const*, std::size_t)> const& consume) const {
    std::vector<char> piece(PieceSize);
    StreamInto(
        part, [&](std::size_t) { return piece.data(); },
        [&](std::size_t size, bool last) {
            if (!last) consume(piece.data(), size);
        });
}

// The inflating thread gets a second archive handle of its own, so it shares no libzip state with
// this thread or other readers of m_archive. The size is still checked on the package's own handle
// first.
void Package::StreamAhead(std::string_view part, std::function<void(char const*, std::size_t)> const& consume) const {
    std::uint64_t const claimed = CheckedSize(part);
    int error = 0;
    std::unique_ptr<zip_t, void (*)(zip_t*)> own(zip_open(m_file.c_str(), ZIP_RDONLY, &error),
                                                 [](zip_t* archive) { zip_discard(archive); });
    if (!own) Refuse(part, "the package cannot be opened a second time to read the part");
    zip_int64_t const index = Locate(own.get(), part);
    if (index < 0) Refuse(part, "the package has no such part");

    // A few pieces in flight: the inflating thread fills free ones, this one parses full ones.
    constexpr std::size_t Depth = 4;
    struct Piece {
        std::vector<char> bytes;
        std::size_t size = 0;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Piece> full;
    std::vector<Piece> spare;
    bool finished = false;  // the inflating thread is done (at the end or failing)
    bool stop = false;      // this thread gave up
    // An exception thrown on the inflating thread, held here until this thread rethrows it.
    std::exception_ptr failure;
    for (std::size_t k = 0; k < Depth; ++k) spare.push_back(Piece{std::vector<char>(PieceSize), 0});

    std::thread inflater([&] {
        try {
            PartStream stream(own.get(), static_cast<zip_uint64_t>(index), part, m_origin, claimed);
            for (;;) {
                Piece piece;
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return stop || !spare.empty(); });
                    // The consumer failed, so inflating further is pointless.
                    if (stop) break;
                    piece = std::move(spare.back());
                    spare.pop_back();
                }
                std::size_t const got = stream.Read(piece.bytes.data(), PieceSize);
                // Zero means the part ended with length and checksum confirmed; the thread then
                // sets `finished`.
                if (got == 0) break;
                piece.size = static_cast<std::size_t>(got);
                std::lock_guard lock(mutex);
                full.push_back(std::move(piece));
                changed.notify_all();
            }
        } catch (...) {
            std::lock_guard lock(mutex);
            failure = std::current_exception();
        }
        std::lock_guard lock(mutex);
        finished = true;
        changed.notify_all();
    });
    try {
        for (;;) {
            Piece piece;
            {
                std::unique_lock lock(mutex);
                // Pieces already full are drained before `finished` is honoured, so no inflated
                // bytes are lost.
                changed.wait(lock, [&] { return !full.empty() || finished; });
                if (full.empty()) break;
                piece = std::move(full.front());
                full.pop_front();
            }
            // Runs outside the lock, so parsing this piece overlaps inflating the next.
            consume(piece.bytes.data(), piece.size);
            std::lock_guard lock(mutex);
            spare.push_back(std::move(piece));
            changed.notify_all();
        }
    } catch (...) {
        {
            std::lock_guard lock(mutex);
            // Wakes an inflater waiting for a spare piece. It must be joined before the exception
            // leaves, because the thread refers to this function's locals.
            stop = true;
            changed.notify_all();
        }
        inflater.join();
        // A part that cannot be read whole is the cause of whatever the parser found wrong in it.
        if (failure) std::rethrow_exception(failure);
        throw;
    }
    inflater.join();
    // Whatever the parser made of the pieces before, a part that could not be read whole
    // refuses the package.
    if (failure) std::rethrow_exception(failure);
}

// Collects the whole part through Stream; the size is not reserved in advance.
std::vector<std::uint8_t> Package::Read(std::string_view part) const {
    std::vector<std::uint8_t> bytes;
    Stream(part, [&](char const* data, std::size_t size) { bytes.insert(bytes.end(), data, data + size); });
    return bytes;
}

// An override for the absolute, lowercased name wins. Otherwise the extension after the last dot
// is looked up, but only if that dot lies in the last segment. "/3D/a.Model" uses the default for
// "model"; "/3d.dir/file" and "/3d/model" give an empty string.
std::string Package::ContentType(std::string_view part) const {
    std::string const name = Lower(Absolute(part));
    if (auto const found = m_overrides.find(name); found != m_overrides.end()) return found->second;
    std::size_t const dot = name.rfind('.');
    std::size_t const slash = name.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    if (auto const found = m_defaults.find(name.substr(dot + 1)); found != m_defaults.end()) return found->second;
    return {};
}

// Resolves `target` against the folder of `source`. Example: "../Textures/t.png" from
// "/3D/3dmodel.model" gives "/3D/../Textures/t.png", which becomes "/Textures/t.png". A ".." at
// the root is dropped, so "/../a" is "/a".
std::string Package::Absolute(std::string_view target, std::string_view source) {
    std::string path;
    if (target.starts_with('/')) {
        path = target;
    } else {
        // `folder` is `source` up to and including its last slash, or empty when there is none;
        // the leading slash is then added.
        std::string_view const folder =
            source.substr(0, source.rfind('/') == std::string_view::npos ? 0 : source.rfind('/') + 1);
        if (!folder.starts_with('/')) path.push_back('/');
        path.append(folder);
        path.append(target);
    }
    // "a/./b" and "a/x/../b" become "a/b".
    std::vector<std::string> segments;
    // Starts after the leading slash. The loop runs until `at` passes the end, so the last segment
    // is taken even without a trailing '/'.
    std::size_t at = 1;
    while (at <= path.size()) {
        std::size_t const end = std::min(path.find('/', at), path.size());
        std::string const segment = path.substr(at, end - at);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        at = end + 1;
    }
    std::string result;
    for (std::string const& s : segments) {
        result.push_back('/');
        result.append(s);
    }
    // When every segment cancels out, the root "/" is returned rather than an empty string.
    return result.empty() ? "/" : result;
}

// For "/3D/3dmodel.model", `slash` is 3, substr(1, 3) is "3D/" and the rels part is
// "3D/_rels/3dmodel.model.rels". The root source uses "_rels/.rels".
std::vector<Relationship> Package::Relationships(std::string_view source) const {
    std::string rels;
    if (source.empty() || source == "/") {
        rels = "_rels/.rels";
    } else {
        std::string const absolute = Absolute(source);
        std::size_t const slash = absolute.rfind('/');
        rels = absolute.substr(1, slash) + "_rels/" + absolute.substr(slash + 1) + ".rels";
    }
    std::vector<Relationship> result;
    // A part without a relationships part simply has no relationships.
    if (!Has(rels)) return result;
    ParseSmallPart(*this, rels, [&](std::string_view name, char const** attributes, unsigned long line) {
        // Only Relationship elements are read; the root and any other element are skipped.
        if (name != "Relationship") return;
        char const* target = Attribute(attributes, "Target");
        char const* type = Attribute(attributes, "Type");
        if (target == nullptr || type == nullptr) {
            Fail(m_origin, rels + ": line " + std::to_string(line) + ": a Relationship without Target or Type");
        }
        char const* mode = Attribute(attributes, "TargetMode");
        // External targets lie outside the package; 3MF content never names them.
        if (mode != nullptr && std::string_view(mode) == "External") return;
        // Targets are resolved against the source part's folder, not the folder of the .rels part.
        result.push_back({Absolute(target, source), type});
    });
    return result;
}

}  // namespace Vornix::Triangles::IO::detail
