// Helpers shared by the option files; not part of the public interface.
#pragma once

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tamsel/encode/formats.h"
#include "tamsel/options/options.h"

namespace tamsel::detail {

/// The highest output type code a settings file may hold (the menu's hidden last item).
inline constexpr int32_t kLastOutputType = output_type::kLastCode;

/// A preset record's position among the user presets, in the preset file.
inline constexpr char kPresetPositionKey[] = "PresetIndex";

/// ASCII letters compared without case; titles and migrated names are plain ASCII.
inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

/// Applies the size preset menu's item at index (a fixed size, or a user preset from index 11 on)
/// and keeps the index. False when the index names no size (custom, separators, a preset that
/// does not exist); the options are then unchanged.
bool ApplyPresetIndex(int64_t index, BatchOptions& options);

/// A text entry of a preset record as the field would show it; numbers written by other tools
/// are accepted too.
std::optional<std::string> PresetFieldText(const PrefDictionary& record, const char* key);

}  // namespace tamsel::detail
