// Size units to pixels and back.
#include "tamsel/util/units.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

namespace tamsel {

// Any unit other than millimetres and centimetres is taken as inches, so a caller must sort out
// percent, pixels and points first, as SizeToPixels does.
double UnitToPoints(int32_t unit, double value) {
    if (unit == size_unit::kMillimetres) return value / kMillimetresPerInch * kPointsPerInch;
    if (unit == size_unit::kCentimetres) return value / kCentimetresPerInch * kPointsPerInch;
    return value * kPointsPerInch;
}

// pixels is the full length a percentage refers to, and dpi matters only to the print units: 50
// percent of 800 pixels gives 400, 2 inches at 300 dpi give 600. An unknown unit gives nullopt.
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

// The inverse of SizeToPixels: 400 of 800 pixels gives 50 percent. pixels and dpi are divisors
// here, so the one the unit uses must not be zero.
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

// Splits the text into a leading number and a unit, multiplies and rounds down to whole bytes:
// "1.5K" gives 1536, "1.5KB" gives 1500. Leading blanks, signs and exponents are refused, since
// the scan takes only digits and one point.
std::optional<uint64_t> ParseByteSize(std::string_view text) {
    size_t end = 0;
    bool dot = false, digits = false;
    while (end < text.size() &&
           ((text[end] >= '0' && text[end] <= '9') || (text[end] == '.' && !dot))) {
        dot = dot || text[end] == '.';
        digits = digits || text[end] != '.';
        ++end;
    }
    if (!digits) return std::nullopt;
    // from_chars reads the point whatever the session's language; strtod would not.
    double number = 0.0;
    {
        auto [stop, ec] = std::from_chars(text.data(), text.data() + end, number);
        if (ec != std::errc() || stop != text.data() + end) {
            // "1." is refused by from_chars; it reads as 1 like any other number with a point.
            if (!(ec == std::errc() && stop + 1 == text.data() + end && *stop == '.'))
                return std::nullopt;
        }
    }
    std::string unit;
    for (char c : text.substr(end)) {
        // Blanks are skipped only between number and unit; a later one becomes part of the unit,
        // so "5 K " matches nothing below.
        if (c == ' ' && unit.empty()) continue;
        unit += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    double factor = 0.0;
    if (unit.empty() || unit == "B")
        factor = 1.0;
    else if (unit == "K" || unit == "KIB")
        factor = 1024.0;
    else if (unit == "M" || unit == "MIB")
        factor = 1024.0 * 1024.0;
    else if (unit == "G" || unit == "GIB")
        factor = 1024.0 * 1024.0 * 1024.0;
    else if (unit == "KB")
        factor = 1e3;
    else if (unit == "MB")
        factor = 1e6;
    else if (unit == "GB")
        factor = 1e9;
    else
        return std::nullopt;
    const double bytes = std::floor(number * factor);
    // The upper bound keeps the value within uint64_t for the cast below.
    if (!(bytes >= 0) || bytes >= 9.2e18) return std::nullopt;
    if (factor == 1.0 && dot) return std::nullopt;  // a fraction of a byte
    return static_cast<uint64_t>(bytes);
}

// Picks the largest of M, K and plain bytes that divides evenly, so nothing is rounded: 1572864
// gives "1536K", 1536 stays "1536". Zero gives an empty text.
std::string ByteSizeText(uint64_t bytes) {
    if (bytes == 0) return {};
    constexpr uint64_t kKibi = 1024;
    if (bytes % (kKibi * kKibi) == 0) return std::to_string(bytes / (kKibi * kKibi)) + "M";
    if (bytes % kKibi == 0) return std::to_string(bytes / kKibi) + "K";
    return std::to_string(bytes);
}

std::string ReadableByteSize(uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000.0;
    size_t unit = 0;
    // Rounded as printed, so that 999 950 bytes reads "1.0 MB", not "1000.0 kB".
    while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

double SavingPercent(uint64_t before, uint64_t after) {
    if (before == 0) return 0.0;
    // Both sizes become doubles before the subtraction; in uint64_t a growth would wrap round
    // instead of turning negative. 200 to 50 gives 75, 200 to 230 gives -15.
    return (static_cast<double>(before) - static_cast<double>(after)) * 100.0 /
           static_cast<double>(before);
}

std::string ByteChangeText(uint64_t before, uint64_t after) {
    const double saving = SavingPercent(before, after);
    // The sign is chosen from the rounded figure, so 1000 to 996 bytes, a saving of 0.4, shows ±0
    // rather than a signed zero.
    const long percent = std::lround(saving);
    char change[32];
    // A saving is a size going down: "−72 %"; growth is "+15 %". The sign is held to its number
    // by the no-break space, so that a line never begins with "%".
    if (percent > 0)
        std::snprintf(change, sizeof change, "\u2212%ld\u00a0%%", percent);
    else if (percent < 0)
        std::snprintf(change, sizeof change, "+%ld\u00a0%%", -percent);
    else
        std::snprintf(change, sizeof change, "\u00b10\u00a0%%");
    return ReadableByteSize(before) + " \u2192 " + ReadableByteSize(after) + " (" + change + ")";
}

}  // namespace tamsel
