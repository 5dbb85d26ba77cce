// Reading numbers from the texts of option fields, independent of the locale.
#include "util/textnumber.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tamsel {

double TextDoubleValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    // The sign stays in the part handed to from_chars, so "-2.5" keeps its minus; i moves past it
    // only for the check below.
    size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Only a digit or a point followed by a digit starts a number.
    bool digit = i < text.size() && text[i] >= '0' && text[i] <= '9';
    bool point = i + 1 < text.size() && text[i] == '.' && text[i + 1] >= '0' && text[i + 1] <= '9';
    // This also holds back "inf" and "nan", which from_chars would accept, and a second sign as in
    // "+-5".
    if (!digit && !point) return 0.0;
    std::string_view rest = text.substr(start);
    // from_chars reads a leading minus but refuses a plus.
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    double value = 0.0;
    auto [end, ec] =
        std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        return rest.front() == '-' ? -std::numeric_limits<double>::infinity()
                                   : std::numeric_limits<double>::infinity();
    }
    if (ec != std::errc()) return 0.0;
    return value;
}

int64_t TextIntegerValue(std::string_view text) {
    double v = TextDoubleValue(text);
    if (std::isnan(v)) return 0;
    // The bounds lie just inside the int64_t range of about ±9.22e18, so the cast below never
    // meets a value it cannot hold.
    if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(std::trunc(v));
}

}  // namespace tamsel
