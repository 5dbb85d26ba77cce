// Helpers of the safety tests: running and killing tamsel-batch, watching what it writes, tmpfs
// mounts for full and read-only disks, and hostile files made at test time.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batchtool.h"
#include "images.h"
#include "testsupport.h"

extern char** environ;

namespace tamsel::test {

namespace fs = std::filesystem;

/// Polls until the condition holds or the time is up; whether it holds.
inline bool WaitFor(const std::function<bool()>& condition, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

/// Whether the process has a file in `folder` open for writing: an output being written.
inline bool IsWritingInto(pid_t pid, const fs::path& folder) {
    const std::string prefix = folder.string() + "/";
    std::error_code error;
    // The conversions run in the program's worker processes: those count as the program.
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    for (pid_t child; children >> child;)
        if (IsWritingInto(child, folder)) return true;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : fs::directory_iterator(fds, error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (error || target.rfind(prefix, 0) != 0) continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" +
                           entry.path().filename().string());
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("flags:", 0) == 0 &&
                (std::stoul(line.substr(6), nullptr, 8) & O_ACCMODE) != O_RDONLY)
                return true;
        }
    }
    return false;
}

/// A tmpfs mounted over a folder for the life of the object. Needs the right to mount (root in
/// the test containers); Mount() gives nothing where it is missing.
class Tmpfs {
  public:
    static std::optional<Tmpfs> Mount(const fs::path& folder, size_t bytes) {
        fs::create_directories(folder);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            return std::nullopt;
        return Tmpfs(folder, options);
    }
    Tmpfs(Tmpfs&& other) noexcept : folder_(std::move(other.folder_)), options_(other.options_) {
        other.folder_.clear();
    }
    Tmpfs& operator=(Tmpfs&&) = delete;
    ~Tmpfs() {
        if (!folder_.empty()) umount2(folder_.c_str(), MNT_DETACH);
    }
    bool RemountReadOnly() {
        return mount(nullptr, folder_.c_str(), nullptr,
                     MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, options_.c_str()) == 0;
    }
    /// Fills the free space with a file, leaving about `leave` bytes.
    void Fill(size_t leave = 0) {
        std::ofstream filler(folder_ / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        for (;;) {
            filler.write(block.data(), block.size());
            filler.flush();
            if (!filler) break;
            std::error_code error;
            if (fs::space(folder_, error).available <= leave) break;
        }
    }

  private:
    Tmpfs(fs::path folder, std::string options)
        : folder_(std::move(folder)), options_(std::move(options)) {}
    fs::path folder_;
    std::string options_;
};

/// Incompressible pixels: encoding them takes time and their file takes room.
inline vips::VImage Noise(int width, int height) {
    EnsureVips();
    auto band = [&] {
        return vips::VImage::gaussnoise(
            width, height, vips::VImage::option()->set("sigma", 80.0)->set("mean", 128.0));
    };
    return band()
        .bandjoin(band())
        .bandjoin(band())
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .copy_memory();
}

}  // namespace tamsel::test
