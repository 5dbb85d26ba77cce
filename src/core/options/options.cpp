// The scale and unit titles and the general settings file, read and written by the option
// table.
#include "tamsel/options/options.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <vector>

#include "options/internal.h"
#include "tamsel/batch/request.h"
#include "tamsel/options/optiontable.h"
#include "tamsel/options/services.h"

namespace tamsel {

const char* ScaleTypeTitle(int32_t scaleType) {
    return ChoiceTitle(Option(OptionId::ScaleType), scaleType);
}

const char* SizeUnitTitle(int32_t sizeUnit) {
    return ChoiceTitle(Option(OptionId::SizeUnit), sizeUnit);
}

std::string GetOldScaleTypeAsNew(const std::optional<std::string>& stored) {
    if (!stored || stored->empty()) return "Fit to Rectangle";
    struct Migration {
        const char* old;
        const char* current;
    };
    static const Migration kMigrations[] = {
        {"By Width", "Fit to Width"},
        {"By Height", "Fit to Height"},
        {"By Max", "Fit to Rectangle"},
        {"None", "Stretch to Fill Rectangle"},
    };
    for (const Migration& m : kMigrations) {
        if (detail::EqualsIgnoringCase(*stored, m.old)) return m.current;
    }
    return *stored;
}

std::optional<int32_t> ScaleTypeForTitle(std::string_view title) {
    return ChoiceCodeForTitle(Option(OptionId::ScaleType), title);
}

std::optional<int32_t> SizeUnitForTitle(std::string_view title) {
    return ChoiceCodeForTitle(Option(OptionId::SizeUnit), title);
}

BatchOptions OptionsFromGeneralPreferences(const std::optional<PrefDictionary>& dict) {
    BatchOptions options;
    if (!dict) return options;
    // Each option stored under its key; a missing key or a value the option does not take leaves
    // the default. The saved size preset's index is only kept here; LoadGeneralOptions resolves
    // which preset it names.
    for (const OptionSpec& spec : OptionTable()) {
        if (!spec.settingsKey || !spec.set) continue;
        if (std::optional<OptionValue> value = ReadStoredValue(spec, *dict, spec.settingsKey))
            (void)spec.set(options, *value);
    }
    // A file without a quality leaves the quality controls out of use.
    if (!dict->count(Option(OptionId::Quality).settingsKey)) options.qualityEnabled = false;
    return options;
}

PrefDictionary GeneralPreferencesFromOptions(const BatchOptions& options, bool renameTextEnabled,
                                             bool counterEnabled) {
    const SettingsContext context{renameTextEnabled, counterEnabled};
    PrefDictionary d;
    // Fields not in use are not written: their texts mean nothing, and the next start shows the
    // fields as laid out.
    for (const OptionSpec& spec : OptionTable()) {
        if (!spec.settingsKey || !spec.get || !spec.writtenWhen(options, context)) continue;
        d[spec.settingsKey] = StoredValue(spec, spec.get(options));
    }
    return d;
}

BatchOptions LoadGeneralOptions() {
    Result<PrefDictionary> dict = ReadPreferenceDictionary(kGeneralPreferenceFile);
    if (!dict) return OptionsFromGeneralPreferences(std::nullopt);
    BatchOptions options = OptionsFromGeneralPreferences(*dict);
    // The saved size preset comes back as it was chosen; an index that names nothing gives the
    // resize defaults and the custom item.
    if (!detail::ApplyPresetIndex(options.presetIndex, options)) options.presetIndex = 0;
    return options;
}

Status SaveGeneralOptions(const BatchOptions& options) {
    const bool renaming =
        options.nameType == name_type::kNewName || options.nameType == name_type::kPrefixSuffix;
    PrefDictionary dict = GeneralPreferencesFromOptions(options, renaming, renaming);
    // The web addresses are set in the file by hand; the window has no controls for them.
    if (Result<PrefDictionary> stored = ReadPreferenceDictionary(kGeneralPreferenceFile)) {
        KeepServiceAddresses(*stored, dict);
    }
    return WritePreferenceDictionary(dict, kGeneralPreferenceFile);
}

}  // namespace tamsel
