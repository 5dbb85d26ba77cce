// The main window and its controller: the list, the option controls, the destination and the
// sheets. Adding and the batch run as jobs (shell/jobs.h); the window wires them to its widgets.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "tamsel/batch/run.h"
#include "tamsel/imagelist/imagelist.h"
#include "tamsel/options/options.h"

class QDialog;
class QPushButton;
class QWindow;
class QSplitter;
class QTimer;

namespace Ui {
class MainWindow;
class PreferencesDialog;
class ProgressSheet;
}  // namespace Ui

namespace tamsel::gui {

class ImageListModel;
class ResultsBar;
class JobQueue;
class ThumbnailLoader;
class PreviewPane;
class ResizeController;
class MacAppStoreRating;
class RenameController;

/// Loads the English texts and the user's language, when translated. GUI thread, once.
void InstallTranslations();

/// Unless noted, every method runs on the GUI thread.
class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    /// Builds the window and restores the settings (the list starts empty).
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    /// The option controls as a record (what a run or the settings file gets).
    BatchOptions OptionsFromControls() const;
    /// Sets the controls from a record.
    void ApplyOptionsToControls(const BatchOptions& options);

    /// Paths from the command line or a second start: added (folders with their sub-folders) at
    /// the end of the list.
    void OpenFiles(const QStringList& paths);
    /// Adds files and folders on a worker; position is fixed now, -1 for the end.
    void AddPaths(const QStringList& paths, bool recursive, int position = -1);

    /// The remembered destination: set from a folder chosen now, or from stored reference bytes.
    void SetDestinationURL(const QString& folder);
    void SetDestinationURLData(const std::optional<PrefData>& data);
    std::optional<std::filesystem::path> destinationFolder() const { return destination_; }

    /// Starts a run for the given rows (all rows for ConvertAll).
    void ConvertRows(std::vector<int> rows);
    /// Starts a run of these entries into a folder already chosen (rows dropped on a folder).
    void ConvertItemsInto(std::vector<ImageListItem> items,
                          const std::filesystem::path& destination);

    ImageListModel* model() const { return model_; }
    /// True while an add or a run is in progress or waiting.
    bool IsBusy() const;
    /// What the last run did (tests and the completion alert).
    const RunSummary& lastRunSummary() const { return lastSummary_; }
    /// The rating button's helper; its lookup starts when the application has started.
    MacAppStoreRating* rateApplicationObject() const { return rateApplicationObject_; }

    /// Replaces the folder chooser (tests): returns the chosen folder or an empty string.
    using FolderChooser =
        std::function<QString(QWidget* parent, const QString& title, const QString& startFolder)>;
    static void SetFolderChooserForTesting(FolderChooser chooser);

  signals:
    /// The last add or run that was waiting has ended.
    void addFinished();
    void runFinished();

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The screen's device pixel ratio, followed when the window moves to another screen or the
    // screen's scale changes: the thumbnails and the preview are made for the new one.
    void WatchScreen();
    void FollowDevicePixelRatio();
    // Set-up.
    void FillMenus();
    void ConnectControls();
    void RestoreSettings();
    void RestoreWindowState();
    void NameControls();
    /// Fields and menus no wider than what they hold.
    void CapFieldWidths();
    void WriteGeneralPrefOptions();
    // Control state.
    void ResetUIControls();
    void ValidateMenuItems();
    void setImageCountMessage();
    void UpdateRenameControls();
    void PreserveCreationDateAction();
    // List commands.
    void AddFilesOrFolder(bool foldersOnly);
    void Remove();
    void RemoveAll();
    void SelectAll();
    void RevealSelected();
    std::vector<int> SelectedRows() const;
    /// How many rows the list shows at a time.
    int RowsOnScreen() const;
    void SelectRowStartingAtRow(int row, int count = 1);
    void ShowContextMenu(const QPoint& pos);
    /// Shift+F10 and the Menu key: the context menu at the current row.
    void ShowContextMenuAtCurrentRow();
    void HeaderClicked(int section);
    void UpdatePreview();
    // Destination.
    void PreferencesAction();
    void SelectDestinationFolder();
    void OpenDestinationFolder();
    // Progress sheet.
    void BeginProgressSheet(bool indeterminate);
    void EndProgressSheet();
    void RestoreFocus();
    void FinishPendingSheetHide();
    void ChangeProgressStatus(int code);
    void ChangeProgressStatusWhileAdding(int64_t seen, int64_t accepted);
    void CancelConversion();
    /// Adding: the counts in the line below the list and its Cancel button, no sheet.
    void BeginAddProgress();
    void EndAddProgress();
    void CancelAdding();
    // Runs.
    std::optional<ImageConversion> PrepareRun(const BatchOptions& options);
    /// Says what a run would refuse in these settings (and takes the keyboard to it): false then.
    bool CheckOptions(const BatchOptions& options);
    /// The alert after a cancelled run: how far it got and what it wrote.
    void AlertOnCancelledConversion(const std::filesystem::path& folder, const RunSummary& summary);
    /// Edit ▸ Undo Conversion: asks, then undoes the last run on a worker.
    void UndoConversion();
    void AlertOnSuccessConversion(const std::filesystem::path& folder, const RunSummary& summary);
    void FocusInvalidField(const RequestProblem& problem, bool discard);
    void ShowHelp();
    void ShowAbout();

    std::unique_ptr<Ui::MainWindow> ui_;
    std::unique_ptr<Ui::PreferencesDialog> prefsUi_;
    std::unique_ptr<Ui::ProgressSheet> progressUi_;
    QPointer<QDialog> preferencesDialog_;
    QPointer<QDialog> exportProgressSheet_;
    ImageListModel* model_ = nullptr;
    ResizeController* resize_ = nullptr;      // the resize box, presets and quality
    ResultsBar* resultsBar_ = nullptr;        // below the list while it shows results
    QPushButton* addCancelButton_ = nullptr;  // stops the add under way
    class QMenu* contextMenu_ = nullptr;
    RenameController* rename_ = nullptr;
    MacAppStoreRating* rateApplicationObject_ = nullptr;
    QUrl supportPage_;

    std::optional<std::filesystem::path> destination_;  // m_destinationURL
    std::optional<PrefData> destinationData_;           // m_destinationURLSecureData

    JobQueue* jobs_ = nullptr;               // adds and runs, one after another
    ThumbnailLoader* thumbnails_ = nullptr;  // the rows' thumbnails, made on workers
    PreviewPane* preview_ = nullptr;         // the selected row as the settings write it
    QPointer<QWidget> focusBeforeSheet_;     // given back when the progress sheet goes
    bool reclaimFocus_ = false;              // the keyboard was ours when the sheet came
    QTimer* sheetDelay_ = nullptr;           // shows the sheet when adding lasts
    QElapsedTimer sheetShown_;               // since the sheet was shown
    bool sheetHidePending_ = false;          // the sheet goes once the window manager has it
    QString lastFolder_;                     // where the file dialogs open
    QString lastDestination_;                // where the last conversion chosen by folder went
    int64_t numOfFilesForConversion_ = 0;
    int64_t fileProcessingIndex_ = 0;
    QString currentProcessingFileName_;
    RunSummary lastSummary_;
    uint64_t maxPixels_ = 0;     // the pixel limit of the settings file (0: the default)
    int32_t fileTimeLimit_ = 0;  // the time limit of the settings file (0: the default)

    QSplitter* listSplitter_ = nullptr;  // the list above the preview
    qreal shownRatio_ = 1.0;             // the device pixel ratio the rows are made for
    QPointer<QWindow> watchedWindow_;    // its screen changes are followed
    QMetaObject::Connection screenDpi_[2];
};

}  // namespace tamsel::gui
