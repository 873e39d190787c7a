// Text of BIFF2 to BIFF7 files: byte strings in the workbook's code page
// (the CODEPAGE record; 1252 when there is none), turned into UTF-8 through
// iconv. Internal to the formats folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaro::sheet::formats::biff {

class CodePage {
  public:
    CodePage();
    ~CodePage();
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    // Switches to Windows code page `id` as CODEPAGE gives it; false when
    // this system can't convert it.
    bool set(uint16_t id);
    uint16_t id() const { return id_; }
    // Appends the UTF-8 of `size` bytes; a byte that is no character of the
    // code page becomes U+FFFD.
    void decode(const uint8_t* bytes, size_t size, std::string& out);

  private:
    uint16_t id_ = 1252;
    void* cd_ = nullptr;  // iconv_t
};

}  // namespace tessaro::sheet::formats::biff
