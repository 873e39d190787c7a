/*
 * Checks the three title decoders (UTF-8, Latin-1 and compound text) against one table of raw
 * bytes and the UTF-8 text each should give back. The table covers bad sequences, an embedded NUL,
 * compound-text character sets and escapes, and the cut to 511 characters.
 */
#include "platform/window_title.h"

#include <gtest/gtest.h>

#include <functional>

namespace tessaro::platform {
namespace {

using namespace std::string_literals;

// Builds inputs longer than the cut. Repeat("😀", 600) is 2400 bytes, yet the expected result keeps
// 511 of them, so the cut counts characters, not bytes.
std::string Repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// The bytes each undecodable unit becomes in the expected output. The table expects one per bad
// byte, so the three bytes of an encoded surrogate give three of them.
const std::string kFffd = "\xEF\xBF\xBD";

struct Case {
    const char* what;
    // Held as std::function so that one table can mix the three decoders, which are taken below as
    // plain function pointers.
    std::function<std::string(std::string_view)> decode;
    std::string bytes;
    std::string expected;
};

TEST(WindowTitle, DecodesAndCuts) {
    const auto utf8 = TitleFromUtf8;
    const auto latin1 = TitleFromLatin1;
    const auto ct = TitleFromCompoundText;
    // Cut input is handled differently by encoding. A cut UTF-8 tail still yields a replacement
    // per byte, but a compound-text double-byte character missing its second byte yields nothing
    // at all.
    const std::vector<Case> cases = {
        {"utf-8 as it stands", utf8, "통합 문서1 - Excel", "통합 문서1 - Excel"},
        {"stray byte", utf8,
         "a\xFF"
         "b",
         "a" + kFffd + "b"},
        {"overlong slash", utf8, "\xC0\xAF", kFffd + kFffd},
        {"surrogate", utf8, "\xED\xA0\x80", kFffd + kFffd + kFffd},
        {"cut sequence at the end", utf8, "a\xEA\xB0", "a" + kFffd + kFffd},
        {"stops at NUL", utf8, "ab\0cd"s, "ab"},
        {"511 four-byte characters", utf8, Repeat("😀", 600), Repeat("😀", 511)},
        {"511 after a bad byte", utf8, "\xFF" + Repeat("가", 600), kFffd + Repeat("가", 510)},
        {"latin-1", latin1, "Caf\xE9 - Excel", "Café - Excel"},
        {"latin-1 cut", latin1, Repeat("\xE9", 600), Repeat("é", 511)},
        {"ct latin-1 right half", ct, "Caf\xE9", "Café"},
        {"ct utf-8 segment", ct, "\x1B%G통합\x1B%@ - Excel", "통합 - Excel"},
        {"ct unterminated utf-8 segment", ct, "\x1B%G통합", "통합"},
        {"ct ks c 5601 in GR", ct, "\x1B$)C\xB0\xA1 - Excel", "가 - Excel"},
        {"ct ks c 5601 in GL", ct, "\x1B$(C\x30\x21\x1B(B - Excel", "가 - Excel"},
        {"ct latin-2", ct, "\x1B-B\xB1", "ą"},
        {"ct unknown set", ct, "\x1B-Z\xE9!", kFffd + "!"},
        {"ct direction marks", ct,
         "\x9B"
         "1]abc\x9B]",
         "abc"},
        {"ct escape cut short", ct, "ab\x1B$", "ab"},
        {"ct double byte cut short", ct, "\x1B$)C\xB0", ""},
        {"ct extended segment past the end", ct, "a\x1B%/1\x80\xFFxyz", "a" + kFffd},
        {"ct cut", ct, Repeat("x", 600), Repeat("x", 511)},
    };
    for (const auto& c : cases) {
        // All cases run inside one test, so the trace labels each failure with its case.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.decode(c.bytes), c.expected);
    }
}

}  // namespace
}  // namespace tessaro::platform
