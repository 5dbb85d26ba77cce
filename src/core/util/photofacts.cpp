// Dates of photographs, checked and written one way.
#include "tamsel/util/photofacts.h"

#include <cstdio>

namespace tamsel {
namespace {

// The digits at text[at, at + n) as a number; -1 unless all are digits.
int Digits(std::string_view text, size_t at, size_t n) {
    if (at + n > text.size()) return -1;
    int value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool LeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

std::string NormalisedPhotoDate(std::string_view text) {
    // Exif writes "YYYY:MM:DD HH:MM:SS", XMP "YYYY-MM-DDTHH:MM:SS" with an optional zone, or the
    // date alone.
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (text.size() < 10) return {};
    const char separator = text[4];
    if ((separator != ':' && separator != '-') || text[7] != separator) return {};
    const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
    if (year < 1 || month < 1 || month > 12 || day < 1) return {};
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (day > kDays[month - 1] + (month == 2 && LeapYear(year) ? 1 : 0)) return {};
    int hour = 0, minute = 0, second = 0;
    if (text.size() > 10) {
        const char between = text[10];
        if ((between != ' ' && between != 'T') || text.size() < 16 || text[13] != ':') return {};
        hour = Digits(text, 11, 2);
        minute = Digits(text, 14, 2);
        if (text.size() >= 19 && text[16] == ':') second = Digits(text, 17, 2);
        if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
            return {};
    }
    char out[64];
    std::snprintf(out, sizeof out, "%04d:%02d:%02d %02d:%02d:%02d", year, month, day, hour, minute,
                  second);
    return out;
}

}  // namespace tamsel
