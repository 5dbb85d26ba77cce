// Turning the option records into the conversion request of a run, with the checks the window
// makes before it starts one.
#include <cmath>
#include <cstdio>
#include <string>

#include "tamsel/batch/run.h"
#include "tamsel/encode/formats.h"
#include "tamsel/optimize/optimize.h"
#include "tamsel/options/options.h"
#include "util/textnumber.h"

namespace tamsel {
namespace {

using namespace scale_type;

// Copies the batch options into an ImageConversion, turning the size and resolution texts into
// numbers on the way. The checks run in a fixed order, width, height, then resolution, and the
// first failure returns at once with only the problem set. The finished request is handed over
// only when all of them pass, so a caller must test the result before reading it.
bool KeepsAspectRatio(int32_t scaleType) {
    return scaleType == kFitToWidth || scaleType == kFitToHeight || scaleType == kFitToRectangle ||
           scaleType == kFillRectangle || scaleType == kFillAndCrop;
}

// Quotes the text as typed, so "abc" is shown in quotes, while an empty box is shown as (empty).
RequestProblem InvalidSize(RequestProblem::Field field, const std::string& text) {
    const char* name = field == RequestProblem::Field::Width ? "width" : "height";
    std::string shown = text.empty() ? "(empty)" : "\"" + text + "\"";
    return {field, text,
            std::string("invalid ") + name + " " + shown + ": it must be a number greater than 0"};
}

}  // namespace

RequestCheck IsConversionOptionsValid(const BatchOptions& options) {
    RequestCheck check;
    ImageConversion request;
    auto& conversion = request.conversionOptions;
    auto& resize = request.resizeOptions;

    conversion.outputType = options.outputType;
    // Keeping the source's type counts too, since a PNG source then gives a PNG output. The flag
    // travels with the request and refuses nothing.
    bool pngWarning =
        (options.optimization & kOptimizePng) != 0 && !options.doNotShowPngAlert &&
        (options.outputType == output_type::kKeep || options.outputType == output_type::kPng);
    if (TakesQuality(options.outputType)) conversion.compressionQuality = options.quality;
    conversion.preserveMetadata = options.metadata ? 1 : 0;
    // Dropping the location matters only while metadata is kept, so it is 0 whenever metadata is
    // off.
    conversion.withoutLocation = options.metadata && options.withoutLocation ? 1 : 0;
    conversion.outputColour = options.outputColour;
    conversion.maxBytes = options.maxBytes;
    conversion.rawDevelop = options.rawDevelop ? 1 : 0;
    conversion.jpegOptimized = (options.optimization & kOptimizeJpeg) != 0 ? 1 : 0;
    request.conversionEnabled = 1;
    // A limit outside the range is not reported as a problem; the request keeps its default limit.
    if (options.maxPixels >= 1 && options.maxPixels <= kLargestMaxPixels)
        request.limits.maxPixels = options.maxPixels;

    const int32_t scale = options.scaleType;
    resize.scaleType = scale;
    // The side that the scale type does not use is set to 0 and its text is never parsed. Fitting
    // to height therefore works even when the width box holds "abc".
    resize.requestedWidth = scale == kFitToHeight ? 0.0 : TextDoubleValue(options.width);
    resize.requestedHeight = scale == kFitToWidth ? 0.0 : TextDoubleValue(options.height);
    resize.resample = options.resample ? 1 : 0;
    // The upsample option counts only while resampling is on; with it off, this is 1 whatever the
    // option says.
    resize.allowUpsampling = options.resample ? (options.upsample ? 1 : 0) : 1;
    resize.keepAspectRatio = KeepsAspectRatio(scale) ? 1 : 0;
    resize.sizeUnit = options.sizeUnit;
    resize.sharpen = options.sharpen && scale != kStretch ? 1 : 0;  // stretching never sharpens

    // A value that is not a finite number greater than 0 is refused where it is used.
    auto usable = [](double v) { return std::isfinite(v) && v > 0; };
    // The same scale test as above is needed here, or the 0 given to an unused side would be
    // refused.
    if (scale != kFitToHeight && !usable(resize.requestedWidth)) {
        check.problem = InvalidSize(RequestProblem::Field::Width, options.width);
        return check;
    }
    if (scale != kFitToWidth && !usable(resize.requestedHeight)) {
        check.problem = InvalidSize(RequestProblem::Field::Height, options.height);
        return check;
    }

    // The set-resolution box is enabled only while resampling is on.
    if (options.setResolution && options.resample) {
        int64_t dpi = TextIntegerValue(options.resolution);
        // The limit comes from the option's own definition, and a value equal to it still passes.
        const int64_t largest = Option(OptionId::Resolution).high;
        if (dpi > largest) {
            check.problem =
                RequestProblem{RequestProblem::Field::Resolution, std::to_string(dpi),
                               "invalid resolution " + std::to_string(dpi) + ": at most " +
                                   std::to_string(largest) + " dots per inch"};
            return check;
        }
        resize.requestedResolution = dpi;
    } else {
        // With either box off the resolution text is not read, so a bad value left there cannot
        // refuse the run.
        resize.requestedResolution = 0;
    }

    check.checked = CheckedRequest{request, pngWarning};
    return check;
}

}  // namespace tamsel
