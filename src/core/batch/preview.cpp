// A run of one entry into a scratch folder, read back for display.
#include "tamsel/batch/preview.h"

#include <stdlib.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "batch/internal.h"
#include "tamsel/batch/naming.h"
#include "tamsel/engine/engine.h"
#include "tamsel/util/util.h"
#include "tamsel/util/worker.h"

namespace tamsel {
namespace {

// The entry is converted in a worker process, as a run converts it: a source that crashes or
// hangs its decoder costs the preview, never the program asking for it.
FileResult ConvertContained(const batch::EntryJob& job, const batch::RunSettings& settings,
                            const BatchOptions& options, const std::function<bool()>& stop) {
    if (!options.isolateConversions || !CanHostWorkers()) return batch::ConvertEntry(job, settings);
    batch::ProcessPoolSetup setup;
    setup.workers = 1;
    setup.jobs = options.jobs;
    setup.fileTimeLimit = options.fileTimeLimit;
    std::unique_ptr<batch::EntryPool> pool = batch::MakeProcessPool(setup, settings);
    pool->Submit(job);
    std::optional<batch::EntryPool::Finished> finished =
        pool->TakeFinished(stop ? stop : [] { return false; });
    if (finished) return std::move(finished->second);
    FileResult cancelled;
    cancelled.state = FileResult::State::Failed;
    cancelled.error = "cancelled";
    return cancelled;
}

}  // namespace

ConversionPreview PreviewConversion(const std::filesystem::path& source,
                                    const BatchOptions& options, const ImageConversion& request,
                                    int displayBox, const OptimizerTools& tools, bool cameraRaw,
                                    const std::function<bool()>& stop) {
    namespace fs = std::filesystem;
    ConversionPreview preview;
    std::string folderTemplate = (TemporaryDirectory() / "tamsel-preview-XXXXXX").string();
    if (!::mkdtemp(folderTemplate.data())) {
        preview.error = "cannot make a scratch folder in " + TemporaryDirectory().string();
        return preview;
    }
    const fs::path folder = folderTemplate;
    try {
        batch::RunSettings settings;
        settings.request = request;
        settings.optimization = options.optimization;
        settings.attributeOptions = {options.preserveCreationDate,
                                     options.preserveModificationDate};
        settings.tools = tools;
        // Named as a run of one entry would name it, in a folder where no file is in the way.
        const NumberedName name = OutputNameOf(source, folder, std::nullopt, 0,
                                               request.conversionOptions.outputType, cameraRaw);
        batch::EntryJob job{0, source, name.Path(), 0, name, {}};
        const FileResult result = ConvertContained(job, settings, options, stop);
        if (result.state == FileResult::State::Converted) {
            preview.ok = true;
            preview.bytes = result.bytesAfter;
            preview.writtenType = result.writtenType;
            preview.qualityUsed = result.qualityUsed;
            preview.optimizationWarning = result.optimization.warning;
            if (Result<SourceHeader> header = ReadSourceHeader(result.output)) {
                const bool turned = header->orientation >= 5;
                preview.width = turned ? header->height : header->width;
                preview.height = turned ? header->width : header->height;
                // Only what the file states: a file without a resolution shows none.
                if (header->hasResolution) {
                    preview.horizontalDpi = header->horizontalDpi;
                    preview.verticalDpi = header->verticalDpi;
                }
            }
            if (Result<ThumbnailImage> image = MakeThumbnail(result.output, displayBox))
                preview.image = std::move(*image);
        } else {
            preview.error = result.error;
        }
    } catch (const std::exception& e) {
        preview.ok = false;
        preview.error = std::string("cannot preview: ") + e.what();
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return preview;
}

}  // namespace tamsel
