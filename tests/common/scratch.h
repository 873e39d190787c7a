// What every test binary shares: the path of a fixture and a scratch folder.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace tessaro::test {

// A file or folder under tests/fixtures: fixturePath("csv/cp949.csv").
inline std::filesystem::path fixturePath(const std::string& rel) {
    return std::filesystem::path(TESSARO_FIXTURES) / rel;
}

// A chain of folders from `top` (made if need be) whose path is too long for
// the system to open (PATH_MAX), with a file in.csv in the last one; the path
// of that last folder. Made level by level relative to the one above; remove
// it with removeDeep.
inline std::string deepFolder(const std::string& top) {
    const std::string name(200, 'd');
    std::filesystem::create_directories(top);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    std::string path = top;
    while (fd >= 0 && path.size() + 1 < PATH_MAX) {
        ::mkdirat(fd, name.c_str(), 0700);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        path += "/" + name;
    }
    if (fd >= 0) {
        ::close(::openat(fd, "in.csv", O_WRONLY | O_CREAT, 0600));
        ::close(fd);
    }
    return path;
}

// rm takes a tree whose paths are too long to name whole.
inline void removeDeep(const std::string& top) {
    if (std::system(("rm -rf '" + top + "'").c_str()) != 0)
        std::filesystem::remove_all(top);
}

// A fresh folder in the temporary folder, removed with all it holds at the
// end of its scope.
class ScratchDir {
  public:
    explicit ScratchDir(const std::string& prefix = "tessaro-test") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::filesystem::filesystem_error(
                "can't make a scratch folder", pattern,
                std::error_code(errno, std::generic_category()));
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

    // Writes `bytes` to `rel`, making the folders on the way; its path.
    std::filesystem::path file(const std::string& rel, const std::string& bytes = "x") const {
        const std::filesystem::path p = path_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::filesystem::path folder(const std::string& rel) const {
        std::filesystem::create_directories(path_ / rel);
        return path_ / rel;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace tessaro::test
