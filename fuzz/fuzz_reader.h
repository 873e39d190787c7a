// What every reader target checks: bytes in, a workbook or a FileError that
// names the file out. Any other exception, a crash, a leak or a sanitizer
// report is a fault the fuzzer stops on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "spreadsheet/errors.h"
#include "spreadsheet/formats/common/byte_source.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/number_format.h"
#include "spreadsheet/workbook.h"
#include "spreadsheet/worksheet.h"

namespace tessaro::fuzz {

// Shows every cell as the merge and the CSV writer would, so that what the
// reader stored (styles, string ids, formulas) is used, not just built.
inline void touch(const sheet::Workbook& book) {
    sheet::CellDisplay display(book);
    std::string text;
    for (sheet::Worksheet* ws : book.worksheets()) {
        for (int r = 0; r < ws->rowSlots(); ++r) {
            const sheet::Row* row = ws->row(r);
            if (!row)
                continue;
            for (const sheet::Cell& c : row->cells) {
                text.clear();
                display.append(c, text);
                if (c.hasFormula())
                    text += ws->formula(r, c.col);
            }
        }
        (void)ws->usedRange();
        (void)ws->arrayRanges();
    }
}

template <class Read>
int readOne(const uint8_t* data, size_t size, const char* name, Read read) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {  // what picks the reader sees every input too
        (void)sheet::formats::detectBytes(bytes, name);
    } catch (const sheet::FileError& e) {
        if (e.file() != name)
            std::abort();
    }
    try {
        sheet::formats::ByteSource src(bytes, name);
        std::unique_ptr<sheet::Workbook> book = read(src);
        touch(*book);
    } catch (const sheet::FileError& e) {
        if (e.file() != name)
            std::abort();  // an error must name the file it is about
    } catch (const sheet::LimitError&) {
    }
    return 0;
}

}  // namespace tessaro::fuzz
