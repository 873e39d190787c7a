#include "merge/intake.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <utility>
#include <vector>

#include "common/scratch.h"

namespace fs = std::filesystem;
using tessaro::merge::CollectFolder;
using tessaro::merge::CollectPath;
using tessaro::merge::FileListLess;
using tessaro::merge::MergeIntoFileList;
using tessaro::merge::SortFileList;
using List = std::vector<std::string>;

namespace {

// Paths as the intake hands them out: text.
class TempTree : public tessaro::test::ScratchDir {
  public:
    TempTree() : ScratchDir("intake") {}
    std::string operator/(const std::string& rel) const { return (path() / rel).string(); }
    std::string root() const { return path().string(); }
    void link(const std::string& rel, const std::string& target) const {
        fs::create_symlink(target, *this / rel);
    }
};

List Sorted(List list) {
    SortFileList(list);
    return list;
}

}  // namespace

// Each name is checked by both routes: dropped on its own (whole path tested)
// and found by scanning the root (bare name tested).
TEST(Intake, FilterByRoute) {
    struct Case {
        const char* rel;
        bool dropped;
        bool scanned;
    };
    const Case cases[] = {
        {"a.xls", true, true},
        {"b.XLSX", true, true},
        {"c.csv", true, true},
        {"d.Csv", false, false},
        {"e.txt", false, false},
        {"h.Xlsx", false, false},
        {"f.xlsb", true, true},
        {"g.XLSM", true, true},
        {"old.xls.bak", true, true},
        {"~$report.xlsx", false, false},
        {"PROGRA~1/in.xls", false, true},
        {"2019.csv files/notes.txt", true, false},
    };
    TempTree tree;
    for (const Case& c : cases)
        tree.file(c.rel);

    List scanned;
    CollectPath(tree.root(), scanned);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rel);
        List dropped;
        CollectPath(tree / c.rel, dropped);
        EXPECT_EQ(dropped.size(), c.dropped ? 1u : 0u);
        const bool found = std::find(scanned.begin(), scanned.end(), tree / c.rel) != scanned.end();
        EXPECT_EQ(found, c.scanned);
    }
}

TEST(Intake, FolderScanListsExactlyThePassingRegularFiles) {
    TempTree tree;
    tree.file("top.xlsx");
    tree.file("sub/inner.csv");
    tree.file("sub/deeper/deepest/bottom.XLS");
    tree.file("sub/~$inner.xlsx");  // lock file
    tree.file(".hidden/secret.xls");
    tree.file("sub/.dot.csv");
    tree.file("~folder/kept.xls");  // "~" in a folder name doesn't matter when scanning
    tree.file("data/real.txt");
    tree.folder("empty");
    tree.link("sub/loop", "..");                     // back up the tree
    tree.link("dir.xlsx", "sub");                    // a folder under a passing name
    tree.link("alias.csv", "data/real.txt");         // a link to a file counts as the file
    tree.link("gone.xlsx", "nowhere/missing.xlsx");  // dangling
    ASSERT_EQ(::mkfifo((tree / "pipe.csv").c_str(), 0600), 0);  // would block a reader

    List list;
    int folders = 0;
    CollectFolder(tree.root() + "/", list, [&] { ++folders; });

    // A link to a folder is entered like the folder; one back up the tree is
    // not entered again, under either of its paths.
    const List expected =
        Sorted({tree / ".hidden/secret.xls", tree / "alias.csv", tree / "dir.xlsx/.dot.csv",
                tree / "dir.xlsx/deeper/deepest/bottom.XLS", tree / "dir.xlsx/inner.csv",
                tree / "sub/.dot.csv", tree / "sub/deeper/deepest/bottom.XLS",
                tree / "sub/inner.csv", tree / "top.xlsx", tree / "~folder/kept.xls"});
    EXPECT_EQ(Sorted(list), expected);
    // root, sub, deeper, deepest, .hidden, ~folder, data, empty, the three of
    // dir.xlsx, and the two loops opened and left.
    EXPECT_EQ(folders, 13);
}

// Folders that can't be opened are handed to the caller, never skipped
// silently: one whose path is past what the system takes (as root too), and
// one without read permission (only for a user other than root).
TEST(Intake, FoldersThatCantBeOpenedAreReported) {
    TempTree tree;
    tree.file("a.csv");
    const std::string deep = tessaro::test::deepFolder(tree / "long");
    tree.folder("locked");
    tree.file("locked/hidden.csv");
    const bool root = ::geteuid() == 0;
    ASSERT_EQ(::chmod((tree / "locked").c_str(), 0), 0);

    List list;
    std::vector<std::pair<std::string, int>> unreadable;
    CollectPath(tree.root(), list, {}, [&](const std::string& folder, int error) {
        unreadable.emplace_back(folder, error);
    });
    ::chmod((tree / "locked").c_str(), 0700);
    tessaro::test::removeDeep(tree / "long");

    EXPECT_EQ(Sorted(list),
              root ? Sorted({tree / "a.csv", tree / "locked/hidden.csv"}) : List{tree / "a.csv"});
    std::sort(unreadable.begin(), unreadable.end());
    std::vector<std::pair<std::string, int>> expected = {{deep, ENAMETOOLONG}};
    if (!root)
        expected.emplace_back(tree / "locked", EACCES);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(unreadable, expected);
}

TEST(Intake, DroppedPathsOfEveryKind) {
    TempTree tree;
    tree.file("dir/a.xls");
    tree.file("dir/sub/b.csv");
    tree.link("to-dir", "dir");
    tree.link("dangling.xls", "missing.xls");

    List list;
    int folders = 0;
    const auto count = [&] { ++folders; };

    // A folder whose path already ends with '/' still gets one appended.
    CollectPath(tree / "dir/", list, count);
    EXPECT_EQ(Sorted(list), Sorted({tree / "dir//a.xls", tree / "dir//sub/b.csv"}));

    // A dropped link to a folder is scanned like the folder.
    list.clear();
    CollectPath(tree / "to-dir", list, count);
    EXPECT_EQ(Sorted(list), Sorted({tree / "to-dir/a.xls", tree / "to-dir/sub/b.csv"}));

    // Unreadable paths are taken as folders and add nothing.
    list.clear();
    folders = 0;
    CollectPath(tree / "missing", list, count);
    CollectPath(tree / "dangling.xls", list, count);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(folders, 2);

    // An empty path must not turn into a scan of "/".
    folders = 0;
    CollectPath("", list, count);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(folders, 0);
}

TEST(Intake, ListOrderIgnoresCaseAndKeepsDuplicates) {
    List list = {"/d/B.xls", "/d/c.xls"};
    MergeIntoFileList(list,
                      {"/d/c.xls", "/D/a.xls", "/d/b.xls", "/d/a.xlsx", "/d/\xEB\x8D\xB0.csv"});
    // Equal but for case: by code point; Hangul after Latin letters.
    const List expected = {"/D/a.xls", "/d/a.xlsx", "/d/B.xls",           "/d/b.xls",
                           "/d/c.xls", "/d/c.xls",  "/d/\xEB\x8D\xB0.csv"};
    EXPECT_EQ(list, expected);
    EXPECT_TRUE(FileListLess("/d/A.xls", "/d/a.xls"));
    EXPECT_FALSE(FileListLess("/d/a.xls", "/d/A.xls"));
    EXPECT_FALSE(FileListLess("/d/a.xls", "/d/a.xls"));
}

// Pairs in list-box order: the first sorts before the second.
TEST(Intake, ListOrderFollowsTheListBox) {
    const std::pair<const char*, const char*> pairs[] = {
        {"/d/ab.xlsx", "/d/a-c.xlsx"},  // hyphen ignored: "ab" < "ac"
        {"/d/ab.xlsx", "/d/a'c.xlsx"},  // apostrophe ignored
        {"/d/ac.xlsx", "/d/a-c.xlsx"},  // equal but for the hyphen: by code point
        {"/d/_a.csv", "/d/1.csv"},      // punctuation before digits
        {"/d/(1).csv", "/d/_1.csv"},    // punctuation in the list box's order
        {"/d/9.csv", "/d/a.csv"},       // digits before letters
        {"/d/10.csv", "/d/9.csv"},      // digit by digit, not by value
        {"/d/Z.csv", "/d/가.csv"},      // Latin before Hangul (가)
        {"/d/가.csv", "/d/나.csv"},     // 가 before 나
        {"/d/힣.csv", "/d/一.csv"},     // Hangul before Han (一)
        {"/d/a b.csv", "/d/a_b.csv"},   // space first
        {"/d/a.csv", "/d/a/b.csv"},     // '.' before the folder separator
        {"/d/a/z.csv", "/d/a_b.csv"},   // the separator weighs as a backslash, before '_'
        {"/d/été.csv", "/d/f.csv"},     // é sorts with e
        {"/D/x.csv", "/d/x.csv"},       // case ignored, then code point
        // Accented letters sort with their base letter; the accents come
        // second, over the whole name; then case; then hyphens.
        {"/d/ä.csv", "/d/ab.xlsx"},   // ä as a: '.' before 'b'
        {"/d/áb.csv", "/d/a-c.csv"},  // á as a: 'b' before 'c'
        {"/d/a.csv", "/d/ä.csv"},     // no accent first
        {"/d/ab.csv", "/d/Áb.csv"},   // the accent before case
        {"/d/eá.csv", "/d/éa.csv"},   // the first accent that differs decides
        {"/d/é.csv", "/d/è.csv"},     // acute, grave, circumflex, diaeresis
        {"/d/è.csv", "/d/ê.csv"},
        {"/d/ê.csv", "/d/ë.csv"},
        {"/d/Ä.csv", "/d/ä.csv"},     // same accent: upper case first
        {"/d/a-B.csv", "/d/ab.csv"},  // case before the ignored hyphen
        {"/d/ā.csv", "/d/b.csv"},     // Latin Extended letters too
        {"/d/c.csv", "/d/č.csv"},
        {"/d/č.csv", "/d/d.csv"},
        {"/d/l.csv", "/d/ł.csv"},  // a stroke counts as an accent
        {"/d/ł.csv", "/d/m.csv"},
        {"/d/ệ.csv", "/d/f.csv"},  // Vietnamese letters with two marks
        {"/d/ß.csv", "/d/t.csv"},  // ß with s
    };
    for (auto [a, b] : pairs) {
        EXPECT_TRUE(FileListLess(a, b)) << a << " < " << b;
        EXPECT_FALSE(FileListLess(b, a)) << b << " < " << a;
    }
}

TEST(Intake, AccentedNamesSortWithTheirBaseLetters) {
    EXPECT_EQ(Sorted({"/d/ab.xlsx", "/d/a-c.xlsx", "/d/ä.csv", "/d/B.csv", "/d/z.csv", "/d/ł.csv"}),
              (List{"/d/ä.csv", "/d/ab.xlsx", "/d/a-c.xlsx", "/d/B.csv", "/d/ł.csv", "/d/z.csv"}));
}

// Several batches merged one after another give the same list as sorting all
// of them at once, whatever order they came in.
TEST(Intake, MergedBatchesMatchOneSort) {
    std::mt19937 rng(7);
    const std::string letters = "aAbBcC_.~";
    auto randomPath = [&] {
        std::string s = "/";
        for (int i = 0, n = 1 + static_cast<int>(rng() % 6); i < n; ++i)
            s += letters[rng() % letters.size()];
        return s;
    };
    List merged, all;
    for (int batch = 0; batch < 20; ++batch) {
        List b;
        for (int i = 0, n = static_cast<int>(rng() % 300); i < n; ++i)
            b.push_back(randomPath());
        all.insert(all.end(), b.begin(), b.end());
        MergeIntoFileList(merged, b);
    }
    ASSERT_TRUE(std::is_sorted(merged.begin(), merged.end(),
                               [](auto& a, auto& b) { return FileListLess(a, b); }));
    // Same paths, and so the same list once ties are broken the same way.
    std::sort(merged.begin(), merged.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(merged, all);
}
