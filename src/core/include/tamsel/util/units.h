// Size units and their conversion to pixels and back: the one place that knows how many
// centimetres, millimetres and points an inch has. The window's fields and the engine both use it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel {

/// Size units, the tags of the unit menu and the request's sizeUnit.
namespace size_unit {
enum : int32_t {
    kPercent = 1,
    kPixels = 2,
    kInches = 3,
    kCentimetres = 4,
    kMillimetres = 5,
    kPoints = 6,
};
inline constexpr int32_t kFirst = kPercent, kLast = kPoints;
inline constexpr bool IsValid(int32_t unit) {
    return unit >= kFirst && unit <= kLast;
}
}  // namespace size_unit

inline constexpr double kPointsPerInch = 72.0;
inline constexpr double kCentimetresPerInch = 2.54;
inline constexpr double kMillimetresPerInch = 25.4;

/// Inches, centimetres or millimetres to points: millimetres v ÷ 25.4 × 72, centimetres
/// v ÷ 2.54 × 72, any other unit v × 72 (as if inches).
double UnitToPoints(int32_t unit, double value);

/// A size in the given unit in pixels, for a dimension of `pixels` pixels at `dpi` dots per inch;
/// and back. Nothing for a unit outside 1–6.
std::optional<double> SizeToPixels(int32_t unit, double value, double pixels, double dpi);
std::optional<double> PixelsToSize(int32_t unit, double value, double pixels, double dpi);

/// A file size as people write it: "200000", "200K", "1.5M", "2G" (K, M, G: powers of 1024, also
/// written KiB, MiB, GiB) or "200KB", "2MB", "1GB" (powers of 1000); letter case and a space
/// before the unit do not matter. Nothing for anything else or a size past 2⁶³.
std::optional<uint64_t> ParseByteSize(std::string_view text);
/// A size as ParseByteSize reads it back: "200K", "3M" for whole multiples, else the bytes;
/// empty for 0.
std::string ByteSizeText(uint64_t bytes);

/// A file size for people to read, in powers of 1000 with one decimal from kB on: "812 bytes",
/// "1.2 kB", "34.5 MB", "2.0 GB".
std::string ReadableByteSize(uint64_t bytes);
/// How much smaller `after` is than `before`, in percent (negative when it grew); 0 when before
/// is 0.
double SavingPercent(uint64_t before, uint64_t after);
/// "1.2 MB → 340.1 kB (−72 %)": the sizes and the saving, the sign written out.
std::string ByteChangeText(uint64_t before, uint64_t after);

}  // namespace tamsel
