// How the controls of the resize box depend on each other, and the size arithmetic behind them.
#include "tamsel/options/resizecontrols.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "options/internal.h"
#include "tamsel/encode/formats.h"
#include "util/textnumber.h"

namespace tamsel {

namespace {

using namespace scale_type;
using size_unit::kCentimetres;
using size_unit::kPercent;
using size_unit::kPixels;

// The preset record's key of an option.
const char* PresetKey(OptionId id) {
    return Option(id).presetKey;
}

bool ValidUnit(int32_t unit) {
    return size_unit::IsValid(unit);
}

// An image whose size or resolution cannot be measured with is treated as no image at all, so
// that a conversion never shows "inf" or "nan".
std::optional<CurrentImage> Usable(const std::optional<CurrentImage>& image) {
    if (!image) return std::nullopt;
    for (double v : {image->width, image->height, image->resolution}) {
        // A zero side would otherwise become a divisor when ChangeScaleType works out the
        // proportions.
        if (!std::isfinite(v) || v <= 0) return std::nullopt;
    }
    return image;
}

// One field's text converted from one unit to another through pixels; nothing when either unit
// is unknown or the result is not a number.
std::optional<std::string> ConvertText(const std::string& text, int32_t from, int32_t to,
                                       double pixels, double dpi) {
    std::optional<double> px = SizeToPixels(from, SizeFieldNumber(text), pixels, dpi);
    if (!px) return std::nullopt;
    std::optional<double> value = PixelsToSize(to, *px, pixels, dpi);
    if (!value) return std::nullopt;
    return FormatSizeForUnit(to, *value);
}

// Writes the text and puts the field and its label in use. The flags for showing "auto" are left
// to the caller.
void SetField(bool width, ResizeControls& c, const std::string& text) {
    (width ? c.widthText : c.heightText) = text;
    (width ? c.widthEnabled : c.heightEnabled) = true;
    (width ? c.widthLabelEnabled : c.heightLabelEnabled) = true;
}

// The preset records in the order of the menu, with their names.
std::vector<std::string> PresetOrder(const PrefDictionary& presetFile) {
    return UserPresetNames(presetFile);
}

// Gives the records the positions 0, 1, 2 and so on in the given order. Each name must already
// hold a dictionary: operator[] would add a missing name, and std::get throws on an entry of
// another type.
void Renumber(PrefDictionary& presetFile, const std::vector<std::string>& order) {
    for (size_t i = 0; i < order.size(); ++i) {
        auto& record = std::get<PrefDictionary>(presetFile[order[i]].value);
        record[detail::kPresetPositionKey] = static_cast<int64_t>(i);
    }
}

}  // namespace

// These three types fit the image to a box of a definite size, so ChangeScaleType moves them off
// percent and disables that unit.
bool ScaleTypeNeedsAbsoluteUnit(int32_t scaleType) {
    return scaleType == kFitToRectangle || scaleType == kFillRectangle || scaleType == kFillAndCrop;
}

bool ScaleTypeUsesWidth(int32_t scaleType) {
    return scaleType != kFitToHeight;
}

bool ScaleTypeUsesHeight(int32_t scaleType) {
    return scaleType != kFitToWidth;
}

// Relies on the numbering: the types from kFitToRectangle up to kLast are the ones that use both
// fields, and ChangeScaleType splits its work at the same value.
bool ScaleTypeNeedsResampling(int32_t scaleType) {
    // Without new pixels nothing can be fitted into a box, cropped or stretched.
    return scaleType >= kFitToRectangle && scaleType <= scale_type::kLast;
}

bool UnitNeedsResampling(int32_t unit) {
    // Without new pixels the pixel size cannot change; only a print size can.
    return unit == kPixels;
}

double SizeFieldNumber(std::string_view text) {
    // The fields hold single-precision numbers; 6.67 inches read back is 6.6700000762939453.
    const double value = TextDoubleValue(text);
    if (!std::isfinite(value)) return value;
    return static_cast<double>(static_cast<float>(value));
}

std::optional<std::string> FormatSizeForUnit(int32_t unit, double value) {
    if (!ValidUnit(unit) || !std::isfinite(value)) return std::nullopt;
    // to_chars writes the point whatever the session's language.
    char text[400];
    // The largest double has 309 digits before the point, so 400 characters hold any finite value
    // with sign and decimals. Pixels are written whole, 799.6 as 800; other units get two
    // decimals, 11.111 as 11.11.
    auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed,
                                   unit == kPixels ? 0 : 2);
    if (ec != std::errc()) return std::nullopt;
    // "-0" and "-0.00" read as a sign the user never typed.
    std::string result(text, end);
    // Only a text made up of nothing but minus, zeros and point loses its sign: -0.004 is written
    // as -0.00 and becomes 0.00, while -0.50 keeps its minus.
    if (result.find_first_not_of("-0.") == std::string::npos && result.front() == '-') {
        result.erase(0, 1);
    }
    return result;
}

std::optional<std::pair<std::string, std::string>> DefaultSizeTexts(int32_t unit) {
    // The row is the unit's number minus one, so the rows have to stay in the order of the unit
    // numbers. The figures agree with 800 by 600 at 72 to the inch: 800 / 72 is 11.11, times 2.54
    // is 28.22, times ten is 282.22.
    static const char* const kTexts[][2] = {
        {kDefaultWidthText, kDefaultWidthText},
        {"800", "600"},
        {"11.11", "8.33"},
        {"28.22", "21.17"},
        {"282.22", "211.67"},
        {"800", "600"},
    };
    if (!ValidUnit(unit)) return std::nullopt;
    return std::pair<std::string, std::string>{kTexts[unit - 1][0], kTexts[unit - 1][1]};
}

// Index 0 means that the settings no longer belong to a preset. The functions that change a
// setting call this, so code that applies a preset has to write its index last.
void MarkCustomPreset(ResizeControls& c) {
    c.presetIndex = 0;
}

// Writes the state directly instead of going through ChangeScaleType and ChangeSizeUnit. Both the
// tags and the current values therefore have to be set here: those functions compare with the
// current values, and a stale one would make them skip a change or convert from the wrong unit.
void DefaultResizeOption(ResizeControls& c) {
    MarkCustomPreset(c);
    c.scaleTag = kFitToWidth;
    c.setResolution = false;
    c.sharpen = false;
    c.upsample = false;
    c.resolutionText = kDefaultResolutionText;
    c.unitTag = kPercent;
    c.widthText = kDefaultWidthText;
    c.widthEnabled = true;
    c.widthLabelEnabled = true;
    c.heightText.clear();
    c.heightEnabled = false;
    c.heightLabelEnabled = false;
    c.heightShowsAuto = true;
    c.widthShowsAuto = false;
    c.unitItemEnabled[kPercent] = true;
    c.currentSizeFormatType = kPercent;
    c.currentScaleOption = kFitToWidth;
    // Runs after setResolution is cleared, because the enabled state of the resolution field is
    // worked out from it.
    SetResolution(c, false);
}

// Works in a fixed order: the value to carry over is taken from the old fields, then the fields,
// lock and unit menu are arranged for the new type, and last the unit is moved off percent if the
// type cannot use it. An invalid type changes nothing.
void ChangeScaleType(ResizeControls& c, int32_t n, const std::optional<CurrentImage>& anyImage) {
    if (!scale_type::IsValid(n)) return;
    const int32_t o = c.currentScaleOption;
    c.scaleTag = n;
    // Choosing the type already in effect keeps the texts and the preset index.
    // ResizeControlsFromOptions sets the current type to -1 to get past this line.
    if (n == o) return;
    const std::optional<CurrentImage> image = Usable(anyImage);

    // The value that moves into the field coming into use. Leaving fit to width or height with an
    // image to measure, the other side follows from the image's proportions.
    std::optional<std::string> carry;
    // With an image of 1600 by 1200 and a width of 800 pixels, the height becomes 1200 / 1600 *
    // 800 = 600. Percent is left out because the same percentage on both sides already keeps the
    // proportions, so its text is carried over as it stands.
    if (image && c.currentSizeFormatType != kPercent && (o == kFitToWidth || o == kFitToHeight)) {
        const double value = o == kFitToHeight
                                 ? image->width / image->height * SizeFieldNumber(c.heightText)
                                 : image->height / image->width * SizeFieldNumber(c.widthText);
        carry = FormatSizeForUnit(c.currentSizeFormatType, value);
    }
    // Reached without a usable image, in percent, when the value could not be formatted, or when
    // the old type used both fields. The text then moves unchanged; between two types that use
    // both fields nothing is carried, and each field keeps its own text.
    if (!carry) {
        if (o == kFitToHeight) {
            carry = c.heightText;
        } else if (o == kFitToWidth) {
            carry = c.widthText;
        } else if (n == kFitToWidth) {
            carry = c.widthText;
        } else if (n == kFitToHeight) {
            carry = c.heightText;
        }
    }

    if (n >= kFitToRectangle) {
        if (o == kFitToHeight && carry) SetField(true, c, *carry);
        if (o == kFitToWidth && carry) SetField(false, c, *carry);
        // The lock is shown closed for the three box types. For the others here it is open, and
        // percent can be chosen again.
        const bool kept = ScaleTypeNeedsAbsoluteUnit(n);
        c.lockLinesShown = kept;
        c.lockClosed = kept;
        if (!kept) c.unitItemEnabled[kPercent] = true;
        c.widthShowsAuto = false;
        c.heightShowsAuto = false;
    } else {
        const bool height = n == kFitToHeight;
        c.lockLinesShown = true;
        c.lockClosed = true;
        // The field in use gets the carried text; the other one is emptied, disabled and shown as
        // "auto", since its side follows from the image.
        SetField(!height, c, carry.value_or(std::string()));
        (height ? c.widthText : c.heightText).clear();
        (height ? c.widthEnabled : c.heightEnabled) = false;
        (height ? c.widthLabelEnabled : c.heightLabelEnabled) = false;
        (height ? c.widthShowsAuto : c.heightShowsAuto) = true;
        (height ? c.heightShowsAuto : c.widthShowsAuto) = false;
        c.unitItemEnabled[kPercent] = true;
    }
    MarkCustomPreset(c);
    // Has to be set before ChangeSizeUnit runs below, which reads it to decide which fields to
    // convert. With the old type still in place, the field that just came into use would keep its
    // percentage as a pixel count.
    c.currentScaleOption = n;

    if (ScaleTypeNeedsAbsoluteUnit(n)) {
        if (c.currentSizeFormatType == kPercent) {
            c.unitTag = kPixels;
            ChangeSizeUnit(c, kPixels, anyImage);
        }
        // Comes last because the unit must have left percent before its menu item is disabled.
        c.unitItemEnabled[kPercent] = false;
    }
}

// Converts the fields that the current scale type uses. An unused field stays as it is, so the
// empty one beside "auto" is not filled in.
void ChangeSizeUnit(ResizeControls& c, int32_t u, const std::optional<CurrentImage>& anyImage) {
    if (u == c.currentSizeFormatType) return;
    // A unit the menu does not have changes nothing, not even the unit in effect.
    if (!ValidUnit(u)) return;
    c.unitTag = u;
    const std::optional<CurrentImage> image = Usable(anyImage);
    const int32_t scale = c.currentScaleOption;
    std::optional<std::string> width;
    std::optional<std::string> height;
    // Without a usable image there is nothing to convert against, so the default texts of the new
    // unit replace what was typed. The unit was checked above, so texts always holds a value.
    if (!image) {
        auto texts = DefaultSizeTexts(u);
        width = texts->first;
        height = texts->second;
    } else {
        const int32_t from = c.currentSizeFormatType;
        // Each side is measured against its own side of the image, which matters for percent: 50
        // in both fields means two different lengths unless the image is square.
        if (scale != kFitToHeight) {
            width = ConvertText(c.widthText, from, u, image->width, image->resolution);
        }
        if (scale != kFitToWidth) {
            height = ConvertText(c.heightText, from, u, image->height, image->resolution);
        }
    }
    // A value that cannot be converted keeps its text.
    if (scale != kFitToHeight && width) c.widthText = *width;
    if (scale != kFitToWidth && height) c.heightText = *height;
    MarkCustomPreset(c);
    // Written after the conversion, which needs the old unit to read the texts.
    c.currentSizeFormatType = u;
}

// Turning resampling off first moves the scale type and then the unit to ones that work without
// new pixels: fit to width, and centimetres instead of pixels. Turning it on again enables the
// menu items but does not bring the earlier choices back.
void ChangeResample(ResizeControls& c, bool on, const std::optional<CurrentImage>& image) {
    c.resample = on;
    c.presetMenuEnabled = on;
    if (!on) {
        // The scale type goes first, so that the unit change after it has only the width left to
        // convert.
        if (ScaleTypeNeedsResampling(c.currentScaleOption)) {
            c.scaleTag = kFitToWidth;
            ChangeScaleType(c, kFitToWidth, image);
        }
        if (UnitNeedsResampling(c.currentSizeFormatType)) {
            c.unitTag = kCentimetres;
            ChangeSizeUnit(c, kCentimetres, image);
        }
    }
    // The menu items follow the same predicates as the fallbacks above, so a choice that was just
    // replaced is also one that can no longer be picked.
    for (int32_t scale = scale_type::kFirst; scale <= scale_type::kLast; ++scale) {
        if (ScaleTypeNeedsResampling(scale)) c.scaleItemEnabled[scale] = on;
    }
    for (int32_t unit = size_unit::kFirst; unit <= size_unit::kLast; ++unit) {
        if (UnitNeedsResampling(unit)) c.unitItemEnabled[unit] = on;
    }
    c.upsampleEnabled = on;
    c.sharpenEnabled = on;
    c.setResolutionEnabled = on;
    // Has to follow the change of setResolutionEnabled, which it reads.
    SetResolution(c, false);
    MarkCustomPreset(c);
}

// The resolution field is open only while its box is both enabled and ticked. Callers that pass
// false are refreshing the state, which alone does not take the settings out of a preset.
void SetResolution(ResizeControls& c, bool byUser) {
    c.resolutionEnabled = c.setResolutionEnabled && c.setResolution;
    if (byUser) MarkCustomPreset(c);
}

void ApplyFixedSizeToControls(ResizeControls& c, int width, int height,
                              const std::optional<CurrentImage>& image) {
    c.unitTag = kPixels;  // selected without converting the fields
    c.currentSizeFormatType = kPixels;
    // The unit is already pixels here, so the change of type does not trigger a conversion from
    // percent. It may still carry text between the fields, which is why the preset's numbers are
    // written after it.
    ChangeScaleType(c, kFitToRectangle, image);
    c.widthText = std::to_string(width);
    c.heightText = std::to_string(height);
    c.resample = true;
    c.upsample = true;
    c.sharpen = false;
    c.setResolution = false;
    SetResolution(c, false);
}

// Returns false for an index that is not in the table and leaves the controls alone. The index is
// stored last because applying the size can reset it to 0.
bool ApplyFixedPresetToControls(ResizeControls& c, int index,
                                const std::optional<CurrentImage>& image) {
    for (const FixedPreset& fixed : FixedPresets()) {
        if (fixed.index != index) continue;
        ApplyFixedSizeToControls(c, fixed.width, fixed.height, image);
        c.presetIndex = index;
        return true;
    }
    return false;
}

void ApplyPresetRecordToControls(ResizeControls& c, const PrefDictionary& record,
                                 const std::optional<CurrentImage>& image) {
    // A title that names no unit or scale type selects what a missing one selects.
    std::optional<int32_t> unit;
    if (std::optional<std::string> title = PrefString(record, PresetKey(OptionId::SizeUnit))) {
        unit = SizeUnitForTitle(*title);
    }
    c.unitTag = unit.value_or(kPercent);  // selected without converting the fields
    c.currentSizeFormatType = c.unitTag;

    const std::string scaleTitle =
        GetOldScaleTypeAsNew(PrefString(record, PresetKey(OptionId::ScaleType)));
    // Runs after the unit is selected, because it can carry or convert texts by that unit, and
    // before the record's texts are read, so that those have the last word.
    ChangeScaleType(c, ScaleTypeForTitle(scaleTitle).value_or(kFitToRectangle), image);

    // A field the record does not have keeps the text that the scale change left in it, whereas a
    // missing switch below counts as off.
    if (auto text = detail::PresetFieldText(record, PresetKey(OptionId::Width)))
        c.widthText = *text;
    if (auto text = detail::PresetFieldText(record, PresetKey(OptionId::Height)))
        c.heightText = *text;
    c.resample = PrefBool(record, PresetKey(OptionId::Resample)).value_or(false);
    c.upsample = PrefBool(record, PresetKey(OptionId::Upsample)).value_or(false);
    c.sharpen = PrefBool(record, PresetKey(OptionId::Sharpen)).value_or(false);
    c.setResolution = PrefBool(record, PresetKey(OptionId::SetResolution)).value_or(false);
    if (auto text = detail::PresetFieldText(record, PresetKey(OptionId::Resolution)))
        c.resolutionText = *text;
    SetResolution(c, false);
}

// Saves only the fields in use, so a fit-to-width record has no height. The position in the menu
// is not part of the record here; StorePreset adds it by renumbering.
PrefDictionary PresetRecordFromControls(const ResizeControls& c) {
    PrefDictionary record;
    record[PresetKey(OptionId::Resample)] = c.resample;
    record[PresetKey(OptionId::Upsample)] = c.upsample;
    record[PresetKey(OptionId::ScaleType)] = std::string(ScaleTypeTitle(c.scaleTag));
    record[PresetKey(OptionId::SizeUnit)] = std::string(SizeUnitTitle(c.unitTag));
    if (c.widthEnabled) record[PresetKey(OptionId::Width)] = c.widthText;
    if (c.heightEnabled) record[PresetKey(OptionId::Height)] = c.heightText;
    record[PresetKey(OptionId::Sharpen)] = c.sharpen;
    record[PresetKey(OptionId::SetResolution)] = c.setResolution;
    record[PresetKey(OptionId::Resolution)] = c.resolutionText;
    return record;
}

void ResizeOptionsFromControls(const ResizeControls& c, BatchOptions& o) {
    // The current type is -1 until the scale rules have run; the selected tag stands in for it
    // then.
    o.scaleType = c.currentScaleOption >= 0 ? c.currentScaleOption : c.scaleTag;
    o.sizeUnit = c.unitTag;
    o.width = c.widthText;
    o.height = c.heightText;
    o.resample = c.resample;
    o.upsample = c.upsample;
    o.sharpen = c.sharpen;
    // A disabled set-resolution box does not count.
    o.setResolution = c.setResolutionEnabled && c.setResolution;
    o.resolution = c.resolutionText;
    o.presetIndex = c.presetIndex;
}

// Rebuilds the controls by running the same rules a user's choices go through. An invalid unit
// becomes percent and an invalid scale type fit to width.
ResizeControls ResizeControlsFromOptions(const BatchOptions& o) {
    ResizeControls c;
    c.unitTag = ValidUnit(o.sizeUnit) ? o.sizeUnit : kPercent;
    c.currentSizeFormatType = c.unitTag;
    c.currentScaleOption = -1;  // the scale rules run whatever the type
    // Both fields start in use, as laid out; the scale type takes away what it does not use.
    c.heightEnabled = c.heightLabelEnabled = true;
    c.heightShowsAuto = false;
    ChangeScaleType(c, scale_type::IsValid(o.scaleType) ? o.scaleType : kFitToWidth, std::nullopt);
    // The texts are filled in after the scale type is set, because that step moves and clears
    // them. The text of a field the type does not use is dropped.
    if (c.widthEnabled) c.widthText = o.width;
    if (c.heightEnabled) c.heightText = o.height;
    c.upsample = o.upsample;
    c.sharpen = o.sharpen;
    c.setResolution = o.setResolution;
    c.resolutionText = o.resolution;
    // Runs after setResolution is loaded, which it needs for the resolution field. It also resets
    // the preset index, so the stored index is put back only afterwards.
    ChangeResample(c, o.resample, std::nullopt);
    // Without resampling there are no presets to be in.
    if (o.resample)
        c.presetIndex = static_cast<int>(std::clamp<int64_t>(o.presetIndex, 0, INT32_MAX));
    return c;
}

// Builds a name from the fields in use, such as "800 × 600 (pixels)", or "800 (pixels)" when only
// the width counts. If that is taken, " New 1", " New 2" and so on are tried until one is free.
std::string ProposedPresetName(const ResizeControls& c, std::string_view unitTitle,
                               const std::vector<std::string>& takenTitles) {
    std::string name;
    if (c.widthEnabled) name += std::to_string(TextIntegerValue(c.widthText)) + " ";
    if (c.heightEnabled) {
        if (!name.empty()) name += "\xC3\x97 ";
        name += std::to_string(TextIntegerValue(c.heightText)) + " ";
    }
    name += '(';
    name += unitTitle;
    name += ')';
    auto taken = [&](const std::string& title) {
        return std::find(takenTitles.begin(), takenTitles.end(), title) != takenTitles.end();
    };
    if (!taken(name)) return name;
    // The list is finite, so a free number is always found.
    for (int64_t n = 1;; ++n) {
        std::string numbered = name + " New " + std::to_string(n);
        if (!taken(numbered)) return numbered;
    }
}

// An entry that exists but is not a dictionary does not count as a preset, which matches what
// UserPresetNames lists.
bool HasPreset(const PrefDictionary& presetFile, const std::string& name) {
    auto it = presetFile.find(name);
    return it != presetFile.end() && std::holds_alternative<PrefDictionary>(it->second.value);
}

// Replacing a preset keeps its place in the menu and a new name goes to the end; the result is its
// position counted from 0. With A, B and C at 0, 4 and 7, storing B again returns 1 and leaves 0,
// 1 and 2.
int64_t StorePreset(PrefDictionary& presetFile, const std::string& name, PrefDictionary record) {
    // The order is read before the record is replaced, because the new record need not carry the
    // old position.
    std::vector<std::string> order = PresetOrder(presetFile);
    if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
    presetFile[name] = std::move(record);
    // Numbering the whole list again also mends a file whose indices have gaps or repeats.
    Renumber(presetFile, order);
    return std::find(order.begin(), order.end(), name) - order.begin();
}

bool RemovePreset(PrefDictionary& presetFile, const std::string& name) {
    if (!HasPreset(presetFile, name)) return false;
    std::vector<std::string> order = PresetOrder(presetFile);
    presetFile.erase(name);
    // The name has to leave the order as well as the file, or Renumber would add it back as an
    // entry without a dictionary and std::get would throw.
    order.erase(std::remove(order.begin(), order.end(), name), order.end());
    Renumber(presetFile, order);
    return true;
}

bool QualityEnabledForOutputType(int32_t outputType) {
    return TakesQuality(outputType);
}

// Turns a fraction into a percentage without rounding: 0.5 gives 50.
double QualityLabelValue(double quality) {
    return quality * 100;
}

}  // namespace tamsel
