// The resize preset dialog.
#include "presetdialog.h"

#include "ui_presetdialog.h"

namespace tamsel::gui {

// Builds a window-modal dialog from its generated form, sets its texts from the translations and
// hands out the name box and buttons through accessors, connecting none of them itself.
PresetDialog::PresetDialog(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::PresetDialog>()) {
    ui_->setupUi(this);
    setWindowModality(Qt::WindowModal);
    //% "Resize Presets"
    setWindowTitle(qtTrId("PresetDialogTitle"));
    //% "Preset name:"
    ui_->presetNameLabel->setText(qtTrId("PresetNameLabel"));
    //% "Save"
    ui_->savePresetDialogButton->setText(qtTrId("SavePresetButtonTitle"));
    //% "Remove"
    ui_->removePresetButton->setText(qtTrId("RemoveButtonTitle"));
    //% "Cancel"
    ui_->cancelPresetButton->setText(qtTrId("CancelTitle"));
}

// Defined here because deleting the form through its unique_ptr needs the complete type, which
// ui_presetdialog.h supplies.
PresetDialog::~PresetDialog() = default;

QComboBox* PresetDialog::nameBox() const {
    return ui_->PresetNameComboboxOutlet;
}

QPushButton* PresetDialog::saveButton() const {
    return ui_->savePresetDialogButton;
}

QPushButton* PresetDialog::removeButton() const {
    return ui_->removePresetButton;
}

QPushButton* PresetDialog::cancelButton() const {
    return ui_->cancelPresetButton;
}

}  // namespace tamsel::gui
