// Compound files: the OLE2 container (libgsf, then our own walk) and the BIFF5/7/8 workbook stream.
#include "fuzz_reader.h"
#include "spreadsheet/formats/common/readers.h"

using tessaro::sheet::formats::ByteSource;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return tessaro::fuzz::readOne(data, size, "fuzz.xls", [](const ByteSource& src) {
        return tessaro::sheet::formats::readXls(src);
    });
}
