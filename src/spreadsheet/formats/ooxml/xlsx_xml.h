// Streaming XML for the parts of an xlsx package: expat is fed one chunk of
// the inflated zip entry at a time, so no part is ever held whole.
//
// A handler names the namespace of its part's vocabulary: it is told only of
// the elements of that namespace (and of elements in none), by local name.
// The extension lists of newer versions carry elements named like the main
// ones (x15:workbookPr beside workbookPr): those, and everything inside a
// foreign element, are passed over, as is the Choice of markup-compatibility
// content (its Fallback is read). Attributes come unprefixed as the schemas
// declare them, the relationship ids as "r:id"; other namespaced ones are left
// out. A handler of XmlNs::Any gets every element by its local name.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "spreadsheet/formats/ooxml/zip_archive.h"

namespace tessaro::sheet::formats {

enum class XmlNs : uint8_t {
    Any,
    Spreadsheet,   // SpreadsheetML, transitional or strict
    PackageRels,   // _rels/*.rels
    ContentTypes,  // [Content_Types].xml
    Drawing,       // DrawingML (the theme)
};

// Where a handler's own reading of plain markup stopped (see readBody).
struct BodyRead {
    const char* at;  // the first byte it did not take
    bool itemOpen;   // an item element (a row) is open there
    bool needMore;   // it stopped where the bytes ran out, inside markup
};

class XmlHandler {
  public:
    explicit XmlHandler(XmlNs ns = XmlNs::Any) : ns_(ns) {}
    virtual ~XmlHandler() = default;
    XmlNs vocabulary() const { return ns_; }
    // `atts` is a null-terminated name/value list (use xmlAttr to look one up).
    virtual void start(std::string_view name, const char** atts) = 0;
    virtual void end(std::string_view name) = 0;
    virtual void text(const char* /*s*/, int /*len*/) {}

    // The bulk of a part (a sheet's rows) costs least read straight from the
    // bytes, once a run instead of once an element. With XmlReader::Fast, a
    // handler that names bodyContainer() (and bodyItem(), the element inside
    // it that may stay open between runs) is handed the bytes at each point
    // inside the container (inside an item when `itemOpen`), unprefixed and
    // in its vocabulary (`*end` is NUL). It takes the markup it knows for sure, whole
    // elements at a time, doing exactly what start/end/text would; it stops
    // before anything else (a prefix, a comment, an unknown element, bytes it
    // would have to refuse) and leaves it to the scanner.
    virtual std::string_view bodyContainer() const { return {}; }
    virtual std::string_view bodyItem() const { return {}; }
    virtual BodyRead readBody(const char* p, const char* /*end*/, bool itemOpen) {
        return {p, itemOpen, false};
    }

  private:
    XmlNs ns_;
};

// The part of an element or attribute name after its prefix ("x:row" -> "row").
std::string_view localName(const char* name);

// The value of the attribute whose local name is `name`, or nullptr ("r:id"
// is found as "id").
const char* xmlAttr(const char** atts, std::string_view name);

enum class XmlReader {
    Expat,  // the full parser
    // Our own scanner for the bulk parts (worksheets, shared strings), several
    // times faster than expat: UTF-8 only (other encodings go to expat),
    // checks that tags nest and entities are known, skips comments and
    // processing instructions, and keeps no DTD.
    Fast,
};

// Parses entry `index` of `archive`, reporting to `handler`. Throws FileError
// naming the part when it is not well-formed XML or declares a DOCTYPE (which
// no xlsx part does; refusing it also shuts out entity expansion). Exceptions
// thrown by the handler stop the parse and pass on unchanged.
void parseXmlEntry(ZipArchive& archive, int64_t index, XmlHandler& handler,
                   XmlReader reader = XmlReader::Expat);

// A handler whose part may be read on several threads: the bytes inside
// its `container` element (a worksheet's sheetData) are cut before each
// `piece` element (a row), and the pieces are parsed apart, each by a
// handler of its own, then handed back in order. A piece that can't be
// taken as it was parsed apart (it failed, or it depends on what came
// before it) is parsed again by this handler in line, so the result and
// the errors are those of one thread.
class SplitHandler : public XmlHandler {
  public:
    using XmlHandler::XmlHandler;
    // A fresh handler for one piece; it runs on another thread and may only
    // read what this handler shares.
    virtual std::unique_ptr<XmlHandler> pieceHandler() = 0;
    // Takes in the next piece, parsed without error by `piece`; false when
    // it can't, and the piece is parsed again in line.
    virtual bool adopt(XmlHandler& piece) = 0;
};

struct PieceSplit {
    std::string_view container = "sheetData";
    std::string_view piece = "row";
    uint64_t startAfter = 4u << 20;  // bytes read in line before the cutting starts
    size_t pieceBytes = 1u << 20;
    int threads = 2;          // pieces parsed at once, besides the reading thread
    long* adopted = nullptr;  // counts the pieces taken as parsed apart
};

// How the xlsx reader cuts worksheets (tests make the pieces small).
PieceSplit& sheetPieces();

// parseXmlEntry with XmlReader::Fast, cutting the part as `split` says.
void parseXmlEntryInPieces(ZipArchive& archive, int64_t index, SplitHandler& handler,
                           const PieceSplit& split);

// Decodes the _xHHHH_ escapes OOXML uses for characters XML can't carry.
void decodeXmlEscapes(std::string& text);

// Whether handlers read the plain body of their parts themselves (see
// readBody); tests turn it off to compare with the general path.
bool& plainBodies();

// Reading plain markup for readBody: each function takes one piece of markup
// at `p` as the scanner would, or answers No for anything it does not know
// for sure (the scanner then reads it, and its errors are the scanner's), or
// Short when the bytes end before it can tell. Nothing is written. The byte
// at `end` is NUL, which ends every run of name or value bytes.
namespace plain {

enum class Got : uint8_t { Yes, No, Short };

// What a byte does inside a tag read here: kEndsName ends an attribute's
// name ('=', and what no name read here holds); kEndsValue ends a value read
// here (the quotes, and what needs decoding or checking: entities, line
// ends, tabs, non-ASCII; markup; NUL); kSpace is white space; kAfterName
// may follow a name or a value (white space, '>', '/').
inline constexpr uint8_t kEndsName = 1, kEndsValue = 2, kSpace = 4, kAfterName = 8;
extern const std::array<uint8_t, 256> kInTag;

inline bool space(char c) {
    return kInTag[static_cast<unsigned char>(c)] & kSpace;
}

inline bool afterName(char c) {
    return kInTag[static_cast<unsigned char>(c)] & kAfterName;
}

inline const char* skipSpace(const char* p, const char* /*end: NUL*/) {
    while (space(*p))
        ++p;
    return p;
}

struct Attr {
    std::string_view name, value;
    // The part after the prefix, or the name.
    std::string_view local() const {
        const size_t colon = name.find(':');
        return colon == std::string_view::npos ? name : name.substr(colon + 1);
    }
};

struct StartTag {
    static constexpr int kMax = 16;
    Attr atts[kMax];
    int count = 0;
    bool selfClosing = false;
    const char* next = nullptr;  // past the '>'
};

// `<name ...>` or `<name .../>` with well-formed, quoted attributes that
// need no decoding; no namespace declaration.
template <size_t N>
Got startTag(const char* p, const char* end, const char (&name)[N], StartTag& tag) {
    constexpr auto size = static_cast<ptrdiff_t>(N - 1);
    if (end - p >= 2 && (p[0] != '<' || p[1] != name[0]))
        return Got::No;
    if (end - p < size + 2)
        return Got::Short;
    if (p[0] != '<' || std::memcmp(p + 1, name, N - 1) != 0)
        return Got::No;
    const char* q = p + 1 + size;
    if (!afterName(*q))
        return Got::No;
    tag.count = 0;
    tag.selfClosing = false;
    for (;;) {
        while (space(*q))
            ++q;
        if (q == end)
            return Got::Short;
        if (*q == '>') {
            tag.next = q + 1;
            return Got::Yes;
        }
        if (*q == '/') {
            if (q + 1 == end)
                return Got::Short;
            if (q[1] != '>')
                return Got::No;
            tag.selfClosing = true;
            tag.next = q + 2;
            return Got::Yes;
        }
        if (tag.count == StartTag::kMax)
            return Got::No;
        const char* an = q;
        while (!(kInTag[static_cast<unsigned char>(*q)] & kEndsName))  // *end is NUL
            ++q;
        if (q == end)
            return Got::Short;
        if (*q != '=' || q == an ||
            (*an == 'x' && std::string_view(an, q - an).starts_with("xmlns")))
            return Got::No;
        const std::string_view attName(an, static_cast<size_t>(q - an));
        if (++q == end)
            return Got::Short;
        const char quote = *q;
        if (quote != '"' && quote != '\'')
            return Got::No;
        const char* v = ++q;
        for (;;) {
            while (!(kInTag[static_cast<unsigned char>(*q)] & kEndsValue))
                ++q;
            if (q == end)
                return Got::Short;
            if (*q == quote)
                break;
            if (*q != '"' && *q != '\'')
                return Got::No;
            ++q;  // the other quote
        }
        tag.atts[tag.count++] = {attName, std::string_view(v, static_cast<size_t>(q - v))};
        if (++q == end)
            return Got::Short;
        if (!afterName(*q))
            return Got::No;
    }
}

// `</name>`, exactly.
template <size_t N>
Got endTag(const char* p, const char* end, const char (&name)[N], const char*& next) {
    constexpr auto size = static_cast<ptrdiff_t>(N - 1);
    if (end - p >= 2 && (p[0] != '<' || p[1] != '/'))
        return Got::No;
    if (end - p < size + 3)
        return Got::Short;
    if (p[0] != '<' || std::memcmp(p + 2, name, N - 1) != 0 || p[size + 2] != '>')
        return Got::No;
    next = p + size + 3;
    return Got::Yes;
}

extern const std::array<bool, 256> kNotPlainInText;

// Whether text stands as it is, with nothing to decode or check.
inline bool plainText(std::string_view text) {
    for (const char c : text)
        if (kNotPlainInText[static_cast<unsigned char>(c)])
            return false;
    return true;
}

// Appends text decoded as the scanner decodes it (entities, character
// references, line ends); false, with `out` unspecified, when the scanner
// would refuse it.
bool appendText(std::string& out, const char* p, const char* end);

// Checks `text` as the scanner would, decoding it into `scratch` (and
// pointing `text` there) when it must; false when the scanner would refuse it.
bool decodeText(std::string_view& text, std::string& scratch);

// The text up to the next '<' as `text` (decoded into `scratch` when it
// must be), then `</name>`. No when `text` already holds one: two would join.
template <size_t N>
Got textThenEnd(const char* p, const char* end, const char (&name)[N], std::string& scratch,
                std::string_view& text, const char*& next) {
    const auto* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
    if (!lt)
        return Got::Short;
    if (lt != p) {
        if (!text.empty())
            return Got::No;
        text = std::string_view(p, static_cast<size_t>(lt - p));
        if (!plainText(text) && !decodeText(text, scratch))
            return Got::No;
    }
    return endTag(lt, end, name, next);
}

}  // namespace plain

}  // namespace tessaro::sheet::formats
