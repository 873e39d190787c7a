// The .mo reader: lookups, plural forms by the catalogue's own expression,
// and files that are not sound catalogues.
#include "merge/catalogue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/scratch.h"

namespace {

namespace fs = std::filesystem;
using tessaro::merge::MessageCatalogue;

struct Catalogue : ::testing::Test {
    const tessaro::test::ScratchDir scratch{"tessaro-catalogue"};
    const fs::path dir = scratch.path();

    // Compiles `po` with msgfmt, as the build does.
    fs::path compile(const std::string& po) {
        std::ofstream(dir / "t.po") << po;
        const std::string cmd =
            "msgfmt -o '" + (dir / "t.mo").string() + "' '" + (dir / "t.po").string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << po;
        return dir / "t.mo";
    }
};

// Three forms chosen by the expression, as Slavic languages have them.
constexpr const char* kThreeForms = R"(msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"
"Plural-Forms: nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);\n"

msgid "b"
msgstr "B"

msgid "a %1$s file"
msgid_plural "a %1$s files"
msgstr[0] "one"
msgstr[1] "few"
msgstr[2] "many"

msgid "untranslated"
msgstr ""
)";

TEST_F(Catalogue, FindsTextsAndPluralForms) {
    const auto c = MessageCatalogue::load(compile(kThreeForms));
    ASSERT_TRUE(c);
    EXPECT_STREQ(c->find("b"), "B");
    EXPECT_EQ(c->find("c"), nullptr);
    EXPECT_EQ(c->find("untranslated"), nullptr);
    EXPECT_EQ(c->find("a"), nullptr);  // a prefix of an entry is not the entry
    const struct {
        unsigned long n;
        const char* form;
    } cases[] = {{1, "one"},   {21, "one"}, {11, "many"}, {2, "few"},    {24, "few"},
                 {12, "many"}, {5, "many"}, {0, "many"},  {111, "many"}, {101, "one"}};
    for (const auto& k : cases)
        EXPECT_STREQ(c->findPlural("a %1$s file", k.n), k.form) << k.n;
    EXPECT_EQ(c->findPlural("b %1$s", 1), nullptr);
}

TEST_F(Catalogue, ABrokenPluralExpressionTakesTheFirstForm) {
    for (const char* expression : {"n/0", "(n", "n ? 1", "m", "n==1 ? 1 : 7", "n !!= 1"}) {
        std::string po = kThreeForms;
        const size_t at = po.find("plural=(") + 7;
        po.replace(at, po.find(";\\n", at) - at, expression);
        const auto c = MessageCatalogue::load(compile(po));
        ASSERT_TRUE(c) << expression;
        EXPECT_EQ(c->pluralIndex(5), 0u) << expression;
    }
}

TEST_F(Catalogue, WhatIsNoSoundCatalogueIsNotLoaded) {
    const fs::path mo = compile(kThreeForms);
    std::string bytes;
    {
        std::ifstream in(mo, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_FALSE(MessageCatalogue::load(dir / "missing.mo"));
    const auto damaged = [&](const std::string& content) {
        std::ofstream(dir / "bad.mo", std::ios::binary) << content;
        return !MessageCatalogue::load(dir / "bad.mo");
    };
    EXPECT_TRUE(damaged(bytes.substr(0, 20)));
    EXPECT_TRUE(damaged(bytes.substr(0, bytes.size() - 3)));  // the last string cut off
    std::string wrongMagic = bytes;
    wrongMagic[0] = 'x';
    EXPECT_TRUE(damaged(wrongMagic));
    std::string tooMany = bytes;
    tooMany[8] = '\x7f';  // more entries than the file holds
    EXPECT_TRUE(damaged(tooMany));
    std::string pastTheEnd = bytes;
    pastTheEnd[12 + 2] = '\x7f';  // the table of originals far past the end
    EXPECT_TRUE(damaged(pastTheEnd));
}

}  // namespace
