// Size arithmetic of a conversion: units to pixels, output resolution, canvas and draw rectangle.
#include "tamsel/engine/geometry.h"

#include "tamsel/options/scaletype.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace tamsel {

namespace {

// Canvas sides beyond this cannot be addressed by the image library (its largest coordinate).
constexpr double kMaxCanvasSide = 10000000.0;

// Round half to even, as the draw origins of fill-and-crop need (round(133.5) = 134,
// round(500.5) = 500). std::nearbyint follows the current rounding mode, which is
// round-to-nearest-even unless someone changed it; nothing in this program does.
double RoundHalfEven(double v) {
    return std::nearbyint(v);
}

// Drops the fraction of a non-negative double.
uint32_t Trunc(double v) {
    if (!(v > 0.0)) return 0u;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(v);
}

bool IsPositiveFinite(double v) {
    return std::isfinite(v) && v > 0.0;
}

std::string Number(double v) {
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 6);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

Status CheckCanvas(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0)
        return Status::Error("nothing to draw: the output would be " + std::to_string(width) +
                             " × " + std::to_string(height) + " pixels");
    if (width > kMaxCanvasSide || height > kMaxCanvasSide)
        return Status::Error("output too large: " + std::to_string(width) + " × " +
                             std::to_string(height) + " pixels");
    return Status::Ok();
}

// Proportional scaling (fit to width, fit to height, fit to rectangle, fill, fill and crop).
Result<Geometry> ProportionalGeometry(const ImageResizeOptions& options, double W, double H,
                                      double a, double b) {
    const int32_t option = options.scaleType;
    const double fw = a / W;
    const double fh = b / H;
    double f = 0.0;
    if (option == scale_type::kFillRectangle || option == scale_type::kFillAndCrop) {
        f = b > RoundHalfEven(H * fw) ? fh : fw;
    } else if (option == scale_type::kFitToRectangle) {
        f = RoundHalfEven(H * fw) > b ? fh : fw;
    } else if (option == scale_type::kFitToWidth && a > 0) {
        // Fit to width scales by the width alone, even when a height came along with it.
        f = fw;
    } else if (option == scale_type::kFitToHeight && b > 0) {
        f = fh;
    } else if (a > 0 && b == 0) {
        f = fw;
    } else if (a == 0 && b > 0) {
        f = fh;
    }
    if (!(f > 0.0) || !std::isfinite(f))
        return Result<Geometry>::Error("nothing to draw: the target size gives a scale of 0");

    double nw = RoundHalfEven(W * f);
    double nh = RoundHalfEven(f * H);
    // A very thin image would round to no pixels on its short side; keep one row or column.
    nw = std::max(nw, 1.0);
    nh = std::max(nh, 1.0);
    if (nw > kMaxCanvasSide || nh > kMaxCanvasSide)
        return Result<Geometry>::Error("output too large: " + Number(nw) + " × " + Number(nh) +
                                       " pixels");

    Geometry g;
    if (!options.allowUpsampling && (nw > W || nh > H)) {
        // No up-sampling: the image keeps its size and nothing is cut, whatever the option.
        g.canvasWidth = Trunc(W);
        g.canvasHeight = Trunc(H);
        g.rect = {0.0, 0.0, W, H};
    } else if (option == scale_type::kFillAndCrop) {
        // Fill and crop: cover the box, then keep the centre of the scaled image.
        g.rect = {0.0, 0.0, nw, nh};
        if (nw > a) {
            g.canvasWidth = Trunc(a);
            g.rect.x = -RoundHalfEven((nw - a) * 0.5);
        } else {
            g.canvasWidth = Trunc(nw);
        }
        if (nh > b) {
            g.canvasHeight = Trunc(b);
            g.rect.y = -RoundHalfEven((nh - b) * 0.5);
        } else {
            g.canvasHeight = Trunc(nh);
        }
    } else {
        g.canvasWidth = Trunc(nw);
        g.canvasHeight = Trunc(nh);
        g.rect = {0.0, 0.0, nw, nh};
    }
    return g;
}

// Scaling that does not keep the aspect ratio: centre crop and stretch.
Geometry FreeGeometry(const ImageResizeOptions& options, double W, double H, double a, double b) {
    Geometry g;
    if (options.scaleType == scale_type::kCentreCrop) {
        // Centre crop: the source keeps its pixel size and the canvas shows its middle.
        g.canvasWidth = Trunc(std::min(W, a));
        g.canvasHeight = Trunc(std::min(H, b));
        g.rect = {-RoundHalfEven((W - g.canvasWidth) * 0.5),
                  -RoundHalfEven((H - g.canvasHeight) * 0.5), W, H};
        return g;
    }
    // Stretch: exactly the box, unless that would up-sample an axis without permission.
    if (options.allowUpsampling || !(a > W || b > H)) {
        g.canvasWidth = Trunc(a);
        g.canvasHeight = Trunc(b);
    } else {
        g.canvasWidth = Trunc(W);
        g.canvasHeight = Trunc(H);
    }
    g.rect = {0.0, 0.0, static_cast<double>(g.canvasWidth), static_cast<double>(g.canvasHeight)};
    return g;
}

// Resampling off: the pixels stay, the resolution changes so that the image prints at the
// requested size. The target in pixels was computed at the old resolution, so the new one is
// old × pixels ÷ target (720 px asked 10 in at 72 dpi → 72 dpi; a 3000 px, 300 dpi scan asked
// 10 in → 300 dpi; 50 % → twice the old dpi).
Result<Geometry> PrintSizeGeometry(double W, double H, double a, double b,
                                   OutputResolution resolution) {
    Geometry g;
    g.action = Geometry::Action::KeepPixels;
    g.canvasWidth = Trunc(W);
    g.canvasHeight = Trunc(H);
    g.rect = {0.0, 0.0, W, H};
    g.resolution = resolution;
    if (a == 0 && b > 0) {
        const double ratio = H / b;
        g.resolution.vertical = resolution.vertical * ratio;
        g.resolution.horizontal = resolution.horizontal * ratio;
    } else {
        if (!IsPositiveFinite(a))
            return Result<Geometry>::Error("invalid print size: the requested width is " +
                                           Number(a) + " pixels");
        const double ratio = W / a;
        g.resolution.horizontal = resolution.horizontal * ratio;
        g.resolution.vertical = resolution.vertical * ratio;
    }
    if (!IsPositiveFinite(g.resolution.horizontal) || !IsPositiveFinite(g.resolution.vertical))
        return Result<Geometry>::Error("invalid print size: the resolution would be " +
                                       Number(g.resolution.horizontal) + " × " +
                                       Number(g.resolution.vertical) + " dpi");
    return g;
}

}  // namespace

OutputResolution FixOutputResolution(const ImageResizeOptions& options, double sourceHorizontalDpi,
                                     double sourceVerticalDpi) {
    if (options.requestedResolution > 0) {
        const double dpi = static_cast<double>(options.requestedResolution);
        return {dpi, dpi};
    }
    return {sourceHorizontalDpi, sourceVerticalDpi};
}

TargetSize TargetSizeInPixels(const ImageResizeOptions& options, double sourceWidth,
                              double sourceHeight, OutputResolution resolution) {
    const double w = options.requestedWidth;
    const double h = options.requestedHeight;
    // A unit the menu does not have measures like inches.
    const int32_t unit =
        size_unit::IsValid(options.sizeUnit) ? options.sizeUnit : size_unit::kInches;
    return {*SizeToPixels(unit, w, sourceWidth, resolution.horizontal),
            *SizeToPixels(unit, h, sourceHeight, resolution.vertical)};
}

Result<Geometry> ComputeGeometry(const ImageResizeOptions& options, double sourceWidth,
                                 double sourceHeight, double targetWidth, double targetHeight,
                                 OutputResolution resolution) {
    const double W = sourceWidth, H = sourceHeight, a = targetWidth, b = targetHeight;
    if (!IsPositiveFinite(W) || !IsPositiveFinite(H))
        return Result<Geometry>::Error("the source has no pixels");
    if (!std::isfinite(a) || !std::isfinite(b) || a < 0 || b < 0)
        return Result<Geometry>::Error("invalid target size: " + Number(a) + " × " + Number(b) +
                                       " pixels");
    if (!IsPositiveFinite(resolution.horizontal) || !IsPositiveFinite(resolution.vertical))
        return Result<Geometry>::Error("invalid resolution: " + Number(resolution.horizontal) +
                                       " × " + Number(resolution.vertical) + " dpi");

    if (!options.resample) return PrintSizeGeometry(W, H, a, b, resolution);

    Result<Geometry> geometry = options.keepAspectRatio
                                    ? ProportionalGeometry(options, W, H, a, b)
                                    : Result<Geometry>(FreeGeometry(options, W, H, a, b));
    if (!geometry) return geometry;
    if (Status s = CheckCanvas(geometry->canvasWidth, geometry->canvasHeight); !s) return s;
    geometry->action = Geometry::Action::Render;
    geometry->sharpen = options.sharpen != 0;
    geometry->resolution = resolution;
    return geometry;
}

Result<Geometry> PlanConversion(const ImageResizeOptions& options, double sourceWidth,
                                double sourceHeight, double sourceHorizontalDpi,
                                double sourceVerticalDpi) {
    const OutputResolution resolution =
        FixOutputResolution(options, sourceHorizontalDpi, sourceVerticalDpi);
    const TargetSize target = TargetSizeInPixels(options, sourceWidth, sourceHeight, resolution);
    return ComputeGeometry(options, sourceWidth, sourceHeight, target.width, target.height,
                           resolution);
}

}  // namespace tamsel
