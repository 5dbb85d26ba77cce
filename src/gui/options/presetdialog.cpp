// The resize preset dialog.
#include "options/presetdialog.h"

#include "ui_presetdialog.h"

namespace tamsel::gui {

PresetDialog::PresetDialog(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::PresetDialog>()) {
    ui_->setupUi(this);
    // Blocks the parent window while the dialog is open, not the application's other windows.
    setWindowModality(Qt::WindowModal);
}

// Defined here, where ui_presetdialog.h makes the form's type complete; the unique_ptr in the
// header could not delete it.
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
