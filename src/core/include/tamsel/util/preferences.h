// Property-list dictionaries and the two preference files in $XDG_CONFIG_HOME/tamsel/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tamsel/util/status.h"

namespace tamsel {

struct PrefValue;
using PrefDictionary = std::map<std::string, PrefValue>;
using PrefArray = std::vector<PrefValue>;
using PrefData = std::vector<uint8_t>;

/// One property-list value.
struct PrefValue {
    std::variant<bool, int64_t, double, std::string, PrefData, PrefArray, PrefDictionary> value;

    PrefValue() : value(false) {}
    template <class T>
    PrefValue(T v) : value(std::move(v)) {}
    PrefValue(int v) : value(static_cast<int64_t>(v)) {}
    PrefValue(const char* v) : value(std::string(v)) {}
};

/// Reads a number entry by its numeric or boolean value: integers, reals, booleans and numeric
/// strings all work. Nothing for a missing key or a value of another kind.
std::optional<double> PrefNumber(const PrefDictionary& dict, std::string_view key);
/// A boolean is true for any non-zero number.
std::optional<bool> PrefBool(const PrefDictionary& dict, std::string_view key);
/// A text entry, unchanged; nothing when missing or not a string.
std::optional<std::string> PrefString(const PrefDictionary& dict, std::string_view key);

/// The preference folder: $XDG_CONFIG_HOME/tamsel, else ~/.config/tamsel.
std::filesystem::path PreferencesFolder();
/// The file name made from a format such as "%@-Pref.plist" with the bundle identifier for "%@".
std::string PreferenceFileName(std::string_view format);

inline constexpr char kGeneralPreferenceFile[] = "%@-Pref.plist";
inline constexpr char kPresetPreferenceFile[] = "%@-ResizePref.plist";

/// Reads a preference file (creating the folder when missing). Fails when the file does not exist
/// or is not a property-list dictionary; no file is created. A file that is not one (damaged,
/// larger than 4 MiB, nested too deeply) is renamed to "<name>.corrupt-<UTC time>", so the
/// defaults take over and the next save does not overwrite it. Symbolic links are followed.
Result<PrefDictionary> ReadPreferenceDictionary(std::string_view format);
/// Writes the dictionary as an XML property list, atomically (temp file, fsync, rename).
Status WritePreferenceDictionary(const PrefDictionary& dict, std::string_view format);

/// Parses and serialises XML property lists (libplist); used by the two functions above.
Result<PrefDictionary> ParsePropertyList(std::string_view bytes);
Result<std::string> SerializePropertyList(const PrefDictionary& dict);

}  // namespace tamsel
