// Size arithmetic of a conversion: units to pixels, output resolution, canvas and draw rectangle.
// Pure functions, no image library.
#pragma once

#include <cstdint>

#include "tamsel/batch/request.h"
#include "tamsel/util/status.h"
#include "tamsel/util/units.h"

namespace tamsel {

/// The output resolution: the requested one on both axes when > 0, else the source's own.
OutputResolution FixOutputResolution(const ImageResizeOptions& options, double sourceHorizontalDpi,
                                     double sourceVerticalDpi);

/// The target size in pixels (doubles) for a source of W × H pixels. A requested value of 0
/// gives 0 on that axis. Units: 1 percent, 2 pixels, 6 points, anything else like inches.
struct TargetSize {
    double width = 0.0;
    double height = 0.0;
};
TargetSize TargetSizeInPixels(const ImageResizeOptions& options, double sourceWidth,
                              double sourceHeight, OutputResolution resolution);

/// Where the source lands on the canvas, in canvas pixels, origin at the bottom-left corner
/// (a negative origin crops).
struct DrawRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    /// The top edge of the rectangle measured downwards from the canvas's top edge, for
    /// top-down pixel buffers: canvasHeight − (y + height).
    double TopDown(uint32_t canvasHeight) const { return canvasHeight - (y + height); }
};

/// The outcome of the geometry step.
struct Geometry {
    /// Render: draw the source into the canvas. KeepPixels: resampling is off; the pixels stay as
    /// they are and only the resolution changes (CMYK TIFF output still renders, at W × H).
    enum class Action { Render, KeepPixels };
    Action action = Action::Render;
    uint32_t canvasWidth = 0;
    uint32_t canvasHeight = 0;
    DrawRect rect;
    bool sharpen = false;
    OutputResolution resolution;  ///< the resolution to write
};

/// The canvas and draw rectangle for a source of W × H pixels, target a × b pixels, at the
/// resolution fixed by FixOutputResolution. Round-half-even and truncation exactly as the
/// worked examples require (4000 × 3000 fill-and-crop to 800 × 800 draws at x = −134).
/// With resampling off the new resolution makes the image print at the requested size: for the
/// axis that was asked for, new dpi = old dpi × pixels ÷ target pixels; the other axis follows
/// by the same ratio. Fails for a zero or non-finite canvas or resolution.
Result<Geometry> ComputeGeometry(const ImageResizeOptions& options, double sourceWidth,
                                 double sourceHeight, double targetWidth, double targetHeight,
                                 OutputResolution resolution);

/// FixOutputResolution, TargetSizeInPixels and ComputeGeometry in one call.
Result<Geometry> PlanConversion(const ImageResizeOptions& options, double sourceWidth,
                                double sourceHeight, double sourceHorizontalDpi,
                                double sourceVerticalDpi);

}  // namespace tamsel
