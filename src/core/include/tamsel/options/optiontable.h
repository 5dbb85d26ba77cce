// The option table: every option declared once, with its settings key, command-line flags, value
// type, range, choices, help line and how it is applied to the option record. The settings reader
// and writer, the command-line parser, its help, the man page and the shell completions are all
// made from it; adding an option is adding one entry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tamsel/batch/naming.h"
#include "tamsel/options/scaletype.h"
#include "tamsel/util/preferences.h"
#include "tamsel/util/status.h"

namespace tamsel {

struct BatchOptions;

/// What an option's value is.
enum class OptionKind {
    Switch,   ///< on or off; its flags take no value
    Integer,  ///< a whole number within [low, high]
    Percent,  ///< a fraction 0 … 1, given and shown as a whole percentage within [low, high]
    Size,     ///< a decimal number greater than 0, kept as the text given
    Choice,   ///< one of its named codes (or, where codesAccepted, a code within [low, high])
    Text,     ///< any text
    Data,     ///< bytes kept in the settings file; no flag
};

/// How a Choice option's code is named on the command line and in stored files.
struct OptionChoice {
    const char* name;   ///< command-line name, e.g. "fit-width"
    int32_t code;       ///< the code the record and the menus hold
    const char* title;  ///< the title stored files use (presets store titles), or nullptr
};

/// The identifiers of the options, in the order of the table.
enum class OptionId {
    Destination,
    OutputType,
    Quality,
    ScaleType,
    SizeUnit,
    Width,
    Height,
    Resample,
    Upsample,
    Sharpen,
    SetResolution,
    Resolution,
    Preset,
    PresetIndex,
    NameType,
    NewName,
    Prefix,
    Suffix,
    NumberType,
    Lead0,
    StartFrom,
    NameTemplate,
    FolderTemplate,
    Overwrite,
    Existing,
    MaintainDirectory,
    AddRecursively,
    MetadataMode,
    Metadata,
    OutputColour,
    KeepDates,
    PreserveCreationDate,
    PreserveModificationDate,
    Optimization,
    MaxPixels,
    MaxBytes,
    RawDevelop,
    FileTimeLimit,
    Jobs,
    InProcess,
    UseAsDestinationFolder,
    DoNotShowAlert,
    DoNotShowPngAlert,
    DestinationURL,
    Json,
    DryRun,
    PlanFile,
    FromPlan,
    Shard,
    Undo,
    ListRuns,
    Help,
    Version,
};

/// A value on its way between the record, the command line and a stored file: bool for Switch,
/// int64_t for Integer and Choice, double for Percent (0 … 1), string for Size and Text, bytes
/// for Data.
using OptionValue = PrefValue;

/// What the settings writer knows beyond the record: which of the window's rename fields are in
/// use.
struct SettingsContext {
    bool renameTextEnabled = false;  ///< the new-name or prefix field
    bool counterEnabled = false;     ///< the counter position menu
};

/// One option's declaration.
struct OptionSpec {
    OptionId id;
    const char* name;  ///< stable identifier, e.g. "quality"
    OptionKind kind;
    const char* settingsKey = nullptr;  ///< key in the general settings file
    const char* presetKey = nullptr;    ///< key in a preset record
    const char* flag = nullptr;         ///< long flag without "--" (a Switch: the one for on)
    char shortFlag = 0;
    const char* negation = nullptr;  ///< a Switch's flag for off
    const char* metavar = nullptr;   ///< the value's name in the help
    int64_t low = 0;                 ///< Integer, Percent, Choice: the range
    int64_t high = 0;
    std::span<const OptionChoice> choices = {};
    bool codesAccepted = false;  ///< a Choice also takes its codes as numbers
    const char* help = "";       ///< one line, without default or range
    /// How the default reads where the value alone says little ("one per core"); else empty.
    const char* defaultNote = nullptr;
    /// The option's value in a record, and setting it (which may set related fields too, as the
    /// window's controls do). Options of the front end alone (destination, report, help) have
    /// none.
    OptionValue (*get)(const BatchOptions&) = nullptr;
    Status (*set)(BatchOptions&, const OptionValue&) = nullptr;
    /// What the flag does when it differs from set (--prefix also chooses prefix-and-suffix
    /// naming, which the stored "Prefix" alone does not).
    Status (*apply)(BatchOptions&, const OptionValue&) = nullptr;
    /// Written to the settings file only when this says so (fields not in use are not).
    bool (*writtenWhen)(const BatchOptions&, const SettingsContext&) = nullptr;
    bool storedAsText = false;  ///< an Integer the settings file keeps as its text
    bool appliedFirst = false;  ///< applied before the other flags, which refine it (presets)
};

/// The whole table, in help order.
std::span<const OptionSpec> OptionTable();
const OptionSpec& Option(OptionId id);
/// The option with this long flag or negation (without "--"), or this short flag.
const OptionSpec* OptionForFlag(std::string_view longFlag);
const OptionSpec* OptionForShortFlag(char shortFlag);

/// The option's default, as --help and the man page show it.
std::string DefaultText(const OptionSpec& spec);
/// The values the option takes, as --help and the man page show them ("0-100",
/// "fit-width, fit-height, …", "a number greater than 0"); empty for switches and free text.
std::string RangeText(const OptionSpec& spec);
/// The help line with its range and default, as --help shows it.
std::string FullHelp(const OptionSpec& spec);

/// A command-line value read as the option's kind; an error says what was expected.
Result<OptionValue> ParseOptionValue(const OptionSpec& spec, std::string_view text);
/// A value as the command line writes it (codes by their names).
std::string FormatOptionValue(const OptionSpec& spec, const OptionValue& value);

/// A choice's code for its stored title (letter case ignored), and back; its command-line name.
std::optional<int32_t> ChoiceCodeForTitle(const OptionSpec& spec, std::string_view title);
const char* ChoiceTitle(const OptionSpec& spec, int32_t code);
const char* ChoiceName(const OptionSpec& spec, int32_t code);

/// Reads the option's stored value from a settings dictionary under the given key: nothing when
/// the key is missing or its value is not one the option takes.
std::optional<OptionValue> ReadStoredValue(const OptionSpec& spec, const PrefDictionary& dict,
                                           const char* key);
/// Whether a stored run (a plan file) keeps the option: every option that has a stored spelling
/// (a settings or preset key) and the preset's name.
bool StoredInRuns(const OptionSpec& spec);
/// Reads one stored value as a plan file must hold it: of the type the option stores and a value
/// it takes; the error says which of the two failed.
Result<OptionValue> ReadStoredValueStrictly(const OptionSpec& spec, const PrefValue& stored);
/// The value as the settings file stores it (switches as 0 or 1, fractions as reals, texts as
/// strings).
PrefValue StoredValue(const OptionSpec& spec, const OptionValue& value);

}  // namespace tamsel
