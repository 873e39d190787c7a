// The command line's texts through the catalogue: every one has its Korean
// form, and counts take their plural forms.
#include "cli/texts.h"

#include <gtest/gtest.h>

#include <string>

#include "merge/messages.h"

namespace {

using namespace tessaro;
using merge::Language;

// A text added to the code without its Korean line in po/ko.po would show
// English under a Korean locale.
TEST(Texts, EveryTextHasItsKoreanForm) {
    for (const cli::TextPattern& t : cli::allTexts()) {
        EXPECT_NE(std::string(cli::pattern(t.text, Language::Korean)), t.singular) << t.singular;
        EXPECT_STREQ(cli::pattern(t.text, Language::English), t.singular);
    }
    for (const char* paragraph : cli::helpParagraphs())
        EXPECT_NE(std::string(merge::translate(paragraph, Language::Korean)), paragraph)
            << paragraph;
    for (int k = 0; k <= static_cast<int>(sheet::ErrorKind::Internal); ++k) {
        const auto kind = static_cast<sheet::ErrorKind>(k);
        EXPECT_NE(merge::sentenceFor(kind, "f", "x", Language::Korean),
                  merge::sentenceFor(kind, "f", "x", Language::English))
            << sheet::kindName(kind);
    }
}

TEST(Texts, TheSummarySaysEachCountInItsForm) {
    EXPECT_EQ(cli::summary(Language::English, 1, 1, 1, "out.csv", "0.1"),
              "Merged 1 file (1 sheet, 1 row) into out.csv in 0.1 s.");
    EXPECT_EQ(cli::summary(Language::English, 2, 0, 1234567, "out.csv", "0.1"),
              "Merged 2 files (0 sheets, 1,234,567 rows) into out.csv in 0.1 s.");
    EXPECT_EQ(cli::summary(Language::Korean, 1, 3, 1000, "out.csv", "2.0"),
              "파일 1개(시트 3개, 1,000행)를 out.csv에 합쳤습니다. 걸린 시간 2.0초.");
    EXPECT_EQ(cli::sayCount(cli::Text::SummarySkipped, Language::English, 1), "Skipped 1 file.");
    EXPECT_EQ(cli::sayCount(cli::Text::SummarySkipped, Language::Korean, 2), "건너뛴 파일 2개.");
}

}  // namespace
