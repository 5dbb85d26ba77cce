// One source converted exactly as a run would convert it, into a scratch folder, to show the
// result and its exact size before anything is written where the user looks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "tamsel/batch/request.h"
#include "tamsel/engine/thumbnail.h"
#include "tamsel/optimize/optimize.h"
#include "tamsel/options/options.h"

namespace tamsel {

/// What a run would write for one source.
struct ConversionPreview {
    bool ok = false;
    std::string error;   ///< when not ok: the reason the run would give
    uint64_t bytes = 0;  ///< the output's exact size, after the optimizer when it is on
    int32_t writtenType = 0;
    int width = 0;  ///< the output's pixels (0 when the output cannot be read back)
    int height = 0;
    double horizontalDpi = 0;  ///< as the output states it; 0 when it states none
    double verticalDpi = 0;
    int32_t qualityUsed = 0;          ///< chosen by the size limit; 0 when none
    std::string optimizationWarning;  ///< as the run would report it
    ThumbnailImage image;             ///< the output decoded, fit into the display box
};

/// Converts the source with the run's own steps (engine, encoder, optimizer, attributes) into
/// a private scratch folder, reads the output back, and removes it. `request` is the checked
/// request of the options (IsConversionOptionsValid); cameraRaw as the source's list entry says.
/// The conversion runs in a worker process when the options isolate conversions and the program
/// hosts workers, as a run's would: a source that crashes or hangs its decoder fails the preview
/// with the run's reason. `stop`, asked while it waits, gives the preview up ("cancelled").
/// Any thread; never throws.
ConversionPreview PreviewConversion(const std::filesystem::path& source,
                                    const BatchOptions& options, const ImageConversion& request,
                                    int displayBox, const OptimizerTools& tools = {},
                                    bool cameraRaw = false, const std::function<bool()>& stop = {});

}  // namespace tamsel
