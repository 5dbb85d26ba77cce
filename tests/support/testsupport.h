// Shared test helpers: temporary folders and image fixtures made at test time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/// The names of a folder's entries, sorted; none for a folder that cannot be read.
std::vector<std::string> FolderNames(const std::filesystem::path& folder);

/// The lines of a text, without their line breaks.
std::vector<std::string> Lines(const std::string& text);

/// Runs a program (found on PATH) with an argument vector and returns what it printed on its
/// standard output, or nothing when it is not installed or fails. Its standard error is dropped.
std::optional<std::string> RunProgram(std::vector<std::string> args);

/// Tag values of a file as exiftool prints them with -s3 -n -f (one line each, "-" for a missing
/// tag), or nothing when exiftool is not installed or fails.
std::optional<std::vector<std::string>> ExifTool(const std::filesystem::path& file,
                                                 const std::vector<std::string>& tags);

/// Sets (or, with a null value, removes) an environment variable for the life of a test and puts
/// the old value back.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const char* value);
    ScopedEnv(std::string name, const std::string& value)
        : ScopedEnv(std::move(name), value.c_str()) {}
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace tamsel::test
