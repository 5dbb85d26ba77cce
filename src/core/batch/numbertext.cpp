// Correcting the texts of the number fields while the user types and when editing ends.
#include "tamsel/batch/numbertext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "util/textnumber.h"

namespace tamsel {
namespace {

bool IsDecimalKind(NumberFieldKind kind) {
    return kind == NumberFieldKind::Size || kind == NumberFieldKind::StartNumber;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

size_t SkipSpace(std::string_view text, size_t i) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    return i;
}

size_t SkipDigits(std::string_view text, size_t i) {
    while (i < text.size() && IsDigit(text[i])) ++i;
    return i;
}

// The end of the longest number of the kind that starts at i; i itself when there is none. An
// exponent counts only when it has digits ("1e" is the number 1 followed by "e").
size_t MatchNumber(bool decimal, std::string_view text, size_t i) {
    size_t p = i;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
    const size_t digits = p;
    p = SkipDigits(text, p);
    bool any = p > digits;
    if (!decimal) return any ? p : i;
    if (p < text.size() && text[p] == '.') {
        const size_t fraction = p + 1;
        const size_t end = SkipDigits(text, fraction);
        if (any || end > fraction) {
            any = true;
            p = end;
        }
    }
    if (!any) return i;
    if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
        size_t e = p + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        const size_t end = SkipDigits(text, e);
        if (end > e) p = end;
    }
    return p;
}

// One number of the kind between white space, and nothing else.
bool Scans(NumberFieldKind kind, std::string_view text) {
    const size_t start = SkipSpace(text, 0);
    const size_t end = MatchNumber(IsDecimalKind(kind), text, start);
    return end > start && SkipSpace(text, end) == text.size();
}

// The beginning of a number the user is still typing: a lone sign, a point, or a number whose
// exponent has no digits yet.
bool IsNumberStart(NumberFieldKind kind, std::string_view text) {
    std::string_view rest = text.substr(SkipSpace(text, 0));
    if (rest.empty()) return false;
    size_t p = 0;
    if (rest[p] == '+' || rest[p] == '-') ++p;
    if (p == rest.size()) return true;
    if (!IsDecimalKind(kind)) return false;
    if (rest.substr(p) == ".") return true;
    const size_t end = MatchNumber(true, rest, 0);
    if (end == 0) return false;
    const std::string_view tail = rest.substr(end);
    return tail == "e" || tail == "E" || tail == "e+" || tail == "e-" || tail == "E+" ||
           tail == "E-";
}

// Whether a number too large or too small for the floating type is too large: the decimal
// exponent of its first significant digit is what decides.
bool IsHuge(std::string_view number) {
    size_t i = 0;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
    int64_t integerDigits = 0;
    int64_t fractionZeros = 0;
    bool significant = false;
    for (; i < number.size() && IsDigit(number[i]); ++i) {
        if (significant || number[i] != '0') {
            significant = true;
            ++integerDigits;
        }
    }
    bool fractionSignificant = false;
    if (i < number.size() && number[i] == '.') {
        for (++i; i < number.size() && IsDigit(number[i]); ++i) {
            if (!significant && !fractionSignificant) {
                if (number[i] == '0') {
                    ++fractionZeros;
                } else {
                    fractionSignificant = true;
                }
            }
        }
    }
    int64_t exponent = 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        const bool negative = i < number.size() && number[i] == '-';
        if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
        for (; i < number.size() && IsDigit(number[i]); ++i) {
            exponent = std::min<int64_t>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
        }
        if (negative) exponent = -exponent;
    }
    const int64_t lead = significant ? integerDigits - 1 : -(fractionZeros + 1);
    return lead + exponent > 0;
}

// The leading decimal value in the precision of T; too large gives the largest finite value,
// too small gives 0.
template <class T>
T LeadingDecimal(std::string_view text) {
    const size_t start = SkipSpace(text, 0);
    const size_t end = MatchNumber(true, text, start);
    if (end == start) return 0;
    std::string_view number = text.substr(start, end - start);
    const bool negative = number.front() == '-';
    if (number.front() == '+') number.remove_prefix(1);
    T value = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        if (!IsHuge(number)) return 0;
        return negative ? -std::numeric_limits<T>::max() : std::numeric_limits<T>::max();
    }
    if (result.ec != std::errc()) return 0;
    return value;
}

// The leading whole value, held to the 64-bit range.
int64_t LeadingWhole(std::string_view text) {
    size_t i = SkipSpace(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        const int digit = text[i] - '0';
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
            return negative ? std::numeric_limits<int64_t>::min()
                            : std::numeric_limits<int64_t>::max();
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// Plain digits with a point; only very large or very small numbers take an exponent, which
// the fields read back as the same number.
template <class T>
std::string FormatDecimal(T value) {
    if (value == 0) return "0";
    const T magnitude = std::fabs(value);
    const bool plain = magnitude >= T(1e-6) && magnitude < T(1e15);
    char text[64];
    const auto result =
        std::to_chars(text, text + sizeof text, value,
                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    return std::string(text, result.ptr);
}

// A text that does not scan becomes its leading value, held to the kind's least value.
std::string CorrectToLeadingValue(NumberFieldKind kind, std::string_view text) {
    switch (kind) {
        case NumberFieldKind::Size: {
            const double value = LeadingDecimal<double>(text);
            return value > 0 ? FormatDecimal(value) : "0";
        }
        case NumberFieldKind::Resolution: {
            const int64_t value = LeadingWhole(text);
            return value >= 1 ? std::to_string(value) : "1";
        }
        case NumberFieldKind::ZeroCount: {
            const int64_t value = LeadingWhole(text);
            return value >= 0 ? std::to_string(value) : "0";
        }
        case NumberFieldKind::StartNumber: {
            const float value = LeadingDecimal<float>(text);
            return value > 0 ? FormatDecimal(value) : "0";
        }
    }
    return std::string(text);
}

}  // namespace

std::string CorrectWhileTyping(NumberFieldKind kind, std::string_view text) {
    if (text.empty() || Scans(kind, text) || IsNumberStart(kind, text)) return std::string(text);
    return CorrectToLeadingValue(kind, text);
}

std::string CorrectAtEndOfEditing(NumberFieldKind kind, std::string_view text) {
    std::string corrected(text);
    if (!corrected.empty() && !Scans(kind, corrected)) {
        corrected = CorrectToLeadingValue(kind, corrected);
    }
    switch (kind) {
        case NumberFieldKind::Size:
        case NumberFieldKind::StartNumber:
            if (LeadingDecimal<double>(corrected) < 0) corrected = "0";
            break;
        case NumberFieldKind::Resolution:
            if (LeadingWhole(corrected) <= 0) corrected = "1";
            break;
        case NumberFieldKind::ZeroCount:
            if (LeadingWhole(corrected) < 0) corrected = "0";
            break;
    }
    return corrected;
}

int64_t FieldIntegerValue(std::string_view text) {
    return TextIntegerValue(text);
}

CounterFieldSync SyncCounterField(std::string_view text, int64_t limit, int64_t stepperValue) {
    if (text.empty()) return {};
    const int64_t value = FieldIntegerValue(text);
    if (value < limit) {
        // The steppers count from 0.
        return {CounterFieldSync::Action::SetStepper, std::max<int64_t>(value, 0)};
    }
    return {CounterFieldSync::Action::ResetField, stepperValue};
}

}  // namespace tamsel
