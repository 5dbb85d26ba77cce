// What the fuzz targets share: a private scratch folder and files written from fuzzer input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "tamsel/util/util.h"

namespace tamsel::fuzz {

/// Inputs are cut to this size, as the image libraries' own fuzzers do: what a decoder does with
/// more bytes is more of the same, and large inputs only slow the search down.
inline constexpr size_t kMaxInputBytes = 64 * 1024;

/// The folder of inputs, in the process's private temporary folder (which $TMPDIR then names):
/// removed at exit, and by the next run when a finding ended this one.
inline const std::filesystem::path& ScratchFolder() {
    static const std::filesystem::path folder = [] {
        Result<std::filesystem::path> own = UsePrivateTemporaryDirectory();
        if (!own) std::abort();
        std::filesystem::create_directories(*own / "work");
        return *own / "work";
    }();
    return folder;
}

/// Empties the folder of inputs.
inline void ClearScratch() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(ScratchFolder(), error))
        std::filesystem::remove_all(entry.path(), error);
}

/// Writes bytes to a file in the folder of inputs.
inline std::filesystem::path WriteScratch(const std::string& name, std::string_view bytes) {
    const std::filesystem::path path = ScratchFolder() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

/// Stops the process the way libFuzzer reports as a finding.
[[noreturn]] inline void Violated(const char* what) {
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

}  // namespace tamsel::fuzz
