// The option record the window's controls fill and the command line sets, and the general and
// preset preference files. Each option is declared once, in the option table (optiontable.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tamsel/batch/request.h"
#include "tamsel/options/optiontable.h"
#include "tamsel/util/preferences.h"
#include "tamsel/util/status.h"
#include "tamsel/util/units.h"

namespace tamsel {

/// The most images a run converts at once (the jobs option).
inline constexpr int32_t kMaxConversionJobs = 64;

/// The resize box's starting texts: fit to width at 100 percent; 72 dots per inch when a
/// resolution is set.
inline constexpr char kDefaultWidthText[] = "100";
inline constexpr char kDefaultResolutionText[] = "72";

/// The highest print resolution a run sets, in dots per inch.
inline constexpr int32_t kLargestResolution = 3000;

/// The seconds a file of up to 100 megapixels may take to convert (the time limit option's
/// default); larger files get proportionally more.
inline constexpr int32_t kDefaultFileTimeLimit = 120;
/// The largest time limit setting: a day.
inline constexpr int32_t kLargestFileTimeLimit = 86400;

/// The values of all option controls. Texts stay texts where the window keeps text (sizes,
/// resolution, rename fields); they are read as numbers when a request is made.
struct BatchOptions {
    // Resize
    int32_t scaleType = scale_type::kFitToWidth;  ///< scale_type
    int32_t sizeUnit = size_unit::kPercent;       ///< size_unit
    std::string width = kDefaultWidthText;
    std::string height;  ///< empty for fit to width
    bool resample = true;
    bool upsample = false;
    bool sharpen = false;
    bool setResolution = false;
    std::string resolution = kDefaultResolutionText;
    int64_t presetIndex = 0;  ///< "PresetIndex"
    /// The preset the resize options came from (the command line's --preset), kept in plans so
    /// that a run says where its sizes came from; empty when none.
    std::string presetName;
    // Conversion and optimization
    int32_t outputType = 0;              ///< "ImageType"
    double quality = 0.800000011920929;  ///< "ImageQuality", 0 … 1
    bool qualityEnabled = true;          ///< false when a settings file had no "ImageQuality"
    int32_t optimization = 1;            ///< "OptimizationType": bit 1 JPEG, bit 2 PNG
    int32_t jobs = 0;  ///< "ConversionJobs": images converted at once; 0 one per core, else 1–64
    /// "MaxImagePixels": sources declaring more pixels are refused; 0 the default limit, else
    /// 1 … kLargestMaxPixels.
    uint64_t maxPixels = 0;
    /// "MaxFileBytes": largest output file in bytes, 0 for no limit (lossy outputs lower their
    /// quality to fit).
    uint64_t maxBytes = 0;
    /// "RawDevelop": camera RAW sources are always developed, even where their embedded preview
    /// is as large as the output (which is faster).
    bool rawDevelop = false;
    /// "FileTimeLimit": seconds a file may take before its conversion is stopped and it fails;
    /// 0 the default (kDefaultFileTimeLimit), else 1 … kLargestFileTimeLimit, growing by as much
    /// again per 100 megapixels.
    int32_t fileTimeLimit = 0;
    /// Convert in worker processes, so that a decoder crashing or hanging on a file costs only
    /// that file. Off only to compare speed with conversions in threads of the calling program.
    bool isolateConversions = true;
    // Rename
    int32_t nameType = name_type::kKeepName;        ///< "NameType"
    std::string prefix;                             ///< "Prefix"
    std::string suffix;                             ///< "Suffix"
    int32_t numberType = counter_position::kAfter;  ///< "NumberType"
    std::string lead0 = "0";                        ///< "Lead0"
    std::string startFrom = "1";                    ///< "StartFrom"
    /// "NameTemplate": names from the photo's facts ("{date} {camera}"); empty: the rename
    /// options above name the outputs.
    std::string nameTemplate;
    /// "FolderTemplate": sub-folders from the photo's facts below the destination (and below
    /// the mirrored folders); empty for none.
    std::string folderTemplate;
    // General check boxes
    bool addRecursively = true;     ///< "AddRecusrsively"
    bool maintainDirectory = true;  ///< "MaintainDirectory"
    bool overwrite = false;         ///< "OverWriteFile": kept equal to existing == replace
    int32_t existing = 0;           ///< "ExistingFiles": existing_files (number, replace, skip)
    bool metadata = true;           ///< "MetaData": keep metadata (on) or strip it (off)
    /// With metadata kept, leave out where the picture was taken ("MetadataMode" no-location).
    bool withoutLocation = false;
    int32_t outputColour = output_colour::kKeep;  ///< "OutputColour": output_colour
    bool preserveCreationDate = false;            ///< "PrsereveCreationDate"
    bool preserveModificationDate = true;         ///< "PrsereveModificaionDate"
    bool useAsDestinationFolder = true;           ///< "UseAsDestinationFolder"
    bool doNotShowAlert = false;                  ///< "DoNotShowAlert"
    bool doNotShowPngAlert = false;               ///< "DoNotShowPNGOptimizationAlert"
    std::optional<PrefData> destinationURL;       ///< "DestinationURL": the folder reference bytes
};

/// The scale type titles the presets store ("Fit to Width", …) and the unit titles ("Percent",
/// "Pixels", …); both stable between versions.
const char* ScaleTypeTitle(int32_t scaleType);
const char* SizeUnitTitle(int32_t sizeUnit);
/// Stored scale title → current title: "By Width" → "Fit to Width", "By Max" or empty →
/// "Fit to Rectangle", "None" → "Stretch to Fill Rectangle" (case ignored); others unchanged.
std::string GetOldScaleTypeAsNew(const std::optional<std::string>& stored);
std::optional<int32_t> ScaleTypeForTitle(std::string_view title);
std::optional<int32_t> SizeUnitForTitle(std::string_view title);

/// Applies a general settings dictionary to the options (missing keys: defaults; bad values:
/// that key's default). Without a dictionary, all defaults.
BatchOptions OptionsFromGeneralPreferences(const std::optional<PrefDictionary>& dict);
/// The general settings dictionary as the window writes it when it closes. renameTextEnabled:
/// the new-name/prefix field is in use (the suffix is then written for prefix and suffix only);
/// counterEnabled: the counter position menu is in use (the zero count and start number are then
/// written unless the position is 2, no counter).
PrefDictionary GeneralPreferencesFromOptions(const BatchOptions& options, bool renameTextEnabled,
                                             bool counterEnabled);

/// Loads the general settings file; defaults when it is missing or unreadable.
BatchOptions LoadGeneralOptions();
Status SaveGeneralOptions(const BatchOptions& options);

/// A fixed size of the preset menu.
struct FixedPreset {
    int index;  ///< menu index
    int width;
    int height;
};
std::span<const FixedPreset> FixedPresets();

/// Applies the fixed size or the saved user preset of that name ("1920x1080" or a preset name)
/// to the resize options. Fails when there is no such preset.
Status ApplyPreset(std::string_view name, BatchOptions& options);
/// A preset record from the resize options (the keys of the preset file; "PresetIndex" is the
/// caller's).
PrefDictionary PresetRecordFromOptions(const BatchOptions& options);
/// Applies a preset record to the resize options.
void ApplyPresetRecord(const PrefDictionary& record, BatchOptions& options);
/// The user preset names in "PresetIndex" order.
std::vector<std::string> UserPresetNames(const PrefDictionary& presetFile);

}  // namespace tamsel
