// The message table: one sentence per error kind, naming the file or folder.
#include "merge/messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace {

using namespace tessaro;
using merge::Language;
using sheet::ErrorKind;

TEST(Messages, EveryKindHasAKoreanSentenceNamingTheFile) {
    struct Case {
        ErrorKind kind;
        const char* korean;
        const char* english;
    };
    // Folder kinds name the folder the file was to be written into.
    const Case cases[] = {
        {ErrorKind::FileMissing, "/d/a.xls: 파일을 찾을 수 없습니다.",
         "/d/a.xls: the file was not found."},
        {ErrorKind::NoPermission, "/d/a.xls: 파일을 읽을 권한이 없습니다.",
         "/d/a.xls: no permission to read the file."},
        {ErrorKind::NotSpreadsheet, "/d/a.xls: 스프레드시트 파일이 아닙니다.",
         "/d/a.xls: not a spreadsheet file."},
        {ErrorKind::Damaged, "/d/a.xls: 파일이 손상되어 열 수 없습니다.",
         "/d/a.xls: the file is damaged and can't be opened."},
        {ErrorKind::PasswordProtected, "/d/a.xls: 암호로 보호된 파일이라 열 수 없습니다.",
         "/d/a.xls: the file is password-protected and can't be opened."},
        {ErrorKind::Unsupported, "/d/a.xls: 지원하지 않는 형식입니다.",
         "/d/a.xls: this kind of file is not supported."},
        {ErrorKind::DiskFull, "/d/a.xls: 디스크 공간이 부족하여 저장하지 못했습니다.",
         "/d/a.xls: the disk is full; the file was not saved."},
        {ErrorKind::FolderMissing, "/d: 폴더가 없습니다.", "/d: the folder does not exist."},
        {ErrorKind::FolderReadOnly, "/d: 폴더에 쓸 수 없습니다.", "/d: the folder is read-only."},
    };
    for (const Case& c : cases) {
        // A FileError is built from its path, kind and detail. The folder kinds name the path's
        // folder, "/d", not the file.
        const sheet::FileError error("/d/a.xls", c.kind, "detail in English");
        const merge::ErrorMessage ko = merge::describeError(error, "", Language::Korean);
        EXPECT_EQ(ko.sentence, c.korean);
        EXPECT_EQ(ko.detail, "detail in English");
        EXPECT_EQ(ko.kind, c.kind);
        // joinMessage puts the sentence, a newline, and then the detail.
        EXPECT_EQ(merge::joinMessage(ko), std::string(c.korean) + "\ndetail in English");
        EXPECT_EQ(merge::describeError(error, "", Language::English).sentence, c.english);
    }
}

TEST(Messages, LimitsAndFaultsOfOursAreSaidAsSuch) {
    using Unit = sheet::Limit::Unit;
    // The limit is said in the sentence's language; the detail stays English.
    const struct {
        sheet::Limit limit;
        const char* korean;
        const char* english;
    } limits[] = {
        {{Unit::Rows, 65536}, "65,536행", "65,536 rows"},
        {{Unit::Columns, 256}, "256열", "256 columns"},
        {{Unit::Rows, 1048576}, "1,048,576행", "1,048,576 rows"},
        {{Unit::Columns, 16384}, "16,384열", "16,384 columns"},
        {{Unit::Characters, 32767}, "32,767자", "32,767 characters"},
        {{Unit::CellStyles, 3985}, "3,985개의 셀 서식", "3,985 cell styles"},
    };
    for (const auto& c : limits) {
        // A LimitError carries a detail and the limit. The sentence names the output path given as
        // the second argument, with the count in thousands groups and the unit in parentheses.
        const sheet::LimitError limit("the sheet \"Sheet1\" has too many", c.limit);
        const merge::ErrorMessage ko = merge::describeError(limit, "/o/m.xls", Language::Korean);
        EXPECT_EQ(ko.sentence,
                  std::string("/o/m.xls: 이 형식에 담을 수 없는 크기입니다. (") + c.korean + ")");
        EXPECT_EQ(ko.detail, "the sheet \"Sheet1\" has too many");
        EXPECT_EQ(merge::describeError(limit, "/o/m.xls", Language::English).sentence,
                  std::string("/o/m.xls: too large for this format. (") + c.english + ")");
    }
    // A LimitError without a limit ends the sentence with no parentheses.
    EXPECT_EQ(
        merge::describeError(sheet::LimitError("too many"), "/o/m.xls", Language::Korean).sentence,
        "/o/m.xls: 이 형식에 담을 수 없는 크기입니다.");

    // An input past a limit of what is read says so, and names the limit.
    const sheet::FileError fields("/d/wide.csv", sheet::Limit{Unit::Columns, 16384},
                                  "row 1 has more than 16,384 fields");
    EXPECT_EQ(merge::describeError(fields, "", Language::English).sentence,
              "/d/wide.csv: the file exceeds the limit of 16,384 columns.");
    const merge::ErrorMessage wide = merge::describeError(fields, "", Language::Korean);
    EXPECT_EQ(wide.sentence, "/d/wide.csv: 파일이 한도(16,384열)를 넘습니다.");
    EXPECT_EQ(wide.detail, "row 1 has more than 16,384 fields");
    // TooLarge without a limit gets the general wording.
    EXPECT_EQ(merge::describeError(sheet::FileError("/d/a.html", ErrorKind::TooLarge, "deep"), "",
                                   Language::English)
                  .sentence,
              "/d/a.html: the file exceeds a limit of what can be read.");

    // A logic error or a failed allocation is not the user's file being bad.
    const std::logic_error bug("vector::at");
    // Exceptions that are not sheet errors take kind Internal. Their sentence drops the path and
    // quotes what().
    const merge::ErrorMessage internal = merge::describeError(bug, "/d/a.csv", Language::Korean);
    EXPECT_EQ(internal.kind, ErrorKind::Internal);
    EXPECT_EQ(internal.sentence, "내부 오류가 발생했습니다: vector::at");
    EXPECT_EQ(merge::describeError(std::bad_alloc(), "", Language::English).sentence,
              "Internal error: out of memory");
}

TEST(Messages, KoreanWhenTheLocaleOrLanguageSaysSo) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* language;
        Language expected;
    };
    // LC_ALL, then LC_MESSAGES, then LANG, where an empty value counts as unset. The case with
    // LANG ko_KR and LANGUAGE "de:fr" comes out English: once LANGUAGE is consulted and no entry
    // matches, LANG is not used. A C, POSIX or empty locale ignores LANGUAGE.
    const Case cases[] = {
        {"", "", "ko_KR.UTF-8", "", Language::Korean},
        {"", "C", "ko_KR.UTF-8", "", Language::English},
        {"ko_KR.UTF-8", "C", "C", "", Language::Korean},
        {"", "", "", "", Language::English},
        {"en_US.UTF-8", "", "ko_KR.UTF-8", "", Language::English},
        // LANGUAGE comes first, entry by entry, unless the locale is C.
        {"", "", "en_US.UTF-8", "ko", Language::Korean},
        {"", "", "C.UTF-8", "de:ko_KR:en", Language::Korean},
        {"", "", "ko_KR.UTF-8", "en_GB:ko", Language::English},
        {"", "", "ko_KR.UTF-8", "de:fr", Language::English},  // none of ours
        {"", "", "en_US.UTF-8", "C:ko", Language::English},
        {"", "", "C", "ko", Language::English},
        {"POSIX", "", "", "ko", Language::English},
        {"", "", "", "ko", Language::English},
    };
    // setenv with an empty string sets an empty value rather than removing the variable, so these
    // cases test empty values.
    for (const Case& c : cases) {
        ::setenv("LC_ALL", c.lcAll, 1);
        ::setenv("LC_MESSAGES", c.lcMessages, 1);
        ::setenv("LANG", c.lang, 1);
        ::setenv("LANGUAGE", c.language, 1);
        EXPECT_EQ(merge::languageFromEnvironment(), c.expected)
            << c.lcAll << "|" << c.lcMessages << "|" << c.lang << "|" << c.language;
    }
    // Removed afterwards, so later tests do not inherit the last case's locale.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"})
        ::unsetenv(name);
}

TEST(Messages, PositionalArgumentsMayBeReordered) {
    const struct {
        const char* pattern;
        const char* filled;
    } cases[] = {
        {"%1$s: %2$s", "a: b"},
        {"%2$s(%1$s)", "b(a)"},
        {"%1$s and %1$s", "a and a"},
        {"100%% of %1$s", "100% of a"},
        {"%3$s|%0$s|%12$s", "||"},           // no such argument
        {"50% %s %1$d %", "50% %s %1$d %"},  // not ours: kept as written
        {"%1$", "%1$"},
    };
    // "%N$s" takes the Nth argument, counting from 1; N of 0 or past the list gives nothing. "%%"
    // gives '%', and any other '%' sequence, even the cut-off "%1$", stays as written.
    for (const auto& c : cases)
        EXPECT_EQ(merge::format(c.pattern, {"a", "b"}), c.filled) << c.pattern;
}

TEST(Messages, PluralFormsComeFromTheCatalogue) {
    // English takes the singular only for 1, so 0 gets the plural. Korean has one form for every
    // count.
    EXPECT_STREQ(merge::translatePlural("%1$s file", "%1$s files", 1, Language::English),
                 "%1$s file");
    EXPECT_STREQ(merge::translatePlural("%1$s file", "%1$s files", 0, Language::English),
                 "%1$s files");
    EXPECT_STREQ(merge::translatePlural("%1$s file", "%1$s files", 1, Language::Korean),
                 "파일 %1$s개");
    EXPECT_STREQ(merge::translatePlural("%1$s file", "%1$s files", 7, Language::Korean),
                 "파일 %1$s개");
    // A text the catalogue lacks stays as written.
    EXPECT_STREQ(merge::translate("no such text", Language::Korean), "no such text");
}

}  // namespace
