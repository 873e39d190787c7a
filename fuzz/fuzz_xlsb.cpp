// xlsb packages: the zip and the BIFF12 records of every part.
#include "fuzz_reader.h"
#include "spreadsheet/formats/common/readers.h"

using tessaro::sheet::formats::ByteSource;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return tessaro::fuzz::readOne(data, size, "fuzz.xlsb", [](const ByteSource& src) {
        return tessaro::sheet::formats::readXlsb(src);
    });
}
