// Size units to pixels and back.
#include "tamsel/units.h"

namespace tamsel {

double UnitToPoints(int32_t unit, double value) {
    if (unit == size_unit::kMillimetres) return value / kMillimetresPerInch * kPointsPerInch;
    if (unit == size_unit::kCentimetres) return value / kCentimetresPerInch * kPointsPerInch;
    return value * kPointsPerInch;
}

std::optional<double> SizeToPixels(int32_t unit, double value, double pixels, double dpi) {
    switch (unit) {
        case size_unit::kPercent:
            return value / 100.0 * pixels;
        case size_unit::kPixels:
            return value;
        case size_unit::kPoints:
            return value * dpi / kPointsPerInch;
        case size_unit::kInches:
        case size_unit::kCentimetres:
        case size_unit::kMillimetres:
            // Through points, as the print size is measured.
            return UnitToPoints(unit, value) * dpi / kPointsPerInch;
        default:
            return std::nullopt;
    }
}

std::optional<double> PixelsToSize(int32_t unit, double value, double pixels, double dpi) {
    switch (unit) {
        case size_unit::kPercent:
            return value * 100 / pixels;
        case size_unit::kPixels:
            return value;
        case size_unit::kInches:
            return value / dpi;
        case size_unit::kCentimetres:
            return value / dpi * kCentimetresPerInch;
        case size_unit::kMillimetres:
            return value / dpi * kMillimetresPerInch;
        case size_unit::kPoints:
            return value * kPointsPerInch / dpi;
        default:
            return std::nullopt;
    }
}

}  // namespace tamsel
