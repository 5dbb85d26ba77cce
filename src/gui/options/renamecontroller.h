// The rename box: which of its controls are enabled in which mode, the counter fields and their
// steppers, and the example name in the box's title.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "tamsel/options/options.h"

class QLineEdit;
class QTableView;

namespace Ui {
class MainWindow;
}

namespace tamsel::gui {

class ImageListModel;
class NumberField;
class Stepper;

/// Works on the main window's rename controls; every method runs on the GUI thread.
class RenameController : public QObject {
    Q_OBJECT
  public:
    /// options: the option controls as a run reads them (the example is built from the same).
    RenameController(Ui::MainWindow& ui, const ImageListModel* model,
                     std::function<BatchOptions()> options, QObject* parent);

    /// The naming mode changed: placeholders, enabling, example. Field texts are kept.
    void ChangeRenameOptionActions();
    /// Enables the name fields and the counter controls for the mode (enable: renaming is on).
    void EnableDisableRenameOptions(bool enable, int mode);
    /// The counter position changed: counter controls, example.
    void changeAddNumberPositionPopupAction();
    /// Counter controls (zero count and start number with their labels and steppers).
    void EnableDisableAddNumberControls(bool enable);
    /// Sets the title and tool tip of the rename box to the example for the selected row.
    void updateRenameExampleString();
    /// After the controls got stored values: the steppers take the field values, then the
    /// enabling and the example follow the controls.
    void SetRenameOptions();

    /// The whole title; the box shows it cut in the middle when it is too long.
    QString exampleTitle() const { return title_; }
    Stepper* zeroPaddingStepper() const { return zeroPaddingStepper_; }
    Stepper* startDigitStepper() const { return startDigitStepper_; }
    /// The name and folder template fields (names and folders from the photo's facts), below the
    /// counter fields; a text that does not read as a template is marked.
    QLineEdit* nameTemplateField() const { return nameTemplate_; }
    QLineEdit* folderTemplateField() const { return folderTemplate_; }
    /// Why the template field's text does not read; empty when it does.
    static QString TemplateProblem(const QLineEdit* field);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    /// A text change in one of the rename fields (typed, or corrected when editing ended).
    void controlTextDidChange(QObject* control);
    void SyncCounterField(QObject* control);
    int SelectedMode() const;
    int SelectedCounterPosition() const;
    void ShowTitle();

    Ui::MainWindow& ui_;
    const ImageListModel* model_;
    std::function<BatchOptions()> options_;
    Stepper* zeroPaddingStepper_ = nullptr;
    Stepper* startDigitStepper_ = nullptr;
    QLineEdit* nameTemplate_ = nullptr;
    QLineEdit* folderTemplate_ = nullptr;
    QString title_;

    void AddTemplateRow(int column, QLineEdit*& field, const char* name, const QString& label,
                        bool forFolders);
};

}  // namespace tamsel::gui
