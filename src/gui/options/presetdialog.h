// The dialog that saves, replaces and removes the user's resize presets. It only holds the
// controls; the resize controller decides what its buttons do.
#pragma once

#include <QDialog>
#include <memory>

class QComboBox;
class QPushButton;

namespace Ui {
class PresetDialog;
}  // namespace Ui

namespace tamsel::gui {

/// GUI thread only.
class PresetDialog : public QDialog {
    Q_OBJECT
  public:
    explicit PresetDialog(QWidget* parent);
    ~PresetDialog() override;

    /// The name to save or remove, with the saved names as its list.
    QComboBox* nameBox() const;
    QPushButton* saveButton() const;
    QPushButton* removeButton() const;
    QPushButton* cancelButton() const;

  private:
    std::unique_ptr<Ui::PresetDialog> ui_;
};

}  // namespace tamsel::gui
