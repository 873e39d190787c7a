// xlsx packages: the zip, the relationships, workbook, styles, shared strings and sheet parts.
#include "fuzz_reader.h"
#include "spreadsheet/formats/common/readers.h"

using tessaro::sheet::formats::ByteSource;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return tessaro::fuzz::readOne(data, size, "fuzz.xlsx", [](const ByteSource& src) {
        return tessaro::sheet::formats::readXlsx(src);
    });
}
