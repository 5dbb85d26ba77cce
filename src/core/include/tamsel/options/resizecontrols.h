// The resize box as plain state, and the rules that tie its controls together: which fields a
// scale type uses, how sizes convert between units, what turning resampling off takes away, the
// size presets and the quality controls. The window reads its widgets into a ResizeControls,
// calls these functions and writes the record back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamsel/options/options.h"
#include "tamsel/util/preferences.h"
#include "tamsel/util/units.h"

namespace tamsel {

/// The image the size conversions measure against: the last selected list entry.
struct CurrentImage {
    double width = 0;       ///< pixels (the entry's single-precision value, widened)
    double height = 0;      ///< pixels
    double resolution = 0;  ///< dots per inch
};

/// Everything of the resize box that the rules read or change. Item arrays are indexed by tag.
struct ResizeControls {
    int32_t scaleTag = 0;  ///< selected item of the scale menu, 0–6
    int32_t unitTag = 1;   ///< selected item of the unit menu, 1–6
    /// The scale type and unit in effect: what the last scale and unit changes left. A scale
    /// type of -1 makes the next scale change run whatever is selected.
    int32_t currentScaleOption = 0;
    int32_t currentSizeFormatType = 1;
    std::array<bool, 7> scaleItemEnabled{true, true, true, true, true, true, true};
    std::array<bool, 7> unitItemEnabled{false, true, true, true, true, true, true};  ///< [0] unused

    std::string widthText = kDefaultWidthText;
    std::string heightText;
    bool widthEnabled = true;  ///< the field and its label
    bool heightEnabled = false;
    bool widthLabelEnabled = true;
    bool heightLabelEnabled = false;
    bool widthShowsAuto = false;  ///< the placeholder "Auto" of a field out of use
    bool heightShowsAuto = true;

    bool lockLinesShown = true;  ///< the lines joining the lock to both fields
    bool lockClosed = true;      ///< proportions kept

    bool resample = true;  ///< check box states
    bool upsample = false;
    bool sharpen = false;
    bool setResolution = false;
    bool upsampleEnabled = true;
    bool sharpenEnabled = true;
    bool setResolutionEnabled = true;
    std::string resolutionText = kDefaultResolutionText;
    bool resolutionEnabled = false;  ///< the resolution box and its label

    int presetIndex = 0;            ///< selected item of the size preset menu; 0 is custom
    bool presetMenuEnabled = true;  ///< the menu, its label and the save preset button

    bool operator==(const ResizeControls&) const = default;
};

/// Scale types whose result keeps the source's proportions inside a box; they have no percent.
bool ScaleTypeNeedsAbsoluteUnit(int32_t scaleType);
/// The size fields a scale type uses: fit to width only the width, fit to height only the
/// height, the box types both.
bool ScaleTypeUsesWidth(int32_t scaleType);
bool ScaleTypeUsesHeight(int32_t scaleType);
/// What turning resampling off takes away: the box types and the pixel unit (and with them
/// up-sampling, sharpening and a new resolution, which only new pixels can have).
bool ScaleTypeNeedsResampling(int32_t scaleType);
bool UnitNeedsResampling(int32_t unit);

/// A field's number as the window reads it for a conversion: the text's decimal value in single
/// precision, widened.
double SizeFieldNumber(std::string_view text);
/// The number as the unit shows it: "%.0f" for pixels, "%.2f" for the others. Nothing for a unit
/// outside 1–6 or a value that is not finite.
std::optional<std::string> FormatSizeForUnit(int32_t unit, double value);
/// The texts of 800 × 600 pixels at 72 dpi in a unit, used when no image is selected.
std::optional<std::pair<std::string, std::string>> DefaultSizeTexts(int32_t unit);

/// Any edit of a resize control: the size preset menu goes back to its custom item.
void MarkCustomPreset(ResizeControls& c);
/// The resize defaults: fit to width, 100 percent, no up-sampling, sharpening or resolution.
/// The resample box and the lock are left alone.
void DefaultResizeOption(ResizeControls& c);
/// The scale menu chose `scale`. The field that comes into use takes the value of the one that
/// was (through the image's proportions when there is one), the lock follows, and types without
/// percent leave it for pixels.
void ChangeScaleType(ResizeControls& c, int32_t scale, const std::optional<CurrentImage>& image);
/// The unit menu chose `unit`: the fields in use convert through the image's size and
/// resolution, or show 800 × 600 pixels at 72 dpi in the new unit without one.
void ChangeSizeUnit(ResizeControls& c, int32_t unit, const std::optional<CurrentImage>& image);
/// The resample box was turned on or off. Without resampling only the print size changes, so
/// only fit to width or height in a physical unit or percent remain, and presets are out.
void ChangeResample(ResizeControls& c, bool on, const std::optional<CurrentImage>& image);
/// The resolution box is usable when the set-resolution box is enabled and on. byUser: the
/// change came from a control, which makes the settings custom.
void SetResolution(ResizeControls& c, bool byUser);

/// The size preset menu: fixed sizes at their indices, user presets from kFirstUserPresetIndex.
inline constexpr int kFirstUserPresetIndex = 11;
/// Applies a fixed size: pixels without conversion, fit to rectangle, resample and up-sampling
/// on, sharpen and resolution off.
void ApplyFixedSizeToControls(ResizeControls& c, int width, int height,
                              const std::optional<CurrentImage>& image);
/// Applies the fixed size at that menu index (pixels without conversion, fit to rectangle,
/// resample and up-sampling on, sharpen and resolution off). False for an index that is none.
bool ApplyFixedPresetToControls(ResizeControls& c, int index,
                                const std::optional<CurrentImage>& image);
/// Applies a stored preset record: unit and scale by their titles, then the fields and boxes the
/// record holds. Which boxes are enabled does not change.
void ApplyPresetRecordToControls(ResizeControls& c, const PrefDictionary& record,
                                 const std::optional<CurrentImage>& image);
/// The record a preset is saved as: width and height only when their fields are in use.
PrefDictionary PresetRecordFromControls(const ResizeControls& c);
/// The resize part of the option record a run or the settings file gets.
void ResizeOptionsFromControls(const ResizeControls& c, BatchOptions& options);
/// The resize box showing an option record (settings restored at start, a preset applied by the
/// core): the scale type and resample rules run over it, so every field and item is enabled as
/// if the user had chosen these values.
ResizeControls ResizeControlsFromOptions(const BatchOptions& options);

/// The name the save dialog proposes: "800 x 600 (Pixels)" from the fields in use and the unit
/// title, with " New 1", " New 2", … added when a menu item already has that title.
std::string ProposedPresetName(const ResizeControls& c, std::string_view unitTitle,
                               const std::vector<std::string>& takenTitles);

/// Saves a record under name in the preset file. A new name goes to the end; an existing one
/// keeps its place. Returns its position among the user presets. "PresetIndex" stays dense.
int64_t StorePreset(PrefDictionary& presetFile, const std::string& name, PrefDictionary record);
/// Removes the preset of that name and closes the gap in the numbering. False when there is none.
bool RemovePreset(PrefDictionary& presetFile, const std::string& name);
/// True when the preset file has a preset of that name.
bool HasPreset(const PrefDictionary& presetFile, const std::string& name);

/// The quality slider is in use for the JPEG-family outputs and for keeping the source format.
bool QualityEnabledForOutputType(int32_t outputType);
/// The value the quality label shows: the slider's 0 … 1 as a percentage.
double QualityLabelValue(double quality);

}  // namespace tamsel
