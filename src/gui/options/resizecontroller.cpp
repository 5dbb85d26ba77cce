// The resize box's wiring: widgets to record, the core's rules, record to widgets.
#include "options/resizecontroller.h"

#include <QComboBox>
#include <QIcon>
#include <QLocale>
#include <QPainter>
#include <QStandardItemModel>
#include <algorithm>
#include <cmath>

#include "imagelist/imagelistmodel.h"
#include "options/numberfields.h"
#include "options/presetdialog.h"
#include "shell/alerts.h"
#include "tamsel/encode/formats.h"
#include "tamsel/util/units.h"
#include "ui_mainwindow.h"

namespace tamsel::gui {
namespace {

// One runner for the whole process, shared by each controller in it. It starts empty, and
// AddPresetAction tests for that to choose between the runner and a normal modal dialog.
std::function<void(PresetDialog&)>& DialogRunner() {
    static std::function<void(PresetDialog&)> runner;
    return runner;
}

// Finds the item by its data value, not by its row, so the menu's order is free to differ from the
// tags. The result is null when no item carries the value, or when the combo's model is not a
// QStandardItemModel; callers have to check it.
QStandardItem* ItemWithData(const QComboBox* combo, int value) {
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    const int row = combo->findData(value);
    return model && row >= 0 ? model->item(row) : nullptr;
}

// A value that no item carries leaves the present choice as it is, since findData then gives -1.
void SelectData(QComboBox* combo, int value) {
    const int index = combo->findData(value);
    if (index >= 0 && index != combo->currentIndex()) combo->setCurrentIndex(index);
}

void SetText(QLineEdit* field, const std::string& number) {
    // Setting the same number would move the cursor of a field being typed in, or change the
    // decimal separator the user typed.
    if (NumberFromFieldText(field->text()) != number) field->setText(FieldTextFromNumber(number));
}

// Drawn in the text colour of the current palette, like the toolbar images.
QPixmap LockPixmap(bool closed, const QWidget* widget) {
    const QString file = closed ? QStringLiteral(":/icons/lock-closed.svg")
                                : QStringLiteral(":/icons/lock-open.svg");
    const qreal ratio = widget->devicePixelRatioF();
    // The size is in logical pixels: with a ratio of 2 the image is 32 by 32 device pixels and is
    // still drawn as 16 by 16.
    QPixmap pixmap = QIcon(file).pixmap(QSize(16, 16), ratio);
    QPainter painter(&pixmap);
    // SourceIn keeps the alpha of what is already in the pixmap and takes the colour from the
    // fill, so the icon's shape stays and its own colours go. Without it the fill would give a
    // solid square.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The rectangle is in device pixels while the painter counts logical ones, so at a ratio above
    // 1 it is larger than needed; the part outside the pixmap is clipped.
    painter.fillRect(pixmap.rect(), widget->palette().color(QPalette::WindowText));
    return pixmap;
}

}  // namespace

// Three outcomes have to be kept apart: 0 for an empty field, a number for a size that reads, and
// nullopt for a text the grammar refuses.
std::optional<uint64_t> MaxBytesFromField(const QString& text) {
    // The core's grammar with the session's decimal separator: "1,5M" in German is 1.5M.
    QString size = text.trimmed();
    if (size.isEmpty()) return 0;
    const QString decimal = QLocale().decimalPoint();
    // Only the session's separator is exchanged. A dot typed in a session that uses the comma goes
    // to the parser unchanged.
    if (decimal != QStringLiteral(".")) size.replace(decimal, QStringLiteral("."));
    return ParseByteSize(size.toStdString());
}

// Affects each controller in the process, not one instance. Passing an empty function brings back
// the modal dialog.
void ResizeController::SetPresetDialogRunnerForTesting(std::function<void(PresetDialog&)> runner) {
    DialogRunner() = std::move(runner);
}

// Only stores its arguments. The menu items come from FillPresetMenu and the signal handling from
// Connect, so the box does not react to edits until Connect has run. The window is the QObject
// parent and so deletes the controller.
ResizeController::ResizeController(Ui::MainWindow& ui, const ImageListModel& model, QWidget* window)
    : QObject(window), ui_(ui), model_(model), window_(window) {}

ResizeController::~ResizeController() = default;

// ---------------------------------------------------------------------------------------------
// The box as a record

ResizeControls ResizeController::Read() const {
    // Most of the record comes straight from the widgets, but the scale option, the unit type and
    // the lock state come from members. Write stores those members again, so the two methods have
    // to cover the same fields: one that is read but not written would lose what a rule changed.
    const Ui::MainWindow& u = ui_;
    ResizeControls c;
    c.scaleTag = u.scaleProprtionallyPopupOutlet->currentData().toInt();
    c.unitTag = u.sizeFormatTypePopupButton->currentData().toInt();
    // When a menu signal leads here, the widget already shows the new tag while this member still
    // holds the value from the last Write. The record therefore carries both the new and the
    // former choice.
    c.currentScaleOption = currentScaleOption_;
    c.currentSizeFormatType = currentSizeFormatType_;
    // A tag without an item in the menu counts as disabled.
    for (int tag = 0; tag < static_cast<int>(c.scaleItemEnabled.size()); ++tag) {
        const QStandardItem* item = ItemWithData(u.scaleProprtionallyPopupOutlet, tag);
        c.scaleItemEnabled[tag] = item && item->isEnabled();
    }
    // Unit tags start at 1, unlike the scale tags, so entry 0 is not touched and keeps its
    // default. Write uses the same range.
    for (int tag = 1; tag < static_cast<int>(c.unitItemEnabled.size()); ++tag) {
        const QStandardItem* item = ItemWithData(u.sizeFormatTypePopupButton, tag);
        c.unitItemEnabled[tag] = item && item->isEnabled();
    }
    c.widthText = NumberFromFieldText(u.widthTextField->text());
    c.heightText = NumberFromFieldText(u.heightTextField->text());
    c.widthEnabled = u.widthTextField->isEnabled();
    c.heightEnabled = u.heightTextField->isEnabled();
    c.widthLabelEnabled = u.widthLabel->isEnabled();
    c.heightLabelEnabled = u.heightLabel->isEnabled();
    // The placeholder doubles as the stored flag: Write sets it to the "Auto" text or to nothing,
    // and any text in it reads back as true. A placeholder set for another purpose would be taken
    // for "Auto".
    c.widthShowsAuto = !u.widthTextField->placeholderText().isEmpty();
    c.heightShowsAuto = !u.heightTextField->placeholderText().isEmpty();
    // isHidden tells whether the line itself was hidden. isVisible would also be false while the
    // window is not on screen, and the record would then be wrong before the window is first
    // shown.
    c.lockLinesShown = !u.lockLinesBox1->isHidden();
    c.lockClosed = lockClosed_;
    c.resample = u.resampleImageCheckButton->isChecked();
    c.upsample = u.upsampleImageCheckButton->isChecked();
    c.sharpen = u.sharpenImageCheckButton->isChecked();
    c.setResolution = u.resolutionCheckBox->isChecked();
    c.upsampleEnabled = u.upsampleImageCheckButton->isEnabled();
    c.sharpenEnabled = u.sharpenImageCheckButton->isEnabled();
    c.setResolutionEnabled = u.resolutionCheckBox->isEnabled();
    c.resolutionText = u.resolutionComboBoxOutlet->currentText().toStdString();
    c.resolutionEnabled = u.resolutionComboBoxOutlet->isEnabled();
    // An empty menu has the current index -1, which is recorded as 0, the custom item.
    c.presetIndex = std::max(0, u.imageDimentionsPopupOutlet->currentIndex());
    c.presetMenuEnabled = u.imageDimentionsPopupOutlet->isEnabled();
    return c;
}

void ResizeController::Write(const ResizeControls& c) {
    Ui::MainWindow& u = ui_;
    // The setters below emit the same signals as a user's edit. With the flag up, Change ignores
    // them, so no rule runs on a half-written box. The former value is put back at the end, not
    // false, so a call from a section that is already guarded leaves that section guarded.
    const bool wasWriting = writing_;
    writing_ = true;
    for (int tag = 0; tag < static_cast<int>(c.scaleItemEnabled.size()); ++tag) {
        if (QStandardItem* item = ItemWithData(u.scaleProprtionallyPopupOutlet, tag)) {
            item->setEnabled(c.scaleItemEnabled[tag]);
        }
    }
    for (int tag = 1; tag < static_cast<int>(c.unitItemEnabled.size()); ++tag) {
        if (QStandardItem* item = ItemWithData(u.sizeFormatTypePopupButton, tag)) {
            item->setEnabled(c.unitItemEnabled[tag]);
        }
    }
    SelectData(u.scaleProprtionallyPopupOutlet, c.scaleTag);
    SelectData(u.sizeFormatTypePopupButton, c.unitTag);
    currentScaleOption_ = c.currentScaleOption;
    currentSizeFormatType_ = c.currentSizeFormatType;

    SetText(u.widthTextField, c.widthText);
    SetText(u.heightTextField, c.heightText);
    u.widthTextField->setEnabled(c.widthEnabled);
    u.heightTextField->setEnabled(c.heightEnabled);
    u.widthLabel->setEnabled(c.widthLabelEnabled);
    u.heightLabel->setEnabled(c.heightLabelEnabled);
    //% "Auto"
    const QString automatic = qtTrId("AutoPlaceholder");
    u.widthTextField->setPlaceholderText(c.widthShowsAuto ? automatic : QString());
    u.heightTextField->setPlaceholderText(c.heightShowsAuto ? automatic : QString());

    for (QWidget* line :
         {static_cast<QWidget*>(u.lockLinesBox1), static_cast<QWidget*>(u.lockLinesBox2),
          static_cast<QWidget*>(u.lockLinesBox3)}) {
        line->setHidden(!c.lockLinesShown);
    }
    // The image is drawn again only when the lock state changes. The test for a null pixmap covers
    // the first call, where the state may already match but nothing has been drawn.
    if (lockClosed_ != c.lockClosed || u.lockUnlockImageView->pixmap().isNull()) {
        u.lockUnlockImageView->setPixmap(LockPixmap(c.lockClosed, u.lockUnlockImageView));
    }
    lockClosed_ = c.lockClosed;
    u.lockUnlockImageView->setProperty("locked", c.lockClosed);
    //% "The proportions are kept"
    const QString kept = qtTrId("ProportionsKeptToolTip");
    //% "The proportions may change"
    const QString free = qtTrId("ProportionsFreeToolTip");
    u.lockUnlockImageView->setToolTip(c.lockClosed ? kept : free);

    u.resampleImageCheckButton->setChecked(c.resample);
    u.upsampleImageCheckButton->setChecked(c.upsample);
    u.sharpenImageCheckButton->setChecked(c.sharpen);
    u.resolutionCheckBox->setChecked(c.setResolution);
    u.upsampleImageCheckButton->setEnabled(c.upsampleEnabled);
    u.sharpenImageCheckButton->setEnabled(c.sharpenEnabled);
    u.resolutionCheckBox->setEnabled(c.setResolutionEnabled);
    const QString resolution = QString::fromStdString(c.resolutionText);
    // Setting the text again would move the cursor of an editable box while the user types in it.
    if (u.resolutionComboBoxOutlet->currentText() != resolution) {
        u.resolutionComboBoxOutlet->setCurrentText(resolution);
    }
    u.resolutionComboBoxOutlet->setEnabled(c.resolutionEnabled);
    u.resolutionStaticText->setEnabled(c.resolutionEnabled);

    QComboBox* presets = u.imageDimentionsPopupOutlet;
    // An index beyond the menu leaves the selection alone; with 10 items, 9 is the last index
    // accepted.
    if (c.presetIndex >= 0 && c.presetIndex < presets->count()) {
        presets->setCurrentIndex(c.presetIndex);
    }
    presets->setEnabled(c.presetMenuEnabled);
    u.imageDimentionsLabel->setEnabled(c.presetMenuEnabled);
    u.savePresetButton->setEnabled(c.presetMenuEnabled);
    writing_ = wasWriting;
}

// The one path from a user's edit to the rules: read the whole box, let fn alter the record, write
// the whole box back. fn sees the edit already made, because the widget changes before it signals.
// Signals that Write itself causes end at the first line, so a change does not set off another.
void ResizeController::Change(const std::function<void(ResizeControls&)>& fn) {
    if (writing_) return;
    ResizeControls c = Read();
    fn(c);
    Write(c);
}

std::optional<CurrentImage> ResizeController::Image() const {
    const auto& items = model_.items();
    // The remembered row is checked at each call because the list may have become shorter since it
    // was stored: row 5 with 5 items left gives nullopt. The row is used directly as an index into
    // items(), so table rows and model items have to be in the same order.
    if (currentSelectedImageIndex_ < 0 ||
        currentSelectedImageIndex_ >= static_cast<int64_t>(items.size())) {
        return std::nullopt;
    }
    const ImageListItem& item = items[static_cast<size_t>(currentSelectedImageIndex_)];
    return CurrentImage{item.Width, item.Height, item.Resolution};
}

void ResizeController::SelectionChanged() {
    const QItemSelectionModel* selection = ui_.imageListTable->selectionModel();
    const QModelIndexList rows = selection->selectedRows();
    if (rows.isEmpty()) return;  // an empty selection keeps the last row
    const QModelIndex current = selection->currentIndex();
    // The current row counts only if it is also selected; Ctrl-clicking a selected row, for
    // example, deselects it but leaves it current. The highest selected row number is then used:
    // with rows 2, 4 and 7 selected and row 5 current, the result is 7.
    if (current.isValid() && selection->isRowSelected(current.row())) {
        currentSelectedImageIndex_ = current.row();
        return;
    }
    int last = -1;
    for (const QModelIndex& index : rows) last = std::max(last, index.row());
    currentSelectedImageIndex_ = last;
}

// ---------------------------------------------------------------------------------------------
// Set-up

void ResizeController::FillPresetMenu() {
    QComboBox* presets = ui_.imageDimentionsPopupOutlet;
    const bool wasWriting = writing_;
    writing_ = true;
    presets->clear();
    //% "Custom"
    presets->addItem(qtTrId("CustomPresetTitle"), 0);
    // Each fixed size has to land on its own index, with separators filling the gaps: after the
    // custom item, a size with index 2 gets a separator at 1 and its item at 2. This works only if
    // the sizes come in ascending index order, since items are appended.
    for (const FixedPreset& fixed : FixedPresets()) {
        while (presets->count() < fixed.index) presets->insertSeparator(presets->count());
        presets->addItem(QStringLiteral("%1 × %2").arg(fixed.width).arg(fixed.height),
                         QStringLiteral("%1x%2").arg(fixed.width).arg(fixed.height));
    }
    writing_ = wasWriting;
    // If the file cannot be read, the menu simply stays without user presets.
    if (Result<PrefDictionary> file = ReadPreferenceDictionary(kPresetPreferenceFile)) {
        RebuildUserPresets(*file, {});
    }
}

// Takes the dictionary from the caller, so that after a save or removal the menu shows exactly
// what was written. With keepSelected empty, a selected user preset falls back to the custom item.
void ResizeController::RebuildUserPresets(const PrefDictionary& presetFile,
                                          const QString& keepSelected) {
    QComboBox* presets = ui_.imageDimentionsPopupOutlet;
    const bool wasWriting = writing_;
    writing_ = true;
    // Has to be read before the rows are removed, because removing the current row changes the
    // current index.
    const int selected = presets->currentIndex();
    while (presets->count() > kFirstUserPresetIndex - 1) presets->removeItem(presets->count() - 1);
    const std::vector<std::string> names = UserPresetNames(presetFile);
    // The loop above also removed the row just before the user presets. It is filled again only
    // when names follow, so a menu without user presets does not end in a separator.
    if (!names.empty()) {
        while (presets->count() < kFirstUserPresetIndex) presets->insertSeparator(presets->count());
        for (const std::string& name : names) {
            presets->addItem(QString::fromStdString(name), QString::fromStdString(name));
        }
    }
    // A fixed item stays chosen; a user preset is found again by its name, or the menu shows
    // the custom item.
    int index = selected >= 0 && selected < kFirstUserPresetIndex ? selected : 0;
    if (!keepSelected.isEmpty()) {
        const int found = presets->findText(keepSelected, Qt::MatchExactly);
        // A match among the built-in items is not taken; only a row in the user part counts as the
        // preset.
        if (found >= kFirstUserPresetIndex) index = found;
    }
    // The former index may be the row before the user presets, which is gone when no names are
    // left.
    if (index >= presets->count()) index = 0;
    presets->setCurrentIndex(index);
    writing_ = wasWriting;
}

void ResizeController::Connect() {
    Ui::MainWindow& u = ui_;
    connect(u.scaleProprtionallyPopupOutlet, &QComboBox::currentIndexChanged, this, [this] {
        // Image() is asked when the edit happens, not when the signal is connected, so the rule
        // works with the image selected at that moment.
        Change([this](ResizeControls& c) { ChangeScaleType(c, c.scaleTag, Image()); });
    });
    connect(u.sizeFormatTypePopupButton, &QComboBox::currentIndexChanged, this, [this] {
        Change([this](ResizeControls& c) { ChangeSizeUnit(c, c.unitTag, Image()); });
    });
    connect(u.resampleImageCheckButton, &QCheckBox::toggled, this, [this](bool on) {
        Change([&](ResizeControls& c) { ChangeResample(c, on, Image()); });
    });
    connect(u.resolutionCheckBox, &QCheckBox::toggled, this,
            [this] { Change([](ResizeControls& c) { SetResolution(c, true); }); });
    // Every other edit of the box makes the settings custom.
    auto custom = [this] { Change([](ResizeControls& c) { MarkCustomPreset(c); }); };
    // These signals also fire when Write fills in a preset's values. The check in Change keeps
    // that from turning the preset just chosen into a custom one.
    connect(u.upsampleImageCheckButton, &QCheckBox::toggled, this, custom);
    connect(u.sharpenImageCheckButton, &QCheckBox::toggled, this, custom);
    connect(u.widthTextField, &QLineEdit::textChanged, this, custom);
    connect(u.heightTextField, &QLineEdit::textChanged, this, custom);
    connect(u.resolutionComboBoxOutlet, &QComboBox::currentTextChanged, this, custom);

    // activated comes only from a choice by the user, and also when the current item is chosen
    // again, so a preset can be applied a second time. The setCurrentIndex calls in this class do
    // not trigger it.
    connect(u.imageDimentionsPopupOutlet, &QComboBox::activated, this,
            &ResizeController::PresetChosen);
    connect(u.savePresetButton, &QPushButton::clicked, this, &ResizeController::AddPresetAction);

    connect(u.destImageTypePopUpButton, &QComboBox::currentIndexChanged, this, [this] {
        // Choosing an output type decides afresh; only restored settings can disable more.
        DropHiddenOutputType();
        if (writing_) return;
        qualityEnabled_ = true;
        UpdateQualityControls();
    });
    // The size limit is read with the core's own size grammar; what it refuses is marked and
    // stops a conversion, never taken for "no limit".
    connect(u.maxBytesTextField, &QLineEdit::textChanged, this, [this] {
        // The test is on the optional, not on the number in it: an empty field gives an optional
        // holding 0 and is not marked.
        MarkRefused(ui_.maxBytesTextField, !MaxBytesFromField(ui_.maxBytesTextField->text()));
    });
    connect(u.imageQualitySlider, &QSlider::valueChanged, this, [this](int value) {
        // Without this check, the setValue in ApplyOptions would replace the exact stored quality
        // by the slider's rounded one.
        if (writing_) return;
        // With a slider maximum of 100, position 73 gives 0.73.
        quality_ = value / static_cast<double>(ui_.imageQualitySlider->maximum());
        ShowQuality();
    });

    // A view gets a new selection model when a model is set on it, so the table must have its
    // model before Connect runs.
    connect(u.imageListTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ResizeController::SelectionChanged);
    // Both signals are needed. The current row can move while the selection stays the same, and on
    // a click the selection changes before the current row does, so the first call may still see
    // the former row.
    connect(u.imageListTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &ResizeController::SelectionChanged);
}

// ---------------------------------------------------------------------------------------------
// Options

void ResizeController::ApplyOptions(const BatchOptions& o) {
    // Write raises and lowers the guard by itself; the output type and the slider need their own
    // guarded section below.
    Write(ResizeControlsFromOptions(o));

    Ui::MainWindow& u = ui_;
    const bool wasWriting = writing_;
    writing_ = true;
    // The hidden JPEG type is offered by no menu; settings that chose it show it until another
    // type is chosen.
    QComboBox* types = u.destImageTypePopUpButton;
    if (o.outputType == output_type::kJpegHidden && types->findData(o.outputType) < 0)
        types->addItem(QString::fromUtf8(FormatForCode(o.outputType).name), o.outputType);
    SelectData(types, o.outputType);
    // Called directly too, so that a hidden item no longer in use goes even if the selection did
    // not change and no signal came.
    DropHiddenOutputType();
    quality_ = o.quality;  // the slider's own value is rounded; keep the stored one exactly
    // With a maximum of 100, a quality of 0.734 puts the slider at 73 while quality_ stays 0.734.
    u.imageQualitySlider->setValue(
        static_cast<int>(std::lround(o.quality * u.imageQualitySlider->maximum())));
    writing_ = wasWriting;
    // Set after the type is selected, and followed by explicit updates, because the handlers of
    // the type menu and the slider do nothing more than drop the hidden type while the guard is
    // up.
    qualityEnabled_ = o.qualityEnabled;
    UpdateQualityControls();
    ShowQuality();
    u.maxBytesTextField->setText(QString::fromStdString(ByteSizeText(o.maxBytes)));
}

void ResizeController::DropHiddenOutputType() {
    QComboBox* types = ui_.destImageTypePopUpButton;
    const int hidden = types->findData(output_type::kJpegHidden);
    // The hidden type stays as long as it is the current one; removing it then would switch the
    // output type without the user asking.
    if (hidden >= 0 && hidden != types->currentIndex()) types->removeItem(hidden);
}

void ResizeController::ReadOptions(BatchOptions& o) const {
    ResizeOptionsFromControls(Read(), o);
    o.outputType = ui_.destImageTypePopUpButton->currentData().toInt();
    // Taken from the members, not from the widgets: the slider would return a rounded quality, and
    // the enabled state of the controls also depends on the output type.
    o.quality = quality_;
    o.qualityEnabled = qualityEnabled_;
    // A refused text is marked, and the run stops before it starts (MainWindow::PrepareRun).
    o.maxBytes = MaxBytesFromField(ui_.maxBytesTextField->text()).value_or(0);
}

void ResizeController::UpdateQualityControls() {
    Ui::MainWindow& u = ui_;
    // Both conditions have to hold, so a stored "off" disables the controls even for a type that
    // has a quality. The quality value itself is kept while they are disabled.
    const bool on = qualityEnabled_ &&
                    QualityEnabledForOutputType(u.destImageTypePopUpButton->currentData().toInt());
    for (QWidget* w : std::initializer_list<QWidget*>{
             u.imageQualitySlider, u.qualityTitleLabel, u.imageQualityStaticText,
             u.imageQualityLowStaticText, u.imageQualityMediumStaticText,
             u.imageQualityBestStaticText}) {
        w->setEnabled(on);
    }
}

// Works from quality_, not from the slider, so quality_ has to be set first, as both callers do.
void ResizeController::ShowQuality() {
    //% "%1 %"
    ui_.imageQualityStaticText->setText(
        qtTrId("JPEGImageQuality").arg(QString::number(QualityLabelValue(quality_), 'f', 0)));
}

// ---------------------------------------------------------------------------------------------
// Presets

void ResizeController::PresetChosen(int index) {
    if (writing_) return;
    if (index >= kFirstUserPresetIndex) {
        // Read again at each choice, so the values applied are those in the file now and not those
        // from when the menu was built.
        Result<PrefDictionary> file = ReadPreferenceDictionary(kPresetPreferenceFile);
        const std::string name = ui_.imageDimentionsPopupOutlet->itemText(index).toStdString();
        // A preset that went missing from the file applies nothing.
        if (!file || !HasPreset(*file, name)) return;
        const auto& record = std::get<PrefDictionary>(file->at(name).value);
        Change([&](ResizeControls& c) {
            ApplyPresetRecordToControls(c, record, Image());
            // Set last, so that Write selects the chosen preset whatever applying the record did
            // to the index.
            c.presetIndex = index;
        });
        return;
    }
    // The custom item and the separators apply nothing.
    Change([&](ResizeControls& c) { ApplyFixedPresetToControls(c, index, Image()); });
}

void ResizeController::AddPresetAction() {
    // The dialog is made once and used again. The connections belong in here: made on each call,
    // they would run an action several times for one click.
    if (!dialog_) {
        dialog_ = new PresetDialog(window_);
        connect(dialog_->saveButton(), &QPushButton::clicked, this,
                &ResizeController::SavePresetAction);
        connect(dialog_->removeButton(), &QPushButton::clicked, this,
                &ResizeController::RemovePresetAction);
        connect(dialog_->cancelButton(), &QPushButton::clicked, this,
                &ResizeController::CancelPresetButtonAction);
    }
    QComboBox* menu = ui_.imageDimentionsPopupOutlet;
    QComboBox* names = dialog_->nameBox();
    names->clear();
    // Copies the user presets only, so row 0 of the name box is menu row kFirstUserPresetIndex.
    // The selection below subtracts that offset.
    for (int i = kFirstUserPresetIndex; i < menu->count(); ++i) names->addItem(menu->itemText(i));
    if (menu->currentIndex() >= kFirstUserPresetIndex) {
        // The dialog starts on the preset in use.
        names->setCurrentIndex(menu->currentIndex() - kFirstUserPresetIndex);
    } else {
        std::vector<std::string> taken;
        // Starts after the custom item. Separators in the range add empty strings to the list.
        for (int i = 1; i < menu->count(); ++i) taken.push_back(menu->itemText(i).toStdString());
        const std::string proposal = ProposedPresetName(
            Read(), ui_.sizeFormatTypePopupButton->currentText().toStdString(), taken);
        // Clears the selection first, so the proposed name does not stand in the field while an
        // existing preset counts as the current item.
        names->setCurrentIndex(-1);
        names->setEditText(QString::fromStdString(proposal));
    }
    // exec() would block until a button closes the dialog. With a runner set, the dialog is only
    // shown, the runner operates it, and it is hidden afterwards.
    if (DialogRunner()) {
        dialog_->show();
        DialogRunner()(*dialog_);
        if (dialog_) dialog_->hide();
        return;
    }
    dialog_->exec();
}

void ResizeController::SavePresetAction() {
    const QString name = dialog_->nameBox()->currentText();
    const auto alertOk = [this](const QString& title) {
        RunAlertSheet(title, {},
                      //% "OK"
                      qtTrId("OkButtonString"), {}, {}, dialog_);
    };
    if (name.isEmpty()) {
        //% "Enter a name for the preset."
        alertOk(qtTrId("EmptyPresetAlertTitle"));
        return;
    }
    QComboBox* menu = ui_.imageDimentionsPopupOutlet;
    // The upper bound is the smaller of the two because a menu without user presets is shorter
    // than kFirstUserPresetIndex. The range includes the custom item, so its title is refused as a
    // name as well.
    for (int i = 0; i < std::min(menu->count(), kFirstUserPresetIndex); ++i) {
        if (menu->itemText(i) == name) {
            //% "“%1” is the name of a built-in size. Choose another name."
            alertOk(qtTrId("DefaultPresetAlertTitle").arg(name));
            return;
        }
    }
    Result<PrefDictionary> read = ReadPreferenceDictionary(kPresetPreferenceFile);
    PrefDictionary file = read ? std::move(*read) : PrefDictionary();
    const std::string key = name.toStdString();
    if (HasPreset(file, key)) {
        //% "A preset named “%1” already exists. Do you want to replace it?"
        const int answer = RunAlertSheet(qtTrId("PresetExistAlertMsg").arg(name), {},
                                         //% "Replace"
                                         qtTrId("ReplaceButtonTitle"),
                                         //% "No"
                                         qtTrId("NoTitle"), {}, dialog_);
        // Any other answer leaves the file untouched and the dialog open, so another name can be
        // entered.
        if (answer != kAlertDefault) return;
    }
    // Changes only the dictionary in memory. The position returned counts among the user presets
    // and is used below to select the new item.
    const int64_t position = StorePreset(file, key, PresetRecordFromControls(Read()));
    if (Status written = WritePreferenceDictionary(file, kPresetPreferenceFile); !written.ok()) {
        // The menu keeps showing what the file holds.
        //% "The presets could not be saved."
        RunAlertSheet(qtTrId("PresetWriteFailedTitle"), QString::fromStdString(written.message()),
                      qtTrId("OkButtonString"), {}, {}, dialog_);
    } else {
        RebuildUserPresets(file, {});
        const bool wasWriting = writing_;
        writing_ = true;
        // The rebuild has to come first, as the item does not exist before it. Position 0 is the
        // first user preset, so the first index is added. No values are applied: the record was
        // just taken from the controls.
        menu->setCurrentIndex(kFirstUserPresetIndex + static_cast<int>(position));
        writing_ = wasWriting;
    }
    // Reached after a failed write too, once its alert has been answered, so the dialog closes in
    // both cases.
    dialog_->done(QDialog::Accepted);
}

void ResizeController::RemovePresetAction() {
    const QString name = dialog_->nameBox()->currentText();
    if (name.isEmpty()) return;
    const std::string key = name.toStdString();
    Result<PrefDictionary> file = ReadPreferenceDictionary(kPresetPreferenceFile);
    if (!file || !HasPreset(*file, key)) {
        //% "There is no preset named “%1”."
        RunAlertSheet(qtTrId("PresetNotExistAlertMsg").arg(name), {}, qtTrId("OkButtonString"), {},
                      {}, dialog_);
        return;
    }
    //% "Do you want to remove the preset “%1”?"
    const int answer = RunAlertSheet(qtTrId("RemoveExistPresetAlertMsg").arg(name), {},
                                     qtTrId("RemoveButtonTitle"), qtTrId("NoTitle"), {}, dialog_);
    if (answer != kAlertDefault) return;
    RemovePreset(*file, key);
    // The names and the menu are changed only after the file has been written, so a failure leaves
    // them in step with it.
    if (Status written = WritePreferenceDictionary(*file, kPresetPreferenceFile); !written.ok()) {
        // The preset is still in the file; the menu and the list go on showing it.
        RunAlertSheet(qtTrId("PresetWriteFailedTitle"), QString::fromStdString(written.message()),
                      qtTrId("OkButtonString"), {}, {}, dialog_);
        return;
    }
    QComboBox* names = dialog_->nameBox();
    const int row = names->findText(name, Qt::MatchExactly);
    if (row >= 0) names->removeItem(row);
    // Removing a row can make a neighbour current and put its name in the field, where a second
    // click on the remove button would aim at it. The dialog stays open after a removal.
    names->setEditText(QString());
    QComboBox* menu = ui_.imageDimentionsPopupOutlet;
    // Kept by name because rows move up: with three presets, removing the first takes the third
    // from offset 2 to offset 1. If the removed preset was the selected one, the menu goes to the
    // custom item and the controls keep their values.
    const QString selected =
        menu->currentIndex() >= kFirstUserPresetIndex ? menu->currentText() : QString();
    RebuildUserPresets(*file, selected == name ? QString() : selected);
}

void ResizeController::CancelPresetButtonAction() {
    // done() ends exec() and hides the dialog without deleting it, so AddPresetAction can show it
    // again.
    dialog_->done(QDialog::Rejected);
}

}  // namespace tamsel::gui
