// The resize box and the quality controls of the main window: reads the widgets into the core's
// record of the box, runs the core's rules over it and shows the result; the size preset menu
// and its dialog.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "tamsel/options/options.h"
#include "tamsel/options/resizecontrols.h"

class QWidget;

namespace Ui {
class MainWindow;
}  // namespace Ui

namespace tamsel::gui {

class ImageListModel;
class PresetDialog;

/// The size-limit field's bytes: 0 for an empty field (no limit), nothing for a text the core's
/// size grammar refuses.
std::optional<uint64_t> MaxBytesFromField(const QString& text);

/// GUI thread only.
class ResizeController : public QObject {
    Q_OBJECT
  public:
    /// window: the main window, parent of the preset dialog and its alerts.
    ResizeController(Ui::MainWindow& ui, const ImageListModel& model, QWidget* window);
    ~ResizeController() override;

    /// Fills the size preset menu: custom, the fixed sizes, then the user's presets.
    void FillPresetMenu();
    /// Connects the controls; call once the menus are filled.
    void Connect();

    /// Shows the resize, output type and quality settings of a record.
    void ApplyOptions(const BatchOptions& options);
    /// Writes the resize and quality settings into a record.
    void ReadOptions(BatchOptions& options) const;

    /// The last selected row (kept when the selection empties), or -1.
    int64_t currentSelectedImageIndex() const { return currentSelectedImageIndex_; }

    /// Opens the preset dialog (the save preset button).
    void AddPresetAction();
    /// Replaces the dialog's modal loop (tests): the function gets the prepared, shown dialog,
    /// works its controls, and the session ends when it returns. An empty function restores exec().
    static void SetPresetDialogRunnerForTesting(std::function<void(PresetDialog&)> runner);

  private:
    ResizeControls Read() const;
    void Write(const ResizeControls& c);
    /// Reads the box, lets fn change the record, shows the result.
    void Change(const std::function<void(ResizeControls&)>& fn);
    std::optional<CurrentImage> Image() const;
    void SelectionChanged();

    void PresetChosen(int index);
    void RebuildUserPresets(const PrefDictionary& presetFile, const QString& keepSelected);
    void SavePresetAction();
    void RemovePresetAction();
    void CancelPresetButtonAction();

    void UpdateQualityControls();
    /// Takes the hidden JPEG type out of the output type menu unless it is the one chosen.
    void DropHiddenOutputType();
    void ShowQuality();

    Ui::MainWindow& ui_;
    const ImageListModel& model_;
    QWidget* window_;
    QPointer<PresetDialog> dialog_;

    int32_t currentScaleOption_ = 0;
    int32_t currentSizeFormatType_ = 1;
    bool lockClosed_ = true;
    int64_t currentSelectedImageIndex_ = -1;
    double quality_ = BatchOptions().quality;  // exact stored value until the slider moves
    bool qualityEnabled_ = true;               // false after settings without a quality
    bool writing_ = false;                     // the widgets are being set from a record
};

}  // namespace tamsel::gui
