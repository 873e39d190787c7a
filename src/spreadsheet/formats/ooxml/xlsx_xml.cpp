/*
 * Reads the XML parts of a spreadsheet package and reports their elements, text and attributes to
 * an XmlHandler, either through expat or through FastScanner, a scanner that parses in place in
 * its own buffer. Both readers go through NsFilter, which resolves prefixes, looks through
 * markup-compatibility wrappers and skips any subtree outside the handler's namespace. FastScanner
 * pulls bytes from a Feed: straight from the zip entry, from memory, or from PieceFeed. PieceFeed
 * cuts the bulk of a part into pieces that other threads parse from a saved ScanPoint, and hands a
 * finished piece to the handler through adopt() when the in-line scanner stands where that piece
 * began. A part that is not UTF-8 is read again with expat.
 */
#include "spreadsheet/formats/ooxml/xlsx_xml.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <system_error>
#include <vector>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/common/text_util.h"
#include "spreadsheet/text_rules.h"
#include "spreadsheet/utf8.h"

namespace tessaro::sheet::formats {
namespace {

// Bytes asked of a reader per step (256 KiB). FastScanner's buffer starts at two chunks plus one
// byte, so a fresh chunk always fits after the bytes still held, with room left for the NUL that
// fill() writes after them.
constexpr int kChunk = 256 * 1024;

// The namespaces told apart; a URI not listed is Other.
enum class Uri : uint8_t {
    // No namespace: an empty URI, and also what resolve() gives an undeclared prefix other than
    // "xml".
    None,
    Spreadsheet,
    OfficeRels,
    PackageRels,
    ContentTypes,
    Drawing,
    Mc,
    Other
};

// Compares against each listed URI in turn, and both spellings of a namespace map to one kind. An
// empty URI gives None, so xmlns="" puts unprefixed names back into no namespace.
Uri uriKind(std::string_view uri) {
    static constexpr struct {
        std::string_view uri;
        Uri kind;
    } kKnown[] = {
        {"http://schemas.openxmlformats.org/spreadsheetml/2006/main", Uri::Spreadsheet},
        {"http://purl.oclc.org/ooxml/spreadsheetml/main", Uri::Spreadsheet},
        {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", Uri::OfficeRels},
        {"http://purl.oclc.org/ooxml/officeDocument/relationships", Uri::OfficeRels},
        {"http://schemas.openxmlformats.org/package/2006/relationships", Uri::PackageRels},
        {"http://schemas.openxmlformats.org/package/2006/content-types", Uri::ContentTypes},
        {"http://schemas.openxmlformats.org/drawingml/2006/main", Uri::Drawing},
        {"http://purl.oclc.org/ooxml/drawingml/main", Uri::Drawing},
        {"http://schemas.openxmlformats.org/markup-compatibility/2006", Uri::Mc},
    };
    for (const auto& k : kKnown)
        if (uri == k.uri)
            return k.kind;
    return uri.empty() ? Uri::None : Uri::Other;
}

// The Uri a handler's vocabulary stands for. Any has no single URI and falls through to None, but
// NsFilter never consults want_ when any_ is set.
Uri uriOf(XmlNs ns) {
    switch (ns) {
        case XmlNs::Spreadsheet:
            return Uri::Spreadsheet;
        case XmlNs::PackageRels:
            return Uri::PackageRels;
        case XmlNs::ContentTypes:
            return Uri::ContentTypes;
        case XmlNs::Drawing:
            return Uri::Drawing;
        case XmlNs::Any:
            break;
    }
    return Uri::None;
}

// Stands between a parser and the handler: resolves prefixes and passes
// over what is not in the handler's vocabulary (see xlsx_xml.h). Elements in
// no namespace at all are taken as the handler's, as they always were.
class NsFilter {
  public:
    // With an Any vocabulary the filter keeps no namespace state at all: every element goes to the
    // handler under its local name.
    explicit NsFilter(XmlHandler& h)
        : h_(h), any_(h.vocabulary() == XmlNs::Any), want_(uriOf(h.vocabulary())) {}

    void start(const char* name, const char** atts) {
        // expat hands over only the full name, so the colon and length are found here, and
        // attributes are always checked for prefixes.
        start(name, std::strchr(name, ':'), std::strlen(name), atts, true);
    }

    // `colon` is the name's first ':' or nullptr; `nsAtts` false promises
    // that no attribute has a prefix or declares a namespace, so they need
    // no look.
    void start(const char* name, const char* colon, size_t len, const char** atts, bool nsAtts) {
        const char* from = colon ? colon + 1 : name;
        // The local name is whatever follows the first colon. For "x:row" (len 5), from points at
        // index 2 and the view is "row" with length 5 - 2 = 3.
        const std::string_view local(from, len - static_cast<size_t>(from - name));
        if (any_) {
            h_.start(local, atts);
            return;
        }
        // The depth rises before declare() runs, so the element's own declarations are recorded at
        // its depth and leave() drops them when that element ends.
        ++depth_;
        // Declarations are taken in even inside a skipped subtree, because end() calls leave() for
        // every element and needs the bindings and depths kept in step.
        const bool prefixedAtts = nsAtts && declare(atts);
        if (skipFrom_)
            return;
        // The element's name resolves against the declarations it just made, so an element that
        // declares its own prefix resolves correctly.
        const Uri ns = resolve(name, colon);
        if (ns == Uri::Mc) {
            // AlternateContent and Fallback are looked through; no Choice
            // asks only for what is read here.
            if (local == "Choice")
                skipFrom_ = depth_;
            return;
        }
        // Any namespace other than the wanted one starts a skip, except None (no default namespace
        // or an undeclared prefix). The depth stored in skipFrom_ lets the matching end() find the
        // point where reporting resumes.
        if (ns != want_ && ns != Uri::None) {
            skipFrom_ = depth_;
            return;
        }
        // Attributes are copied and filtered only when some name has a prefix. Otherwise the
        // caller's array passes through untouched.
        h_.start(local, prefixedAtts ? ownAttributes(atts) : atts);
    }

    void end(const char* name) { end(name, std::strchr(name, ':'), std::strlen(name)); }

    void end(const char* name, const char* colon, size_t len) {
        const char* from = colon ? colon + 1 : name;
        const std::string_view local(from, len - static_cast<size_t>(from - name));
        if (any_) {
            h_.end(local);
            return;
        }
        // Only the end of the element that started the skip clears it. Its end is not reported,
        // just as its start was not.
        if (skipFrom_) {
            if (skipFrom_ == depth_)
                skipFrom_ = 0;
        } else if (resolve(name, colon) != Uri::Mc) {
            h_.end(local);
        }
        // leave() comes after resolve(), so the closing name still resolves with the element's own
        // declarations in scope.
        leave();
    }

    void text(const char* s, int len) {
        if (!skipFrom_)
            h_.text(s, len);
    }

    // Whether an unprefixed element here, declaring nothing, is the
    // handler's: what its readBody may take.
    bool readsPlain() const {
        // The handler's body reader works on raw bytes and handles no declarations. It may run
        // only while nothing is skipped and an unprefixed name would resolve to the wanted
        // namespace or to none.
        return !any_ && !skipFrom_ && (defaultNs_ == want_ || defaultNs_ == Uri::None);
    }
    BodyRead readBody(const char* p, const char* end, bool itemOpen) {
        // Passes straight to the handler. The caller mirrors any item the handler opens or closes
        // through enterPlain() and leavePlain().
        return h_.readBody(p, end, itemOpen);
    }
    // An item element the handler's readBody opened or closed.
    void enterPlain() { ++depth_; }
    void leavePlain() { leave(); }

  private:
    // Past the end of the element at depth_: its declarations go out of scope.
    void leave() {
        // Work is done only when the newest bindings belong to the closing element. The default
        // namespace is then rebuilt from the nearest unprefixed binding still in scope, or None
        // when there is none.
        if (!bindings_.empty() && bindings_.back().depth == depth_) {
            while (!bindings_.empty() && bindings_.back().depth == depth_)
                bindings_.pop_back();
            defaultNs_ = Uri::None;
            for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
                if (it->prefix.empty()) {
                    defaultNs_ = it->uri;
                    break;
                }
        }
        --depth_;
    }

  public:
    // Where the filter stands, for a filter that parses a piece of the
    // same part from that point on.
    struct State {
        // Parallel to depths: entry i was declared at depth depths[i].
        std::vector<std::pair<std::string, Uri>> bindings;
        std::vector<int> depths;
        Uri defaultNs = Uri::None;
        int depth = 0;
        // Only a flag: setState() does not restore a skip. inside() refuses a point where skipping
        // is true, so a piece never starts inside a skipped subtree.
        bool skipping = false;
    };
    State state() const {
        State st{{}, {}, defaultNs_, depth_, skipFrom_ != 0};
        for (const Binding& b : bindings_) {
            st.bindings.emplace_back(b.prefix, b.uri);
            st.depths.push_back(b.depth);
        }
        return st;
    }
    // skipFrom_ is cleared rather than restored. A piece scanner therefore reports from its first
    // element, which holds for the points that inside() accepts.
    void setState(const State& st) {
        bindings_.clear();
        for (size_t i = 0; i < st.bindings.size(); ++i)
            bindings_.push_back({st.bindings[i].first, st.bindings[i].second, st.depths[i]});
        defaultNs_ = st.defaultNs;
        depth_ = st.depth;
        skipFrom_ = 0;
    }

  private:
    // Takes in the element's namespace declarations; true when some
    // attribute has a prefix.
    bool declare(const char** atts) {
        bool prefixed = false;
        // atts is a NUL-ended array of name/value pairs. Any name with a colon, "xmlns:x" among
        // them, sets prefixed, so ownAttributes() then filters that name out.
        for (const char** a = atts; *a; a += 2) {
            const char* n = a[0];
            if (std::strchr(n, ':'))
                prefixed = true;
            // Accepts "xmlns" and "xmlns:..." only; a name like "xmlnsfoo" has another byte at
            // index 5 and is skipped.
            if (std::strncmp(n, "xmlns", 5) != 0 || (n[5] != 0 && n[5] != ':'))
                continue;
            const Uri u = uriKind(a[1]);
            // "xmlns:x" binds prefix "x" (the text after index 6); a bare "xmlns" binds the empty
            // prefix and also becomes the current default.
            bindings_.push_back({n[5] ? std::string(n + 6) : std::string(), u, depth_});
            if (!n[5])
                defaultNs_ = u;
        }
        return prefixed;
    }

    Uri resolve(const char* name, const char* colon) const {
        if (!colon)
            return defaultNs_;
        const std::string_view prefix(name, static_cast<size_t>(colon - name));
        // Searched newest first, so an inner declaration of a prefix shadows an outer one.
        for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
            if (it->prefix == prefix)
                return it->uri;
        // The xml prefix counts as Other, so xml:space and similar names are dropped from
        // attributes, and an element with that prefix would start a skip.
        return prefix == "xml" ? Uri::Other : Uri::None;  // undeclared: read as before
    }

    // The unprefixed attributes and the relationship ids.
    const char** ownAttributes(const char** atts) {
        // Keeps unprefixed attributes and those whose prefix resolves to OfficeRels, with the
        // prefix left on (e.g. "r:id"). The returned array points into atts_ and lasts until the
        // next call.
        atts_.clear();
        for (const char** a = atts; *a; a += 2) {
            const char* colon = std::strchr(a[0], ':');
            if (colon && resolve(a[0], colon) != Uri::OfficeRels)
                continue;
            atts_.push_back(a[0]);
            atts_.push_back(a[1]);
        }
        atts_.push_back(nullptr);
        return atts_.data();
    }

    struct Binding {
        std::string prefix;
        Uri uri;
        int depth;
    };

    XmlHandler& h_;
    // When set, no other member is used by start() or end().
    bool any_;
    Uri want_;
    Uri defaultNs_ = Uri::None;
    // skipFrom_ 0 means nothing is skipped. Depths start at 1 for the root because start()
    // increments before use, so a real element never has depth 0.
    int depth_ = 0, skipFrom_ = 0;
    std::vector<Binding> bindings_;
    std::vector<const char*> atts_;
};

// expat's user data for one parse. error carries an exception out of a callback; refused holds a
// message once a DOCTYPE or an entity declaration stops the parse.
struct ParseState {
    XML_Parser parser;
    NsFilter* handler;
    std::exception_ptr error;
    std::string refused;  // why the parse was stopped by us
};

void stop(ParseState* st) {
    // XML_FALSE makes the stop final. XML_ParseBuffer then returns an error status, so
    // parseWithExpat checks error and refused before the status to report the real cause.
    XML_StopParser(st->parser, XML_FALSE);
}

// expat is C: nothing may unwind through it, so errors are parked here.
void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts) {
    auto* st = static_cast<ParseState*>(data);
    try {
        st->handler->start(name, atts);
    } catch (...) {
        st->error = std::current_exception();
        stop(st);
    }
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
    auto* st = static_cast<ParseState*>(data);
    try {
        st->handler->end(name);
    } catch (...) {
        st->error = std::current_exception();
        stop(st);
    }
}

void XMLCALL onText(void* data, const XML_Char* s, int len) {
    auto* st = static_cast<ParseState*>(data);
    try {
        st->handler->text(s, len);
    } catch (...) {
        st->error = std::current_exception();
        stop(st);
    }
}

void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* st = static_cast<ParseState*>(data);
    // Any DOCTYPE at all stops the parse, whatever it contains.
    st->refused =
        "declares a DOCTYPE, which package parts never do (refused: it could expand "
        "entities without bound)";
    stop(st);
}

void XMLCALL onEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                      const XML_Char*, const XML_Char*, const XML_Char*) {
    auto* st = static_cast<ParseState*>(data);
    // Reached only for declarations inside a DOCTYPE, which onDoctype has already refused; both
    // messages may be set, and the later one is reported.
    st->refused = "declares XML entities (refused)";
    stop(st);
}

// -1 for any byte that is not a hex digit; callers treat a negative value as a reject.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string_view localName(const char* name) {
    // Text after the first colon, else the whole name: "r:id" gives "id".
    const char* colon = std::strchr(name, ':');
    return colon ? std::string_view(colon + 1) : std::string_view(name);
}

const char* xmlAttr(const char** atts, std::string_view name) {
    // Matches by local name, so "r:id" and "id" both answer a request for "id". The first match
    // wins, and a missing attribute gives nullptr.
    for (; *atts; atts += 2)
        if (localName(atts[0]) == name)
            return atts[1];
    return nullptr;
}

namespace {

void parseWithExpat(ZipArchive& archive, ZipEntryReader& in, XmlHandler& handler) {
    // The parser is created for UTF-8 input, and expat still honours the part's own encoding
    // declaration and BOM. That is why it reads the parts FastScanner turns away.
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser)
        throw FileError(archive.file(), ErrorKind::Internal,
                        "not enough memory to read " + in.name());
    struct Free {
        XML_Parser p;
        ~Free() { XML_ParserFree(p); }
    } guard{parser};
    NsFilter filter(handler);
    ParseState st{parser, &filter, nullptr, {}};
    XML_SetUserData(parser, &st);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    XML_SetStartDoctypeDeclHandler(parser, onDoctype);
    XML_SetEntityDeclHandler(parser, onEntity);

    for (;;) {
        // expat's own buffer is filled directly, so no bytes are copied between the zip reader and
        // the parser.
        void* buf = XML_GetBuffer(parser, kChunk);
        if (!buf)
            throw FileError(archive.file(), ErrorKind::Internal,
                            "not enough memory to read " + in.name());
        const size_t n = in.read(static_cast<char*>(buf), kChunk);
        // A read of 0 bytes is passed as the final call, so expat can report a document that ends
        // with elements still open.
        const XML_Status status = XML_ParseBuffer(parser, static_cast<int>(n), n == 0);
        // Checked in this order: a handler's exception, then a refusal, then expat's error. Each
        // of the first two also makes the status an error.
        if (st.error)
            std::rethrow_exception(st.error);
        if (!st.refused.empty())
            throw FileError(archive.file(), archive.notValid() + in.name() + " " + st.refused);
        if (status != XML_STATUS_OK)
            throw FileError(archive.file(),
                            archive.notValid() + in.name() + " is not well-formed XML (line " +
                                std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
                                XML_ErrorString(XML_GetErrorCode(parser)) + ")");
        // The loop leaves only after the final call's result has been checked.
        if (n == 0)
            break;
    }
}

// 64 MiB cap on FastScanner's buffer: fill() fails once the buffer passes it and still needs room
// for a chunk.
constexpr size_t kMaxItem = 64u << 20;

// Bytes text can't take as they stand: entities, line ends, and the
// non-ASCII bytes that must be checked as UTF-8.
constexpr auto kSpecialInText = [] {
    std::array<bool, 256> t{};
    for (int c = 0x80; c < 256; ++c)
        t[c] = true;
    t['&'] = t['\r'] = true;
    return t;
}();

// Writes the character an entity stands for at `out`; the bytes written, or
// 0 when the entity is not one XML defines.
size_t decodeEntity(std::string_view name, char* out) {
    // The five predefined entities; everything else must be a numeric reference.
    if (name == "lt")
        return *out = '<', 1;
    if (name == "gt")
        return *out = '>', 1;
    if (name == "amp")
        return *out = '&', 1;
    if (name == "quot")
        return *out = '"', 1;
    if (name == "apos")
        return *out = '\'', 1;
    if (name.size() < 2 || name[0] != '#')
        return 0;
    uint32_t cp = 0;
    const bool hex = name[1] == 'x';
    size_t i = hex ? 2 : 1;
    // No digits ("#x") is rejected. At most 10 bytes keeps the value in uint32_t: "#" plus 9
    // decimal digits is at most 999,999,999, and "#x" plus 8 hex digits at most 0xFFFFFFFF.
    if (i >= name.size() || name.size() > 10)
        return 0;
    for (; i < name.size(); ++i) {
        const int d =
            hex ? hexValue(name[i]) : (name[i] >= '0' && name[i] <= '9' ? name[i] - '0' : -1);
        if (d < 0)
            return 0;
        // For "#x41": 4*16 + 1 = 65; for "#65": 6*10 + 5 = 65; both write 'A'.
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    }
    // NUL, surrogates and values past U+10FFFF are not characters XML allows, so they are refused
    // rather than encoded.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    char* o = out;
    // putUtf8 advances o past the bytes it writes, at most four, which is all the room that
    // callers give out.
    putUtf8(cp, o);
    return static_cast<size_t>(o - out);
}

}  // namespace

// A process-wide switch, on by default. A FastScanner reads it once, when it is built, to decide
// whether the handler's readBody() is used.
bool& plainBodies() {
    static bool on = true;
    return on;
}

namespace plain {

// The same table as kSpecialInText, shared with body readers outside this file.
const std::array<bool, 256> kNotPlainInText = kSpecialInText;

// A bit set per byte for body readers that scan tags themselves. Non-ASCII bytes, entity,
// line-end, quote and markup bytes end a value; the listed delimiters end a name; whitespace is
// space and may follow a name, as may '>' and '/'.
const std::array<uint8_t, 256> kInTag = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0x80; c < 256; ++c)
        t[c] = kEndsValue;
    for (const char c : {'&', '\r', '\n', '\t', '<', '>', '\0', '"', '\''})
        t[static_cast<unsigned char>(c)] |= kEndsValue;
    for (const char c : {'=', ' ', '\n', '\r', '\t', '>', '<', '/', '"', '\'', '\0'})
        t[static_cast<unsigned char>(c)] |= kEndsName;
    for (const char c : {' ', '\n', '\r', '\t'})
        t[static_cast<unsigned char>(c)] |= kSpace | kAfterName;
    t['>'] |= kAfterName;
    t['/'] |= kAfterName;
    return t;
}();

// Appends the text between p and end, decoded, to out. False on bad UTF-8, a stray '&' or an
// unknown entity; out may already hold a part of the text by then.
bool appendText(std::string& out, const char* p, const char* end) {
    const auto len = static_cast<size_t>(end - p);
    size_t i = 0;
    while (i < len && !(kSpecialInText[static_cast<unsigned char>(p[i])]))
        ++i;
    // No flagged byte means pure ASCII with nothing to decode, so the bytes go in as they are.
    if (i == len) {
        out.append(p, len);
        return true;
    }
    if (!validUtf8(reinterpret_cast<const unsigned char*>(p), len))
        return false;
    out.append(p, i);
    for (; i < len; ++i) {
        char c = p[i];
        if (c == '&') {
            const size_t semi = std::string_view(p + i, len - i).find(';');
            // The ';' must come within 12 bytes of the '&'; decodeEntity then rejects names over
            // 10 bytes. "&#x10FFFF;" has its ';' at offset 9.
            if (semi == std::string_view::npos || semi > 12)
                return false;
            char bytes[4];
            const size_t n = decodeEntity(std::string_view(p + i + 1, semi - 1), bytes);
            if (n == 0)
                return false;
            out.append(bytes, n);
            i += semi;
            continue;
        }
        // CRLF and a lone CR both become LF: "a&amp;b\r\nc" appends "a&b\nc".
        if (c == '\r') {
            if (i + 1 < len && p[i + 1] == '\n')
                ++i;
            c = '\n';
        }
        out += c;
    }
    return true;
}

// Makes text decoded, valid UTF-8. When decoding is needed the result goes into scratch and text
// is pointed at it, so text is valid only while scratch is unchanged.
bool decodeText(std::string_view& text, std::string& scratch) {
    bool decode = false;
    for (const char c : text)
        decode |= c == '&' || c == '\r';
    if (decode) {
        scratch.clear();
        if (!appendText(scratch, text.data(), text.data() + text.size()))
            return false;
        text = scratch;
        return true;
    }
    // Three-byte characters (most of East Asian text) in line, the rest as
    // validUtf8 sees them.
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            ++i;
        } else if (b >= 0xE1 && b <= 0xEC && i + 2 < n && (s[i + 1] & 0xC0) == 0x80 &&
                   (s[i + 2] & 0xC0) == 0x80) {
            i += 3;
        } else {
            // Any other byte hands the rest of the text to the full check, which then decides the
            // result alone.
            return validUtf8(s + i, n - i);
        }
    }
    return true;
}

}  // namespace plain

namespace {

// Where the bytes of a part come from.
class Feed {
  public:
    virtual ~Feed() = default;
    // Up to `cap` bytes into `buf`, 0 at the end; `held` is what the
    // scanner still holds unparsed before them.
    virtual size_t read(char* buf, size_t cap, size_t held) = 0;
};

class ZipFeed : public Feed {
  public:
    explicit ZipFeed(ZipEntryReader& in) : in_(in) {}
    // Ignores held: the zip reader is simply read in order.
    size_t read(char* buf, size_t cap, size_t) override { return in_.read(buf, cap); }

  private:
    ZipEntryReader& in_;
};

class MemoryFeed : public Feed {
  public:
    // Serves the given bytes in order without owning them; they must outlive the feed.
    explicit MemoryFeed(std::string_view bytes) : rest_(bytes) {}
    size_t read(char* buf, size_t cap, size_t) override {
        const size_t n = std::min(cap, rest_.size());
        std::memcpy(buf, rest_.data(), n);
        rest_.remove_prefix(n);
        return n;
    }

  private:
    std::string_view rest_;
};

// The open elements and namespaces at a point of a part.
struct ScanPoint {
    // The open elements' names, joined as written, with the offset of each in starts. Inside
    // worksheet/sheetData that is "worksheetsheetData" with starts {0, 9}.
    std::string stack;
    std::vector<size_t> starts;
    NsFilter::State ns;
};

// The bulk parts' scanner (see XmlReader::Fast). It parses in place in its
// buffer: names and values are cut out with NULs, entities decoded over
// their own text, so nothing is copied per element.
class FastScanner {
  public:
    // The handler is wrapped in an NsFilter here. Body reading is on only when the global switch
    // allows it and the handler names a container.
    FastScanner(const std::filesystem::path& file, std::string notValid, std::string name, Feed& in,
                XmlHandler& handler)
        : file_(file),
          notValid_(std::move(notValid)),
          name_(std::move(name)),
          in_(in),
          handler_(handler),
          buf_(2 * kChunk + 1),
          container_(handler.bodyContainer()),
          item_(handler.bodyItem()),
          body_(plainBodies() && !container_.empty()) {}

    // False, before anything was reported, when the part is not UTF-8.
    bool run() {
        // The first fill happens before the encoding check, so the BOM and the XML declaration are
        // in the buffer.
        fill();
        if (!utf8Part())
            return false;
        scan();
        // The scan reached the end of the bytes. Any element still open, or no element at all,
        // makes the part ill-formed.
        if (!stackStarts_.empty())
            fail("ends before <" + stack_.substr(stackStarts_.back()) + "> is closed");
        if (!sawRoot_)
            fail("holds no XML element");
        return true;
    }

    // Parses a piece of a part that starts at `at`; true when it ends there
    // too, with every element it opened closed.
    bool runPiece(const ScanPoint& at) {
        // The stack and namespace state come from the point where the piece was cut. sawRoot_ is
        // set because the root was opened before that point.
        stack_ = at.stack;
        stackStarts_ = at.starts;
        handler_.setState(at.ns);
        sawRoot_ = true;
        fill();
        scan();
        // A piece that closed the container or left an element open ends elsewhere and counts as
        // failed. The feed then gives its bytes to the in-line scanner.
        return stack_ == at.stack && stackStarts_ == at.starts;
    }

    // True, with the point in `at`, when the innermost open element is one
    // named `container` whose content is read.
    bool inside(std::string_view container, ScanPoint& at) const {
        if (stackStarts_.empty())
            return false;
        // The innermost name is compared without its prefix. The point is filled in whenever an
        // element is open, whether the answer is true or false.
        std::string_view name = std::string_view(stack_).substr(stackStarts_.back());
        if (const size_t colon = name.find(':'); colon != std::string_view::npos)
            name.remove_prefix(colon + 1);
        at = {stack_, stackStarts_, handler_.state()};
        return name == container && !at.ns.skipping;
    }

    bool at(const ScanPoint& point) const {
        // Compares open elements only, not namespace state.
        return stack_ == point.stack && stackStarts_ == point.starts;
    }

  private:
    void scan() {
        // Each pass does one of: refill at the end of the buffer, let the handler read a body,
        // pass on text, take a common tag in one pass, or fall back to tokenEnd() and token().
        for (;;) {
            if (pos_ == end_) {
                if (eof_)
                    break;
                fill();
                continue;
            }
            if (body_ && readBody())
                continue;
            if (buf_[pos_] != '<') {
                text();
                continue;
            }
            const Tag got = plainTag();
            if (got == Tag::Done)
                continue;
            if (got == Tag::Short) {
                // Short and an unfinished token both mean the tag runs past the buffer; at the end
                // of the part that is an error, otherwise more bytes are read and the same
                // position is tried again.
                if (eof_)
                    fail("ends in the middle of a tag");
                fill();
                continue;
            }
            size_t close = 0;
            if (!tokenEnd(close)) {
                if (eof_)
                    fail("ends in the middle of a tag");
                fill();
                continue;
            }
            token(close);
            // pos_ moves only after token() has taken the whole tag, so an error inside it leaves
            // the position at the tag's start.
            pos_ = close + 1;
        }
    }

    // Whether the handler may read its body here: inside its container, or
    // inside an item directly in it (`itemOpen`).
    bool bodyHere(bool& itemOpen) const {
        // Names are compared as written, prefix included, against the handler's container and item
        // names.
        if (stackStarts_.empty() || !handler_.readsPlain())
            return false;
        const std::string_view stack(stack_);
        const std::string_view top = stack.substr(stackStarts_.back());
        itemOpen = false;
        if (top == container_)
            return true;
        if (item_.empty() || top != item_ || stackStarts_.size() < 2)
            return false;
        itemOpen = true;
        const size_t from = stackStarts_[stackStarts_.size() - 2];
        // The item counts only when the element just outside it is the container, e.g. a row
        // directly in sheetData.
        return stack.substr(from, stackStarts_.back() - from) == container_;
    }

    // Lets the handler read what it can; true when it took something or
    // more bytes were read for it.
    bool readBody() {
        bool open = false;
        if (!bodyHere(open))
            return false;
        const BodyRead got = handler_.readBody(buf_.data() + pos_, buf_.data() + end_, open);
        // The scanner's stack and the filter's depth follow the handler: an item it opened is
        // pushed, and one it closed is popped. start() and end() are not called for these.
        if (got.itemOpen && !open) {
            stackStarts_.push_back(stack_.size());
            stack_.append(item_);
            handler_.enterPlain();
        } else if (!got.itemOpen && open) {
            stack_.resize(stackStarts_.back());
            stackStarts_.pop_back();
            handler_.leavePlain();
        }
        const auto at = static_cast<size_t>(got.at - buf_.data());
        // Progress is either bytes consumed or a change to the item state. Without it the byte at
        // pos_ goes to the ordinary tag path.
        const bool took = at != pos_ || got.itemOpen != open;
        pos_ = at;
        // An element cut by the end of the buffer: more bytes, unless it
        // is long (the scanner takes those as they come).
        if (got.needMore && !eof_ && end_ - pos_ < kChunk) {
            fill();
            return true;
        }
        return took;
    }

    [[noreturn]] void fail(const std::string& why) const {
        // Every scanner error is a FileError naming the part and the reason.
        throw FileError(file_, notValid_ + name_ + " is not well-formed XML (" + why + ")");
    }

    // Moves what is left to the front and reads more after it.
    void fill() {
        // The unparsed bytes move to the front. Pointers into the buffer from before the move no
        // longer point at the same bytes.
        if (pos_ > 0) {
            std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        // Room for a full chunk is kept by doubling the buffer. From 512 KiB + 1 it goes past
        // kMaxItem after eight doublings, and the next time it runs short of room it fails.
        if (buf_.size() - 1 - end_ < kChunk) {
            if (buf_.size() > kMaxItem)
                fail("an item is longer than 64 MB");
            buf_.resize(buf_.size() * 2);
        }
        // held is the count of unparsed bytes still in the buffer; PieceFeed only cuts when it is
        // 0.
        const size_t n = in_.read(buf_.data() + end_, buf_.size() - 1 - end_, end_);
        if (n == 0)
            eof_ = true;
        end_ += n;
        // The byte after the data is always NUL: the vector keeps one spare byte for it.
        buf_[end_] = '\0';  // where readBody's runs of bytes stop
    }

    // False for a UTF-16 BOM or a declared encoding other than UTF-8 or US-ASCII, in any case. A
    // UTF-8 BOM is stepped over, and a part with no declaration, or none naming an encoding,
    // counts as UTF-8.
    bool utf8Part() {
        const auto* u = reinterpret_cast<const unsigned char*>(buf_.data());
        if (end_ >= 2 && ((u[0] == 0xFE && u[1] == 0xFF) || (u[0] == 0xFF && u[1] == 0xFE)))
            return false;
        if (end_ >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
            pos_ = 3;
        // Only the first 400 bytes are searched, e.g. `<?xml version="1.0" encoding="UTF-8"?>`.
        const std::string_view head(buf_.data() + pos_, std::min<size_t>(end_ - pos_, 400));
        if (!head.starts_with("<?xml"))
            return true;
        const std::string_view decl = head.substr(0, head.find("?>"));
        const size_t enc = decl.find("encoding");
        if (enc == std::string_view::npos)
            return true;
        const size_t q = decl.find_first_of("\"'", enc);
        if (q == std::string_view::npos)
            return true;
        const std::string_view name = decl.substr(q + 1, decl.find(decl[q], q + 1) - q - 1);
        return equalsNoCase(name, "utf-8") || equalsNoCase(name, "utf8") ||
               equalsNoCase(name, "us-ascii");
    }

    // Text up to the next '<'; a long run goes out in pieces, never cut
    // inside an entity or a character.
    void text() {
        char* p = buf_.data() + pos_;
        const size_t avail = end_ - pos_;
        const char* lt = static_cast<const char*>(std::memchr(p, '<', avail));
        size_t len = lt ? static_cast<size_t>(lt - p) : avail;
        // With no '<' in the buffer and more bytes to come, the run is trimmed so that no piece
        // ends inside an entity, a character or a CRLF.
        if (!lt && !eof_) {
            // A '&' within the last 15 bytes with no ';' after it starts an entity still being
            // read, so the text stops before it.
            const size_t amp = std::string_view(p, len).rfind('&');
            if (amp != std::string_view::npos && len - amp < 16 &&
                std::string_view(p + amp, len - amp).find(';') == std::string_view::npos)
                len = amp;
            // The last multibyte character, complete or not, is held for the next read: for
            // trailing bytes E4 B8, cut stops after E4 and len drops by two.
            size_t cut = len;
            while (cut > 0 && (static_cast<unsigned char>(p[cut - 1]) & 0xC0) == 0x80 &&
                   len - cut < 4)
                --cut;
            if (cut > 0 && static_cast<unsigned char>(p[cut - 1]) >= 0xC0)
                len = cut - 1;
            if (len > 0 && p[len - 1] == '\r')
                --len;  // its '\n' may come with the next read
            // Nothing can go out yet, so more bytes are read and the same text is tried again.
            if (len == 0) {
                fill();
                return;
            }
        }
        const size_t n = decode(p, len, false);
        // Text outside the root element, such as whitespace around it, is dropped.
        if (!stackStarts_.empty() && n)
            handler_.text(p, static_cast<int>(n));
        pos_ += len;
    }

    // Bytes that text (kInText) or an attribute value (kInValue) can't
    // take as they stand: entities, line ends, tabs in values, and the
    // non-ASCII bytes that must be checked as UTF-8.
    static constexpr uint8_t kInText = 1, kInValue = 2;
    // In values, LF and tab are flagged as well, because decode() turns them into spaces.
    static constexpr auto kSpecial = [] {
        std::array<uint8_t, 256> t{};
        for (int c = 0x80; c < 256; ++c)
            t[c] = kInText | kInValue;
        t['&'] = t['\r'] = kInText | kInValue;
        t['\n'] = t['\t'] = kInValue;
        return t;
    }();

    static bool plain(const char* s, size_t len, uint8_t kind) {
        for (size_t i = 0; i < len; ++i)
            if (kSpecial[static_cast<unsigned char>(s[i])] & kind)
                return false;
        return true;
    }

    // Decodes entities and line ends in place; the new length.
    size_t decode(char* s, size_t len, bool attribute) {
        if (plain(s, len, attribute ? kInValue : kInText))
            return len;
        if (!validUtf8(reinterpret_cast<const unsigned char*>(s), len))
            fail("bytes that are not UTF-8");
        const bool simple =
            !std::memchr(s, '&', len) && !std::memchr(s, '\r', len) &&
            (!attribute || (!std::memchr(s, '\n', len) && !std::memchr(s, '\t', len)));
        // Only non-ASCII bytes and no rewriting: once they pass the UTF-8 check the text is used
        // as it stands.
        if (simple)
            return len;
        size_t o = 0;
        for (size_t i = 0; i < len; ++i) {
            char c = s[i];
            if (c == '&') {
                const size_t semi = std::string_view(s + i, len - i).find(';');
                if (semi == std::string_view::npos || semi > 12)
                    fail("a stray '&'");
                const size_t n = decodeEntity(std::string_view(s + i + 1, semi - 1), s + o);
                if (n == 0)
                    fail("the undefined entity &" + std::string(s + i + 1, semi - 1) + ";");
                o += n;
                i += semi;
                continue;
            }
            if (c == '\r') {
                if (i + 1 < len && s[i + 1] == '\n')
                    ++i;
                c = '\n';
            }
            // Attribute values have LF and tab turned into spaces; an escaped one, such as
            // "&#10;", has already been decoded and stays.
            if (attribute && (c == '\n' || c == '\t'))
                c = ' ';
            s[o++] = c;
        }
        return o;
    }

    // Finds the '>' that ends the markup at pos_; false when it is not in the buffer yet.
    bool tokenEnd(size_t& close) {
        // close becomes the index in buf_ of the '>' that ends the markup.
        const std::string_view rest(buf_.data() + pos_, end_ - pos_);
        auto until = [&](std::string_view marker, size_t from) {
            const size_t at = rest.find(marker, from);
            if (at == std::string_view::npos)
                return false;
            close = pos_ + at + marker.size() - 1;
            return true;
        };
        if (rest.size() < 2)
            return false;
        if (rest[1] == '?')
            return until("?>", 2);
        if (rest[1] == '!') {
            // Nine bytes are needed before "<![CDATA[" can be told apart from the other "<!"
            // forms.
            if (rest.size() < 9)
                return false;
            if (rest.starts_with("<!--"))
                return until("-->", 4);
            if (rest.starts_with("<![CDATA["))
                return until("]]>", 9);
            // Any other "<!" is a DOCTYPE and is refused like one.
            throw FileError(file_,
                            notValid_ + name_ +
                                " declares a DOCTYPE, which package parts never do (refused: "
                                "it could expand entities without bound)");
        }
        char quote = 0;
        // Quoted values are stepped over, so a '>' inside a value does not end the tag.
        for (size_t i = 1; i < rest.size(); ++i) {
            const char c = rest[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                close = pos_ + i;
                return true;
            } else if (c == '<') {
                fail("a '<' inside a tag");
            }
        }
        return false;
    }

    static bool space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

    // Done: taken and pos_ moved past it. Short: more bytes needed. Other: leave it to tokenEnd()
    // and token().
    enum class Tag { Done, Short, Other };

    // The common tags in one pass: an end tag, or a start tag whose names
    // and quoted values are well-formed. Short when the tag is not all in
    // the buffer yet; Other for markup it leaves to tokenEnd() and token()
    // (instructions, comments, CDATA, and every malformed tag, so that the
    // errors are theirs). Nothing is changed in the buffer before the whole
    // tag is known.
    Tag plainTag() {
        char* const t = buf_.data() + pos_;
        const char* const lim = buf_.data() + end_;
        if (lim - t < 2)
            return Tag::Short;
        if (t[1] == '/') {
            char* name = t + 2;
            const auto* gt = static_cast<char*>(std::memchr(name, '>', lim - name));
            if (!gt)
                return Tag::Short;
            char* e = name;
            const char* colon = nullptr;
            for (; e < gt && !space(*e); ++e) {
                if (*e == ':' && !colon)
                    colon = e;
                else if (*e == '"' || *e == '\'' || *e == '<')
                    return Tag::Other;
            }
            // Whitespace before '>' or a name that differs from the innermost open element goes to
            // token(), which accepts the first and reports the second.
            if (e != gt || stackStarts_.empty())
                return Tag::Other;
            const std::string_view closing(name, static_cast<size_t>(e - name));
            if (closing != std::string_view(stack_).substr(stackStarts_.back()))
                return Tag::Other;
            *e = '\0';
            handler_.end(name, colon, static_cast<size_t>(e - name));
            stack_.resize(stackStarts_.back());
            stackStarts_.pop_back();
            pos_ = static_cast<size_t>(gt + 1 - buf_.data());
            return Tag::Done;
        }
        // A start tag after the root has closed goes to token(), which reports the second root.
        if (t[1] == '?' || t[1] == '!' || (sawRoot_ && stackStarts_.empty()))
            return Tag::Other;
        char* name = t + 1;
        char* p = name;
        const char* colon = nullptr;
        for (; p < lim && !space(*p) && *p != '/' && *p != '>'; ++p) {
            if (*p == ':' && !colon)
                colon = p;
            else if (*p == '<' || *p == '"' || *p == '\'' || *p == '=')
                return Tag::Other;
        }
        char* const nameEnd = p;
        if (nameEnd == name)
            return Tag::Other;
        struct Span {
            char* name;
            char* nameEnd;
            char* value;
            char* valueEnd;
            bool special;
        };
        // Up to kPlainAtts attributes, recorded here and written to the buffer only after the
        // whole tag has been seen.
        Span spans[kPlainAtts];
        int count = 0;
        bool nsAtts = false, selfClosing = false;
        for (;;) {
            while (p < lim && space(*p))
                ++p;
            if (p == lim)
                return Tag::Short;
            if (*p == '>')
                break;
            if (*p == '/') {
                if (p + 1 == lim)
                    return Tag::Short;
                if (p[1] != '>')
                    return Tag::Other;
                selfClosing = true;
                ++p;
                break;
            }
            // More attributes than kPlainAtts are left to token(), which has no limit.
            if (count == kPlainAtts)
                return Tag::Other;
            Span& a = spans[count++];
            a.name = p;
            for (; p < lim && *p != '=' && !space(*p); ++p) {
                if (*p == ':')
                    nsAtts = true;
                else if (*p == '>' || *p == '<' || *p == '/' || *p == '"' || *p == '\'')
                    return Tag::Other;
            }
            a.nameEnd = p;
            if (p == lim)
                return Tag::Short;
            // This path wants '=' right after the name; spaces around '=' go to token(), which
            // allows them.
            if (*p != '=' || a.nameEnd == a.name)
                return Tag::Other;
            // A name with a colon or one starting with "xmlns" sets nsAtts, so the filter then
            // checks the attributes for declarations and prefixes.
            if (a.nameEnd - a.name >= 5 && std::memcmp(a.name, "xmlns", 5) == 0)
                nsAtts = true;
            if (++p == lim)
                return Tag::Short;
            if (*p != '"' && *p != '\'')
                return Tag::Other;
            const char q = *p++;
            a.value = p;
            a.special = false;
            for (; p < lim && *p != q; ++p) {
                if (kSpecial[static_cast<unsigned char>(*p)] & kInValue)
                    a.special = true;
                else if (*p == '>' || *p == '<')
                    return Tag::Other;  // tokenEnd() decides what it means
            }
            if (p == lim)
                return Tag::Short;
            a.valueEnd = p++;
            if (p == lim)
                return Tag::Short;
            if (!space(*p) && *p != '>' && *p != '/')
                return Tag::Other;
        }
        // p is at the '>'.
        atts_.clear();
        for (int i = 0; i < count; ++i) {
            Span& a = spans[i];
            const size_t len = static_cast<size_t>(a.valueEnd - a.value);
            // The NUL is written over the closing quote (or inside the value, when decoding
            // shortened it), and the one after the name is written over its '='.
            a.value[a.special ? decode(a.value, len, true) : len] = '\0';
            *a.nameEnd = '\0';
            atts_.push_back(a.name);
            atts_.push_back(a.value);
        }
        atts_.push_back(nullptr);
        const size_t nameLen = static_cast<size_t>(nameEnd - name);
        *nameEnd = '\0';
        sawRoot_ = true;
        pos_ = static_cast<size_t>(p + 1 - buf_.data());
        // A self-closing element is never pushed: its start and end are both reported here.
        if (!selfClosing) {
            stackStarts_.push_back(stack_.size());
            stack_.append(name, nameLen);
        }
        handler_.start(name, colon, nameLen, atts_.data(), nsAtts);
        if (selfClosing)
            handler_.end(name, colon, nameLen);
        return Tag::Done;
    }

    static constexpr int kPlainAtts = 16;

    // Takes the markup from pos_ to the '>' at close, with the full checks and messages that
    // plainTag() leaves aside.
    void token(size_t close) {
        char* t = buf_.data() + pos_;
        char* stop = buf_.data() + close;  // the '>'
        if (t[1] == '?' || (t[1] == '!' && t[2] == '-'))
            return;         // instruction or comment
        if (t[1] == '!') {  // CDATA: its text as it stands
            char* body = t + 9;
            // The text between "<![CDATA[" and "]]>", passed on without decoding once it is valid
            // UTF-8.
            const size_t len = static_cast<size_t>(stop - 2 - body);
            if (!validUtf8(reinterpret_cast<const unsigned char*>(body), len))
                fail("bytes that are not UTF-8");
            if (!stackStarts_.empty() && len)
                handler_.text(body, static_cast<int>(len));
            return;
        }
        if (t[1] == '/') {
            char* name = t + 2;
            char* e = name;
            while (e < stop && !space(*e))
                ++e;
            const std::string_view closing(name, static_cast<size_t>(e - name));
            if (stackStarts_.empty())
                fail("</" + std::string(closing) + "> closes nothing");
            const std::string_view open = std::string_view(stack_).substr(stackStarts_.back());
            if (closing != open)
                fail("mismatched tag: <" + std::string(open) + "> closed by </" +
                     std::string(closing) + ">");
            *e = '\0';
            handler_.end(name);
            stack_.resize(stackStarts_.back());
            stackStarts_.pop_back();
            return;
        }
        // A start tag when the root has already closed.
        if (sawRoot_ && stackStarts_.empty())
            fail("a second root element");
        char* name = t + 1;
        char* p = name;
        while (p < stop && !space(*p) && *p != '/')
            ++p;
        char* nameEnd = p;
        if (nameEnd == name)
            fail("a tag without a name");
        atts_.clear();
        bool selfClosing = false;
        while (p < stop) {
            while (p < stop && space(*p))
                ++p;
            if (p == stop)
                break;
            if (*p == '/') {
                if (p + 1 != stop)
                    fail("a '/' inside a tag");
                selfClosing = true;
                break;
            }
            char* an = p;
            while (p < stop && *p != '=' && !space(*p))
                ++p;
            char* anEnd = p;
            while (p < stop && space(*p))
                ++p;
            if (p == stop || *p != '=' || anEnd == an)
                fail("an attribute without a value");
            ++p;
            while (p < stop && space(*p))
                ++p;
            if (p == stop || (*p != '"' && *p != '\''))
                fail("an attribute value without quotes");
            const char q = *p++;
            char* value = p;
            while (p < stop && *p != q)
                ++p;
            if (p == stop)
                fail("an unclosed attribute value");
            // Values are decoded where they stand and NUL-ended, like plainTag()'s.
            const size_t n = decode(value, static_cast<size_t>(p - value), true);
            value[n] = '\0';
            ++p;
            *anEnd = '\0';
            atts_.push_back(an);
            atts_.push_back(value);
        }
        atts_.push_back(nullptr);
        const size_t nameLen = static_cast<size_t>(nameEnd - name);
        *nameEnd = '\0';
        sawRoot_ = true;
        if (!selfClosing) {
            stackStarts_.push_back(stack_.size());
            stack_.append(name, nameLen);
        }
        // The two-argument start() finds the colon itself and always checks the attributes for
        // namespaces.
        handler_.start(name, atts_.data());
        if (selfClosing)
            handler_.end(name);
    }

    // A reference: the path must outlive the scanner.
    const std::filesystem::path& file_;
    std::string notValid_, name_;
    Feed& in_;
    NsFilter handler_;
    std::vector<char> buf_;
    size_t pos_ = 0, end_ = 0;
    bool eof_ = false, sawRoot_ = false;
    // Names of open elements, joined as in ScanPoint; stackStarts_ holds where each begins.
    std::string stack_;
    std::vector<size_t> stackStarts_;
    std::vector<const char*> atts_;
    // Names given by the handler; an empty container turns body reading off.
    std::string_view container_, item_;
    bool body_;
};

}  // namespace

void parseXmlEntry(ZipArchive& archive, int64_t index, XmlHandler& handler, XmlReader reader) {
    {
        ZipEntryReader in(archive, index);
        if (reader == XmlReader::Expat) {
            parseWithExpat(archive, in, handler);
            return;
        }
        ZipFeed feed(in);
        FastScanner scanner(archive.file(), archive.notValid(), in.name(), feed, handler);
        // run() returns false only before anything has been reported, so reading the part again
        // with expat repeats no events.
        if (scanner.run())
            return;
    }
    // Not UTF-8: expat reads the other encodings.
    ZipEntryReader again(archive, index);
    parseWithExpat(archive, again, handler);
}

namespace {

// Feeds a part to the scanner that reads it in line, and once past the
// first bytes, cuts the rest into pieces for other threads: each piece
// starts at a piece element inside the container, and is handed to the
// in-line handler when the scanner has taken everything before it and
// stands where the piece was parsed from; otherwise the scanner reads its
// bytes itself.
class PieceFeed : public Feed {
  public:
    PieceFeed(ZipEntryReader& in, SplitHandler& handler, const PieceSplit& split,
              const ZipArchive& archive)
        : in_(in), handler_(handler), split_(split), archive_(archive) {}

    // Must be called before the scanner runs: the Boundary and Split stages ask the scanner where
    // it stands.
    void attach(const FastScanner& scanner) { scanner_ = &scanner; }

    size_t read(char* buf, size_t cap, size_t held) override {
        for (;;) {
            // Bytes already chosen for the in-line scanner go out first, in as many reads as it
            // takes.
            if (servedTo_ < serving_.size()) {
                const size_t n = std::min(cap, serving_.size() - servedTo_);
                std::memcpy(buf, serving_.data() + servedTo_, n);
                servedTo_ += n;
                return n;
            }
            serving_.clear();
            servedTo_ = 0;
            switch (stage_) {
                case Stage::Head:
                    // Far from where the cutting starts: straight into the scanner's buffer.
                    if (pending_.empty() && !eof_ && inflated_ + cap < split_.startAfter) {
                        const size_t n = in_.read(buf, cap);
                        inflated_ += n;
                        if (n > 0)
                            return n;
                        eof_ = true;
                        stage_ = Stage::InLine;
                        break;
                    }
                    head();
                    break;
                case Stage::Boundary:
                    // Cutting starts only when the scanner has taken every byte served so far and
                    // stands inside the container; point_ records where that is.
                    stage_ = held == 0 && scanner_->inside(split_.container, point_)
                                 ? Stage::Split
                                 : Stage::InLine;
                    break;
                case Stage::Split: {
                    launch();
                    if (pieces_.empty()) {
                        stage_ = Stage::InLine;
                        break;
                    }
                    Piece next = std::move(pieces_.front());
                    pieces_.pop_front();
                    if (next.parsed.valid()) {
                        Parsed done = next.parsed.get();
                        // A piece is skipped only when its parse succeeded, the scanner has taken
                        // everything and is still at point_, and the handler accepts the piece's
                        // results. Its bytes then never reach the in-line scanner.
                        if (done.ok && held == 0 && scanner_->at(point_) &&
                            handler_.adopt(*done.handler)) {
                            if (split_.adopted)
                                ++*split_.adopted;
                            break;
                        }
                    }
                    // Otherwise the scanner reads the piece itself; the next call comes back to
                    // Split and checks the point again.
                    serving_ = std::move(*next.bytes);
                    break;
                }
                case Stage::InLine:
                    if (!pending_.empty()) {
                        serving_ = std::move(pending_);
                        pending_.clear();
                        break;
                    }
                    return eof_ ? 0 : in_.read(buf, cap);
            }
        }
    }

  private:
    enum class Stage { Head, Boundary, Split, InLine };

    // A piece's handler with what it gathered; ok only when its scanner ended where it began.
    struct Parsed {
        std::unique_ptr<XmlHandler> handler;
        bool ok = false;
    };
    struct Piece {
        std::shared_ptr<std::string> bytes;
        // No future for the piece made of the part's last bytes, or when no thread could be
        // started.
        std::future<Parsed> parsed;  // none: read in line
    };

    // Appends up to one chunk to pending_; false, and eof_ set, once the entry gives no more.
    bool more() {
        if (eof_)
            return false;
        const size_t old = pending_.size();
        pending_.resize(old + kChunk);
        const size_t n = in_.read(pending_.data() + old, kChunk);
        pending_.resize(old + n);
        inflated_ += n;
        eof_ = n == 0;
        return n > 0;
    }

    // Where a piece element starts at or after `from` (the last one when
    // `last`), npos for none.
    size_t cut(size_t from, bool last) const {
        const std::string_view s(pending_);
        // Forward from `from`, or backward from the end when last is set; backward stops below
        // `from`.
        for (size_t at = last ? s.rfind('<') : s.find('<', from); at != std::string_view::npos;
             at = last ? (at == 0 ? std::string_view::npos : s.rfind('<', at - 1))
                       : s.find('<', at + 1)) {
            if (at < from)
                return std::string_view::npos;
            // The name, with or without a prefix (x:row).
            size_t name = at + 1;
            // A prefix of up to 32 name bytes ending in ':' is stepped over. "</row" never
            // matches, because the piece name would have to start at the '/'.
            for (size_t i = name; i < s.size() && i < at + 32; ++i) {
                const char c = s[i];
                if (c == ':') {
                    name = i + 1;
                    break;
                }
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' &&
                    c != '.')
                    break;
            }
            const size_t after = name + split_.piece.size();
            if (after >= s.size() || s.compare(name, split_.piece.size(), split_.piece) != 0)
                continue;
            const char c = s[after];
            // The byte after the name must end it: "<x:row r=" matches "row", while "<rows>" does
            // not.
            if (c == ' ' || c == '>' || c == '/' || c == '\t' || c == '\n' || c == '\r')
                return at;
        }
        return std::string_view::npos;
    }

    // In line until enough was read, then up to the first piece element.
    void head() {
        // Serves the head of the part in line and moves to Boundary once a piece element begins
        // after startAfter bytes.
        if (pending_.empty() && !more()) {
            stage_ = Stage::InLine;
            return;
        }
        if (inflated_ >= split_.startAfter) {
            if (const size_t at = cut(0, false); at != std::string_view::npos) {
                serving_ = pending_.substr(0, at);
                pending_.erase(0, at);
                stage_ = Stage::Boundary;
                return;
            }
        }
        // A piece element may start in the last bytes and end in the next read.
        const size_t keep = eof_ ? 0 : std::min(pending_.size(), split_.piece.size() + 34);
        serving_ = pending_.substr(0, pending_.size() - keep);
        pending_.erase(0, pending_.size() - keep);
        if (serving_.empty() && !more() && pending_.empty())
            stage_ = Stage::InLine;
    }

    // Cuts pieces and sets them parsing until as many run as threads.
    void launch() {
        // At least one piece is kept, even with threads set to 0 or less.
        while (static_cast<int>(pieces_.size()) < std::max(1, split_.threads)) {
            if (pending_.empty() && !more())
                return;
            while (pending_.size() < split_.pieceBytes && more()) {
            }
            // The first piece element past the piece's size, else the last one.
            size_t at = std::string_view::npos;
            // Searching from pieceBytes makes each piece at least that long. The buffer grows to
            // kMaxItem at most, after which the last piece element is used.
            while ((at = cut(std::max<size_t>(1, split_.pieceBytes), false)) ==
                       std::string_view::npos &&
                   pending_.size() < kMaxItem && more()) {
            }
            if (at == std::string_view::npos)
                at = cut(1, true);
            if (at == std::string_view::npos) {
                // The end of the part, or a row longer than any piece: in line.
                pieces_.push_back({std::make_shared<std::string>(std::move(pending_)), {}});
                pending_.clear();
                return;
            }
            Piece piece{std::make_shared<std::string>(pending_.substr(0, at)), {}};
            pending_.erase(0, at);
            try {
                // The piece's bytes, its own handler and the point are given to a new thread; name
                // is passed by value.
                piece.parsed =
                    std::async(std::launch::async, parse, piece.bytes, handler_.pieceHandler(),
                               std::cref(point_), std::cref(archive_), in_.name());
            } catch (const std::system_error&) {
                // No thread to be had: this piece is read in line.
            }
            pieces_.push_back(std::move(piece));
        }
    }

    // Runs on another thread. Any exception leaves ok false, so the piece is read in line, where
    // the same error, if any, is raised.
    static Parsed parse(std::shared_ptr<std::string> bytes, std::unique_ptr<XmlHandler> handler,
                        const ScanPoint& point, const ZipArchive& archive, std::string name) {
        Parsed out{std::move(handler), false};
        try {
            MemoryFeed feed(*bytes);
            FastScanner scanner(archive.file(), archive.notValid(), std::move(name), feed,
                                *out.handler);
            out.ok = scanner.runPiece(point);
        } catch (...) {
            // Parsed again in line, where its error is the one-thread error.
        }
        return out;
    }

    ZipEntryReader& in_;
    SplitHandler& handler_;
    const PieceSplit& split_;
    const ZipArchive& archive_;
    const FastScanner* scanner_ = nullptr;
    Stage stage_ = Stage::Head;
    // Bytes of the part read, not yet cut or served.
    std::string pending_;  // read, not yet cut or served
    std::string serving_;  // being served in line
    size_t servedTo_ = 0;
    // Bytes taken from the zip entry so far, compared with startAfter.
    uint64_t inflated_ = 0;
    bool eof_ = false;
    ScanPoint point_;
    // Pieces in the order of the part; the front one is always the next to serve or adopt.
    std::deque<Piece> pieces_;  // after point_: its threads read it
};

}  // namespace

PieceSplit& sheetPieces() {
    // A process-wide settings object for cutting parts into pieces.
    static PieceSplit split;
    return split;
}

void parseXmlEntryInPieces(ZipArchive& archive, int64_t index, SplitHandler& handler,
                           const PieceSplit& split) {
    {
        ZipEntryReader in(archive, index);
        PieceFeed feed(in, handler, split, archive);
        FastScanner scanner(archive.file(), archive.notValid(), in.name(), feed, handler);
        // attach() comes before run(), because the feed asks the scanner where it stands.
        feed.attach(scanner);
        if (scanner.run())
            return;
    }
    ZipEntryReader again(archive, index);
    parseWithExpat(archive, again, handler);
}

// Decodes _xHHHH_ escapes (exactly four hex digits) in place: "A_x000D_B" becomes "A", CR, "B".
// Text without "_x" is left as it is.
void decodeXmlEscapes(std::string& text) {
    size_t pos = text.find("_x");
    if (pos == std::string::npos)
        return;
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
            uint32_t cp = 0;
            bool ok = true;
            for (size_t k = i + 2; k < i + 6; ++k) {
                const int h = hexValue(text[k]);
                if (h < 0) {
                    ok = false;
                    break;
                }
                cp = cp << 4 | static_cast<uint32_t>(h);
            }
            if (ok) {
                // _x005F_ is an escaped underscore: the text after it stays as written.
                if (cp == 0x5F) {
                    out += '_';
                    i += 7;
                    continue;
                }
                // Escaped surrogate halves are dropped, since they cannot be written as UTF-8.
                if (cp < 0xD800 || cp > 0xDFFF)
                    appendUtf8(out, cp);
                i += 7;
                continue;
            }
        }
        // Any '_' that does not start a valid escape is copied as it stands.
        out += text[i++];
    }
    text = std::move(out);
}

}  // namespace tessaro::sheet::formats
