// Bare BIFF2, BIFF3 and BIFF4 streams.
#include "fuzz_reader.h"
#include "spreadsheet/formats/common/readers.h"

using tessaro::sheet::formats::ByteSource;

// readOne also runs format detection on these bytes, then this reader; any FileError must name
// fuzz.xls.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return tessaro::fuzz::readOne(data, size, "fuzz.xls", [](const ByteSource& src) {
        return tessaro::sheet::formats::readBiffStream(src);
    });
}
