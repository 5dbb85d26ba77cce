// What the conversion fuzz targets share: the image library set up as fuzzing wants it, and the
// promise every conversion keeps.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz_support.h"
#include "tamsel/engine/engine.h"

namespace tamsel::fuzz {

/// LLVMFuzzerInitialize of a conversion target: the scratch folder first (it names $TMPDIR for
/// the image libraries), libvips on one thread so that a finding reproduces, then the engine.
inline int InitializeConversionTarget() {
    (void)ScratchFolder();
    setenv("VIPS_CONCURRENCY", "1", 1);
    return InitializeEngine("fuzz") ? 0 : 1;
}

/// A conversion succeeds with a non-empty output, or fails with a reason and writes nothing.
inline void CheckConversionOutcome(bool ok, const std::string& error,
                                   const std::filesystem::path& output) {
    std::error_code failed;
    if (ok) {
        if (std::filesystem::file_size(output, failed) == 0) Violated("an empty output");
    } else {
        if (error.empty()) Violated("a failure without a reason");
        if (std::filesystem::exists(output, failed)) Violated("a failure left an output");
    }
}

}  // namespace tamsel::fuzz
