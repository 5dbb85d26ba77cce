// The option declarations, the scale and unit titles, and the general settings file.
#include "tamsel/options.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <vector>

#include "options/internal.h"
#include "tamsel/request.h"
#include "tamsel/services.h"

namespace tamsel {

namespace {

std::string OnOff(bool on) {
    return on ? "on" : "off";
}

std::string ShortNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// One row per option: what it is called where, what it means, and how its default reads as text.
// The defaults themselves are the member initialisers of BatchOptions.
struct Row {
    const char* id;
    const char* prefKey;
    const char* cliFlag;
    const char* help;
    std::string (*defaultText)(const BatchOptions&);
};

// clang-format off
const Row kRows[] = {
    {"scaleType", "ScaleOption", "scale",
     "scale mode: fit-width, fit-height, fit, crop, stretch, fill, fill-crop",
     [](const BatchOptions& o) { return std::string(ScaleTypeTitle(o.scaleType)); }},
    {"sizeUnit", "InputType", "unit", "size unit: percent, px, in, cm, mm, pt",
     [](const BatchOptions& o) { return std::string(SizeUnitTitle(o.sizeUnit)); }},
    {"width", "Width", "width", "width in the size unit",
     [](const BatchOptions& o) { return o.width; }},
    {"height", "Height", "height", "height in the size unit",
     [](const BatchOptions& o) { return o.height; }},
    {"resample", "Resample", "no-resample", "keep the pixels, change only the print size",
     [](const BatchOptions& o) { return OnOff(o.resample); }},
    {"upsample", "Upscaling", "upsample", "allow results larger than the source",
     [](const BatchOptions& o) { return OnOff(o.upsample); }},
    {"sharpen", "Sharpen", "sharpen", "sharpen the resized image",
     [](const BatchOptions& o) { return OnOff(o.sharpen); }},
    {"setResolution", "ResolutionFlag", nullptr, "give the output a new print resolution",
     [](const BatchOptions& o) { return OnOff(o.setResolution); }},
    {"resolution", "ResolutionValue", "dpi", "set the output resolution, 1-3000 dots per inch",
     [](const BatchOptions& o) { return o.resolution; }},
    {"presetIndex", "PresetIndex", "preset", "a saved preset, or a fixed size such as 1920x1080",
     [](const BatchOptions& o) { return std::to_string(o.presetIndex); }},
    {"outputType", "ImageType", "type",
     "output type: keep, jpeg, png, webp, avif, heic, jxl, tiff, cmyk-tiff, tiff-nometa, gif, "
     "jp2, bmp, psd, exr, tga, icns, sgi, pdf, ico, or a code",
     [](const BatchOptions& o) { return std::to_string(o.outputType); }},
    {"quality", "ImageQuality", "quality",
     "quality of JPEG, WebP, AVIF, HEIC, JPEG XL and JPEG 2000 outputs; 100 is lossless for "
     "WebP, AVIF, JPEG XL and JPEG 2000",
     [](const BatchOptions& o) { return ShortNumber(o.quality * 100); }},
    {"optimization", "OptimizationType", "optimize", "optimize outputs: none, jpeg, png or all",
     [](const BatchOptions& o) { return std::to_string(o.optimization); }},
    {"jobs", "ConversionJobs", "jobs", "images converted at once, 1-64 (0: one per core)",
     [](const BatchOptions& o) { return o.jobs ? std::to_string(o.jobs) : std::string("auto"); }},
    {"maxPixels", "MaxImagePixels", "max-pixels",
     "refuse sources with more pixels than this (0: 268402689, 16383 squared)",
     [](const BatchOptions& o) { return std::to_string(o.maxPixels); }},
    {"maxBytes", "MaxFileBytes", "max-bytes",
     "largest output file, e.g. 200K or 1.5M (K = 1024 bytes): lossy outputs get the highest "
     "quality that fits, other files over it fail; 0 for no limit",
     [](const BatchOptions& o) { return std::to_string(o.maxBytes); }},
    {"nameType", "NameType", nullptr,
     "naming: 0 keep the source name, 1 a new name, 2 prefix and suffix",
     [](const BatchOptions& o) { return std::to_string(o.nameType); }},
    {"name", nullptr, "name", "new name for every output",
     [](const BatchOptions& o) { return o.prefix; }},
    {"prefix", "Prefix", "prefix", "text before the source name",
     [](const BatchOptions& o) { return o.prefix; }},
    {"suffix", "Suffix", "suffix", "text after the source name",
     [](const BatchOptions& o) { return o.suffix; }},
    {"numberType", "NumberType", "counter", "counter position: before, after or none",
     [](const BatchOptions& o) { return std::to_string(o.numberType); }},
    {"lead0", "Lead0", "zeros", "leading zeros of the counter, 0-9",
     [](const BatchOptions& o) { return o.lead0; }},
    {"startFrom", "StartFrom", "start", "first counter value",
     [](const BatchOptions& o) { return o.startFrom; }},
    {"addRecursively", "AddRecusrsively", "no-recursive", "do not descend into sub-folders",
     [](const BatchOptions& o) { return OnOff(o.addRecursively); }},
    {"maintainDirectory", "MaintainDirectory", "flat", "put every output in the destination itself",
     [](const BatchOptions& o) { return OnOff(o.maintainDirectory); }},
    {"overwrite", "OverWriteFile", "overwrite", "replace existing files instead of numbering",
     [](const BatchOptions& o) { return OnOff(o.overwrite); }},
    {"metadata", "MetaData", "strip", "do not copy metadata (the colour profile stays)",
     [](const BatchOptions& o) { return OnOff(o.metadata); }},
    {"preserveCreationDate", "PrsereveCreationDate", "keep-dates",
     "keep source dates: none, created or all",
     [](const BatchOptions& o) { return OnOff(o.preserveCreationDate); }},
    {"preserveModificationDate", "PrsereveModificaionDate", nullptr,
     "with the creation date, keep the modification date too",
     [](const BatchOptions& o) { return OnOff(o.preserveModificationDate); }},
    {"useAsDestinationFolder", "UseAsDestinationFolder", nullptr,
     "use the remembered destination folder without asking",
     [](const BatchOptions& o) { return OnOff(o.useAsDestinationFolder); }},
    {"doNotShowAlert", "DoNotShowAlert", nullptr, "no completion alert after a batch",
     [](const BatchOptions& o) { return OnOff(o.doNotShowAlert); }},
    {"doNotShowPngAlert", "DoNotShowPNGOptimizationAlert", nullptr,
     "no warning before PNG optimization",
     [](const BatchOptions& o) { return OnOff(o.doNotShowPngAlert); }},
    {"destinationURL", "DestinationURL", nullptr, "the remembered destination folder",
     [](const BatchOptions& o) { return std::string(o.destinationURL ? "set" : "none"); }},
};
// clang-format on

const char* const kScaleTitles[] = {
    "Fit to Width",
    "Fit to Height",
    "Fit to Rectangle",
    "Centre Crop",
    "Stretch to Fill Rectangle",
    "Fill Rectangle",
    "Fill and Crop",
};
const char* const kUnitTitles[] = {
    "Percent", "Pixels", "Inches", "Centimeters", "Millimeters", "Points",
};

// The general file's keys.
constexpr char kPresetIndex[] = "PresetIndex";
constexpr char kImageType[] = "ImageType";
constexpr char kImageQuality[] = "ImageQuality";
constexpr char kOptimizationType[] = "OptimizationType";
constexpr char kConversionJobs[] = "ConversionJobs";
constexpr char kMaxImagePixels[] = "MaxImagePixels";
constexpr char kMaxFileBytes[] = "MaxFileBytes";
constexpr char kNameType[] = "NameType";
constexpr char kPrefix[] = "Prefix";
constexpr char kSuffix[] = "Suffix";
constexpr char kNumberType[] = "NumberType";
constexpr char kLead0[] = "Lead0";
constexpr char kStartFrom[] = "StartFrom";
constexpr char kDestinationURL[] = "DestinationURL";

// The nine check boxes of the general file.
struct CheckBox {
    const char* key;
    bool BatchOptions::*field;
};
const CheckBox kCheckBoxes[] = {
    {"AddRecusrsively", &BatchOptions::addRecursively},
    {"MaintainDirectory", &BatchOptions::maintainDirectory},
    {"MetaData", &BatchOptions::metadata},
    {"OverWriteFile", &BatchOptions::overwrite},
    {"PrsereveCreationDate", &BatchOptions::preserveCreationDate},
    {"PrsereveModificaionDate", &BatchOptions::preserveModificationDate},
    {"UseAsDestinationFolder", &BatchOptions::useAsDestinationFolder},
    {"DoNotShowAlert", &BatchOptions::doNotShowAlert},
    {"DoNotShowPNGOptimizationAlert", &BatchOptions::doNotShowPngAlert},
};

// A whole number entry within [low, high]; nothing when missing, fractional, out of range or NaN.
std::optional<int64_t> WholeNumber(const PrefDictionary& dict, const char* key, int64_t low,
                                   int64_t high) {
    std::optional<double> n = PrefNumber(dict, key);
    if (!n || !std::isfinite(*n) || *n != std::trunc(*n)) return std::nullopt;
    if (*n < static_cast<double>(low) || *n > static_cast<double>(high)) return std::nullopt;
    return static_cast<int64_t>(*n);
}

// A counter field's text: kept when it is a whole number within [low, high]. Older files may hold
// the number itself rather than its text.
std::optional<std::string> CounterFieldText(const PrefDictionary& dict, const char* key,
                                            int64_t low, int64_t high) {
    if (std::optional<std::string> text = PrefString(dict, key)) {
        int64_t value = 0;
        const char* end = text->data() + text->size();
        auto [stop, ec] = std::from_chars(text->data(), end, value);
        if (text->empty() || ec != std::errc() || stop != end || value < low || value > high) {
            return std::nullopt;
        }
        return text;
    }
    if (std::optional<int64_t> n = WholeNumber(dict, key, low, high)) return std::to_string(*n);
    return std::nullopt;
}

}  // namespace

std::span<const OptionDeclaration> OptionDeclarations() {
    struct Table {
        std::vector<std::string> texts;
        std::vector<OptionDeclaration> rows;
    };
    static const Table table = [] {
        Table t;
        const BatchOptions defaults;
        t.texts.reserve(std::size(kRows));
        for (const Row& row : kRows) t.texts.push_back(row.defaultText(defaults));
        for (size_t i = 0; i < std::size(kRows); ++i) {
            const Row& row = kRows[i];
            t.rows.push_back({row.id, row.prefKey, row.cliFlag, row.help, t.texts[i].c_str()});
        }
        return t;
    }();
    return table.rows;
}

const char* ScaleTypeTitle(int32_t scaleType) {
    if (scaleType < 0 || scaleType >= static_cast<int32_t>(std::size(kScaleTitles))) return "";
    return kScaleTitles[scaleType];
}

const char* SizeUnitTitle(int32_t sizeUnit) {
    if (sizeUnit < 1 || sizeUnit > static_cast<int32_t>(std::size(kUnitTitles))) return "";
    return kUnitTitles[sizeUnit - 1];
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
    for (size_t i = 0; i < std::size(kScaleTitles); ++i) {
        if (detail::EqualsIgnoringCase(title, kScaleTitles[i])) return static_cast<int32_t>(i);
    }
    return std::nullopt;
}

std::optional<int32_t> SizeUnitForTitle(std::string_view title) {
    for (size_t i = 0; i < std::size(kUnitTitles); ++i) {
        if (detail::EqualsIgnoringCase(title, kUnitTitles[i])) return static_cast<int32_t>(i + 1);
    }
    return std::nullopt;
}

BatchOptions OptionsFromGeneralPreferences(const std::optional<PrefDictionary>& dict) {
    BatchOptions options;
    if (!dict) return options;
    const PrefDictionary& d = *dict;
    const BatchOptions defaults;

    // Only the raw index here; which preset it names is resolved by LoadGeneralOptions.
    if (auto p = WholeNumber(d, kPresetIndex, INT32_MIN, INT32_MAX)) options.presetIndex = *p;

    if (auto t = WholeNumber(d, kImageType, 0, detail::kLastOutputType)) {
        options.outputType = static_cast<int32_t>(*t);
    }
    if (d.count(kImageQuality)) {
        std::optional<double> q = PrefNumber(d, kImageQuality);
        if (q && *q >= 0 && *q <= 1) options.quality = *q;  // NaN fails both tests
    } else {
        options.qualityEnabled = false;
    }
    if (auto o = WholeNumber(d, kOptimizationType, 0, 3))
        options.optimization = static_cast<int32_t>(*o);
    if (auto j = WholeNumber(d, kConversionJobs, 0, kMaxConversionJobs))
        options.jobs = static_cast<int32_t>(*j);
    if (auto m = WholeNumber(d, kMaxImagePixels, 0, static_cast<int64_t>(kLargestMaxPixels)))
        options.maxPixels = static_cast<uint64_t>(*m);
    if (auto m = WholeNumber(d, kMaxFileBytes, 0, INT64_MAX))
        options.maxBytes = static_cast<uint64_t>(*m);

    if (auto n = WholeNumber(d, kNameType, 0, 2)) options.nameType = static_cast<int32_t>(*n);
    if (auto s = PrefString(d, kPrefix)) options.prefix = *s;
    if (auto s = PrefString(d, kSuffix)) options.suffix = *s;
    if (auto n = WholeNumber(d, kNumberType, 1, 3)) options.numberType = static_cast<int32_t>(*n);
    if (auto s = CounterFieldText(d, kLead0, 0, 9)) options.lead0 = *s;
    if (auto s = CounterFieldText(d, kStartFrom, 0, INT32_MAX)) options.startFrom = *s;

    for (const CheckBox& box : kCheckBoxes) {
        options.*box.field = PrefBool(d, box.key).value_or(defaults.*box.field);
    }
    if (auto it = d.find(kDestinationURL); it != d.end()) {
        if (auto* bytes = std::get_if<PrefData>(&it->second.value); bytes && !bytes->empty()) {
            options.destinationURL = *bytes;
        }
    }
    return options;
}

PrefDictionary GeneralPreferencesFromOptions(const BatchOptions& options, bool renameTextEnabled,
                                             bool counterEnabled) {
    PrefDictionary d;
    d[kPresetIndex] = options.presetIndex;
    for (const CheckBox& box : kCheckBoxes) d[box.key] = int64_t{options.*box.field ? 1 : 0};
    if (options.destinationURL) d[kDestinationURL] = *options.destinationURL;
    d[kNameType] = options.nameType;
    // Disabled fields are not written: their texts are not in use, and the next start shows the
    // fields as laid out.
    if (renameTextEnabled) {
        d[kPrefix] = options.prefix;
        if (options.nameType == 2) d[kSuffix] = options.suffix;
    }
    if (counterEnabled) {
        d[kNumberType] = options.numberType;
        if (options.numberType != 2) {
            d[kLead0] = options.lead0;
            d[kStartFrom] = options.startFrom;
        }
    }
    d[kOptimizationType] = options.optimization;
    d[kConversionJobs] = int64_t{options.jobs};
    d[kMaxImagePixels] = static_cast<int64_t>(options.maxPixels);
    if (options.maxBytes > 0)
        d[kMaxFileBytes] = static_cast<int64_t>(std::min<uint64_t>(options.maxBytes, INT64_MAX));
    d[kImageType] = options.outputType;
    d[kImageQuality] = options.quality;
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
    const bool renaming = options.nameType == 1 || options.nameType == 2;
    PrefDictionary dict = GeneralPreferencesFromOptions(options, renaming, renaming);
    // The web addresses are set in the file by hand; the window has no controls for them.
    if (Result<PrefDictionary> stored = ReadPreferenceDictionary(kGeneralPreferenceFile)) {
        KeepServiceAddresses(*stored, dict);
    }
    return WritePreferenceDictionary(dict, kGeneralPreferenceFile);
}

}  // namespace tamsel
