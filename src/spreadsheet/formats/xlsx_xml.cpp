/*
 * Streams one zip entry through expat in fixed-size chunks and forwards element starts, ends and
 * character data to an XmlHandler, with namespace prefixes stripped from element names. The C
 * callbacks share a ParseState through expat's user data. They catch handler exceptions, store
 * them there and stop the parser. parseXmlEntry rethrows those exceptions after each buffer, and
 * turns refused DOCTYPE or entity declarations and malformed XML into a FileError. Helpers look up
 * attributes by local name and decode _xHHHH_ escapes into UTF-8.
 */
#include "spreadsheet/formats/xlsx_xml.h"

#include <expat.h>

#include <cstring>
#include <exception>

#include "spreadsheet/errors.h"

namespace tessaro::sheet::formats {
namespace {

// Bytes asked of expat per XML_GetBuffer call, and so the most read from the entry per loop pass.
constexpr int kChunk = 256 * 1024;

// error and refused are set only by the callbacks and are checked by parseXmlEntry after every
// XML_ParseBuffer call.
struct ParseState {
    XML_Parser parser;
    XmlHandler* handler;
    std::exception_ptr error;
    std::string refused;  // why the parse was stopped by us
};

void stop(ParseState* st) {
    // XML_FALSE makes the stop final, so the current XML_ParseBuffer returns an error status; the
    // caller checks error and refused first so the real cause is reported.
    XML_StopParser(st->parser, XML_FALSE);
}

// expat is C: nothing may unwind through it, so errors are parked here.
void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts) {
    auto* st = static_cast<ParseState*>(data);
    try {
        st->handler->start(localName(name), atts);
    } catch (...) {
        st->error = std::current_exception();
        stop(st);
    }
}

void XMLCALL onEnd(void* data, const XML_Char* name) {
    auto* st = static_cast<ParseState*>(data);
    try {
        st->handler->end(localName(name));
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

// Any DOCTYPE is refused outright rather than parsed with limits on entity expansion.
void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* st = static_cast<ParseState*>(data);
    st->refused =
        "declares a DOCTYPE, which xlsx parts never do (refused: it could expand "
        "entities without bound)";
    stop(st);
}

void XMLCALL onEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                      const XML_Char*, const XML_Char*, const XML_Char*) {
    auto* st = static_cast<ParseState*>(data);
    st->refused = "declares XML entities (refused)";
    stop(st);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Has no four-byte branch; decodeXmlEscapes passes at most four hex digits, so cp never exceeds
// 0xFFFF. Example: 0xE9 gives 0xC3 0xA9.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// Keeps what follows the first colon, so "x:row" gives "row"; the view points into name, which
// must outlive it.
std::string_view localName(const char* name) {
    const char* colon = std::strchr(name, ':');
    return colon ? std::string_view(colon + 1) : std::string_view(name);
}

// atts is expat's null-terminated array of name, value pairs; the first attribute whose local name
// matches wins, so "r:id" matches "id". Returns nullptr if none does.
const char* xmlAttr(const char** atts, std::string_view name) {
    for (; *atts; atts += 2)
        if (localName(atts[0]) == name)
            return atts[1];
    return nullptr;
}

void parseXmlEntry(ZipArchive& archive, int64_t index, XmlHandler& handler) {
    ZipEntryReader in(archive, index);
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser)
        throw FileError(archive.file(), "not enough memory to read " + in.name());
    struct Free {
        XML_Parser p;
        ~Free() { XML_ParserFree(p); }
    } guard{parser};
    ParseState st{parser, &handler, nullptr, {}};
    XML_SetUserData(parser, &st);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    XML_SetStartDoctypeDeclHandler(parser, onDoctype);
    XML_SetEntityDeclHandler(parser, onEntity);

    // The last call passes n == 0 as final so expat can report unclosed elements; the loop ends
    // only after that call passes every check.
    for (;;) {
        void* buf = XML_GetBuffer(parser, kChunk);
        if (!buf)
            throw FileError(archive.file(), "not enough memory to read " + in.name());
        const size_t n = in.read(static_cast<char*>(buf), kChunk);
        const XML_Status status = XML_ParseBuffer(parser, static_cast<int>(n), n == 0);
        // Handler exceptions come first, then refusals, so neither is reported as the
        // aborted-parse error that stopping produces.
        if (st.error)
            std::rethrow_exception(st.error);
        if (!st.refused.empty())
            throw FileError(archive.file(),
                            "not a valid xlsx file: " + in.name() + " " + st.refused);
        if (status != XML_STATUS_OK)
            throw FileError(archive.file(), "not a valid xlsx file: " + in.name() +
                                                " is not well-formed XML (line " +
                                                std::to_string(XML_GetCurrentLineNumber(parser)) +
                                                ": " + XML_ErrorString(XML_GetErrorCode(parser)) +
                                                ")");
        if (n == 0)
            break;
    }
}

// Replaces each "_x" plus four hex digits plus "_" with that code point in UTF-8, so "A_x000D_B"
// becomes A, CR, B; surrogate values are dropped, and malformed runs are copied as written.
void decodeXmlEscapes(std::string& text) {
    // With no "_x" anywhere the text is left untouched and nothing is allocated.
    size_t pos = text.find("_x");
    if (pos == std::string::npos)
        return;
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // i + 6 < size guarantees the closing underscore's index is in range.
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
                if (cp < 0xD800 || cp > 0xDFFF)
                    appendUtf8(out, cp);
                i += 7;
                continue;
            }
        }
        out += text[i++];
    }
    text = std::move(out);
}

}  // namespace tessaro::sheet::formats
