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

#include <cstdint>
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

class XmlHandler {
  public:
    explicit XmlHandler(XmlNs ns = XmlNs::Any) : ns_(ns) {}
    virtual ~XmlHandler() = default;
    XmlNs vocabulary() const { return ns_; }
    // `atts` is a null-terminated name/value list (use xmlAttr to look one up).
    virtual void start(std::string_view name, const char** atts) = 0;
    virtual void end(std::string_view name) = 0;
    virtual void text(const char* /*s*/, int /*len*/) {}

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

}  // namespace tessaro::sheet::formats
