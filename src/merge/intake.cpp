#include "merge/intake.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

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

// Only regular files are listed: a FIFO or device named like a workbook
// would block or never end when the merge reads it.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct Entry {
    std::string name;
    unsigned char type;
};

}  // namespace

void CollectFolder(const std::string& folder, std::vector<std::string>& list,
                   const FolderHook& eachFolder) {
    DIR* dir = ::opendir(folder.c_str());
    if (eachFolder)
        eachFolder();
    if (!dir)
        return;
    // Read the whole folder and close it before descending, so a deep tree
    // holds one descriptor at a time instead of one per level.
    std::vector<Entry> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        entries.push_back({std::string(name), entry->d_type});
    }
    ::closedir(dir);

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
        if (type == DT_DIR) {
            // Only real folders are entered; a link to a folder is never
            // followed, so a link back up the tree can't recurse.
            CollectFolder(path + '/', list, eachFolder);
            continue;
        }
        if (!PassesInputFilter(entry.name))
            continue;
        // A link counts as the file it points to; links to folders and
        // dangling links are left out.
        if (type == DT_LNK ? !IsRegularFile(path) : type != DT_REG)
            continue;
        list.push_back(std::move(path));
    }
}

void CollectPath(const std::string& path, std::vector<std::string>& list,
                 const FolderHook& eachFolder) {
    // An empty path would become "/" and scan the whole file system.
    if (path.empty())
        return;
    struct stat st {};
    const bool readable = ::stat(path.c_str(), &st) == 0;
    if (!readable || S_ISDIR(st.st_mode)) {
        CollectFolder(path + '/', list, eachFolder);
    } else if (S_ISREG(st.st_mode) && PassesInputFilter(path)) {
        list.push_back(path);
    }
}

bool FileListLess(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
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
