// A small tmpfs mounted for one test: a disk that fills up, or a folder that
// is read-only for root too (root ignores permission bits, not a read-only
// mount). Header-only so that the command line's tests use it as well.
#pragma once

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tessaro::testing {

class ScratchMount {
  public:
    // Mounts a tmpfs of `size` ("1m") on `dir`, made if missing; null with
    // `why` set where mounting is refused (not root, no CAP_SYS_ADMIN).
    static std::unique_ptr<ScratchMount> Tmpfs(const std::filesystem::path& dir,
                                               const std::string& size, std::string* why) {
        std::filesystem::create_directories(dir);
        const std::string options = "size=" + size + ",mode=0755";
        if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            *why = "can't mount a tmpfs here (" + std::string(std::strerror(errno)) +
                   "); run as root with CAP_SYS_ADMIN for this test";
            return nullptr;
        }
        return std::unique_ptr<ScratchMount>(new ScratchMount(dir, options));
    }
    ~ScratchMount() { ::umount2(dir_.c_str(), MNT_DETACH); }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    // From now on nothing can be written there, whoever asks.
    bool makeReadOnly(std::string* why) {
        if (::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                    options_.c_str()) == 0)
            return true;
        *why = "can't remount the tmpfs read-only (" + std::string(std::strerror(errno)) + ")";
        return false;
    }

  private:
    ScratchMount(std::filesystem::path dir, std::string options)
        : dir_(std::move(dir)), options_(std::move(options)) {}

    std::filesystem::path dir_;
    std::string options_;
};

// The names in `folder`, sorted: what a fault left behind there.
inline std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tessaro::testing
