// The optimization step of a run: one optimizer over one output, then its dates once more.
#include "tamsel/optimize/optimize.h"

#include <system_error>

#include "optimize/agents.h"
#include "tamsel/encode/formats.h"

namespace tamsel {
OptimizationReport processOptimization(const ImageConversion& request, int32_t writtenType,
                                       const std::filesystem::path& source,
                                       const std::filesystem::path& output,
                                       int32_t optimizationSetting,
                                       const AttributeOptions& attributeOptions,
                                       const OptimizerTools& tools) {
    OptimizationReport report;
    if (optimizationSetting == 0) return report;
    // Decided by what the engine actually wrote (its row in the format table), not by the
    // requested code or the file's name.
    const bool jpeg = WritesJpeg(writtenType) && (optimizationSetting & kOptimizeJpeg);
    const bool png = writtenType == output_type::kPng && (optimizationSetting & kOptimizePng);
    if (!jpeg && !png) return report;

    std::error_code error;
    if (!std::filesystem::is_regular_file(output, error)) {
        report.note = "no output file to optimize";
        return report;
    }
    // Taken before the tool runs: the source may be the output itself when it is replaced in place.
    const std::optional<AttributeSet> attributes = GetFileAttributes(source, attributeOptions);

    std::filesystem::path absolute = std::filesystem::absolute(output, error);
    const File job(error ? output : absolute);
    report.bytesBefore = File::fileByteSize(job.filePath());
    AgentOutcome outcome;
    if (jpeg) {
        JPEGOptimAgent agent(job, 100, !request.conversionOptions.preserveMetadata, tools);
        outcome = agent.run();
    } else {
        VexPngCrushAgent agent(job, 1, tools);
        outcome = agent.run();
    }
    report.ran = outcome.started;
    report.replaced = outcome.replaced;
    report.status = outcome.status;
    report.note = outcome.note;
    // A smaller file that could not be made is no news; anything else kept the output from being
    // optimized and is said.
    if (!outcome.replaced && !outcome.note.empty() && outcome.note != "no gain")
        report.warning = "not optimized: " + outcome.note;
    report.bytesAfter = File::fileByteSize(job.filePath());

    // The tool's result is a new file: it gets the source's dates (or the time of this step) again.
    (void)ApplyFileAttributes(job.filePath(), attributes ? *attributes : CurrentTimeAttributes());
    return report;
}

}  // namespace tamsel
