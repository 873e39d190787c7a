// What every test binary shares: the path of a fixture and a scratch folder.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace tessaro::test {

// A file or folder under tests/fixtures: fixturePath("csv/cp949.csv").
inline std::filesystem::path fixturePath(const std::string& rel) {
    return std::filesystem::path(TESSARO_FIXTURES) / rel;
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
