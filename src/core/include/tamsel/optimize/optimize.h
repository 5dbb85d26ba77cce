// Lossless optimization of outputs with jpegoptim and pngcrush, run as child processes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tamsel/batch/request.h"
#include "tamsel/util/attributes.h"

namespace tamsel {

/// Bits of the optimization setting.
inline constexpr int32_t kOptimizeJpeg = 1;
inline constexpr int32_t kOptimizePng = 2;

/// Where the two tools are; found on PATH by default (absolute paths after lookup).
struct OptimizerTools {
    std::filesystem::path jpegoptim;  ///< empty: look up "jpegoptim" on PATH
    std::filesystem::path pngcrush;   ///< empty: look up "pngcrush" on PATH
    int timeoutSeconds = 300;         ///< a tool still running after this is killed; 0: no limit
};

/// Runs a tool as a child process with an argument vector (arguments[0] is the name the tool
/// sees), waits for it and returns its exit status; -1 when it could not be started, was killed
/// or timed out. Never goes through a shell. The optimizers use the fuller form beside them,
/// which also reports how the tool ended; this one is kept for callers that need the status only.
int LaunchTask(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
               int timeoutSeconds = 300);

/// What the optimization step did to one output.
struct OptimizationReport {
    bool ran = false;       ///< an optimizer was run
    bool replaced = false;  ///< its result replaced the output
    int status = 0;         ///< the tool's exit status
    uint64_t bytesBefore = 0;
    uint64_t bytesAfter = 0;
    std::string note;  ///< why a result was not used, for reports
    /// What the user is told about this output (the tool missing, failing or stopped, its result
    /// refused or not put in place): the output stays as written and counts as converted. Empty
    /// when the tool did its work or found nothing to gain.
    std::string warning;
};

/// The optimization step of one output: chooses jpegoptim or pngcrush by the format actually
/// written and the setting's bits, runs it through a scratch copy, puts a valid result in place
/// atomically, and gives the output its dates again. Setting 0 does nothing at all.
OptimizationReport processOptimization(const ImageConversion& request, int32_t writtenType,
                                       const std::filesystem::path& source,
                                       const std::filesystem::path& output,
                                       int32_t optimizationSetting,
                                       const AttributeOptions& attributeOptions,
                                       const OptimizerTools& tools = {});

}  // namespace tamsel
