// Shared test helpers: temporary folders and image fixtures made at test time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tamsel::test {

/// A fresh folder below the temporary folder, removed with everything in it on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

/// Starts libvips for the test process (idempotent).
void EnsureVips();

/// Writes bytes to a file (creating parent folders).
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& path);

}  // namespace tamsel::test
