#include "merge/intake.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

namespace tessaro::merge {

bool PassesInputFilter(std::string_view text) {
    if (text.find('~') != std::string_view::npos) return false;
    static constexpr std::array<std::string_view, 6> kMarks = {".xls", ".xlsx", ".csv",
                                                               ".XLS", ".XLSX", ".CSV"};
    return std::any_of(kMarks.begin(), kMarks.end(),
                       [text](std::string_view m) { return text.find(m) != std::string_view::npos; });
}

void CollectFolder(const std::string& folder, std::vector<std::string>& list,
                   const FolderHook& eachFolder) {
    DIR* dir = ::opendir(folder.c_str());
    if (eachFolder) eachFolder();
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = folder;
        path += name;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            isFolder = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (isFolder) {
            CollectFolder(path + '/', list, eachFolder);
        } else if (PassesInputFilter(name)) {
            if (entry->d_type == DT_LNK) {
                // A link counts as the file it points to; links to folders and
                // dangling links are left out.
                struct stat st {};
                if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
            }
            list.push_back(std::move(path));
        }
    }
    ::closedir(dir);
}

void CollectPath(const std::string& path, std::vector<std::string>& list,
                 const FolderHook& eachFolder) {
    struct stat st {};
    const bool readable = ::stat(path.c_str(), &st) == 0;
    if (!readable || S_ISDIR(st.st_mode)) {
        CollectFolder(path + '/', list, eachFolder);
    } else if (PassesInputFilter(path)) {
        list.push_back(path);
    }
}

bool FileListLess(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

void SortFileList(std::vector<std::string>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const std::string& a, const std::string& b) { return FileListLess(a, b); });
}

}  // namespace tessaro::merge
