// Reading numbers from the texts of option fields.
#pragma once

#include <cstdint>
#include <string_view>

namespace tamsel {

/// The text read as a decimal number: leading blanks, an optional sign, digits with an optional
/// fraction and exponent. Text that does not begin with a number (including "nan" and "inf")
/// reads as 0.
double TextDoubleValue(std::string_view text);

/// The integer value of a text: its decimal value with the fraction dropped, clamped to the
/// 64-bit range.
int64_t TextIntegerValue(std::string_view text);

}  // namespace tamsel
