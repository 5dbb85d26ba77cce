// The option table and what is read from it: defaults, ranges, help lines, values on the command
// line and in stored files.
#include "tamsel/options/optiontable.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "options/internal.h"
#include "tamsel/batch/request.h"
#include "tamsel/encode/formats.h"
#include "tamsel/optimize/optimize.h"
#include "tamsel/options/nametemplate.h"
#include "tamsel/options/options.h"
#include "tamsel/util/units.h"
#include "util/textnumber.h"

namespace tamsel {

namespace {

using Kind = OptionKind;
using Value = OptionValue;

// clang-format off
constexpr OptionChoice kScaleChoices[] = {
    {"fit-width", scale_type::kFitToWidth, "Fit to Width"},
    {"fit-height", scale_type::kFitToHeight, "Fit to Height"},
    {"fit", scale_type::kFitToRectangle, "Fit to Rectangle"},
    {"crop", scale_type::kCentreCrop, "Centre Crop"},
    {"stretch", scale_type::kStretch, "Stretch to Fill Rectangle"},
    {"fill", scale_type::kFillRectangle, "Fill Rectangle"},
    {"fill-crop", scale_type::kFillAndCrop, "Fill and Crop"},
};
// The titles are what StoredValue writes and ChoiceCodeForTitle reads back, so pixels are stored
// as the text "Pixels" while the command line takes "px". Changing a title here makes values
// already stored under the old one unreadable.
constexpr OptionChoice kUnitChoices[] = {
    {"percent", size_unit::kPercent, "Percent"},
    {"px", size_unit::kPixels, "Pixels"},
    {"in", size_unit::kInches, "Inches"},
    {"cm", size_unit::kCentimetres, "Centimeters"},
    {"mm", size_unit::kMillimetres, "Millimeters"},
    {"pt", size_unit::kPoints, "Points"},
};
// Without titles these choices are stored as their numeric codes, and ChoiceTitle falls back to
// the word in the first column.
constexpr OptionChoice kNameChoices[] = {
    {"keep", name_type::kKeepName, nullptr},
    {"new", name_type::kNewName, nullptr},
    {"prefix-suffix", name_type::kPrefixSuffix, nullptr},
};
// The option that uses this table does not set codesAccepted, so the command line takes these
// three words and refuses a number, while stored files hold the code.
constexpr OptionChoice kCounterChoices[] = {
    {"before", counter_position::kBefore, nullptr},
    {"after", counter_position::kAfter, nullptr},
    {"none", counter_position::kNone, nullptr},
};
constexpr OptionChoice kExistingChoices[] = {
    {"number", existing_files::kNumber, nullptr},
    {"replace", existing_files::kReplace, nullptr},
    {"skip", existing_files::kSkip, nullptr},
};
// These codes exist only between the keepDates accessors and the command line: 1 and 2 are
// combined from two separate switches, and those switches are what the settings file stores.
constexpr OptionChoice kKeepDatesChoices[] = {
    {"none", 0, nullptr},
    {"created", 1, nullptr},
    {"all", 2, nullptr},
};
// The codes are bit flags, so "all" is the two single choices combined with a bitwise or. The
// option's upper limit is the same combination and has to grow with any flag added here.
constexpr OptionChoice kOptimizeChoices[] = {
    {"none", 0, nullptr},
    {"jpeg", kOptimizeJpeg, nullptr},
    {"png", kOptimizePng, nullptr},
    {"all", kOptimizeJpeg | kOptimizePng, nullptr},
};
// Three choices over two fields: the accessors of metadataMode translate each code to and from the
// metadata and withoutLocation switches.
constexpr OptionChoice kMetadataChoices[] = {
    {"keep", metadata_mode::kKeep, nullptr},
    {"strip", metadata_mode::kStrip, nullptr},
    {"no-location", metadata_mode::kNoLocation, nullptr},
};
constexpr OptionChoice kColourChoices[] = {
    {"keep", output_colour::kKeep, nullptr},
    {"srgb", output_colour::kSrgb, nullptr},
};
// clang-format on

// The output types by the names the format table gives them.
std::span<const OptionChoice> OutputTypeChoices() {
    // The choices hold bare pointers into the text owned by words, so both live in one object and
    // words must not change once choices is filled.
    struct Names {
        std::vector<std::string> words;
        std::vector<OptionChoice> choices;
    };
    // Built on the first call and kept for the life of the program, which the returned span and
    // the pointers inside it rely on. Returning n keeps the pointers good, because moving a vector
    // hands over its buffer and leaves the strings where they are.
    static const Names names = [] {
        Names n;
        std::vector<std::pair<size_t, int32_t>> found;
        for (const OutputFormat& row : OutputFormats()) {
            std::string_view list = row.choices;
            // Splits a list of names separated by single spaces. With "a b" the first pass takes
            // "a" and leaves "b"; the second finds no space, takes the rest and stops. A row with
            // an empty list adds no choice.
            while (!list.empty()) {
                size_t space = list.find(' ');
                n.words.emplace_back(list.substr(0, space));
                // Positions are noted rather than pointers, since a later emplace_back may
                // reallocate words, and a short string keeps its characters inside the object that
                // moves.
                found.emplace_back(n.words.size() - 1, row.code);
                if (space == std::string_view::npos) break;
                list.remove_prefix(space + 1);
            }
        }
        n.words.shrink_to_fit();  // no reallocation after the pointers are taken
        // Several names may share one code. ChoiceName returns the first match, so the first name
        // in a row's list is the one shown for its code, and the others are accepted as input.
        for (auto [index, code] : found)
            n.choices.push_back({n.words[index].c_str(), code, nullptr});
        return n;
    }();
    return names.choices;
}

int64_t AsInteger(const Value& v) {
    if (auto* i = std::get_if<int64_t>(&v.value)) return *i;
    if (auto* b = std::get_if<bool>(&v.value)) return *b ? 1 : 0;
    if (auto* d = std::get_if<double>(&v.value)) return static_cast<int64_t>(*d);
    if (auto* s = std::get_if<std::string>(&v.value)) return TextIntegerValue(*s);
    return 0;
}
// Goes through AsInteger, so any value whose integer part is not 0 counts as on.
bool AsBool(const Value& v) {
    return AsInteger(v) != 0;
}
// A real number keeps its fraction; every other kind passes through AsInteger first and arrives
// whole.
double AsReal(const Value& v) {
    if (auto* d = std::get_if<double>(&v.value)) return *d;
    return static_cast<double>(AsInteger(v));
}
// A whole number becomes its decimal text, which lets number fields kept as text accept both
// forms: the command line delivers the number 5, a stored file the text "5", and the field ends up
// the same. Switches, real numbers and data give an empty text.
std::string AsText(const Value& v) {
    if (auto* s = std::get_if<std::string>(&v.value)) return *s;
    if (std::holds_alternative<int64_t>(v.value)) return std::to_string(AsInteger(v));
    return {};
}
// Narrows without a test. ParseOptionValue and ReadStoredValue have already held the code to the
// option's limits.
int32_t AsCode(const Value& v) {
    return static_cast<int32_t>(AsInteger(v));
}

// Accessors of one field: a switch, a code, a text.
#define TAMSEL_SWITCH(field)                                     \
    .get = [](const BatchOptions& o) { return Value(o.field); }, \
    .set = [](BatchOptions& o, const Value& v) {                 \
        o.field = AsBool(v);                                     \
        return Status::Ok();                                     \
    }
// The getter widens the field to int64_t because that is the alternative AsInteger, AsText and
// StoredValue look for. The setter stores the code unchecked and cannot fail.
#define TAMSEL_CODE(field)                                                \
    .get = [](const BatchOptions& o) { return Value(int64_t{o.field}); }, \
    .set = [](BatchOptions& o, const Value& v) {                          \
        o.field = AsCode(v);                                              \
        return Status::Ok();                                              \
    }
// The setter replaces the whole text, and an empty value clears the field. It touches no other
// field, so options that must also switch a mode add their own apply.
#define TAMSEL_TEXT(field)                                       \
    .get = [](const BatchOptions& o) { return Value(o.field); }, \
    .set = [](BatchOptions& o, const Value& v) {                 \
        o.field = AsText(v);                                     \
        return Status::Ok();                                     \
    }

// Joins the names with a comma and a space, putting the separator before every name but the first,
// for use inside the help line of the name template.
std::string TemplateFieldList() {
    std::string list;
    for (const char* field : TemplateFieldNames())
        list += (list.empty() ? "" : ", ") + std::string(field);
    return list;
}

// A template is kept only when it reads; the error names what is wrong.
Status SetTemplate(std::string& field, const std::string& text, bool forFolders) {
    // An empty text skips the parser and clears the template, which is how a template is turned
    // off.
    if (!text.empty()) {
        Result<NameTemplate> parsed = ParseNameTemplate(text, forFolders);
        if (!parsed)
            return Status::Error(std::string(forFolders ? "--folder-template" : "--name-template") +
                                 ": " + parsed.message());
    }
    // Reached only when the text is empty or has parsed, so a refused template leaves the previous
    // one in place. When settings are loaded the error is dropped and the default therefore
    // remains.
    field = text;
    return Status::Ok();
}

// The condition Table gives to stored options that name none, so that the code writing settings
// can call writtenWhen without testing for it.
bool Always(const BatchOptions&, const SettingsContext&) {
    return true;
}
// Shared by the leading zeros and the first value: they mean something only while the counter is
// enabled and has a position, so with the position set to none neither is written.
bool CounterFieldsInUse(const BatchOptions& o, const SettingsContext& c) {
    return c.counterEnabled && o.numberType != counter_position::kNone;
}

// Help lines that name a default or a limit take it from its constant.
const char* HelpText(std::string text) {
    // The option specs keep plain character pointers, so the composed texts are owned here until
    // the program ends. Each string has its own allocation because growing the vector would
    // otherwise move short strings and leave earlier pointers dangling. There is no lock: the
    // calls come from MakeTable, which runs once under the static initialisation in Table.
    static std::vector<std::unique_ptr<std::string>> texts;
    texts.push_back(std::make_unique<std::string>(std::move(text)));
    return texts.back()->c_str();
}

// Held as int64_t to match the type in which limits and parsed values are compared.
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();

// The position of an entry matters twice. Option uses the id as an index, so entries must stand in
// the order of the OptionId values. Loading settings calls the setters in table order, so where
// two options share fields the later one decides. In an entry, set writes a value as stored, while
// apply, where present, also changes what that value implies.
std::vector<OptionSpec> MakeTable() {
    using Id = OptionId;
    // clang-format off
    return {
        {.id = Id::Destination, .name = "destination", .kind = Kind::Text, .flag = "dest", .shortFlag = 'o',
         .metavar = "DIR", .help = "destination folder (created when missing)",
         .defaultNote = "none, it must be given"},
        {.id = Id::OutputType, .name = "outputType", .kind = Kind::Choice, .settingsKey = "ImageType", .flag = "type",
         .shortFlag = 't', .metavar = "TYPE", .low = 0, .high = detail::kLastOutputType,
         .choices = OutputTypeChoices(), .codesAccepted = true,
         .help = "output type; keep writes each source in its own format where that can be "
                 "written, else as JPEG (camera RAW files too, developed)",
         TAMSEL_CODE(outputType)},
        {.id = Id::Quality, .name = "quality", .kind = Kind::Percent, .settingsKey = "ImageQuality", .flag = "quality",
         .shortFlag = 'q', .metavar = "N", .low = 0, .high = 100,
         .help = "quality of outputs that take one (JPEG, WebP, AVIF, HEIC, JPEG XL, "
                 "JPEG 2000)",
         .get = [](const BatchOptions& o) { return Value(o.quality); },
         .set = [](BatchOptions& o, const Value& v) {
             // Quality is a fraction from 0 to 1 here, although the limits above are in percent:
             // "85" on the command line arrives as 0.85.
             o.quality = AsReal(v);
             // Giving a quality also puts it in use. OptionsFromGeneralPreferences undoes this
             // default state when the file has no quality key at all.
             o.qualityEnabled = true;
             return Status::Ok();
         }},
        {.id = Id::ScaleType, .name = "scaleType", .kind = Kind::Choice, .presetKey = "ScaleOption", .flag = "scale",
         .metavar = "MODE", .low = scale_type::kFirst, .high = scale_type::kLast,
         .choices = kScaleChoices, .codesAccepted = true, .help = "scale mode",
         TAMSEL_CODE(scaleType)},
        {.id = Id::SizeUnit, .name = "sizeUnit", .kind = Kind::Choice, .presetKey = "InputType", .flag = "unit",
         .metavar = "UNIT", .low = size_unit::kFirst, .high = size_unit::kLast,
         .choices = kUnitChoices, .codesAccepted = true, .help = "size unit",
         TAMSEL_CODE(sizeUnit)},
        {.id = Id::Width, .name = "width", .kind = Kind::Size, .presetKey = "Width", .flag = "width", .metavar = "N",
         .help = "width in the size unit", TAMSEL_TEXT(width)},
        {.id = Id::Height, .name = "height", .kind = Kind::Size, .presetKey = "Height", .flag = "height",
         .metavar = "N", .help = "height in the size unit", TAMSEL_TEXT(height)},
        {.id = Id::Resample, .name = "resample", .kind = Kind::Switch, .presetKey = "Resample", .flag = "resample",
         .negation = "no-resample",
         .help = "make new pixels; without, only the print size changes", TAMSEL_SWITCH(resample)},
        {.id = Id::Upsample, .name = "upsample", .kind = Kind::Switch, .presetKey = "Upscaling", .flag = "upsample",
         .negation = "no-upsample", .help = "allow results larger than the source",
         TAMSEL_SWITCH(upsample)},
        {.id = Id::Sharpen, .name = "sharpen", .kind = Kind::Switch, .presetKey = "Sharpen", .flag = "sharpen",
         .negation = "no-sharpen", .help = "sharpen the resized image", TAMSEL_SWITCH(sharpen)},
        {.id = Id::SetResolution, .name = "setResolution", .kind = Kind::Switch, .presetKey = "ResolutionFlag",
         .help = "give the output a new print resolution", TAMSEL_SWITCH(setResolution)},
        {.id = Id::Resolution, .name = "resolution", .kind = Kind::Integer, .presetKey = "ResolutionValue",
         .flag = "dpi", .metavar = "N", .low = 1, .high = kLargestResolution,
         .help = "set the output resolution in dots per inch",
         .defaultNote = "the source's own",
         .get = [](const BatchOptions& o) { return Value(o.resolution); },
         .set = [](BatchOptions& o, const Value& v) {
             // Leaves setResolution alone, because presets store that switch under a key of its
             // own and may hold a resolution that is not in use.
             o.resolution = AsText(v);
             return Status::Ok();
         },
         .apply = [](BatchOptions& o, const Value& v) {
             // The switch has no flag of its own, so naming a resolution has to turn it on;
             // without this the number would be recorded but left switched off.
             o.setResolution = true;
             o.resolution = AsText(v);
             return Status::Ok();
         },
         .storedAsText = true},
        {.id = Id::Preset, .name = "preset", .kind = Kind::Text, .flag = "preset", .metavar = "NAME",
         .help = "a saved preset, or a fixed size such as 1920x1080",
         .defaultNote = "none",
         // A stored run (a plan) keeps the name only: its resize options are stored beside it,
         // and a preset of that name may differ on another machine.
         .get = [](const BatchOptions& o) { return Value(o.presetName); },
         .set = [](BatchOptions& o, const Value& v) {
             o.presetName = AsText(v);
             return Status::Ok();
         },
         .apply = [](BatchOptions& o, const Value& v) {
             const std::string name = AsText(v);
             // A preset that cannot be applied returns its error before the name is recorded, so
             // presetName is changed only after success.
             if (Status s = ApplyPreset(name, o); !s) return s;
             o.presetName = name;
             return Status::Ok();
         },
         .appliedFirst = true},
        {.id = Id::PresetIndex, .name = "presetIndex", .kind = Kind::Integer, .settingsKey = "PresetIndex",
         .low = kInt32Min, .high = kInt32Max,
         .help = "the size preset menu's item: 0 custom, fixed sizes, then the saved presets",
         .get = [](const BatchOptions& o) { return Value(o.presetIndex); },
         .set = [](BatchOptions& o, const Value& v) {
             // Any 32-bit whole number is taken here, negative ones included. LoadGeneralOptions
             // later sets the index to 0 if it names no preset.
             o.presetIndex = AsInteger(v);
             return Status::Ok();
         }},
        {.id = Id::NameType, .name = "nameType", .kind = Kind::Choice, .settingsKey = "NameType",
         .low = name_type::kKeepName, .high = name_type::kPrefixSuffix, .choices = kNameChoices,
         .codesAccepted = true, .help = "naming: the source name, a new name, or prefix and suffix",
         TAMSEL_CODE(nameType)},
        {.id = Id::NewName, .name = "newName", .kind = Kind::Text, .flag = "name", .metavar = "TEXT",
         .help = "new name for every output", .defaultNote = "none",
         .get = [](const BatchOptions& o) {
             // The new name has no field of its own: it shares prefix, and nameType tells which of
             // the two the text is. In the other modes this getter gives an empty text, so a
             // prefix is not mistaken for a new name.
             return Value(o.nameType == name_type::kNewName ? o.prefix : std::string());
         },
         .set = [](BatchOptions& o, const Value& v) {
             // The mode must change together with the text, or the same text would be used as a
             // prefix.
             o.nameType = name_type::kNewName;
             o.prefix = AsText(v);
             return Status::Ok();
         }},
        {.id = Id::Prefix, .name = "prefix", .kind = Kind::Text, .settingsKey = "Prefix", .flag = "prefix",
         .metavar = "TEXT", .help = "text before the source name", .defaultNote = "none",
         TAMSEL_TEXT(prefix),
         .apply = [](BatchOptions& o, const Value& v) {
             // Asking for a prefix selects prefix and suffix naming. The plain setter leaves
             // nameType alone, because the stored Prefix key may hold a new name: with a stored
             // NameType of kNewName, loading through this function would turn that name into a
             // prefix.
             o.nameType = name_type::kPrefixSuffix;
             o.prefix = AsText(v);
             return Status::Ok();
         },
         .writtenWhen = [](const BatchOptions&, const SettingsContext& c) {
             // No test of nameType here, because the field also carries the new name and must be
             // written in that mode too.
             return c.renameTextEnabled;
         }},
        {.id = Id::Suffix, .name = "suffix", .kind = Kind::Text, .settingsKey = "Suffix", .flag = "suffix",
         .metavar = "TEXT", .help = "text after the source name", .defaultNote = "none",
         TAMSEL_TEXT(suffix),
         .apply = [](BatchOptions& o, const Value& v) {
             // The same change of mode as for the prefix, so either of the two can be given alone.
             o.nameType = name_type::kPrefixSuffix;
             o.suffix = AsText(v);
             return Status::Ok();
         },
         .writtenWhen = [](const BatchOptions& o, const SettingsContext& c) {
             // Unlike the prefix, the suffix has no second use, so it is written only in the mode
             // that shows it.
             return c.renameTextEnabled && o.nameType == name_type::kPrefixSuffix;
         }},
        {.id = Id::NumberType, .name = "numberType", .kind = Kind::Choice, .settingsKey = "NumberType",
         .flag = "counter", .metavar = "POS", .low = counter_position::kBefore,
         .high = counter_position::kAfter, .choices = kCounterChoices,
         .help = "counter position in new names", TAMSEL_CODE(numberType),
         .writtenWhen = [](const BatchOptions&, const SettingsContext& c) {
             // The position is written even when it is none, so that this choice is remembered;
             // the two counter fields below are then left out.
             return c.counterEnabled;
         }},
        {.id = Id::Lead0, .name = "lead0", .kind = Kind::Integer, .settingsKey = "Lead0", .flag = "zeros",
         .metavar = "N", .low = 0, .high = 9, .help = "leading zeros of the counter",
         TAMSEL_TEXT(lead0), .writtenWhen = CounterFieldsInUse, .storedAsText = true},
        {.id = Id::StartFrom, .name = "startFrom", .kind = Kind::Integer, .settingsKey = "StartFrom", .flag = "start",
         .metavar = "N", .low = 0, .high = kInt32Max, .help = "first counter value",
         TAMSEL_TEXT(startFrom), .writtenWhen = CounterFieldsInUse, .storedAsText = true},
        {.id = Id::NameTemplate, .name = "nameTemplate", .kind = Kind::Text, .settingsKey = "NameTemplate",
         .flag = "name-template", .metavar = "TEMPLATE",
         .help = HelpText("name outputs from the photo's own facts, e.g. "
                          "\"{date:%Y%m%d}-{camera|unknown}-{counter}\"; fields: " +
                          TemplateFieldList() + "; {field|text} where the photo lacks it"),
         .defaultNote = "none",
         .get = [](const BatchOptions& o) { return Value(o.nameTemplate); },
         .set = [](BatchOptions& o, const Value& v) { return SetTemplate(o.nameTemplate, AsText(v), false); }},
        {.id = Id::FolderTemplate, .name = "folderTemplate", .kind = Kind::Text,
         .settingsKey = "FolderTemplate", .flag = "folder-template", .metavar = "TEMPLATE",
         .help = "put outputs into sub-folders made from the same fields, e.g. "
                 "\"{date:%Y}/{date:%m}/{date:%d}\", below the mirrored ones",
         .defaultNote = "none",
         .get = [](const BatchOptions& o) { return Value(o.folderTemplate); },
         .set = [](BatchOptions& o, const Value& v) { return SetTemplate(o.folderTemplate, AsText(v), true); }},
        {.id = Id::Overwrite, .name = "overwrite", .kind = Kind::Switch, .settingsKey = "OverWriteFile",
         .flag = "overwrite", .negation = "no-overwrite",
         .help = "replace existing files instead of numbering new names (--existing replace)",
         .get = [](const BatchOptions& o) { return Value(o.overwrite); },
         .set = [](BatchOptions& o, const Value& v) {
             // Here and in the setter of existing, overwrite is kept equal to "existing is
             // kReplace", since both describe one decision.
             o.overwrite = AsBool(v);
             // Switching off takes back only a replace, which becomes numbering. With existing at
             // kSkip, an overwrite value of off leaves kSkip standing, so a stored 0 does not
             // cancel it.
             if (o.overwrite) o.existing = existing_files::kReplace;
             else if (o.existing == existing_files::kReplace) o.existing = existing_files::kNumber;
             return Status::Ok();
         }},
        {.id = Id::Existing, .name = "existing", .kind = Kind::Choice, .settingsKey = "ExistingFiles",
         .flag = "existing", .metavar = "WHAT", .low = existing_files::kNumber,
         .high = existing_files::kSkip, .choices = kExistingChoices,
         .help = "when an output name is taken: number the new name, replace the file, or skip "
                 "the entry (resumes an interrupted run)",
         .get = [](const BatchOptions& o) {
             // The switch wins over the code, so a set overwrite reads as replace whatever
             // existing holds.
             return Value(int64_t{o.overwrite ? existing_files::kReplace : o.existing});
         },
         .set = [](BatchOptions& o, const Value& v) {
             // This option comes after overwrite in the table, so when a file has both keys its
             // value decides: OverWriteFile of 1 followed by a stored skip ends with overwrite off
             // and existing at kSkip. A file with the switch alone keeps what the switch set.
             o.existing = AsCode(v);
             o.overwrite = o.existing == existing_files::kReplace;
             return Status::Ok();
         }},
        {.id = Id::MaintainDirectory, .name = "maintainDirectory", .kind = Kind::Switch,
         .settingsKey = "MaintainDirectory", .negation = "flat",
         .help = "put every output in the destination itself, without the sub-folders of "
                 "added folders",
         TAMSEL_SWITCH(maintainDirectory)},
        {.id = Id::AddRecursively, .name = "addRecursively", .kind = Kind::Switch, .settingsKey = "AddRecusrsively",
         .flag = "recursive", .negation = "no-recursive",
         .help = "descend into the sub-folders of added folders", TAMSEL_SWITCH(addRecursively)},
        // The three-way choice and the old switch (keep or strip) are one setting, stored under
        // both keys: the switch is read after the choice, so that a file in which only the
        // switch was changed (by an older version) strips.
        {.id = Id::MetadataMode, .name = "metadataMode", .kind = Kind::Choice, .settingsKey = "MetadataMode",
         .flag = "metadata", .metavar = "WHAT", .low = metadata_mode::kKeep,
         .high = metadata_mode::kNoLocation, .choices = kMetadataChoices,
         .help = "metadata of outputs: keep it, strip it (the colour profile stays), or keep all "
                 "but where the picture was taken (GPS data, place names)",
         .get = [](const BatchOptions& o) {
             // Stripping is tested first because withoutLocation may still be set while metadata
             // is off; the mode is then strip, not no-location.
             return Value(int64_t{!o.metadata          ? metadata_mode::kStrip
                                  : o.withoutLocation ? metadata_mode::kNoLocation
                                                      : metadata_mode::kKeep});
         },
         .set = [](BatchOptions& o, const Value& v) {
             const int32_t mode = AsCode(v);
             o.metadata = mode != metadata_mode::kStrip;
             // Strip leaves withoutLocation as it was. After no-location and then strip, turning
             // the metadata switch on again gives no-location back rather than keeping everything.
             if (o.metadata) o.withoutLocation = mode == metadata_mode::kNoLocation;
             return Status::Ok();
         }},
        {.id = Id::Metadata, .name = "metadata", .kind = Kind::Switch, .settingsKey = "MetaData", .negation = "strip",
         .help = "the same as --metadata strip",
         TAMSEL_SWITCH(metadata)},
        {.id = Id::OutputColour, .name = "outputColour", .kind = Kind::Choice, .settingsKey = "OutputColour",
         .flag = "colour", .metavar = "WHICH", .low = output_colour::kKeep,
         .high = output_colour::kSrgb, .choices = kColourChoices,
         .help = "colours of outputs: keep the source's colour space and profile, or convert "
                 "them to sRGB for the web and embed a compact sRGB profile",
         TAMSEL_CODE(outputColour)},
        {.id = Id::KeepDates, .name = "keepDates", .kind = Kind::Choice, .flag = "keep-dates", .metavar = "WHICH",
         .low = 0, .high = 2, .choices = kKeepDatesChoices,
         .help = "give outputs the source's dates: none, the creation date, or both",
         .get = [](const BatchOptions& o) {
             // The modification date counts only together with the creation date. With the
             // creation switch off the result is 0, even if the other switch is on.
             return Value(int64_t{o.preserveCreationDate ? (o.preserveModificationDate ? 2 : 1)
                                                         : 0});
         },
         .set = [](BatchOptions& o, const Value& v) {
             // Code 0 clears both switches, 1 sets the creation date alone and 2 sets both, so
             // every code overwrites both fields and nothing of an earlier choice remains.
             o.preserveCreationDate = AsInteger(v) >= 1;
             o.preserveModificationDate = AsInteger(v) == 2;
             return Status::Ok();
         }},
        {.id = Id::PreserveCreationDate, .name = "preserveCreationDate", .kind = Kind::Switch,
         .settingsKey = "PrsereveCreationDate", .help = "give outputs the source's creation date",
         TAMSEL_SWITCH(preserveCreationDate)},
        {.id = Id::PreserveModificationDate, .name = "preserveModificationDate", .kind = Kind::Switch,
         .settingsKey = "PrsereveModificaionDate",
         .help = "with the creation date, keep the modification date too",
         TAMSEL_SWITCH(preserveModificationDate)},
        {.id = Id::Optimization, .name = "optimization", .kind = Kind::Choice, .settingsKey = "OptimizationType",
         .flag = "optimize", .metavar = "WHICH", .low = 0, .high = kOptimizeJpeg | kOptimizePng,
         .choices = kOptimizeChoices, .codesAccepted = true,
         .help = "optimize outputs losslessly", TAMSEL_CODE(optimization)},
        {.id = Id::MaxPixels, .name = "maxPixels", .kind = Kind::Integer, .settingsKey = "MaxImagePixels",
         .flag = "max-pixels", .metavar = "N", .low = 0,
         .high = static_cast<int64_t>(kLargestMaxPixels),
         .help = HelpText("refuse sources with more pixels than this; 0 is the usual limit, " +
                          std::to_string(kDefaultMaxPixels) + " (" +
                          std::to_string(kDefaultMaxPixelsSide) + " squared)"),
         .get = [](const BatchOptions& o) { return Value(static_cast<int64_t>(o.maxPixels)); },
         .set = [](BatchOptions& o, const Value& v) {
             // The option's lower limit of 0 keeps negative numbers away from this cast, which
             // would turn them into huge limits. A 0 is stored as it is and stands for the usual
             // limit.
             o.maxPixels = static_cast<uint64_t>(AsInteger(v));
             return Status::Ok();
         }},
        {.id = Id::MaxBytes, .name = "maxBytes", .kind = Kind::Text, .settingsKey = "MaxFileBytes",
         .flag = "max-bytes", .metavar = "SIZE",
         .help = "largest output file, e.g. 200K or 1.5M (K = 1024 bytes) or 300KB: lossy outputs "
                 "get the highest quality that fits, other files over it fail; 0 for no limit",
         .defaultNote = "no limit",
         .get = [](const BatchOptions& o) {
             // No limit is 0 in the field but an empty text outside it, and the setter turns that
             // text back into 0.
             return Value(o.maxBytes ? std::to_string(o.maxBytes) : std::string());
         },
         .set = [](BatchOptions& o, const Value& v) {
             const std::string text = AsText(v);
             // Handled before parsing so that the empty text the getter produces for no limit can
             // be read back.
             if (text.empty()) {
                 o.maxBytes = 0;
                 return Status::Ok();
             }
             std::optional<uint64_t> bytes = ParseByteSize(text);
             // A text that is no size leaves the earlier limit untouched. On the command line the
             // message can be shown; loading the general settings ignores it and keeps the
             // default.
             if (!bytes)
                 return Status::Error("--max-bytes takes a size such as 200000, 200K, 1.5M or 300KB");
             o.maxBytes = *bytes;
             return Status::Ok();
         }},
        {.id = Id::RawDevelop, .name = "rawDevelop", .kind = Kind::Switch, .settingsKey = "RawDevelop",
         .flag = "raw-develop", .negation = "no-raw-develop",
         .help = "develop camera RAW files even where their embedded preview is as large as the "
                 "output (slower)",
         TAMSEL_SWITCH(rawDevelop)},
        {.id = Id::FileTimeLimit, .name = "fileTimeLimit", .kind = Kind::Integer,
         .settingsKey = "FileTimeLimit", .flag = "time-limit", .metavar = "SECONDS", .low = 0,
         .high = kLargestFileTimeLimit,
         .help = HelpText("seconds a file may take before it fails, as much again per 100 "
                          "megapixels, plus five minutes when optimizing; 0 is the usual limit, " +
                          std::to_string(kDefaultFileTimeLimit)),
         .get = [](const BatchOptions& o) { return Value(int64_t{o.fileTimeLimit}); },
         .set = [](BatchOptions& o, const Value& v) {
             // The option's limits keep the number within the field's range before it is narrowed,
             // and 0 is kept as given.
             o.fileTimeLimit = static_cast<int32_t>(AsInteger(v));
             return Status::Ok();
         }},
        {.id = Id::Jobs, .name = "jobs", .kind = Kind::Integer, .settingsKey = "ConversionJobs", .flag = "jobs",
         .shortFlag = 'j', .metavar = "N", .low = 0, .high = kMaxConversionJobs,
         .help = "images converted at once; 0 is one per core",
         .get = [](const BatchOptions& o) { return Value(int64_t{o.jobs}); },
         .set = [](BatchOptions& o, const Value& v) {
             o.jobs = AsCode(v);
             return Status::Ok();
         }},
        {.id = Id::InProcess, .name = "inProcess", .kind = Kind::Switch, .flag = "in-process",
         .help = "convert in threads of this program instead of worker processes, for comparing "
                 "speed (a crashing decoder then ends the run)",
         .get = [](const BatchOptions& o) { return Value(!o.isolateConversions); },
         .set = [](BatchOptions& o, const Value& v) {
             // The option is the opposite of the field, so both accessors negate: --in-process
             // gives true and isolateConversions becomes false. With no settings or preset key,
             // the choice is not written to the general settings or to stored runs.
             o.isolateConversions = !AsBool(v);
             return Status::Ok();
         }},
        {.id = Id::UseAsDestinationFolder, .name = "useAsDestinationFolder", .kind = Kind::Switch,
         .settingsKey = "UseAsDestinationFolder",
         .help = "use the remembered destination folder without asking",
         TAMSEL_SWITCH(useAsDestinationFolder)},
        {.id = Id::DoNotShowAlert, .name = "doNotShowAlert", .kind = Kind::Switch, .settingsKey = "DoNotShowAlert",
         .help = "no completion alert after a batch", TAMSEL_SWITCH(doNotShowAlert)},
        {.id = Id::DoNotShowPngAlert, .name = "doNotShowPngAlert", .kind = Kind::Switch,
         .settingsKey = "DoNotShowPNGOptimizationAlert",
         .help = "no warning before PNG optimization", TAMSEL_SWITCH(doNotShowPngAlert)},
        {.id = Id::DestinationURL, .name = "destinationURL", .kind = Kind::Data, .settingsKey = "DestinationURL",
         .help = "the remembered destination folder",
         .get = [](const BatchOptions& o) {
             // No remembered folder is given out as empty bytes, which the setter reads as none
             // again.
             return o.destinationURL ? Value(*o.destinationURL) : Value(PrefData{});
         },
         .set = [](BatchOptions& o, const Value& v) {
             const auto* bytes = std::get_if<PrefData>(&v.value);
             // A value of another type counts like empty bytes and clears the folder, so a folder
             // that is present is never empty after this setter.
             if (bytes && !bytes->empty()) o.destinationURL = *bytes;
             else o.destinationURL.reset();
             return Status::Ok();
         },
         .writtenWhen = [](const BatchOptions& o, const SettingsContext&) {
             // Without a folder the key is left out of the file altogether instead of being
             // written with empty bytes.
             return o.destinationURL.has_value();
         }},
        {.id = Id::Json, .name = "json", .kind = Kind::Switch, .flag = "json",
         .help = "print a report on stdout, one object per file", .defaultNote = "off"},
        {.id = Id::DryRun, .name = "dryRun", .kind = Kind::Switch, .flag = "dry-run",
         .help = "print the plan (each output and whether it is created, replaced, renamed, "
                 "skipped or fails) and write nothing; with --json the plan as JSON",
         .defaultNote = "off"},
        {.id = Id::PlanFile, .name = "planFile", .kind = Kind::Text, .flag = "plan", .metavar = "FILE",
         .help = "write the run's plan to FILE (JSON, with the options that made it)",
         .defaultNote = "none"},
        {.id = Id::FromPlan, .name = "fromPlan", .kind = Kind::Text, .flag = "from-plan", .metavar = "PLAN",
         .help = "convert the entries of a plan file written by --plan, with its options, "
                 "destination and names",
         .defaultNote = "none"},
        {.id = Id::Shard, .name = "shard", .kind = Kind::Text, .flag = "shard", .metavar = "I/N",
         .help = "with --from-plan, convert only the entries whose index is I modulo N; auto/N "
                 "takes I from SLURM_ARRAY_TASK_ID or JOB_COMPLETION_INDEX",
         .defaultNote = "all entries"},
        {.id = Id::Undo, .name = "undo", .kind = Kind::Switch, .flag = "undo",
         .help = "undo the last run (or the run named after --undo): remove its outputs unchanged "
                 "since and put the files it replaced back from the Trash",
         .defaultNote = "off"},
        {.id = Id::ListRuns, .name = "listRuns", .kind = Kind::Switch, .flag = "list-runs",
         .help = "list the runs that can be undone, newest first", .defaultNote = "off"},
        {.id = Id::Help, .name = "help", .kind = Kind::Switch, .flag = "help", .shortFlag = 'h',
         .help = "show this help and exit"},
        {.id = Id::Version, .name = "version", .kind = Kind::Switch, .flag = "version", .shortFlag = 'V',
         .help = "show the version and exit"},
    };
    // clang-format on
}

#undef TAMSEL_SWITCH
#undef TAMSEL_CODE
#undef TAMSEL_TEXT

// Every lookup below goes through this one table. It is built on the first call, initialisation of
// a local static is safe between threads, and it is constant afterwards, so references and spans
// into it stay valid until the program ends.
const std::vector<OptionSpec>& Table() {
    static const std::vector<OptionSpec> table = [] {
        std::vector<OptionSpec> t = MakeTable();
        for (OptionSpec& spec : t) {
            // Options without a settings key keep an unset condition, so writtenWhen may be called
            // only after settingsKey has been tested, as GeneralPreferencesFromOptions does.
            if (spec.settingsKey && !spec.writtenWhen) spec.writtenWhen = Always;
        }
        return t;
    }();
    return table;
}

std::string Number(int64_t n) {
    return std::to_string(n);
}

// Gives the words in table order, such as "number, replace, skip". For the output type this
// includes every alternative name from the format table.
std::string ChoiceList(const OptionSpec& spec) {
    std::string out;
    for (const OptionChoice& c : spec.choices)
        out += (out.empty() ? "" : ", ") + std::string(c.name);
    return out;
}

// A Choice's code stands for something: one of its named choices, or for the output type, a type
// something writes (some codes are only names of formats nothing writes).
bool CodeTaken(const OptionSpec& spec, int64_t code) {
    // Testing the limits first also keeps the narrowing to int32_t below from turning a large
    // number into some valid code.
    if (code < spec.low || code > spec.high) return false;
    for (const OptionChoice& c : spec.choices)
        if (c.code == code) return true;
    // The output type may have codes without a name in its choices; such a code is accepted when
    // its format has a saver. For other options a code must belong to a named choice.
    return spec.id == OptionId::OutputType &&
           FormatForCode(static_cast<int32_t>(code)).saver != Saver::None;
}

// One title is enough to have the whole option stored as text. ChoiceTitle would write the short
// name for a choice without a title, and ChoiceCodeForTitle would not find it again, so a table
// should have titles for all its choices or for none.
bool HasTitles(const OptionSpec& spec) {
    for (const OptionChoice& c : spec.choices)
        if (c.title) return true;
    return false;
}

// Takes a text only if the whole of it is one decimal integer: "12" and "-3" are read, while
// "12px", " 12", "+12", "1.5" and an empty text are not.
std::optional<int64_t> ParseWhole(std::string_view text) {
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Three failures end here: nothing to read, no number or one too large for int64_t, and
    // characters left over after the number.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A whole number entry within [low, high]; nothing when missing, fractional, out of range or NaN.
std::optional<int64_t> StoredWhole(const PrefDictionary& dict, const char* key, int64_t low,
                                   int64_t high) {
    std::optional<double> n = PrefNumber(dict, key);
    // A number stored as 3.0 passes and 3.5 does not. Infinity has to be excluded separately, as
    // it equals its own truncated value.
    if (!n || !std::isfinite(*n) || *n != std::trunc(*n)) return std::nullopt;
    // Compared while still a double, because converting a double outside the range of int64_t is
    // undefined.
    if (*n < static_cast<double>(low) || *n > static_cast<double>(high)) return std::nullopt;
    return static_cast<int64_t>(*n);
}

}  // namespace

// The order of the span is the order in which settings are applied, so a caller that sets options
// from it must go from front to back.
std::span<const OptionSpec> OptionTable() {
    return Table();
}

// Indexes directly, without a search or a bounds test. A new option must therefore be put at the
// same place in OptionId and in MakeTable; otherwise every option after it is looked up as its
// neighbour.
const OptionSpec& Option(OptionId id) {
    return Table()[static_cast<size_t>(id)];
}

// Expects the name without its leading dashes. Both the on and the off form lead to the same
// entry, so a caller has to compare the name with negation itself to know which was meant. The
// result is null for an unknown name.
const OptionSpec* OptionForFlag(std::string_view longFlag) {
    for (const OptionSpec& spec : Table()) {
        if ((spec.flag && longFlag == spec.flag) || (spec.negation && longFlag == spec.negation))
            return &spec;
    }
    return nullptr;
}

const OptionSpec* OptionForShortFlag(char shortFlag) {
    for (const OptionSpec& spec : Table()) {
        // A zero character stands for no letter and must not match the options that have none.
        // Letters are compared exactly, so 'v' does not find the version option's 'V'.
        if (shortFlag != 0 && spec.shortFlag == shortFlag) return &spec;
    }
    return nullptr;
}

// Makes the text people read, not the stored form: a switch gives "on" where StoredValue writes 1,
// and a quality of 0.85 gives "85" where the file holds the fraction.
std::string FormatOptionValue(const OptionSpec& spec, const OptionValue& value) {
    switch (spec.kind) {
        case Kind::Switch:
            return AsBool(value) ? "on" : "off";
        case Kind::Percent: {
            char text[64];
            // Six significant digits hide the rounding error of the multiplication: 0.29 * 100 is
            // slightly below 29 in binary and still prints as "29". to_chars does not depend on
            // the locale, so the decimal sign stays a point.
            auto [end, ec] = std::to_chars(text, text + sizeof text, AsReal(value) * 100,
                                           std::chars_format::general, 6);
            return ec == std::errc() ? std::string(text, end) : std::string();
        }
        case Kind::Choice: {
            const char* name = ChoiceName(spec, AsCode(value));
            // ChoiceName gives an empty text, not null, for a code without a name; the number is
            // shown then, as can happen with an output type that was accepted by code.
            return *name ? name : std::to_string(AsInteger(value));
        }
        case Kind::Integer:
        case Kind::Size:
        case Kind::Text:
            return AsText(value);
        case Kind::Data:
            // The bytes themselves are not readable, so only their presence is told. The type is
            // tested first, which keeps std::get from throwing.
            return std::get_if<PrefData>(&value.value) && !std::get<PrefData>(value.value).empty()
                       ? "set"
                       : "none";
    }
    return {};
}

// A written note comes first, then the value found in a freshly made BatchOptions. The help thus
// follows the defaults of that type without repeating them here.
std::string DefaultText(const OptionSpec& spec) {
    if (spec.defaultNote) return spec.defaultNote;
    if (!spec.get) return {};
    OptionValue value = spec.get(BatchOptions{});
    // A switch with only its flag for off is shown as that flag: --strip is off by default.
    if (spec.kind == Kind::Switch && !spec.flag && spec.negation) value = !AsBool(value);
    std::string text = FormatOptionValue(spec, value);
    // An option whose default is an empty text field would otherwise leave nothing after
    // "default:".
    return text.empty() ? "none" : text;
}

// Used both in the help and in error messages. Switches, texts and data have no range and give an
// empty text, which callers test for.
std::string RangeText(const OptionSpec& spec) {
    switch (spec.kind) {
        case Kind::Integer:
        case Kind::Percent:
            // For a percentage these are the numbers typed, 0-100, and not the fractions that are
            // stored.
            return Number(spec.low) + "-" + Number(spec.high);
        case Kind::Size:
            return "a number greater than 0";
        case Kind::Choice: {
            std::string list = ChoiceList(spec);
            // The numeric form is mentioned only where ParseOptionValue takes it. For the
            // keep-dates option the result is just "none, created, all".
            if (spec.codesAccepted) list += ", or " + Number(spec.low) + "-" + Number(spec.high);
            return list;
        }
        default:
            return {};
    }
}

std::string FullHelp(const OptionSpec& spec) {
    std::string text = spec.help;
    std::string range = RangeText(spec);
    // Options with neither a getter nor a note, such as help and version, have no default to show
    // and get no such part.
    std::string def = spec.get || spec.defaultNote ? DefaultText(spec) : std::string();
    if (!range.empty() || !def.empty()) {
        // The brackets hold the range, the default, or both with a semicolon between them. The
        // leading zeros option, for instance, gives "leading zeros of the counter (0-9; default:
        // ...)".
        text += " (";
        if (!range.empty()) text += range;
        if (!range.empty() && !def.empty()) text += "; ";
        if (!def.empty()) text += "default: " + def;
        text += ")";
    }
    return text;
}

// Turns command line text into the type the option's setter expects, or into an error naming the
// flag and what would be accepted. It changes no options itself, so a refused value has no effect.
Result<OptionValue> ParseOptionValue(const OptionSpec& spec, std::string_view text) {
    // The message is built from spec.flag, so an option whose value can be refused must have a
    // long flag when it is parsed here.
    auto expected = [&](const std::string& what) {
        return Result<OptionValue>::Error("invalid value \"" + std::string(text) + "\" for --" +
                                          spec.flag + ": " + what);
    };
    switch (spec.kind) {
        case Kind::Switch:
        case Kind::Data:
            // A switch takes no value: its presence is enough and the text is ignored. The result
            // is also true for the off form, so the caller has to invert it for a negation.
            return OptionValue(true);
        case Kind::Integer:
        case Kind::Percent: {
            // A percentage must be whole here as well, so "85.5" is refused although a stored
            // quality may have a fraction.
            std::optional<int64_t> n = ParseWhole(text);
            if (!n || *n < spec.low || *n > spec.high)
                return expected("a whole number from " + Number(spec.low) + " to " +
                                Number(spec.high));
            // The limits are tested in percent and the result is handed on as a fraction, 85 as
            // 0.85, matching the field and the stored files.
            if (spec.kind == Kind::Percent) return OptionValue(static_cast<double>(*n) / 100.0);
            return OptionValue(*n);
        }
        case Kind::Size: {
            // The window reads the field as a decimal number; anything else is not a size.
            double value = 0;
            // from_chars ignores the locale and leaves its end at the first character it cannot
            // use, so "10cm" and "10,5" fail the end test. It does read "inf" and "nan", hence the
            // separate test for a finite value.
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
                !std::isfinite(value) || value <= 0)
                return expected("a number greater than 0");
            // The text is passed on as typed, not as the number just read, so "10.50" stays
            // "10.50" in the field and in presets.
            return OptionValue(std::string(text));
        }
        case Kind::Choice: {
            // Names come before codes and must match exactly, including case; titles are not
            // accepted here.
            for (const OptionChoice& c : spec.choices) {
                if (text == c.name) return OptionValue(int64_t{c.code});
            }
            if (spec.codesAccepted) {
                // The code passes the same test as one read from a file, so a number within the
                // limits that stands for nothing is refused.
                if (std::optional<int64_t> n = ParseWhole(text); n && CodeTaken(spec, *n))
                    return OptionValue(*n);
            }
            return expected(RangeText(spec));
        }
        case Kind::Text:
            // Other texts may be empty, which clears a prefix, a template or a size limit; a
            // destination has no such meaning.
            if (text.empty() && spec.id == OptionId::Destination) return expected("a folder");
            return OptionValue(std::string(text));
    }
    return expected("a value");
}

// Ignores case and skips choices without a title, so for an option that has none the result is
// always empty.
std::optional<int32_t> ChoiceCodeForTitle(const OptionSpec& spec, std::string_view title) {
    for (const OptionChoice& c : spec.choices) {
        if (c.title && detail::EqualsIgnoringCase(title, c.title)) return c.code;
    }
    return std::nullopt;
}

// The result is never null: the title if there is one, else the short name, and an empty text for
// an unknown code. The pointer belongs to the table and must not be freed.
const char* ChoiceTitle(const OptionSpec& spec, int32_t code) {
    for (const OptionChoice& c : spec.choices) {
        if (c.code == code) return c.title ? c.title : c.name;
    }
    return "";
}

// For a code with several names the first in the table is returned, so the order of the choices
// decides which name is shown.
const char* ChoiceName(const OptionSpec& spec, int32_t code) {
    for (const OptionChoice& c : spec.choices) {
        if (c.code == code) return c.name;
    }
    return "";
}

// The lenient reader: anything missing, of the wrong type or out of range gives nothing, and the
// caller keeps the default. The key is a separate argument because one option may be stored under
// a settings key, a preset key or the stand-alone key used by ReadStoredValueStrictly.
std::optional<OptionValue> ReadStoredValue(const OptionSpec& spec, const PrefDictionary& dict,
                                           const char* key) {
    if (!key || !dict.count(key)) return std::nullopt;
    switch (spec.kind) {
        case Kind::Switch:
            if (auto b = PrefBool(dict, key)) return OptionValue(*b);
            return std::nullopt;
        case Kind::Percent: {
            std::optional<double> q = PrefNumber(dict, key);
            // The file holds a fraction and the limits are in percent, so 0 and 100 become 0.0 and
            // 1.0. A stored 85 is therefore refused, not taken as 85 percent.
            const double low = static_cast<double>(spec.low) / 100.0;
            const double high = static_cast<double>(spec.high) / 100.0;
            if (q && *q >= low && *q <= high) return OptionValue(*q);  // NaN fails both tests
            return std::nullopt;
        }
        case Kind::Choice:
            // Titles where the option has them (presets store "Fit to Width"), else codes.
            if (std::optional<std::string> title = PrefString(dict, key);
                title && HasTitles(spec)) {
                if (std::optional<int32_t> code = ChoiceCodeForTitle(spec, *title))
                    return OptionValue(int64_t{*code});
                // A text that is no known title ends the search; it is not tried as a code.
                return std::nullopt;
            }
            // Reached by options without titles, and by titled ones whose entry is not a text, so
            // a scale mode stored as a number is still read.
            if (auto n = StoredWhole(dict, key, spec.low, spec.high); n && CodeTaken(spec, *n))
                return OptionValue(*n);
            return std::nullopt;
        case Kind::Integer:
            if (spec.storedAsText) {
                // Kept when it is a whole number within the range. Older files may hold the
                // number itself rather than its text.
                if (std::optional<std::string> text = PrefString(dict, key)) {
                    std::optional<int64_t> n = ParseWhole(*text);
                    if (!n || *n < spec.low || *n > spec.high) return std::nullopt;
                    // The original text is returned, not the number parsed from it, so a value
                    // stored as "007" keeps its zeros if the range allows 7.
                    return OptionValue(*text);
                }
                // The number is turned into text so that both stored forms reach the setter as the
                // same type: 3 arrives as "3".
                if (auto n = StoredWhole(dict, key, spec.low, spec.high))
                    return OptionValue(std::to_string(*n));
                return std::nullopt;
            }
            if (auto n = StoredWhole(dict, key, spec.low, spec.high)) return OptionValue(*n);
            return std::nullopt;
        case Kind::Size:
        case Kind::Text:
            // The content is not judged here. Setters that need a certain form, such as those of
            // the templates and the size limit, refuse it themselves.
            if (auto s = PrefString(dict, key)) return OptionValue(*s);
            return std::nullopt;
        case Kind::Data: {
            auto it = dict.find(key);
            // The entry is known to exist from the test at the top, so the iterator can be used at
            // once. An entry of another type gives a null pointer and counts as missing.
            const auto* bytes = std::get_if<PrefData>(&it->second.value);
            if (bytes && !bytes->empty()) return OptionValue(*bytes);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// An option needs both accessors to be saved and restored. NewName and KeepDates have them but no
// key, and nothing is lost by leaving them out: their fields are stored through nameType, prefix
// and the two date switches. The preset has no key either and is named explicitly so that its name
// is kept.
bool StoredInRuns(const OptionSpec& spec) {
    if (!spec.get || !spec.set || spec.kind == Kind::Data) return false;
    return spec.settingsKey || spec.presetKey || spec.id == OptionId::Preset;
}

// The counterpart of ReadStoredValue for files where a bad value must be reported and not replaced
// by a default. It first checks the type for each kind, then leaves ranges and codes to
// ReadStoredValue, so both readers share those rules.
Result<OptionValue> ReadStoredValueStrictly(const OptionSpec& spec, const PrefValue& stored) {
    using R = Result<OptionValue>;
    const auto& v = stored.value;
    // Only a true integer counts as whole here. A stored 3.0 is a double and is refused for an
    // integer option, although the lenient reader would take it.
    const bool whole = std::holds_alternative<int64_t>(v);
    const bool text = std::holds_alternative<std::string>(v);
    // The messages are fragments, such as "not a number", without the option's name; a caller has
    // to add which entry was meant.
    auto wrongType = [&](const char* expected) { return R::Error(std::string("not ") + expected); };
    auto refused = [&] {
        const std::string range = RangeText(spec);
        return R::Error(range.empty() ? std::string("a value this option does not take")
                                      : "a value this option does not take (" + range + ")");
    };
    PrefDictionary one;
    // ReadStoredValue looks values up by key, so the single value is wrapped in a dictionary under
    // a throwaway key that is used again in the call below.
    one["v"] = stored;
    switch (spec.kind) {
        case Kind::Switch:
            if (auto* b = std::get_if<bool>(&v)) return OptionValue(*b);
            if (!whole) return wrongType("0, 1, true or false");
            // Besides true and false, the check box states 0 and 1 written by StoredValue are
            // read; a 2 is refused here instead of counting as on.
            if (std::get<int64_t>(v) != 0 && std::get<int64_t>(v) != 1) return refused();
            return OptionValue(std::get<int64_t>(v) == 1);
        case Kind::Percent:
            if (!whole && !std::holds_alternative<double>(v)) return wrongType("a number");
            break;
        case Kind::Integer:
            // A text is let through only for options stored as text, and its content is still
            // checked by ReadStoredValue below.
            if (!whole && !(spec.storedAsText && text)) return wrongType("a whole number");
            break;
        case Kind::Choice:
            // Titles are accepted only where the option has them; for the others a text is an
            // error of type, not of value.
            if (!whole && !(text && HasTitles(spec))) return wrongType("a code");
            break;
        case Kind::Size: {
            if (!text) return wrongType("a text");
            const std::string& size = std::get<std::string>(v);
            // An empty size is valid, as a width or height may be left blank. Anything else must
            // pass the command line's test, so "0" or "abc" is refused although ReadStoredValue
            // would hand it on.
            if (!size.empty() && !ParseOptionValue(spec, size)) return refused();
            return OptionValue(size);
        }
        case Kind::Text:
            if (!text) return wrongType("a text");
            return OptionValue(std::get<std::string>(v));
        case Kind::Data:
            // Agrees with StoredInRuns, which leaves out options of this kind, so finding one is
            // an error whatever it holds.
            return wrongType("stored here");
    }
    std::optional<OptionValue> value = ReadStoredValue(spec, one, "v");
    // The type was right, so what failed is the range, the code or the title, and the message can
    // list what is accepted.
    if (!value) return refused();
    return *value;
}

// The reverse of ReadStoredValue: the form chosen here for each kind must be one that function
// reads, or a saved setting falls back to its default at the next start.
PrefValue StoredValue(const OptionSpec& spec, const OptionValue& value) {
    switch (spec.kind) {
        case Kind::Switch:
            return int64_t{AsBool(value) ? 1 : 0};  // check box states
        case Kind::Percent:
            return AsReal(value);
        case Kind::Choice:
            // Written as the title, "Fit to Width" for instance, and not as the code. A code that
            // no choice has would be written as an empty text, which is not read back.
            if (HasTitles(spec)) return std::string(ChoiceTitle(spec, AsCode(value)));
            return AsInteger(value);
        case Kind::Integer:
            // Fields that are texts in BatchOptions stay texts in the file, so a counter start of
            // "001" keeps its zeros.
            if (spec.storedAsText) return AsText(value);
            return AsInteger(value);
        default:
            // Sizes, texts and data are stored in the form the getter returned them.
            return value;
    }
}

}  // namespace tamsel
