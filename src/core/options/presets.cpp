// Size presets: the fixed screen sizes, the user's named presets, and applying either.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "options/internal.h"
#include "tamsel/options/options.h"
#include "tamsel/options/resizecontrols.h"

namespace tamsel {

namespace {

// Turns a preset, given by name or by index, into resize settings on an option record. A name is
// looked up among the user's records first and then read as a size such as 800x600; an index is
// looked up in this table first and then among the user's records. Either way the options are
// loaded into resize controls, the preset is applied there and the controls are written back.
// Writing back overwrites presetIndex, so the index has to be set after the preset is applied.
// User indices follow the order that UserPresetNames gives.
constexpr FixedPreset kFixedPresets[] = {
    {2, 320, 240},   {3, 640, 480},  {4, 800, 600},   {5, 1024, 768},
    {6, 1280, 1024}, {8, 1280, 720}, {9, 1920, 1080},
};

// A preset applied to an option record is applied as the window applies it to its controls,
// with no image to measure.
void ApplyFixedSize(int width, int height, BatchOptions& options) {
    ResizeControls controls = ResizeControlsFromOptions(options);
    ApplyFixedSizeToControls(controls, width, height, std::nullopt);
    ResizeOptionsFromControls(controls, options);
}

// "1920x1080", "1920 x 1080", "1920X1080" or "1920×1080".
std::optional<std::pair<int, int>> ParseSize(std::string_view text) {
    // Reads one number off the front of s and removes it together with the spaces around it, so
    // that the caller finds the separator or the end of the text next.
    auto number = [&](std::string_view& s) -> std::optional<int> {
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        int value = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
        // Overflow sets ec, so a number too long for an int is refused just like 0 or 1000001.
        if (ec != std::errc() || end == s.data() || value < 1 || value > 1000000)
            return std::nullopt;
        s.remove_prefix(static_cast<size_t>(end - s.data()));
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        return value;
    };
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    std::optional<int> width = number(text);
    if (!width) return std::nullopt;
    if (text.starts_with("x") || text.starts_with("X")) {
        text.remove_prefix(1);
    } else if (text.starts_with("\xC3\x97")) {  // ×
        // The multiplication sign takes two bytes in UTF-8.
        text.remove_prefix(2);
    } else {
        return std::nullopt;
    }
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    std::optional<int> height = number(text);
    // Text left over refuses the whole name: 800x600px is not a size.
    if (!height || !text.empty()) return std::nullopt;
    return std::pair{*width, *height};
}

// Returns null both for a missing name and for an entry that is not a dictionary. The pointer
// leads into presetFile, which has to outlive it.
const PrefDictionary* RecordNamed(const PrefDictionary& presetFile, std::string_view name) {
    auto it = presetFile.find(std::string(name));
    if (it == presetFile.end()) return nullptr;
    return std::get_if<PrefDictionary>(&it->second.value);
}

}  // namespace

std::span<const FixedPreset> FixedPresets() {
    return kFixedPresets;
}

void ApplyPresetRecord(const PrefDictionary& record, BatchOptions& options) {
    ResizeControls controls = ResizeControlsFromOptions(options);
    ApplyPresetRecordToControls(controls, record, std::nullopt);
    ResizeOptionsFromControls(controls, options);
}

PrefDictionary PresetRecordFromOptions(const BatchOptions& options) {
    return PresetRecordFromControls(ResizeControlsFromOptions(options));
}

std::vector<std::string> UserPresetNames(const PrefDictionary& presetFile) {
    // Entries without an index go after the numbered ones; ties keep the file's name order.
    std::vector<std::pair<double, std::string>> entries;
    for (const auto& [name, value] : presetFile) {
        const auto* record = std::get_if<PrefDictionary>(&value.value);
        if (!record || name.empty()) continue;
        std::optional<double> index = PrefNumber(*record, detail::kPresetPositionKey);
        // NaN compares false with everything and would break the ordering the sort relies on, so
        // it counts as no index.
        if (!index || std::isnan(*index)) index = std::numeric_limits<double>::infinity();
        entries.emplace_back(*index, name);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (auto& entry : entries) names.push_back(std::move(entry.second));
    return names;
}

Status ApplyPreset(std::string_view name, BatchOptions& options) {
    Result<PrefDictionary> presetFile = ReadPreferenceDictionary(kPresetPreferenceFile);
    // An unreadable preset file does not end the lookup: a size needs no file, and the read error
    // is only added to the message when the name is not a size either.
    if (presetFile) {
        if (const PrefDictionary* record = RecordNamed(*presetFile, name)) {
            ApplyPresetRecord(*record, options);
            std::vector<std::string> names = UserPresetNames(*presetFile);
            auto position = std::find(names.begin(), names.end(), name) - names.begin();
            options.presetIndex = kFirstUserPresetIndex + position;
            return Status::Ok();
        }
    }
    if (std::optional<std::pair<int, int>> size = ParseSize(name)) {
        ApplyFixedSize(size->first, size->second, options);
        // 0 stands for a size outside the table: 1920x1080 ends with index 9, 1900x1000 with 0.
        options.presetIndex = 0;
        for (const FixedPreset& fixed : kFixedPresets) {
            if (fixed.width == size->first && fixed.height == size->second)
                options.presetIndex = fixed.index;
        }
        return Status::Ok();
    }
    std::string message = "no preset named \"" + std::string(name) + "\"";
    if (!presetFile) message += " (presets: " + presetFile.message() + ")";
    return Status::Error(message);
}

namespace detail {

std::optional<std::string> PresetFieldText(const PrefDictionary& record, const char* key) {
    if (std::optional<std::string> text = PrefString(record, key)) return text;
    if (std::optional<double> n = PrefNumber(record, key); n && std::isfinite(*n)) {
        char text[32];
        // Fifteen digits keep a stored 0.1 as 0.1, where seventeen would give 0.10000000000000001;
        // 640.0 becomes 640.
        std::snprintf(text, sizeof text, "%.15g", *n);
        return std::string(text);
    }
    return std::nullopt;
}

bool ApplyPresetIndex(int64_t index, BatchOptions& options) {
    for (const FixedPreset& fixed : kFixedPresets) {
        if (fixed.index == index) {
            ApplyFixedSize(fixed.width, fixed.height, options);
            options.presetIndex = index;
            return true;
        }
    }
    // An index that is neither fixed nor in the user range fails before the file is read, with the
    // options untouched.
    if (index < kFirstUserPresetIndex) return false;
    Result<PrefDictionary> presetFile = ReadPreferenceDictionary(kPresetPreferenceFile);
    if (!presetFile) return false;
    std::vector<std::string> names = UserPresetNames(*presetFile);
    if (index - kFirstUserPresetIndex >= static_cast<int64_t>(names.size())) return false;
    // RecordNamed cannot return null here, because UserPresetNames lists only entries that hold a
    // dictionary.
    ApplyPresetRecord(*RecordNamed(*presetFile, names[index - kFirstUserPresetIndex]), options);
    options.presetIndex = index;
    return true;
}

}  // namespace detail

}  // namespace tamsel
