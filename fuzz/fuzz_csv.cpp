// CSV and tab-separated text (the first byte picks the separator), in every encoding the reader
// detects.
#include "fuzz_reader.h"
#include "spreadsheet/formats/common/readers.h"

using tessaro::sheet::formats::ByteSource;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char separator = size > 0 && (data[0] & 1) ? '\t' : ',';
    return tessaro::fuzz::readOne(data, size, "fuzz.csv", [&](const ByteSource& src) {
        return tessaro::sheet::formats::readCsv(src, separator, {});
    });
}
