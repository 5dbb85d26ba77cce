// The per-entry sequence of a run: name the output, convert, optimize, report.
#include <sys/stat.h>

#include "tamsel/engine.h"
#include "tamsel/naming.h"
#include "tamsel/run.h"
#include "textnumber.h"

namespace tamsel {
namespace {

uint64_t FileSize(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<uint64_t>(st.st_size);
}

int64_t ZeroCount(const BatchOptions& options) {
    int64_t zeros = TextIntegerValue(options.lead0);
    return zeros < 0 ? 0 : (zeros > 9 ? 9 : zeros);
}

}  // namespace

RunSummary RunBatch(const std::vector<ImageListItem>& items, const BatchOptions& options,
                    const ImageConversion& request, const std::filesystem::path& destination,
                    RunObserver& observer, const OptimizerTools& tools) {
    RunSummary summary;
    if (items.empty()) return summary;

    // Taken once for the whole run.
    RenameOptions rename;
    rename.namingMode = options.nameType;
    rename.text = options.prefix;
    rename.suffix = options.suffix;
    rename.counterPosition = options.numberType;
    rename.zeroCount = ZeroCount(options);
    bool hasBaseName = false;
    int32_t counterPosition = 0;
    const std::optional<NamePattern> pattern =
        CheckAndGetNewFileName(rename, hasBaseName, counterPosition);
    const int64_t startNumber = TextIntegerValue(options.startFrom);
    const AttributeOptions attributeOptions{options.preserveCreationDate,
                                            options.preserveModificationDate};
    const int32_t outputType = request.conversionOptions.outputType;
    const size_t total = items.size();

    for (size_t i = 0; i < total; ++i) {
        // A run of one entry cannot be cancelled; longer runs stop between entries.
        if (total > 1 && observer.IsCancelled()) {
            summary.cancelled = true;
            break;
        }
        const ImageListItem& item = items[i];
        const std::filesystem::path& source = item.ImageURL;
        observer.OnEntryStarted(i, total, source);

        FileResult result;
        result.source = source;
        result.bytesBefore = FileSize(source);

        // One entry goes straight into the destination, numbered with the start number; longer
        // runs mirror the sub-folders below an added folder when asked.
        const std::filesystem::path folder =
            total == 1 ? destination
                       : GetDestinationFolderURL(source, destination, item.ParentFolderName,
                                                 options.maintainDirectory);
        const int64_t counter = startNumber + static_cast<int64_t>(i);
        result.output =
            GetDestinationFileURL(source, folder, pattern, counter, outputType, options.overwrite);

        const std::optional<AttributeSet> attributes = GetFileAttributes(source, attributeOptions);
        ConversionResult converted =
            ConvertImageFormatFromURL(source, result.output, request, attributes);
        result.writtenType = converted.writtenType;
        if (converted.ok) {
            result.state = FileResult::State::Converted;
            // An output that was not written is not optimized: with overwrite on, the file at
            // that name may be an older one that must stay as it is.
            result.optimization =
                processOptimization(request, converted.writtenType, source, result.output,
                                    options.optimization, attributeOptions, tools);
            result.bytesAfter = FileSize(result.output);
            ++summary.converted;
        } else {
            result.state = FileResult::State::Failed;
            result.error = converted.error.empty() ? "conversion failed" : converted.error;
            ++summary.failed;
        }
        observer.OnEntryFinished(i, result);
        summary.results.push_back(std::move(result));
    }
    return summary;
}

}  // namespace tamsel
