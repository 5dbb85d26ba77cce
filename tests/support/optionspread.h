// What the door tests send through every way into a run: values of each option across its range,
// and a record of the options as the stored files hold them.
#pragma once

#include <charconv>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tamsel/options/options.h"
#include "tamsel/options/optiontable.h"

namespace tamsel::test {

/// A stored value as text, reals exactly (their shortest form).
inline std::string StoredText(const PrefValue& v) {
    if (auto* b = std::get_if<bool>(&v.value)) return *b ? "true" : "false";
    if (auto* i = std::get_if<int64_t>(&v.value)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&v.value)) {
        char text[64];
        auto [end, ec] = std::to_chars(text, text + sizeof text, *d);
        return std::string(text, end);
    }
    if (auto* s = std::get_if<std::string>(&v.value)) return '"' + *s + '"';
    return "?";
}

/// The record as the options the filter picks hold it.
inline std::map<std::string, std::string> OptionRecord(
    const BatchOptions& o, const std::function<bool(const OptionSpec&)>& which) {
    std::map<std::string, std::string> record;
    for (const OptionSpec& spec : OptionTable()) {
        if (!spec.get || spec.kind == OptionKind::Data || !which(spec)) continue;
        record[spec.name] = StoredText(StoredValue(spec, spec.get(o)));
    }
    return record;
}

/// Values of the option across its range: edges, a value between, every choice.
inline std::vector<OptionValue> Spread(const OptionSpec& spec) {
    std::vector<OptionValue> values;
    switch (spec.kind) {
        case OptionKind::Switch:
            return {true, false};
        case OptionKind::Integer:
            for (int64_t n : {spec.low, spec.high, spec.low + (spec.high - spec.low) / 3}) {
                if (spec.storedAsText)
                    values.emplace_back(std::to_string(n));
                else
                    values.emplace_back(n);
            }
            return values;
        case OptionKind::Percent:
            return {spec.low / 100.0, spec.high / 100.0, 0.37, 0.800000011920929};
        case OptionKind::Choice:
            for (const OptionChoice& c : spec.choices) values.emplace_back(int64_t{c.code});
            return values;
        case OptionKind::Size:
            return {std::string("1"), std::string("0.5"), std::string("12345.678")};
        case OptionKind::Text:
            if (spec.id == OptionId::MaxBytes)
                return {std::string(), std::string("1"), std::string("1572864")};
            if (spec.id == OptionId::Preset) return {std::string("1920x1080")};
            return {std::string(), std::string("a name"), std::string("Bild \xc3\xbc %25 1,5")};
        case OptionKind::Data:
            return {};
    }
    return values;
}

}  // namespace tamsel::test
