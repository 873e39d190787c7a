#include "merge/intake.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>

#include "merge/latin_letters.h"
#include "spreadsheet/utf8.h"

namespace tessaro::merge {

bool PassesInputFilter(std::string_view text) {
    if (text.find('~') != std::string_view::npos)
        return false;
    static constexpr std::array<std::string_view, 6> kMarks = {".xls", ".xlsx", ".csv",
                                                               ".XLS", ".XLSX", ".CSV"};
    return std::any_of(kMarks.begin(), kMarks.end(), [text](std::string_view m) {
        return text.find(m) != std::string_view::npos;
    });
}

namespace {

struct Entry {
    std::string name;
    unsigned char type;
};

// A folder by its device and inode, to know it again under another path.
struct FolderId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FolderId&) const = default;
};

struct Scan {
    std::vector<std::string>& list;
    const FolderHook& eachFolder;
    const UnreadableFolderHook& unreadable;
    std::vector<FolderId> ancestors;  // the folders being scanned, outermost first

    void scan(const std::string& folder) {
        // Closed however the scan ends: the hook or a full memory may throw.
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
        const int openError = errno;
        if (eachFolder)
            eachFolder();
        if (!dir) {
            if (unreadable)
                unreadable(folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder,
                           openError);
            return;
        }
        // A folder met again below itself, through a link or a bind mount,
        // is not entered twice: the scan would never end.
        struct stat st {};
        if (::fstat(::dirfd(dir.get()), &st) == 0) {
            const FolderId id{st.st_dev, st.st_ino};
            if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end())
                return;
            ancestors.push_back(id);
        } else {
            ancestors.push_back({0, 0});
        }
        // Read the whole folder and close it before descending, so a deep tree
        // holds one descriptor at a time instead of one per level.
        std::vector<Entry> entries;
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            entries.push_back({std::string(name), entry->d_type});
        }
        dir.reset();

        for (Entry& entry : entries) {
            std::string path = folder + entry.name;
            unsigned char type = entry.type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::lstat(path.c_str(), &st) != 0)
                    continue;
                type = S_ISDIR(st.st_mode)   ? DT_DIR
                       : S_ISLNK(st.st_mode) ? DT_LNK
                       : S_ISREG(st.st_mode) ? DT_REG
                                             : DT_FIFO;  // anything else is skipped below
            }
            if (type == DT_LNK) {
                // A link counts as what it points to; dangling links are left out.
                struct stat st {};
                if (::stat(path.c_str(), &st) != 0)
                    continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
            }
            if (type == DT_DIR) {
                scan(path + '/');
                continue;
            }
            // Only regular files are listed: a FIFO or device named like a
            // workbook would block or never end when the merge reads it.
            if (type != DT_REG || !PassesInputFilter(entry.name))
                continue;
            list.push_back(std::move(path));
        }
        ancestors.pop_back();
    }
};

}  // namespace

void CollectFolder(const std::string& folder, std::vector<std::string>& list,
                   const FolderHook& eachFolder, const UnreadableFolderHook& unreadable) {
    Scan{list, eachFolder, unreadable, {}}.scan(folder);
}

void CollectPath(const std::string& path, std::vector<std::string>& list,
                 const FolderHook& eachFolder, const UnreadableFolderHook& unreadable) {
    // An empty path would become "/" and scan the whole file system.
    if (path.empty())
        return;
    struct stat st {};
    const bool readable = ::stat(path.c_str(), &st) == 0;
    const int statError = errno;
    if (!readable || S_ISDIR(st.st_mode)) {
        // A path that is not there (a dangling link) is no folder to complain of.
        if (!readable && (statError == ENOENT || statError == ENOTDIR)) {
            if (eachFolder)
                eachFolder();
            return;
        }
        CollectFolder(path + '/', list, eachFolder, unreadable);
    } else if (S_ISREG(st.st_mode) && PassesInputFilter(path)) {
        list.push_back(path);
    }
}

void CollectNamedPath(const std::string& path, std::vector<std::string>& list,
                      const FolderHook& eachFolder, const UnreadableFolderHook& unreadable) {
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        list.push_back(path);
    else
        CollectPath(path, list, eachFolder, unreadable);
}

namespace {

// Sort keys of the list box the list imitates, compared level by level:
// the letters first (punctuation < digits < Latin letters < Hangul < other
// scripts; hyphen and apostrophe ignored), then the accents over the whole
// name, then letter case. A primary weight is group << 24 | rank; 0 means
// "ignored".
constexpr uint32_t kIgnored = 0;
constexpr uint32_t weight(uint32_t group, uint32_t rank) {
    return group << 24 | rank;
}

struct SortKey {
    uint32_t primary = kIgnored;
    uint32_t accent = 0;  // 0 for none
    bool upper = false;
};

// ASCII punctuation and symbols in the order the list box sorts them; '/'
// weighs as '\', the separator it stands for.
constexpr std::string_view kPunctuation = " !\"#$%&()*,.:;?@[\\]^_`{|}~+<=>";

constexpr uint32_t latinLetter(uint32_t base) {  // 0 = a ... 25 = z
    return weight(3, base << 8);
}

// An accented Latin letter from the generated table: its base letter's
// weight, its accents second.
bool accentedLatin(char32_t cp, SortKey& key) {
    uint32_t entry = 0;
    if (cp >= latin::k00C0First && cp < latin::k00C0First + std::size(latin::k00C0))
        entry = latin::k00C0[cp - latin::k00C0First];
    else if (cp >= latin::k1E00First && cp < latin::k1E00First + std::size(latin::k1E00))
        entry = latin::k1E00[cp - latin::k1E00First];
    if (entry == 0)
        return false;
    key.primary = latinLetter((entry >> 16) - 1);
    key.accent = entry >> 1 & 0x7FFF;
    key.upper = entry & 1;
    return true;
}

SortKey sortKey(char32_t cp) {
    SortKey key;
    if (cp == '-' || cp == '\'' || cp < 0x20 || cp == 0x7F)
        return key;
    if (cp < 0x80) {
        const char c = static_cast<char>(cp == '/' ? '\\' : cp);
        if (c >= '0' && c <= '9') {
            key.primary = weight(2, static_cast<uint32_t>(c - '0'));
        } else if (c >= 'a' && c <= 'z') {
            key.primary = latinLetter(static_cast<uint32_t>(c - 'a'));
        } else if (c >= 'A' && c <= 'Z') {
            key.primary = latinLetter(static_cast<uint32_t>(c - 'A'));
            key.upper = true;
        } else {
            key.primary = weight(1, static_cast<uint32_t>(kPunctuation.find(c)));
        }
        return key;
    }
    if (accentedLatin(cp, key))
        return key;
    if (cp >= 0x100 && cp <= 0x24F) {
        key.primary = weight(3, 0x10000 + cp);  // Latin letters of their own after z
        return key;
    }
    const bool hangul = (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0x1100 && cp <= 0x11FF) ||
                        (cp >= 0x3130 && cp <= 0x318F) || (cp >= 0xA960 && cp <= 0xA97F) ||
                        (cp >= 0xD7B0 && cp <= 0xD7FF);
    if (hangul) {
        key.primary = weight(4, cp);
        return key;
    }
    const bool punctuation = cp < 0xC0 || cp == 0xD7 || cp == 0xF7 ||
                             (cp >= 0x2000 && cp <= 0x2BFF) || (cp >= 0x3000 && cp <= 0x303F) ||
                             (cp >= 0xFE30 && cp <= 0xFE6F) || (cp >= 0xFF01 && cp <= 0xFF0F);
    key.primary = punctuation ? weight(1, 0x100 + cp) : weight(5, cp);
    return key;
}

// Next code point of UTF-8 text; a byte that starts no character stands for
// itself in the "other scripts" group.
char32_t nextCodePoint(std::string_view s, size_t& i) {
    const sheet::Utf8Char c = sheet::decodeUtf8(s, i);
    if (!c.ok)
        return 0x110000 + static_cast<unsigned char>(s[i++]);
    i += c.len;
    return c.cp;
}

// The key of the next character that is not ignored; an ignored key at the end.
SortKey nextKey(std::string_view s, size_t& i) {
    while (i < s.size()) {
        const SortKey key = sortKey(nextCodePoint(s, i));
        if (key.primary != kIgnored)
            return key;
    }
    return {};
}

}  // namespace

bool FileListLess(std::string_view a, std::string_view b) {
    // One pass: the letters decide; where they are equal, the first accent
    // that differs, then the first letter case that differs.
    int accent = 0, upper = 0;  // <0: a first, >0: b first
    size_t i = 0, j = 0;
    for (;;) {
        const SortKey x = nextKey(a, i);
        const SortKey y = nextKey(b, j);
        if (x.primary != y.primary)
            return x.primary < y.primary;  // an end (0) sorts first
        if (x.primary == kIgnored)
            break;
        if (accent == 0 && x.accent != y.accent)
            accent = x.accent < y.accent ? -1 : 1;
        if (upper == 0 && x.upper != y.upper)
            upper = x.upper ? -1 : 1;  // upper case first, as by code point
    }
    if (accent != 0)
        return accent < 0;
    if (upper != 0)
        return upper < 0;
    // Equal but for hyphens and apostrophes: fewer first ("ac" before "a-c"),
    // then by code point (UTF-8 byte order), so the order is stable.
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

bool NaturalListLess(std::string_view a, std::string_view b) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // The run of digits that ends a weight at `end`: its digits without
    // leading zeros, and where it ends.
    const auto digitRun = [&](std::string_view s, size_t& end) {
        size_t start = end - 1;
        while (end < s.size() && isDigit(s[end]))
            ++end;
        while (start + 1 < end && s[start] == '0')
            ++start;
        return s.substr(start, end - start);
    };
    constexpr uint32_t kDigits = 2;
    size_t i = 0, j = 0;
    for (;;) {
        const uint32_t x = nextKey(a, i).primary;
        const uint32_t y = nextKey(b, j).primary;
        if (x >> 24 == kDigits && y >> 24 == kDigits) {
            const std::string_view m = digitRun(a, i);
            const std::string_view n = digitRun(b, j);
            if (m.size() != n.size())
                return m.size() < n.size();
            if (m != n)
                return m < n;
            continue;
        }
        if (x != y)
            return x < y;
        if (x == kIgnored)
            break;
    }
    return FileListLess(a, b);
}

void SortFileList(std::vector<std::string>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const std::string& a, const std::string& b) { return FileListLess(a, b); });
}

void MergeIntoFileList(std::vector<std::string>& sorted, std::vector<std::string> batch) {
    if (batch.empty())
        return;
    SortFileList(batch);
    const auto middle = static_cast<std::ptrdiff_t>(sorted.size());
    sorted.insert(sorted.end(), std::make_move_iterator(batch.begin()),
                  std::make_move_iterator(batch.end()));
    std::inplace_merge(
        sorted.begin(), sorted.begin() + middle, sorted.end(),
        [](const std::string& a, const std::string& b) { return FileListLess(a, b); });
}

}  // namespace tessaro::merge
