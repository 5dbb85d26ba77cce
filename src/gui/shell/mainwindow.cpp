// The main window's controller.
#include "shell/mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QWindow>
#include <algorithm>

#include "desktop/desktop.h"
#include "desktop/rating.h"
#include "imagelist/dragdrop.h"
#include "imagelist/imagelistmodel.h"
#include "imagelist/listdelegate.h"
#include "imagelist/resultsbar.h"
#include "imagelist/thumbnailloader.h"
#include "options/numberfields.h"
#include "options/renamecontroller.h"
#include "options/resizecontroller.h"
#include "shell/accessibility.h"
#include "shell/alerts.h"
#include "shell/help.h"
#include "shell/jobs.h"
#include "shell/optionwatcher.h"
#include "shell/previewpane.h"
#include "shell/runsheets.h"
#include "shell/texts.h"
#include "tamsel/encode/formats.h"
#include "tamsel/engine/engine.h"
#include "tamsel/options/folderref.h"
#include "tamsel/options/services.h"
#include "tamsel/util/preferences.h"
#include "tamsel/util/units.h"
#include "tamsel/util/util.h"
#include "ui_mainwindow.h"
#include "ui_preferences.h"
#include "ui_progresssheet.h"

// The icons live in this static library; programs linking it must register them.
static void InitResources() {
    Q_INIT_RESOURCE(resources);
}

namespace tamsel::gui {
namespace {

MainWindow::FolderChooser& Chooser() {
    static MainWindow::FolderChooser chooser;
    return chooser;
}

QString ChooseFolder(QWidget* parent, const QString& title, const QString& button,
                     const QString& startFolder) {
    if (Chooser()) return Chooser()(parent, title, startFolder);
    QPointer<QFileDialog> dialog = new QFileDialog(parent, title, startFolder);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, button);
    dialog->setWindowModality(Qt::WindowModal);
    QString chosen;
    if (dialog->exec() == QDialog::Accepted && dialog && !dialog->selectedFiles().isEmpty()) {
        chosen = dialog->selectedFiles().front();
    }
    delete dialog.data();
    return chosen;
}

// What the window remembers of itself beside the settings: its size and place, the split between
// list and options, and the folder the file dialogs last showed. A file of its own (written
// whole and renamed into place, as every settings file), so the settings files keep their keys.
std::unique_ptr<QSettings> WindowSettings() {
    const std::filesystem::path file = PreferencesFolder() / "org.tamsel.Tamsel-Window.ini";
    return std::make_unique<QSettings>(QString::fromStdString(file.native()), QSettings::IniFormat);
}

// "Images (*.jpg *.JPG …)" and "All files (*)".
QStringList ImageFileFilters() {
    QStringList patterns;
    for (const std::string& extension : ReadableImageExtensions()) {
        const QString e = QString::fromStdString(extension);
        patterns << QStringLiteral("*.") + e << QStringLiteral("*.") + e.toUpper();
    }
    //% "Images (%1)"
    return {qtTrId("ImagesFileFilter").arg(patterns.join(QLatin1Char(' '))),
            //% "All files (*)"
            qtTrId("AllFilesFileFilter")};
}

// The wheel over a menu, number box or slider of the options pane scrolls the pane unless that
// control has the keyboard: a value changes only where the user has clicked or tabbed to.
class WheelToPane : public QObject {
  public:
    WheelToPane(QScrollArea* pane, QWidget* panel) : QObject(pane), pane_(pane) {
        for (QWidget* control : panel->findChildren<QWidget*>()) {
            const bool takesWheel =
                qobject_cast<QComboBox*>(control) || qobject_cast<QAbstractSpinBox*>(control) ||
                qobject_cast<QAbstractSlider*>(control) || qobject_cast<Stepper*>(control);
            if (!takesWheel) continue;
            if (control->focusPolicy() == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
            control->installEventFilter(this);
        }
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* control = static_cast<QWidget*>(watched);
        if (control->hasFocus() || control->isAncestorOf(QApplication::focusWidget())) return false;
        QCoreApplication::sendEvent(pane_->verticalScrollBar(), event);
        return true;
    }

  private:
    QScrollArea* pane_;
};

QString ToQString(const std::filesystem::path& path) {
    return QString::fromStdString(path.native());
}

std::filesystem::path ToPath(const QString& path) {
    return std::filesystem::path(path.toStdString());
}

void SelectByData(QComboBox* combo, int value) {
    const int index = combo->findData(value);
    if (index >= 0) combo->setCurrentIndex(index);
}

int SelectedData(const QComboBox* combo) {
    return combo->currentData().toInt();
}

// The output type menu's title of a format: names made of words are translated, the others are
// names of their own.
QString FormatMenuTitle(int32_t code, const char* name) {
    switch (code) {
        case output_type::kIcns:
            //% "Apple icon"
            return qtTrId("FormatAppleIcon");
        case output_type::kIco:
            //% "Windows icon"
            return qtTrId("FormatWindowsIcon");
        case output_type::kXbm:
            //% "X bitmap"
            return qtTrId("FormatXBitmap");
        case output_type::kFax:
            //% "Fax"
            return qtTrId("FormatFax");
        case output_type::kTiffNoMetadata:
            //% "TIFF without metadata"
            return qtTrId("FormatTiffNoMetadata");
        default:
            return QString::fromUtf8(name);
    }
}

}  // namespace

void InstallTranslations() {
    // English texts are the compiled defaults; a translation for the user's language, when there
    // is one, goes on top.
    InitResources();
    static QTranslator english;
    if (english.load(QStringLiteral(":/i18n/tamsel_en.qm"))) {
        QCoreApplication::installTranslator(&english);
    }
    static QTranslator local;
    if (local.load(QLocale(), QStringLiteral("tamsel"), QStringLiteral("_"),
                   QStringLiteral(":/i18n"))) {
        QCoreApplication::installTranslator(&local);
    }
    // The standard dialogs' own buttons, where Qt's translations are installed.
    static QTranslator qt;
    if (qt.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(&qt);
    }
}

void MainWindow::SetFolderChooserForTesting(FolderChooser chooser) {
    Chooser() = std::move(chooser);
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      ui_(std::make_unique<Ui::MainWindow>()),
      prefsUi_(std::make_unique<Ui::PreferencesDialog>()),
      progressUi_(std::make_unique<Ui::ProgressSheet>()) {
    InitResources();
    InstallAccessibleInterfaces();
    ui_->setupUi(this);
    // The number fields correct what is typed before anyone else hears of it.
    NumberField::Attach(ui_->widthTextField, NumberFieldKind::Size);
    NumberField::Attach(ui_->heightTextField, NumberFieldKind::Size);
    NumberField::Attach(ui_->resolutionComboBoxOutlet, NumberFieldKind::Resolution);
    preferencesDialog_ = new QDialog(this);
    prefsUi_->setupUi(preferencesDialog_);
    preferencesDialog_->setWindowModality(Qt::WindowModal);
    exportProgressSheet_ = new QDialog(this, Qt::Sheet);
    progressUi_->setupUi(exportProgressSheet_);
    exportProgressSheet_->setWindowModality(Qt::WindowModal);
    // The sheet only goes away through its owner; Escape is the Cancel button.
    exportProgressSheet_->installEventFilter(this);

    jobs_ = new JobQueue(this);
    connect(jobs_, &JobQueue::jobFinished, this, &MainWindow::ResetUIControls);
    connect(jobs_, &JobQueue::idle, this, &MainWindow::addFinished);
    model_ = new ImageListModel(this);
    ImageTableView* table = ui_->imageListTable;
    table->setModel(model_);
    resize_ = new ResizeController(*ui_, *model_, this);
    table->horizontalHeader()->setSectionResizeMode(ImageListModel::kPathColumn,
                                                    QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(ImageListModel::kSizeColumn,
                                                    QHeaderView::Fixed);
    table->horizontalHeader()->resizeSection(
        ImageListModel::kSizeColumn,
        table->fontMetrics().horizontalAdvance(QStringLiteral("00000 x 00000")) + 16);
    table->setWordWrap(false);
    // The list is one stop of the Tab order: the arrow keys move within it, Tab leaves it.
    table->setTabKeyNavigation(false);
    table->setTextElideMode(Qt::ElideMiddle);
    table->horizontalHeader()->setSectionsClickable(true);
    table->horizontalHeader()->setSortIndicatorShown(false);
    table->verticalHeader()->hide();
    // Rows show a thumbnail beside the name and the folder, with the result of the last run.
    constexpr int kThumbnailSide = 64;
    // Made for the screen the window starts on (a HiDPI screen gets the cache's large size), and
    // made again when it moves to another.
    shownRatio_ = devicePixelRatioF();
    thumbnails_ = new ThumbnailLoader(QSize(kThumbnailSide, kThumbnailSide), shownRatio_, {}, this);
    model_->SetThumbnails(thumbnails_);
    table->setIconSize(QSize(kThumbnailSide, kThumbnailSide));
    // Thumbnails in a column of one width, so that the names line up whatever their shape.
    table->setItemDelegate(new ImageListDelegate(kThumbnailSide, table));
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(kThumbnailSide + 6);
    table->horizontalHeader()->setSectionResizeMode(ImageListModel::kResultColumn,
                                                    QHeaderView::Interactive);
    // Wide enough for the size change and a short name at the default size.
    table->horizontalHeader()->resizeSection(
        ImageListModel::kResultColumn, table->fontMetrics().horizontalAdvance(QStringLiteral(
                                           "00.0 MB → 000.0 kB (\u221200\u00a0%) · photo.jpg")) +
                                           16);
    // Below the list, the selected row as the settings will write it.
    listSplitter_ = new QSplitter(Qt::Vertical, ui_->listPanel);
    listSplitter_->setObjectName(QStringLiteral("listSplitter"));
    ui_->listLayout->replaceWidget(table, listSplitter_);
    listSplitter_->addWidget(table);
    preview_ = new PreviewPane(listSplitter_);
    listSplitter_->addWidget(preview_);
    listSplitter_->setStretchFactor(0, 3);
    listSplitter_->setStretchFactor(1, 2);
    // Adding shows its counts in the line below the list, with a way to stop it.
    addCancelButton_ = new QPushButton(qtTrId("CancelTitle"), ui_->listPanel);
    addCancelButton_->setObjectName(QStringLiteral("addCancelButton"));
    addCancelButton_->hide();
    ui_->bottomLayout->insertWidget(1, addCancelButton_);
    connect(addCancelButton_, &QPushButton::clicked, this, &MainWindow::CancelAdding);
    resultsBar_ = new ResultsBar(*table, *model_, ui_->listPanel);
    ui_->listLayout->insertWidget(1, resultsBar_);
    connect(resultsBar_, &ResultsBar::convertFailedAgain, this, &MainWindow::ConvertRows);
    // The option boxes scroll when the window is shorter than they are.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("optionsScrollArea"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a stop of its own: Tab goes through the controls in it, which it scrolls into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    ui_->mainSplitter->replaceWidget(1, scroll);
    scroll->setWidget(ui_->optionsPanel);
    CapFieldWidths();
    // The options take their comfortable width and a little more when dragged; the list takes
    // whatever else the window has. Both have minimums of their own, so that nothing they show
    // (a preview's text, a result) moves the split: only the user's drag does.
    const int comfortable =
        ui_->optionsPanel->sizeHint().width() + scroll->verticalScrollBar()->sizeHint().width();
    scroll->setMinimumWidth(comfortable);
    scroll->setMaximumWidth(comfortable * 3 / 2);
    ui_->listPanel->setMinimumWidth(320);
    ui_->mainSplitter->setStretchFactor(0, 1);
    ui_->mainSplitter->setStretchFactor(1, 0);

    FillMenus();
    ConnectControls();
    new WheelToPane(scroll, ui_->optionsPanel);
    // Results of a run are stale once a setting changes.
    auto* watcher = new OptionWatcher(ui_->optionsPanel);
    connect(watcher, &OptionWatcher::changed, model_, &ImageListModel::ClearResults);
    connect(watcher, &OptionWatcher::changed, this, &MainWindow::UpdatePreview);
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::UpdatePreview);
    connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &MainWindow::UpdatePreview);
    NameControls();

    prefsUi_->destinationPathViewCntr->setBoxTypeOption(1);
    prefsUi_->destinationPathViewCntr->setAllowDragAndDrop([] { return true; });

    ResetUIControls();
    setImageCountMessage();
    RestoreSettings();
    RestoreWindowState();

    // The store identifier is looked up once the application has started (main starts it). A
    // web address in the settings that is not one keeps the default.
    const ServiceAddresses addresses = LoadServiceAddresses();
    auto web = [](const std::string& address, const std::string& fallback) {
        const QUrl url = WebAddress(QString::fromStdString(address));
        return url.isEmpty() ? WebAddress(QString::fromStdString(fallback)) : url;
    };
    rateApplicationObject_ =
        new MacAppStoreRating(QUrl(QString::fromStdString(addresses.lookup)),
                              web(addresses.store, ServiceAddresses().store), this);
    // The rating button is there only once the store knows this application.
    ui_->ratingToolbarItem->setVisible(false);
    connect(rateApplicationObject_, &MacAppStoreRating::lookupFinished, this, [this] {
        ui_->ratingToolbarItem->setVisible(rateApplicationObject_->appStoreID() != 0);
    });
    supportPage_ = web(addresses.support, ServiceAddresses().support);
}

MainWindow::~MainWindow() {
    // Before any widget goes: the running job is cancelled and waited for, and from now on no job
    // reaches the window.
    jobs_->Shutdown();
}

bool MainWindow::IsBusy() const {
    return jobs_->IsBusy();
}

// ---------------------------------------------------------------------------------------------
// Set-up

void MainWindow::FillMenus() {
    // Output types: keep the format, then every type this program writes.
    QComboBox* types = ui_->destImageTypePopUpButton;
    //% "Keep the format"
    types->addItem(qtTrId("KeepOriginalFormat"), 0);
    // The common types first, then the rest by title; the codes stay the menu's data.
    std::vector<std::pair<QString, int32_t>> rest;
    for (int32_t code : MenuOutputTypes()) {
        if (code == output_type::kKeep || code == output_type::kJpegHidden) continue;
        const QString title = FormatMenuTitle(code, FormatForCode(code).name);
        if (IsCommonOutputType(code)) {
            types->addItem(title, code);
        } else {
            rest.emplace_back(title, code);
        }
    }
    std::stable_sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) {
        return QString::localeAwareCompare(a.first, b.first) < 0;
    });
    types->insertSeparator(types->count());
    for (const auto& [title, code] : rest) types->addItem(title, code);
    // The hidden JPEG type is never offered: it is in the menu only while settings have chosen it
    // (ResizeController), so that neither the keyboard nor a screen reader meets it otherwise.

    // The menus show these titles in the user's language; presets store the English ones by tag.
    const QString scaleTitles[] = {
        //% "Fit to Width"
        qtTrId("ScaleFitToWidth"),
        //% "Fit to Height"
        qtTrId("ScaleFitToHeight"),
        //% "Fit to Rectangle"
        qtTrId("ScaleFitToRectangle"),
        //% "Center Crop"
        qtTrId("ScaleCenterCrop"),
        //% "Stretch to Fill Rectangle"
        qtTrId("ScaleStretchToFill"),
        //% "Fill Rectangle"
        qtTrId("ScaleFillRectangle"),
        //% "Fill and Crop"
        qtTrId("ScaleFillAndCrop"),
    };
    QComboBox* scale = ui_->scaleProprtionallyPopupOutlet;
    for (int32_t type = 0; type <= 6; ++type) scale->addItem(scaleTitles[type], type);
    const QString unitTitles[] = {
        //% "Percent"
        qtTrId("UnitPercent"),
        //% "Pixels"
        qtTrId("UnitPixels"),
        //% "Inches"
        qtTrId("UnitInches"),
        //% "Centimeters"
        qtTrId("UnitCentimeters"),
        //% "Millimeters"
        qtTrId("UnitMillimeters"),
        //% "Points"
        qtTrId("UnitPoints"),
    };
    QComboBox* unit = ui_->sizeFormatTypePopupButton;
    for (int32_t u = 1; u <= 6; ++u) unit->addItem(unitTitles[u - 1], u);

    resize_->FillPresetMenu();

    ui_->resolutionComboBoxOutlet->addItems({QString::fromLatin1(kDefaultResolutionText),
                                             QStringLiteral("96"), QStringLiteral("150"),
                                             QStringLiteral("300"), QStringLiteral("600")});
    // Ranges come from the option table, like the command line's.
    ui_->imageQualitySlider->setRange(static_cast<int>(Option(OptionId::Quality).low),
                                      static_cast<int>(Option(OptionId::Quality).high));
    prefsUi_->conversionJobsSpinBox->setRange(static_cast<int>(Option(OptionId::Jobs).low),
                                              static_cast<int>(Option(OptionId::Jobs).high));

    QComboBox* optimize = ui_->OptimizationPopupOutlet;
    //% "None"
    optimize->addItem(qtTrId("OptimizeNone"), 0);
    //% "JPEG (jpegoptim)"
    optimize->addItem(qtTrId("OptimizeJpeg"), 1);
    //% "PNG (pngcrush)"
    optimize->addItem(qtTrId("OptimizePng"), 2);
    //% "JPEG and PNG"
    optimize->addItem(qtTrId("OptimizeBoth"), 3);

    QComboBox* colour = ui_->outputColourPopUpButton;
    //% "Keep the source’s"
    colour->addItem(qtTrId("OutputColourKeep"), output_colour::kKeep);
    //% "sRGB (for the web)"
    colour->addItem(qtTrId("OutputColourSrgb"), output_colour::kSrgb);

    QComboBox* counter = ui_->addNumberPopupButton;
    //% "Before the name"
    counter->addItem(qtTrId("CounterBefore"), 1);
    //% "No counter"
    counter->addItem(qtTrId("CounterNone"), 2);
    //% "After the name"
    counter->addItem(qtTrId("CounterAfter"), 3);

    ui_->renameOptionMatrixOutlet->setId(ui_->renameKeepRadio, 0);
    ui_->renameOptionMatrixOutlet->setId(ui_->renameNewRadio, 1);
    ui_->renameOptionMatrixOutlet->setId(ui_->renamePrefixRadio, 2);

    contextMenu_ = new QMenu(this);
    contextMenu_->addAction(ui_->addImageContextMenuItem);
    contextMenu_->addAction(ui_->addFolderOnlyMenuItem);
    contextMenu_->addSeparator();
    contextMenu_->addAction(ui_->ResizeContextMenuItem);
    contextMenu_->addAction(ui_->ResizeAllContextMenuItem);
    contextMenu_->addSeparator();
    contextMenu_->addAction(ui_->removeContextMenuItem);
    contextMenu_->addAction(ui_->removeAllContextMenuItem);
    contextMenu_->addAction(ui_->selectAllContextMenuItem);
    contextMenu_->addSeparator();
    contextMenu_->addAction(ui_->revealInFinderContextMenuItem);
}

void MainWindow::ConnectControls() {
    Ui::MainWindow& u = *ui_;
    rename_ = new RenameController(
        u, model_, [this] { return OptionsFromControls(); }, this);
    auto add = [this] { AddFilesOrFolder(false); };
    connect(u.addToolbarItem, &QAction::triggered, this, add);
    connect(u.addFolderMenuItem, &QAction::triggered, this, add);
    connect(u.addImageContextMenuItem, &QAction::triggered, this, add);
    connect(u.addFolderOnlyMenuItem, &QAction::triggered, this, [this] { AddFilesOrFolder(true); });
    for (QAction* a : {u.removeToolbarItem, u.removeMenuItem, u.removeContextMenuItem}) {
        connect(a, &QAction::triggered, this, &MainWindow::Remove);
    }
    for (QAction* a : {u.removeAllToolbarItem, u.removeAllMenuItem, u.removeAllContextMenuItem}) {
        connect(a, &QAction::triggered, this, &MainWindow::RemoveAll);
    }
    auto convert = [this] { ConvertRows(SelectedRows()); };
    auto convertAll = [this] {
        std::vector<int> rows(static_cast<size_t>(model_->rowCount()));
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
        ConvertRows(rows);
    };
    for (QAction* a : {u.convertToolbarItem, u.convertMenuItem, u.ResizeContextMenuItem}) {
        connect(a, &QAction::triggered, this, convert);
    }
    for (QAction* a : {u.convertAllToolbarItem, u.convertAllMenuItem, u.ResizeAllContextMenuItem}) {
        connect(a, &QAction::triggered, this, convertAll);
    }
    connect(u.convertButton, &QPushButton::clicked, this, convert);
    connect(u.convertAllButton, &QPushButton::clicked, this, convertAll);
    for (QAction* a : {u.selectAllMenuItem, u.selectAllContextMenuItem}) {
        connect(a, &QAction::triggered, this, &MainWindow::SelectAll);
    }
    for (QAction* a : {u.ShowInFinderMenuItem, u.revealInFinderContextMenuItem}) {
        connect(a, &QAction::triggered, this, &MainWindow::RevealSelected);
    }
    connect(u.imageListTable, &QTableView::doubleClicked, this, &MainWindow::RevealSelected);
    connect(u.imageListTable, &QWidget::customContextMenuRequested, this,
            &MainWindow::ShowContextMenu);
    // The keyboard's ways to the context menu open it at the current row.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
        auto* shortcut =
            new QShortcut(keys, u.imageListTable, nullptr, nullptr, Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, &MainWindow::ShowContextMenuAtCurrentRow);
    }
    connect(u.imageListTable->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &MainWindow::HeaderClicked);
    // Files dropped on the table go in at the drop row, folders always with their sub-folders;
    // rows dropped on a file manager's folder are converted into it.
    connect(u.imageListTable, &ImageTableView::filesDropped, this,
            [this](const QStringList& paths, int row) { AddPaths(paths, true, row); });
    connect(u.imageListTable, &ImageTableView::rowsDroppedOnFolder, this,
            [this](const std::vector<ImageListItem>& items, const QString& folder) {
                ConvertItemsInto(items, ToPath(folder));
            });
    connect(u.imageListTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::ValidateMenuItems);
    for (QAction* a : {u.PreferenceToolbarItem, u.preferencesMenuItem}) {
        connect(a, &QAction::triggered, this, &MainWindow::PreferencesAction);
    }
    connect(u.selectDestMenuItem, &QAction::triggered, this, [this] {
        PreferencesAction();
        SelectDestinationFolder();
    });
    connect(u.openDestMenuItem, &QAction::triggered, this, &MainWindow::OpenDestinationFolder);
    connect(u.quitMenuItemOutlet, &QAction::triggered, this, &QWidget::close);
    for (QAction* a : {u.helpToolbarItem, u.helpMenuItemOutlet}) {
        connect(a, &QAction::triggered, this, &MainWindow::ShowHelp);
    }
    connect(u.ratingToolbarItem, &QAction::triggered, this, [this] {
        if (rateApplicationObject_) rateApplicationObject_->RateApplicationAction();
    });
    //% "Contact &Support"
    auto* support = new QAction(qtTrId("ContactSupportMenuTitle"), this);
    support->setObjectName(QStringLiteral("contactSupportMenuItem"));
    u.helpMenu->insertAction(u.aboutMenuItemOutlet, support);
    connect(support, &QAction::triggered, this, [this] { ContactSupportAction(supportPage_); });
    connect(u.aboutMenuItemOutlet, &QAction::triggered, this, &MainWindow::ShowAbout);

    // Option controls.
    resize_->Connect();
    connect(u.preserveCreatedDateCheckButton, &QCheckBox::toggled, this,
            &MainWindow::PreserveCreationDateAction);
    // The location is left out of metadata that is kept.
    connect(u.preserveMetadataCheckButton, &QCheckBox::toggled, u.removeLocationCheckButton,
            &QCheckBox::setEnabled);
    // Turning replacement on asks first; the settings file turns it on without asking.
    connect(u.overwriteExistingCheckButton, &QCheckBox::clicked, this, [this](bool checked) {
        if (!checked) return;
        //% "Replace existing files?"
        const int answer = RunAlertSheet(qtTrId("overwriteExistinFileConfirmTitle"),
                                         //% "Converted images will replace files of the same "
                                         //% "name in the destination folder. Replaced files "
                                         //% "go to the Trash."
                                         qtTrId("overwriteExistinFileConfirmMsg"),
                                         //% "Don’t Replace"
                                         qtTrId("DiscardButtonTitle1"),
                                         //% "Replace"
                                         qtTrId("ReplaceButtonTitle"), {}, this);
        if (answer == kAlertDefault)
            ui_->overwriteExistingCheckButton->setChecked(false);
        else
            ui_->skipExistingCheckButton->setChecked(false);
    });
    // Replacing and skipping are two answers to one question.
    connect(u.skipExistingCheckButton, &QCheckBox::toggled, this, [this](bool checked) {
        if (checked) ui_->overwriteExistingCheckButton->setChecked(false);
    });
    connect(u.undoConversionMenuItem, &QAction::triggered, this, &MainWindow::UndoConversion);

    // Preferences sheet and destination.
    connect(prefsUi_->preferencesButtons, &QDialogButtonBox::accepted, preferencesDialog_,
            &QDialog::accept);
    connect(prefsUi_->selectDestinationButton, &QPushButton::clicked, this,
            &MainWindow::SelectDestinationFolder);
    connect(prefsUi_->openDestinationButton, &QPushButton::clicked, this,
            &MainWindow::OpenDestinationFolder);
    connect(prefsUi_->destinationPathViewCntr, &DragAndDropCommonFolderController::folderDropped,
            this, [this](const QString& path, int boxType) {
                if (boxType == 1) SetDestinationURL(path);
            });

    connect(progressUi_->cancelButton, &QPushButton::clicked, this, &MainWindow::CancelConversion);
}

void MainWindow::RestoreWindowState() {
    std::unique_ptr<QSettings> state = WindowSettings();
    lastFolder_ = state->value(QStringLiteral("Window/LastFolder")).toString();
    if (lastFolder_.isEmpty() || !QFileInfo(lastFolder_).isDir()) lastFolder_ = QDir::homePath();
    lastDestination_ = state->value(QStringLiteral("Window/LastDestination")).toString();
    if (!QFileInfo(lastDestination_).isDir()) lastDestination_.clear();
    const QByteArray geometry = state->value(QStringLiteral("Window/Geometry")).toByteArray();
    if (geometry.isEmpty() || !restoreGeometry(geometry)) {
        // The first start: as large as the screen allows up to the size that shows every option.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QSize room = screen->availableGeometry().size();
            resize(std::min(width(), room.width()), std::min(height(), room.height()));
        }
    }
    ui_->mainSplitter->restoreState(state->value(QStringLiteral("Window/Splitter")).toByteArray());
    listSplitter_->restoreState(state->value(QStringLiteral("Window/ListSplitter")).toByteArray());
}

void MainWindow::RestoreSettings() {
    // The core reads the file, applies the saved size preset or the resize defaults, and gives
    // every missing key its default.
    ApplyOptionsToControls(LoadGeneralOptions());
}

BatchOptions MainWindow::OptionsFromControls() const {
    const Ui::MainWindow& u = *ui_;
    BatchOptions o;
    resize_->ReadOptions(o);  // resize box, output type and quality
    o.optimization = SelectedData(u.OptimizationPopupOutlet);
    o.nameType = std::max(0, u.renameOptionMatrixOutlet->checkedId());
    o.prefix = u.fileNameTextField->text().toStdString();
    o.suffix = u.suffixTextField->text().toStdString();
    o.numberType = SelectedData(u.addNumberPopupButton);
    o.lead0 = u.zeroPaddingNumberField->text().toStdString();
    o.startFrom = NumberFromFieldText(u.startDigitNumberField->text());
    o.nameTemplate = rename_->nameTemplateField()->text().toStdString();
    o.folderTemplate = rename_->folderTemplateField()->text().toStdString();
    o.addRecursively = u.mAddRecursiveCheckBoxButton->isChecked();
    o.maintainDirectory = u.maintainDirectoryCheckButton->isChecked();
    o.overwrite = u.overwriteExistingCheckButton->isChecked();
    o.existing = o.overwrite                              ? existing_files::kReplace
                 : u.skipExistingCheckButton->isChecked() ? existing_files::kSkip
                                                          : existing_files::kNumber;
    o.metadata = u.preserveMetadataCheckButton->isChecked();
    o.withoutLocation = u.removeLocationCheckButton->isChecked();
    o.outputColour = SelectedData(u.outputColourPopUpButton);
    o.preserveCreationDate = u.preserveCreatedDateCheckButton->isChecked();
    o.preserveModificationDate = u.preserveModifiedDateCheckButton->isChecked();
    o.useAsDestinationFolder = prefsUi_->useAsDestinationFolderCheckBox->isChecked();
    o.doNotShowAlert = prefsUi_->doNotShowAlertCheckBox->isChecked();
    o.jobs = prefsUi_->conversionJobsSpinBox->value();
    o.rawDevelop = prefsUi_->rawDevelopCheckBox->isChecked();
    o.maxPixels = maxPixels_;  // no control: kept as the settings file has it
    o.fileTimeLimit = fileTimeLimit_;
    o.doNotShowPngAlert = prefsUi_->doNotShowPNGOptimizationAlertCheckBox->isChecked();
    o.destinationURL = destinationData_;
    return o;
}

void MainWindow::ApplyOptionsToControls(const BatchOptions& o) {
    Ui::MainWindow& u = *ui_;
    resize_->ApplyOptions(o);  // resize box, output type and quality
    SelectByData(u.OptimizationPopupOutlet, o.optimization);

    if (QAbstractButton* b = u.renameOptionMatrixOutlet->button(o.nameType)) b->setChecked(true);
    u.fileNameTextField->setText(QString::fromStdString(o.prefix));
    u.suffixTextField->setText(QString::fromStdString(o.suffix));
    SelectByData(u.addNumberPopupButton, o.numberType);
    u.zeroPaddingNumberField->setText(QString::fromStdString(o.lead0));
    u.startDigitNumberField->setText(FieldTextFromNumber(o.startFrom));
    rename_->nameTemplateField()->setText(QString::fromStdString(o.nameTemplate));
    rename_->folderTemplateField()->setText(QString::fromStdString(o.folderTemplate));
    UpdateRenameControls();

    u.mAddRecursiveCheckBoxButton->setChecked(o.addRecursively);
    u.maintainDirectoryCheckButton->setChecked(o.maintainDirectory);
    u.overwriteExistingCheckButton->setChecked(o.overwrite);
    u.skipExistingCheckButton->setChecked(!o.overwrite && o.existing == existing_files::kSkip);
    u.preserveMetadataCheckButton->setChecked(o.metadata);
    u.removeLocationCheckButton->setChecked(o.withoutLocation);
    u.removeLocationCheckButton->setEnabled(o.metadata);
    SelectByData(u.outputColourPopUpButton, o.outputColour);
    u.preserveCreatedDateCheckButton->setChecked(o.preserveCreationDate);
    u.preserveModifiedDateCheckButton->setChecked(o.preserveModificationDate);
    prefsUi_->useAsDestinationFolderCheckBox->setChecked(o.useAsDestinationFolder);
    prefsUi_->doNotShowAlertCheckBox->setChecked(o.doNotShowAlert);
    prefsUi_->conversionJobsSpinBox->setValue(o.jobs);  // held to the table's range
    prefsUi_->rawDevelopCheckBox->setChecked(o.rawDevelop);
    maxPixels_ = o.maxPixels;
    EngineLimits limits;
    if (maxPixels_ >= 1 && maxPixels_ <= kLargestMaxPixels) limits.maxPixels = maxPixels_;
    thumbnails_->SetLimits(limits);
    fileTimeLimit_ = o.fileTimeLimit;
    prefsUi_->doNotShowPNGOptimizationAlertCheckBox->setChecked(o.doNotShowPngAlert);
    PreserveCreationDateAction();
    SetDestinationURLData(o.destinationURL);
    // A remembered folder that is not there now (a drive not attached) stays remembered: it is
    // written back at close and used again once it is back. The window says so.
    if (!destination_ && o.destinationURL) {
        if (std::optional<std::filesystem::path> missing = FolderOfReference(*o.destinationURL)) {
            destinationData_ = o.destinationURL;
            const QString path = ToQString(*missing);
            //% "The destination folder “%1” is not there. Is its drive attached? "
            //% "It stays remembered; until it is back, each conversion asks for a folder."
            const QString note = qtTrId("DestinationMissingMessage").arg(path);
            prefsUi_->destinationPathTextField->setText(path);
            prefsUi_->destinationPathTextField->setToolTip(note);
            auto* label = new QLabel(note);
            label->setObjectName(QStringLiteral("destinationMissingLabel"));
            label->setWordWrap(true);
            label->setTextFormat(Qt::PlainText);
            statusBar()->addWidget(label, 1);
            statusBar()->show();
        }
    }
}

void MainWindow::WriteGeneralPrefOptions() {
    // A failed write keeps the previous file; there is nobody to tell at this point.
    (void)SaveGeneralOptions(OptionsFromControls());
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    WatchScreen();
    FollowDevicePixelRatio();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FollowDevicePixelRatio();
}

void MainWindow::WatchScreen() {
    QWindow* window = windowHandle();
    if (!window) return;
    if (watchedWindow_ != window) {
        watchedWindow_ = window;
        connect(window, &QWindow::screenChanged, this, [this] {
            WatchScreen();
            FollowDevicePixelRatio();
        });
    }
    for (QMetaObject::Connection& connection : screenDpi_) disconnect(connection);
    QScreen* screen = window->screen();
    if (!screen) return;
    // The new ratio follows from the new resolution once the screen's change is through.
    auto later = [this] { QTimer::singleShot(0, this, &MainWindow::FollowDevicePixelRatio); };
    screenDpi_[0] = connect(screen, &QScreen::logicalDotsPerInchChanged, this, later);
    screenDpi_[1] = connect(screen, &QScreen::physicalDotsPerInchChanged, this, later);
}

void MainWindow::FollowDevicePixelRatio() {
    const qreal ratio = devicePixelRatioF();
    if (ratio == shownRatio_) return;
    shownRatio_ = ratio;
    thumbnails_->SetDevicePixelRatio(ratio, model_->Paths());
    preview_->DevicePixelRatioChanged();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    jobs_->CancelCurrent();
    thumbnails_->Stop();
    preview_->Stop();
    WriteGeneralPrefOptions();
    std::unique_ptr<QSettings> state = WindowSettings();
    state->setValue(QStringLiteral("Window/Geometry"), saveGeometry());
    state->setValue(QStringLiteral("Window/Splitter"), ui_->mainSplitter->saveState());
    state->setValue(QStringLiteral("Window/ListSplitter"), listSplitter_->saveState());
    state->setValue(QStringLiteral("Window/LastFolder"), lastFolder_);
    state->setValue(QStringLiteral("Window/LastDestination"), lastDestination_);
    state->sync();
    event->accept();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == exportProgressSheet_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            if (progressUi_->cancelButton->isEnabled()) CancelConversion();
            return true;
        }
    }
    if (watched == exportProgressSheet_ && event->type() == QEvent::Close) {
        event->ignore();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::NameControls() {
    Ui::MainWindow& u = *ui_;
    // Each field is named by its label, which is its buddy: the label's mnemonic moves the
    // keyboard to it, and screen readers say the label's words.
    auto name = [](const QString& label) {
        QString text = label;
        text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
        text.remove(QLatin1Char('&'));
        text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
        while (text.endsWith(QLatin1Char(':'))) text.chop(1);
        return text.trimmed();
    };
    const std::pair<QLabel*, QWidget*> buddies[] = {
        {u.imageDimentionsLabel, u.imageDimentionsPopupOutlet},
        {u.scaleLabel, u.scaleProprtionallyPopupOutlet},
        {u.widthLabel, u.widthTextField},
        {u.heightLabel, u.heightTextField},
        {u.typeLabel, u.destImageTypePopUpButton},
        {u.qualityTitleLabel, u.imageQualitySlider},
        {u.optimizationLabel, u.OptimizationPopupOutlet},
        {u.outputColourLabel, u.outputColourPopUpButton},
        {u.fileNameLabel, u.fileNameTextField},
        {u.suffixLabel, u.suffixTextField},
        {u.counterLabel, u.addNumberPopupButton},
        {u.zeroPaddingLabel, u.zeroPaddingNumberField},
        {u.startDigitLabel, u.startDigitNumberField},
        {u.maxBytesLabel, u.maxBytesTextField},
        {u.unitLabel, u.sizeFormatTypePopupButton},
        // The unit beside the resolution's field labels it; it says what the field is.
        {u.resolutionStaticText, u.resolutionComboBoxOutlet},
    };
    for (const auto& [label, field] : buddies) {
        label->setBuddy(field);
        field->setAccessibleName(name(label->text()));
    }
    u.resolutionComboBoxOutlet->setAccessibleName(name(u.resolutionCheckBox->text()));
    //% "%1 in dots per inch"
    u.resolutionStaticText->setAccessibleName(
        qtTrId("ResolutionUnitAccessibleName").arg(name(u.resolutionCheckBox->text())));
    for (QLineEdit* field : {rename_->nameTemplateField(), rename_->folderTemplateField()}) {
        const auto* label = findChild<QLabel*>(
            field->objectName().replace(QStringLiteral("TextField"), QStringLiteral("Label")));
        if (label) field->setAccessibleName(name(label->text()));
    }
    rename_->zeroPaddingStepper()->setAccessibleName(name(u.zeroPaddingLabel->text()));
    rename_->startDigitStepper()->setAccessibleName(name(u.startDigitLabel->text()));
    //% "Images to convert"
    u.imageListTable->setAccessibleName(qtTrId("ImageListAccessibleName"));
    //% "Proportions"
    u.lockUnlockImageView->setAccessibleName(qtTrId("ProportionsAccessibleName"));

    // Tab follows the reading order: the list and what is below it, then the options box by box,
    // each row from left to right.
    QList<QWidget*> order = {u.imageListTable};
    for (const char* below : {"failedOnlyCheckBox", "convertFailedAgainButton",
                              "previewOriginalButton", "addCancelButton"}) {
        if (auto* w = findChild<QWidget*>(QString::fromLatin1(below))) order << w;
    }
    order << QList<QWidget*>{u.convertButton,
                             u.convertAllButton,
                             u.imageDimentionsPopupOutlet,
                             u.savePresetButton,
                             u.scaleProprtionallyPopupOutlet,
                             u.widthTextField,
                             u.sizeFormatTypePopupButton,
                             u.heightTextField,
                             u.resampleImageCheckButton,
                             u.upsampleImageCheckButton,
                             u.sharpenImageCheckButton,
                             u.resolutionCheckBox,
                             u.resolutionComboBoxOutlet,
                             u.destImageTypePopUpButton,
                             u.imageQualitySlider,
                             u.OptimizationPopupOutlet,
                             u.maxBytesTextField,
                             u.outputColourPopUpButton,
                             u.renameKeepRadio,
                             u.renameNewRadio,
                             u.renamePrefixRadio,
                             u.fileNameTextField,
                             u.suffixTextField,
                             u.addNumberPopupButton,
                             u.zeroPaddingNumberField,
                             rename_->zeroPaddingStepper(),
                             u.startDigitNumberField,
                             rename_->startDigitStepper(),
                             rename_->nameTemplateField(),
                             rename_->folderTemplateField(),
                             u.mAddRecursiveCheckBoxButton,
                             u.maintainDirectoryCheckButton,
                             u.overwriteExistingCheckButton,
                             u.skipExistingCheckButton,
                             u.preserveMetadataCheckButton,
                             u.removeLocationCheckButton,
                             u.preserveCreatedDateCheckButton,
                             u.preserveModifiedDateCheckButton};
    for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

// ---------------------------------------------------------------------------------------------
// Control state

void MainWindow::CapFieldWidths() {
    Ui::MainWindow& u = *ui_;
    const QFontMetrics metrics = fontMetrics();
    const int digits = metrics.horizontalAdvance(QStringLiteral("0000000.00")) + 16;
    // Menus ask for the width of their current item, not of their longest.
    for (QComboBox* combo : ui_->optionsPanel->findChildren<QComboBox*>()) {
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(combo->isEditable() ? 6 : 14);
        combo->setMaximumWidth(metrics.averageCharWidth() * 32 + 40);
    }
    u.resolutionComboBoxOutlet->setMaximumWidth(digits + 24);
    u.sizeFormatTypePopupButton->setMinimumContentsLength(10);
    for (QLineEdit* field : {u.widthTextField, u.heightTextField}) field->setMaximumWidth(digits);
    u.maxBytesTextField->setMaximumWidth(metrics.averageCharWidth() * 28);
    // The boxes keep their own height in a tall window; the space below them takes the rest.
    for (QGroupBox* box : ui_->optionsPanel->findChildren<QGroupBox*>())
        box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    for (QLineEdit* field : {u.fileNameTextField, u.suffixTextField})
        field->setMaximumWidth(metrics.averageCharWidth() * 30);
}

void MainWindow::ResetUIControls() {
    const bool hasEntries = model_->rowCount() > 0;
    // Nothing converts while an undo takes files away and puts others back.
    const bool convert = hasEntries && !jobs_->Holds<UndoJob>();
    // While rows come in, the list keeps its shape: nothing is removed or moved.
    const bool adding = jobs_->Holds<AddJob>();
    Ui::MainWindow& u = *ui_;
    for (QAction* a : {u.removeToolbarItem, u.removeAllToolbarItem})
        a->setEnabled(hasEntries && !adding);
    u.imageListTable->setDragEnabled(!adding);
    for (QAction* a : {u.convertToolbarItem, u.convertAllToolbarItem}) a->setEnabled(convert);
    u.convertButton->setEnabled(convert);
    u.convertAllButton->setEnabled(convert);
    ValidateMenuItems();
}

void MainWindow::ValidateMenuItems() {
    Ui::MainWindow& u = *ui_;
    const bool add = u.addToolbarItem->isEnabled();
    const bool remove = u.removeToolbarItem->isEnabled();
    const bool convert = u.convertToolbarItem->isEnabled();
    const bool convertAll = u.convertAllToolbarItem->isEnabled();
    for (QAction* a : {u.addFolderMenuItem, u.addFolderOnlyMenuItem, u.addImageContextMenuItem,
                       u.selectDestMenuItem}) {
        a->setEnabled(add);
    }
    for (QAction* a : {u.removeMenuItem, u.removeContextMenuItem, u.removeAllMenuItem,
                       u.removeAllContextMenuItem}) {
        a->setEnabled(remove);
    }
    for (QAction* a : {u.convertMenuItem, u.ResizeContextMenuItem}) a->setEnabled(convert);
    for (QAction* a : {u.convertAllMenuItem, u.ResizeAllContextMenuItem, u.selectAllMenuItem,
                       u.selectAllContextMenuItem}) {
        a->setEnabled(convertAll);
    }
    const bool one = remove && SelectedRows().size() == 1;
    u.revealInFinderContextMenuItem->setEnabled(one);
    u.ShowInFinderMenuItem->setEnabled(one);
    u.openDestMenuItem->setEnabled(destination_.has_value());
    // Undo takes the journal of the last run that ended: not while a run or an undo is under way.
    u.undoConversionMenuItem->setEnabled(!jobs_->Holds<RunJob>() && !jobs_->Holds<UndoJob>());
}

void MainWindow::setImageCountMessage() {
    const int n = model_->rowCount();
    //% "%n image(s)"
    ui_->totalFileCountLabelOutlet->setText(qtTrId("TotalImageString", n));
}

void MainWindow::UpdateRenameControls() {
    rename_->SetRenameOptions();
}

void MainWindow::PreserveCreationDateAction() {
    ui_->preserveModifiedDateCheckButton->setEnabled(
        ui_->preserveCreatedDateCheckButton->isChecked());
}

// ---------------------------------------------------------------------------------------------
// List commands

std::vector<int> MainWindow::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : ui_->imageListTable->selectionModel()->selectedRows()) {
        rows.push_back(index.row());
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

int MainWindow::RowsOnScreen() const {
    const QTableView* table = ui_->imageListTable;
    const int row = std::max(1, table->verticalHeader()->defaultSectionSize());
    return std::max(1, (table->viewport()->height() + row - 1) / row);
}

void MainWindow::SelectRowStartingAtRow(int row, int count) {
    QTableView* table = ui_->imageListTable;
    const int rows = model_->rowCount();
    if (rows == 0 || count < 1) return;
    int first = row < 0 ? 0 : row;
    int last = first + count - 1;
    if (first >= rows) first = rows - 1;
    last = std::min(last, rows - 1);
    const QItemSelection selection(model_->index(first, 0), model_->index(last, 1));
    table->selectionModel()->select(
        selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table->selectionModel()->setCurrentIndex(model_->index(first, 0),
                                             QItemSelectionModel::NoUpdate);
    table->scrollTo(model_->index(first, 0));
}

void MainWindow::AddFilesOrFolder(bool foldersOnly) {
    QStringList chosen;
    if (foldersOnly) {
        //% "Add a Folder"
        const QString folder = ChooseFolder(this, qtTrId("OpenFolderDialogTitle"),
                                            //% "Add"
                                            qtTrId("OpenDialogButton"), lastFolder_);
        if (!folder.isEmpty()) {
            chosen << folder;
            lastFolder_ = QFileInfo(folder).absolutePath();
        }
    } else {
        QPointer<QFileDialog> dialog =
            //% "Add Images"
            new QFileDialog(this, qtTrId("OpenDialogTitle"), lastFolder_);
        dialog->setNameFilters(ImageFileFilters());
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setLabelText(QFileDialog::Accept, qtTrId("OpenDialogButton"));
        dialog->setWindowModality(Qt::WindowModal);
        if (dialog->exec() == QDialog::Accepted && dialog) {
            chosen = dialog->selectedFiles();
            lastFolder_ = dialog->directory().absolutePath();
        }
        delete dialog.data();
    }
    if (!chosen.isEmpty()) AddPaths(chosen, ui_->mAddRecursiveCheckBoxButton->isChecked());
}

void MainWindow::OpenFiles(const QStringList& paths) {
    AddPaths(paths, true);
}

void MainWindow::AddPaths(const QStringList& paths, bool recursive, int position) {
    if (paths.isEmpty()) return;
    std::vector<std::filesystem::path> files;
    for (const QString& p : paths) files.push_back(ToPath(p));

    // Where the rows go: the end of the list as it is when the scan starts (behind the rows of
    // an add before it), or the row given; and how many of them are in already.
    struct Placement {
        int position = -1;
        int first = -1;
        int inserted = 0;
    };
    auto placed = std::make_shared<Placement>();
    placed->position = position;
    AddHooks hooks;
    hooks.started = [this, placed](size_t given) {
        if (placed->position < 0) placed->position = model_->rowCount();
        numOfFilesForConversion_ = static_cast<int64_t>(given);
        fileProcessingIndex_ = 0;
        BeginAddProgress();
        ChangeProgressStatusWhileAdding(0, 0);
    };
    // The rows for the files found so far come in while the scan goes on, in scan order; the
    // list stays as it is meanwhile (nothing is removed, sorted or moved).
    hooks.rows = [this, placed](std::vector<ImageListItem> items) {
        const int count = static_cast<int>(items.size());
        const int at = placed->first < 0 ? placed->position : placed->first + placed->inserted;
        const int where = model_->InsertBlock(std::move(items), at);
        if (placed->first < 0) placed->first = where;
        placed->inserted += count;
        ResetUIControls();
    };
    hooks.progress = [this](int64_t seen, int64_t accepted) {
        ChangeProgressStatusWhileAdding(seen, accepted);
    };
    // The first images found are the first rows of the block, on screen once it is in (in path
    // order, which is the scan's): their thumbnails are begun while the scan goes on. Whatever
    // the order, every file found gets its thumbnail anyway; this only puts some of them first.
    hooks.accepted = [this, wanted = RowsOnScreen()](const std::filesystem::path& file) mutable {
        thumbnails_->RequestFirst({file});
        return --wanted > 0;
    };
    hooks.slowFile = [this](const QString& name) {
        // Until the next file: the scan waits for this one, which may take up to its time limit.
        //% "Still reading %1 …"
        ui_->totalFileCountLabelOutlet->setText(qtTrId("AddingSlowFile").arg(name));
    };
    hooks.finished = [this, placed](std::vector<ImageListItem> block, bool cancelled) {
        // A cancelled scan keeps what it found in scan order.
        if (!cancelled) model_->SortNewBlock(block);
        const int count = static_cast<int>(block.size());
        int at = placed->first;
        if (placed->inserted == 0) {
            at = model_->InsertBlock(std::move(block), placed->position);
        } else {
            // The rows are in; a sorted list puts them in its order now.
            model_->ReorderBlock(placed->first, std::move(block));
        }
        EndAddProgress();
        setImageCountMessage();
        if (count > 0) {
            SelectRowStartingAtRow(at, count);
            ResetUIControls();
        }
    };
    // A remembered destination inside an added folder holds earlier outputs: not scanned.
    std::vector<std::filesystem::path> skipped;
    if (destination_) skipped.push_back(*destination_);
    // Headers are read by as many workers at once as a run converts files.
    SetProbeReaders(static_cast<int>(ResolveJobCount(prefsUi_->conversionJobsSpinBox->value())));
    jobs_->Enqueue(std::make_unique<AddJob>(std::move(files), recursive, std::move(skipped),
                                            std::move(hooks)));
}

void MainWindow::Remove() {
    const std::vector<int> rows = SelectedRows();
    const int first = rows.empty() ? -1 : rows.front();
    model_->RemoveRows(rows);
    // Nothing selected selects the last row.
    if (model_->rowCount() > 0) SelectRowStartingAtRow(first < 0 ? model_->rowCount() : first);
    ResetUIControls();
    setImageCountMessage();
}

void MainWindow::RemoveAll() {
    model_->Clear();
    ResetUIControls();
    setImageCountMessage();
    // A reset model tells the selection nothing: the preview hears it here.
    UpdatePreview();
}

void MainWindow::SelectAll() {
    ui_->imageListTable->selectAll();
    ResetUIControls();
}

void MainWindow::RevealSelected() {
    const std::vector<int> rows = SelectedRows();
    if (rows.size() != 1) return;
    const std::vector<ImageListItem> items = model_->ItemsAt(rows);
    if (!items.empty() && !items.front().ImageURL.empty()) {
        RevealFile(ToQString(items.front().ImageURL));
    }
}

void MainWindow::ShowContextMenu(const QPoint& pos) {
    ValidateMenuItems();
    contextMenu_->popup(ui_->imageListTable->viewport()->mapToGlobal(pos));
}

void MainWindow::ShowContextMenuAtCurrentRow() {
    QTableView* table = ui_->imageListTable;
    // Below the current row's name, or at the top of the list when it has no current row.
    const QModelIndex current = table->currentIndex();
    QPoint pos(table->viewport()->width() / 4, 0);
    if (current.isValid() && !table->isRowHidden(current.row())) {
        table->scrollTo(current);
        const QRect cell = table->visualRect(model_->index(current.row(), 0));
        pos = QPoint(cell.left() + cell.width() / 4, cell.bottom());
    }
    ShowContextMenu(pos);
}

void MainWindow::UpdatePreview() {
    // The row last clicked when it is selected, else the first selected row.
    const QItemSelectionModel* selection = ui_->imageListTable->selectionModel();
    const QModelIndex current = selection->currentIndex();
    const std::vector<int> rows = SelectedRows();
    int row = rows.empty() ? -1 : rows.front();
    if (current.isValid() && selection->isRowSelected(current.row())) row = current.row();
    ImageListItem item;
    if (row >= 0 && row < model_->rowCount()) item = model_->items()[static_cast<size_t>(row)];
    preview_->Show(item, OptionsFromControls());
}

void MainWindow::HeaderClicked(int section) {
    QHeaderView* header = ui_->imageListTable->horizontalHeader();
    if (jobs_->Holds<AddJob>()) {
        // Rows are coming in: the order is the scan's until it ends (the block is sorted then).
        header->setSortIndicator(model_->sortColumn(), model_->sortAscending()
                                                           ? Qt::AscendingOrder
                                                           : Qt::DescendingOrder);
        return;
    }
    // A new column starts ascending; the same column flips its direction. (The header's own
    // indicator may already have flipped on the click; the model's direction is the truth.)
    const bool ascending = model_->sortColumn() != section || !model_->sortAscending();
    header->setSortIndicatorShown(true);
    header->setSortIndicator(section, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    model_->SortByColumn(section, ascending);
}

// ---------------------------------------------------------------------------------------------
// Destination

void MainWindow::PreferencesAction() {
    //% "Do not show the message when a conversion is finished"
    prefsUi_->doNotShowAlertCheckBox->setText(qtTrId("DoNotShowAlertCheckBoxTitle1"));
    //% "Do not warn before optimizing PNG files"
    prefsUi_->doNotShowPNGOptimizationAlertCheckBox->setText(
        qtTrId("DoNotShowPNGOptimAlertCheckBoxTitle"));
    preferencesDialog_->open();
}

void MainWindow::SelectDestinationFolder() {
    //% "Choose the Destination Folder"
    const QString folder =
        ChooseFolder(preferencesDialog_, qtTrId("OpenDestinationDialogTitle"),
                     //% "Choose"
                     qtTrId("OpenFolderDialogButton"),
                     destination_ ? ToQString(destination_->parent_path()) : lastFolder_);
    if (!folder.isEmpty()) SetDestinationURL(folder);
}

void MainWindow::SetDestinationURL(const QString& folder) {
    SetDestinationURLData(MakeFolderReference(ToPath(QFileInfo(folder).absoluteFilePath())));
}

void MainWindow::SetDestinationURLData(const std::optional<PrefData>& data) {
    // The old folder is given up first, even when the new one then fails its checks.
    destination_.reset();
    destinationData_.reset();
    if (auto* missing = findChild<QLabel*>(QStringLiteral("destinationMissingLabel"))) {
        statusBar()->removeWidget(missing);
        missing->deleteLater();
        statusBar()->hide();
    }
    if (data) {
        if (std::optional<std::filesystem::path> folder = ResolveFolderReference(*data)) {
            destination_ = *folder;
            destinationData_ = *data;
            prefsUi_->destinationPathTextField->setText(ToQString(*folder));
            prefsUi_->destinationPathTextField->setToolTip(ToQString(*folder));
        }
    }
    // Without a folder the path field keeps its text.
    prefsUi_->useAsDestinationFolderCheckBox->setEnabled(destination_.has_value());
    prefsUi_->openDestinationButton->setEnabled(destination_.has_value());
    ValidateMenuItems();
}

void MainWindow::OpenDestinationFolder() {
    if (destination_) OpenFolder(ToQString(*destination_));
}

// ---------------------------------------------------------------------------------------------
// Progress sheet

void MainWindow::BeginProgressSheet(bool indeterminate) {
    sheetHidePending_ = false;  // a sheet about to go stays for the new work
    QProgressBar* bar = progressUi_->conversionProgressIndicator;
    if (indeterminate) {
        bar->setRange(0, 0);
    } else {
        bar->setRange(0, static_cast<int>(std::min<int64_t>(numOfFilesForConversion_ + 2,
                                                            std::numeric_limits<int>::max())));
        bar->setValue(0);
    }
    progressUi_->conversionProgressStaticText->clear();
    progressUi_->cancelButton->setEnabled(true);
    if (!exportProgressSheet_->isVisible()) {
        // Whether the keyboard was ours when the sheet came: this window or one of its dialogs
        // was active, or none was (a file dialog of ours has just closed and the window manager
        // has not given the window back yet).
        const QWidget* active = QApplication::activeWindow();
        reclaimFocus_ = !active || active == this || active->parentWidget() == this ||
                        (active->parentWidget() && active->parentWidget()->window() == this);
        focusBeforeSheet_ = focusWidget();  // the field that had the keyboard in this window
    }
    if (!indeterminate || exportProgressSheet_->isVisible()) {
        if (!exportProgressSheet_->isVisible()) sheetShown_.start();
        exportProgressSheet_->open();
        return;
    }
    // Adding a few files ends in milliseconds: the sheet comes only when adding lasts, so it does
    // not flash, and a window the window manager is still activating never takes the keyboard
    // with it when it goes.
    if (!sheetDelay_) {
        sheetDelay_ = new QTimer(this);
        sheetDelay_->setSingleShot(true);
        sheetDelay_->setInterval(300);
        connect(sheetDelay_, &QTimer::timeout, this, [this] {
            sheetShown_.start();
            exportProgressSheet_->open();
        });
    }
    sheetDelay_->start();
}

void MainWindow::EndProgressSheet() {
    if (sheetDelay_) sheetDelay_->stop();
    // A sheet that the window manager has not activated yet stays until it has been (or a second
    // has passed): hidden before, the activation arrives for a window that is gone, Qt keeps it as
    // the focus window, and the keyboard reaches nothing.
    if (exportProgressSheet_->isVisible() && !exportProgressSheet_->isActiveWindow() &&
        sheetShown_.isValid() && sheetShown_.elapsed() < 1000) {
        if (!sheetHidePending_) {
            sheetHidePending_ = true;
            QTimer::singleShot(20, this, &MainWindow::FinishPendingSheetHide);
        }
        return;
    }
    sheetHidePending_ = false;
    sheetShown_.invalidate();
    exportProgressSheet_->hide();
    // A sheet shown for a few milliseconds is often activated by the window manager only after
    // it has gone, or is still Qt's focus window when it goes: either way the keyboard would reach
    // nothing. The window and the field that had the keyboard take it back, now and once more
    // when the window manager has caught up.
    if (reclaimFocus_) {
        RestoreFocus();
        QTimer::singleShot(250, this, [this] {
            if (exportProgressSheet_->isVisible() || !isVisible()) return;
            const QWindow* focus = QGuiApplication::focusWindow();
            if (!focus || focus == exportProgressSheet_->windowHandle()) RestoreFocus();
        });
    }
    progressUi_->cancelButton->setEnabled(true);
    progressUi_->conversionProgressIndicator->setRange(0, 1);
    progressUi_->conversionProgressStaticText->clear();
}

void MainWindow::FinishPendingSheetHide() {
    if (!sheetHidePending_) return;
    sheetHidePending_ = false;
    EndProgressSheet();
}

void MainWindow::RestoreFocus() {
    activateWindow();
    QWidget* target = focusBeforeSheet_;
    if (!target || !target->isVisible() || !target->isEnabled()) target = ui_->imageListTable;
    target->setFocus(Qt::ActiveWindowFocusReason);
}

void MainWindow::ChangeProgressStatus(int code) {
    if (code < 0 || code > 5) return;
    QProgressBar* bar = progressUi_->conversionProgressIndicator;
    if (code == 1 || code == 3) {
        if (code == 3) ++fileProcessingIndex_;
        //% "Converting %1 of %2: %3"
        QString text =
            FillFormat(qtTrId("Resizing"), {QString::number(fileProcessingIndex_),
                                            QString::number(numOfFilesForConversion_),
                                            code == 3 ? currentProcessingFileName_ : QString()});
        // Before the first file there is no name, and so no separator before it.
        if (code != 3) {
            text = text.trimmed();
            while (text.endsWith(QLatin1Char(':'))) text.chop(1);
        }
        progressUi_->conversionProgressStaticText->setText(text);
    }
    bar->setValue(std::min(bar->maximum(), bar->value() + 1));
}

void MainWindow::ChangeProgressStatusWhileAdding(int64_t moreSeen, int64_t moreAccepted) {
    numOfFilesForConversion_ += moreSeen;
    fileProcessingIndex_ += moreAccepted;
    // Two counts, each with its own plural: "3 images found in 5 items".
    //% "%n image(s) found"
    const QString found = qtTrId("AddingImagesFound", static_cast<int>(fileProcessingIndex_));
    //% "in %n item(s)"
    const QString seen = qtTrId("AddingInItems", static_cast<int>(numOfFilesForConversion_));
    //% "%1 %2"
    ui_->totalFileCountLabelOutlet->setText(FillFormat(qtTrId("Adding"), {found, seen}));
}

void MainWindow::BeginAddProgress() {
    // No sheet: the rows come in while the scan goes on, and the window stays the user's.
    addCancelButton_->setEnabled(true);
    addCancelButton_->show();
}

void MainWindow::EndAddProgress() {
    const bool hadKeyboard = addCancelButton_->hasFocus();
    addCancelButton_->hide();
    if (hadKeyboard) ui_->imageListTable->setFocus(Qt::OtherFocusReason);
}

void MainWindow::CancelAdding() {
    if (!addCancelButton_->isVisible()) return;  // the add under way is the current job
    jobs_->CancelCurrent();
    addCancelButton_->setEnabled(false);
}

void MainWindow::CancelConversion() {
    jobs_->CancelCurrent();
    progressUi_->cancelButton->setEnabled(false);
}

// ---------------------------------------------------------------------------------------------
// Workers

void MainWindow::ConvertRows(std::vector<int> rows) {
    std::vector<ImageListItem> items = model_->ItemsAt(std::move(rows));
    if (items.empty() || jobs_->Holds<UndoJob>()) return;
    // Settings that a run would refuse are said before anyone is asked for a folder.
    if (!CheckOptions(OptionsFromControls())) return;
    std::filesystem::path destination;
    if (destination_ && prefsUi_->useAsDestinationFolderCheckBox->isChecked()) {
        destination = *destination_;
    } else {
        // The chooser opens where the last conversion went, else at the remembered folder.
        QString start = lastDestination_;
        if (start.isEmpty() && destination_) start = ToQString(*destination_);
        if (start.isEmpty()) start = lastFolder_;
        const QString folder = ChooseFolder(this, qtTrId("OpenDestinationDialogTitle"),
                                            //% "Convert"
                                            qtTrId("ResizeButtonTitle"), start);
        if (folder.isEmpty()) return;
        destination = ToPath(folder);
        lastDestination_ = QFileInfo(folder).absoluteFilePath();
    }
    ConvertItemsInto(std::move(items), destination);
}

void MainWindow::ConvertItemsInto(std::vector<ImageListItem> items,
                                  const std::filesystem::path& destination) {
    // Every way to convert (buttons, rows dropped on a folder, converting failed rows again)
    // waits for no undo: converting is off while one runs.
    if (items.empty() || jobs_->Holds<UndoJob>()) return;
    numOfFilesForConversion_ = static_cast<int64_t>(items.size());
    // The job gets a copy of the options; the sheet keeps the controls still meanwhile.
    RunHooks hooks;
    hooks.prepare = [this](const BatchOptions& options) { return PrepareRun(options); };
    hooks.confirmPlan = [this](const RunPlan& plan) {
        return PlanSummarySheet::Confirm(plan, this);
    };
    hooks.started = [this](size_t total) {
        fileProcessingIndex_ = 0;
        numOfFilesForConversion_ = static_cast<int64_t>(total);
        BeginProgressSheet(false);
        ChangeProgressStatus(1);
    };
    hooks.fileStarted = [this](const QString& name) {
        currentProcessingFileName_ = name;
        ChangeProgressStatus(3);
    };
    hooks.finished = [this, destination](const RunSummary& summary, bool cancelled) {
        ChangeProgressStatus(5);
        EndProgressSheet();
        lastSummary_ = summary;
        model_->SetResults(summary);
        if (cancelled) {
            AlertOnCancelledConversion(destination, summary);
        } else {
            resultsBar_->SetRunNote({});
            AlertOnSuccessConversion(destination, summary);
        }
        emit runFinished();
    };
    jobs_->Enqueue(std::make_unique<RunJob>(std::move(items), OptionsFromControls(), destination,
                                            std::move(hooks)));
    ValidateMenuItems();
}

void MainWindow::UndoConversion() {
    if (jobs_->Holds<RunJob>() || jobs_->Holds<UndoJob>()) return;
    if (!UndoConversionSheet::Confirm(this)) return;
    UndoHooks hooks;
    hooks.started = [this] {
        // Shown when the undo lasts; it cannot be cancelled, as it is decided whole.
        BeginProgressSheet(true);
        progressUi_->cancelButton->setEnabled(false);
        //% "Undoing the last conversion …"
        progressUi_->conversionProgressStaticText->setText(qtTrId("UndoingConversion"));
    };
    hooks.finished = [this](const Result<UndoReport>& undone) {
        EndProgressSheet();
        if (undone) {
            // The rows of the undone run lose their results; those whose output stayed say so.
            std::vector<std::string> kept = undone->keptChanged;
            kept.insert(kept.end(), undone->problems.begin(), undone->problems.end());
            model_->UndoneResults(kept);
            resultsBar_->SetRunNote({});
        }
        UndoConversionSheet::Report(undone, this);
    };
    jobs_->Enqueue(std::make_unique<UndoJob>(RunJournalFolder(), std::move(hooks)));
    ResetUIControls();
}

std::optional<ImageConversion> MainWindow::PrepareRun(const BatchOptions& options) {
    if (!CheckOptions(options)) return std::nullopt;
    const RequestCheck check = IsConversionOptionsValid(options);
    if (!check.ok()) return std::nullopt;  // said by CheckOptions
    if (check.checked->pngOptimizationWarning) {
        QCheckBox* box = prefsUi_->doNotShowPNGOptimizationAlertCheckBox;
        box->setText(qtTrId("DoNotShowAlertCheckBoxTitle"));
        const int answer = RunAlertSheetWithAccessoryView(
            //% "PNG files will be optimized."
            qtTrId("PNGOptimizationAlertTitle"),
            //% "Optimizing PNG files makes them smaller without changing a pixel, but it can "
            //% "take a long time for large images."
            qtTrId("PNGOptimizationAlertMessage"), qtTrId("OkButtonString"),
            //% "Cancel"
            qtTrId("CancelTitle"), {}, this, box);
        if (answer == kAlertAlternate) return std::nullopt;
    }
    return check.checked->request;
}

bool MainWindow::CheckOptions(const BatchOptions& options) {
    // A field whose text was refused as typed is never read as another value.
    for (QLineEdit* field : {ui_->widthTextField, ui_->heightTextField, ui_->maxBytesTextField,
                             ui_->startDigitNumberField, rename_->nameTemplateField(),
                             rename_->folderTemplateField()}) {
        if (!field->isEnabled() || !IsMarkedRefused(field)) continue;
        // A template says in its own words what is wrong with it.
        QString message = RenameController::TemplateProblem(field);
        if (message.isEmpty() && field == ui_->maxBytesTextField) {
            //% "Enter a file size such as 200K, 1.5M or 300KB, or nothing for no limit."
            message = qtTrId("InvalidFileSizeMsg");
        } else if (message.isEmpty()) {
            //% "Enter a number in the notation of your language."
            message = qtTrId("InvalidNumberNotationMsg");
        }
        const int answer =
            RunAlertSheet(qtTrId("InvalidValueTitle").arg(field->text()), message,
                          qtTrId("OkButtonString"), qtTrId("DiscardButtonTitle"), {}, this);
        if (answer == kAlertAlternate) field->clear();
        raise();
        activateWindow();
        field->setFocus(Qt::OtherFocusReason);
        return false;
    }
    const RequestCheck check = IsConversionOptionsValid(options);
    if (!check.ok()) {
        const RequestProblem& problem = *check.problem;
        QString title;
        QString message;
        if (problem.field == RequestProblem::Field::Resolution) {
            //% "The resolution %1 is too high."
            title = qtTrId("InvalidResolutionValueTitle")
                        .arg(QString::fromStdString(problem.text).toLongLong());
            //% "Enter a resolution of at most %1 dots per inch."
            message = qtTrId("InvalidResolutionValueMsg")
                          .arg(static_cast<qlonglong>(Option(OptionId::Resolution).high));
        } else {
            //% "“%1” is not a valid size."
            title = qtTrId("InvalidValueTitle").arg(QString::fromStdString(problem.text));
            //% "Enter a number greater than zero."
            message = qtTrId("InvalidValueMsg");
        }
        const int answer = RunAlertSheet(title, message,
                                         //% "OK"
                                         qtTrId("OkButtonString"),
                                         //% "Discard"
                                         qtTrId("DiscardButtonTitle"), {}, this);
        FocusInvalidField(problem, answer == kAlertAlternate);
        return false;
    }
    return true;
}

void MainWindow::FocusInvalidField(const RequestProblem& problem, bool discard) {
    QWidget* field = ui_->widthTextField;
    if (problem.field == RequestProblem::Field::Height) field = ui_->heightTextField;
    if (problem.field == RequestProblem::Field::Resolution) field = ui_->resolutionComboBoxOutlet;
    if (discard) {
        if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->clear();
        if (auto* combo = qobject_cast<QComboBox*>(field)) combo->setCurrentText(QString());
    }
    raise();
    activateWindow();
    field->setFocus(Qt::OtherFocusReason);
}

void MainWindow::AlertOnSuccessConversion(const std::filesystem::path& folder,
                                          const RunSummary& summary) {
    const int64_t total = numOfFilesForConversion_;
    QString message;
    QList<AlertDetail> failures;
    if (summary.failed == 0) {
        if (total < 2) {
            //% "%1 was converted."
            message = qtTrId("ResizeStatusMessage1").arg(currentProcessingFileName_);
        } else {
            //% "%n image(s) converted."
            message = qtTrId("ResizeStatusMessage", static_cast<int>(total));
        }
    } else {
        if (total < 2) {
            //% "%1 could not be converted."
            message = qtTrId("ResizeFailedMessage1").arg(currentProcessingFileName_);
        } else {
            //% "%1 of %n image(s) converted, %2 failed."
            message = qtTrId("ResizeFailedMessage", static_cast<int>(total))
                          .arg(static_cast<qlonglong>(summary.converted))
                          .arg(static_cast<qlonglong>(summary.failed));
        }
        for (const FileResult& result : summary.results) {
            if (result.state != FileResult::State::Failed) continue;
            failures << AlertDetail{ToQString(result.source.filename()),
                                    ToQString(result.source.parent_path()),
                                    ReasonText(result.error)};
        }
    }
    // Outputs written but not optimized are listed with the failures.
    for (const FileResult& result : summary.results) {
        if (result.state != FileResult::State::Converted || result.optimization.warning.empty())
            continue;
        failures << AlertDetail{ToQString(result.output.filename()),
                                ToQString(result.output.parent_path()),
                                QString::fromStdString(result.optimization.warning)};
    }
    const QString title = summary.failed == 0 ?
                                              //% "Conversion completed"
                              qtTrId("Resize Completed")
                                              :
                                              //% "Conversion finished with failures"
                              qtTrId("ResizeCompletedWithFailures");
    PostNotification(title, message);

    // Suppressing the message is for runs that went well; failures are always shown.
    QCheckBox* box = prefsUi_->doNotShowAlertCheckBox;
    if (box->isChecked() && failures.isEmpty()) return;
    //% "Do not show this message again"
    box->setText(qtTrId("DoNotShowAlertCheckBoxTitle"));
    // What the converted files weighed before and weigh now.
    uint64_t before = 0, after = 0;
    for (const FileResult& result : summary.results) {
        if (result.state != FileResult::State::Converted) continue;
        before += result.bytesBefore;
        after += result.bytesAfter;
    }
    const QString bytes =
        summary.converted > 0
            ? qtTrId("RunBytesSummary").arg(QString::fromStdString(ByteChangeText(before, after)))
            : QString();
    // Opening the destination is an action beside OK, not the alert's safe answer: Escape or
    // closing the alert opens nothing.
    const int answer = RunAlertSheetWithAccessoryView(
        message, bytes, qtTrId("OkButtonString"), {},
        //% "Open Destination"
        qtTrId("OpenDestinationTitle"), this, failures.isEmpty() ? box : nullptr, failures,
        failures.isEmpty() ? AlertStyle::Informational : AlertStyle::Warning);
    if (answer == kAlertOther) OpenFolder(ToQString(folder));
}

void MainWindow::AlertOnCancelledConversion(const std::filesystem::path& folder,
                                            const RunSummary& summary) {
    const size_t done = summary.converted + summary.failed + summary.skipped;
    //% "Cancelled after %1 of %2"
    const QString title = qtTrId("RunCancelledTitle")
                              .arg(static_cast<qulonglong>(done))
                              .arg(static_cast<qlonglong>(numOfFilesForConversion_));
    uint64_t before = 0, after = 0;
    for (const FileResult& result : summary.results) {
        if (result.state != FileResult::State::Converted) continue;
        before += result.bytesBefore;
        after += result.bytesAfter;
    }
    //% "%n image(s) written"
    QString written = qtTrId("RunCancelledWritten", static_cast<int>(summary.converted));
    if (summary.converted > 0)
        written +=
            QStringLiteral(" (%1)").arg(QString::fromStdString(ByteChangeText(before, after)));
    if (summary.failed > 0)
        //% "%n image(s) failed"
        written +=
            QStringLiteral(", ") + qtTrId("RunCancelledFailed", static_cast<int>(summary.failed));
    resultsBar_->SetRunNote(title);
    QList<AlertDetail> failures;
    for (const FileResult& result : summary.results) {
        if (result.state != FileResult::State::Failed) continue;
        failures << AlertDetail{ToQString(result.source.filename()),
                                ToQString(result.source.parent_path()), ReasonText(result.error)};
    }
    const int answer = RunAlertSheetWithAccessoryView(
        title, written + QLatin1Char('.'), qtTrId("OkButtonString"), {},
        summary.converted > 0 ? qtTrId("OpenDestinationTitle") : QString(), this, nullptr, failures,
        failures.isEmpty() ? AlertStyle::Informational : AlertStyle::Warning);
    if (answer == kAlertOther) OpenFolder(ToQString(folder));
}

void MainWindow::ShowAbout() {
    const QString home = QStringLiteral("https://tamsel.org/");
    //% "<h3>Tamsel %1</h3><p>Batch conversion of photographs.</p>"
    //% "<p>Free software under the MIT license.<br><a href=\"%2\">%2</a></p>"
    //% "<p>Made with %3 and Qt %4.</p>"
    const QString text = qtTrId("AboutText")
                             .arg(QCoreApplication::applicationVersion().toHtmlEscaped(), home,
                                  QString::fromStdString(ImageLibraryVersions()).toHtmlEscaped(),
                                  QString::fromLatin1(qVersion()));
    QMessageBox::about(this, windowTitle(), text);
}

void MainWindow::ShowHelp() {
    UserManualHelpAction(this);
}

}  // namespace tamsel::gui
