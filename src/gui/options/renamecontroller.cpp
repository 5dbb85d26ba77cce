// The rename box's controls and its example name.
#include "options/renamecontroller.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QStyle>

#include "imagelist/imagelistmodel.h"
#include "options/numberfields.h"
#include "shell/accessibility.h"
#include "tamsel/batch/numbertext.h"
#include "tamsel/batch/renameexample.h"
#include "tamsel/options/nametemplate.h"
#include "ui_mainwindow.h"

namespace tamsel::gui {
namespace {

// Puts a stepper right of a field, in the field's cell of the grid. Both stay children of the box
// that holds the field's label, so that the label names the field for assistive technology.
Stepper* AddStepper(QLineEdit* field, int64_t maximum, const char* name) {
    // The field must already sit in a box with its layout set; the stepper is made a child of that
    // same box.
    QWidget* box = field->parentWidget();
    auto* stepper = new Stepper(0, maximum, box);
    stepper->setObjectName(QString::fromLatin1(name));
    // Stored as a QWidget pointer, so it must be read back as that type and not as a QLineEdit
    // pointer.
    stepper->setProperty(kSteppedFieldProperty, QVariant::fromValue(static_cast<QWidget*>(field)));
    auto* row = new QHBoxLayout;
    row->setObjectName(QString::fromLatin1(name) + QStringLiteral("Layout"));
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        int r = 0, c = 0, rowSpan = 1, columnSpan = 1;
        const int at = grid->indexOf(field);
        if (at >= 0) {
            // The cell is read before the item is taken out, since the grid forgets the position
            // with the item.
            grid->getItemPosition(at, &r, &c, &rowSpan, &columnSpan);
            // takeAt hands over the layout item, which is deleted here; the field itself lives on
            // and moves into the new row.
            delete grid->takeAt(at);
            grid->addLayout(row, r, c, rowSpan, columnSpan);
        }
    }
    row->addWidget(field);
    row->addWidget(stepper);
    // The stretch takes the spare width, so that the stepper stays right beside its field.
    row->addStretch(1);
    stepper->setFixedHeight(field->sizeHint().height());
    // The arrows are named for the mouse's sake; the keyboard steps with the stepper itself.
    if (auto* up = stepper->findChild<QWidget*>(QStringLiteral("up")))
        //% "Increase"
        up->setAccessibleName(qtTrId("StepperUpAccessibleName"));
    if (auto* down = stepper->findChild<QWidget*>(QStringLiteral("down")))
        //% "Decrease"
        down->setAccessibleName(qtTrId("StepperDownAccessibleName"));
    return stepper;
}

// Plain digits without the locale's group separators, so that the text can go straight into a
// counter field.
QString Number(int64_t value) {
    return QString::number(static_cast<qlonglong>(value));
}

}  // namespace

// The options function is called at each update of the example, so it has to give the settings of
// that moment.
RenameController::RenameController(Ui::MainWindow& ui, const ImageListModel* model,
                                   std::function<BatchOptions()> options, QObject* parent)
    : QObject(parent), ui_(ui), model_(model), options_(std::move(options)) {
    Ui::MainWindow& u = ui_;
    // The limits are exclusive: the highest value a stepper reaches is one below.
    zeroPaddingStepper_ =
        AddStepper(u.zeroPaddingNumberField, kZeroCountLimit - 1, "zeroPaddingStepper");
    startDigitStepper_ =
        AddStepper(u.startDigitNumberField, kStartNumberLimit - 1, "startDigitStepper");

    // idClicked comes from clicks, not from a button checked by the program, so SetRenameOptions
    // has to be called after settings are put into the controls.
    connect(u.renameOptionMatrixOutlet, &QButtonGroup::idClicked, this,
            &RenameController::ChangeRenameOptionActions);
    connect(u.addNumberPopupButton, &QComboBox::currentIndexChanged, this,
            &RenameController::changeAddNumberPositionPopupAction);
    // Setting the text does not emit textEdited, so controlTextDidChange does not run and the
    // example is updated here.
    connect(zeroPaddingStepper_, &Stepper::stepped, this, [this](qint64 value) {
        ui_.zeroPaddingNumberField->setText(Number(value));
        updateRenameExampleString();
    });
    connect(startDigitStepper_, &Stepper::stepped, this, [this](qint64 value) {
        ui_.startDigitNumberField->setText(Number(value));
        updateRenameExampleString();
    });

    const std::pair<QLineEdit*, NumberFieldKind> counters[] = {
        {u.zeroPaddingNumberField, NumberFieldKind::ZeroCount},
        {u.startDigitNumberField, NumberFieldKind::StartNumber},
    };
    // Named variables, not a structured binding: clang before 16 cannot capture those.
    for (const auto& counter : counters) {
        QLineEdit* field = counter.first;
        // Attached before the connection below: Qt calls slots in the order they were connected,
        // so controlTextDidChange finds the text already corrected.
        NumberField* number = NumberField::Attach(field, counter.second);
        connect(field, &QLineEdit::textEdited, this,
                [this, field] { controlTextDidChange(field); });
        // The correction at the end of editing is set by the program and emits no textEdited, so
        // it needs a connection of its own.
        connect(number, &NumberField::correctedAtEnd, this,
                [this, field] { controlTextDidChange(field); });
    }
    for (QLineEdit* field : {u.fileNameTextField, u.suffixTextField}) {
        connect(field, &QLineEdit::textEdited, this,
                [this, field] { controlTextDidChange(field); });
    }

    // The example names the selected file, and its counter depends on the row.
    QTableView* table = u.imageListTable;
    // The table must have its model by now: setting a model gives the view a new selection model,
    // and these connections would stay with the old one.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &RenameController::updateRenameExampleString);
    connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &RenameController::updateRenameExampleString);
    // Sorting, adding and removing files can change the row of the selected file, and with it the
    // example's counter, while the selection stays the same.
    connect(model_, &QAbstractItemModel::layoutChanged, this,
            &RenameController::updateRenameExampleString);
    connect(model_, &QAbstractItemModel::modelReset, this,
            &RenameController::updateRenameExampleString);
    connect(model_, &QAbstractItemModel::rowsInserted, this,
            &RenameController::updateRenameExampleString);
    connect(model_, &QAbstractItemModel::rowsRemoved, this,
            &RenameController::updateRenameExampleString);

    //% "&Template:"
    AddTemplateRow(0, nameTemplate_, "nameTemplate", qtTrId("NameTemplateLabel"), false);
    //% "Fol&ders:"
    AddTemplateRow(2, folderTemplate_, "folderTemplate", qtTrId("FolderTemplateLabel"), true);

    u.RenameBoxOutlet->installEventFilter(this);
}

// Makes a label, a field and its menu, and hands the field back through the reference. The call
// for column 0 must come first, as it opens the grid row that the second call shares.
void RenameController::AddTemplateRow(int column, QLineEdit*& field, const char* name,
                                      const QString& label, bool forFolders) {
    QGroupBox* box = ui_.RenameBoxOutlet;
    auto* title = new QLabel(label, box);
    title->setObjectName(QString::fromLatin1(name) + QStringLiteral("Label"));
    field = new QLineEdit(box);
    field->setObjectName(QString::fromLatin1(name) + QStringLiteral("TextField"));
    // Read back by TemplateProblem, which tells the parser by it which kind of template this is.
    field->setProperty("forFolders", forFolders);
    field->setPlaceholderText(forFolders ? QStringLiteral("{date:%Y}/{date:%m}")
                                         : QStringLiteral("{date:%Y%m%d}-{camera|unknown}"));
    // The label's shortcut letter moves the focus to the field.
    title->setBuddy(field);
    // The fields a template takes, from a menu at the field's end, put in at the cursor.
    auto* menu = new QMenu(field);
    for (const char* f : TemplateFieldNames()) {
        const QString text = QStringLiteral("{%1}").arg(QString::fromLatin1(f));
        QLineEdit* target = field;
        menu->addAction(text, this, [target, text] {
            // Inserting replaces any selected text and emits textChanged, so the template is
            // checked again as if it had been typed.
            target->insert(text);
            target->setFocus(Qt::OtherFocusReason);
        });
    }
    // Where the icon theme has no such icon, the style's own is used, so that the menu can still
    // be opened.
    QIcon icon = QIcon::fromTheme(QStringLiteral("list-add"));
    if (icon.isNull()) icon = box->style()->standardIcon(QStyle::SP_FileDialogDetailedView);
    QAction* fields = field->addAction(icon, QLineEdit::TrailingPosition);
    fields->setObjectName(QString::fromLatin1(name) + QStringLiteral("FieldsAction"));
    //% "Put a field of the photo in the template"
    fields->setText(qtTrId("TemplateFieldsButtonName"));
    fields->setToolTip(fields->text());
    QLineEdit* edit = field;
    connect(fields, &QAction::triggered, this, [edit, menu] {
        menu->popup(edit->mapToGlobal(QPoint(edit->width() - 16, edit->height())));
    });
    // One row for both templates, below the counter fields.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        const int row = grid->rowCount();
        // With 4 rows in the grid, the first call gets row 4 and makes the count 5; the second,
        // for column 2, takes 5 - 1 = 4, the same row.
        const int at = column == 0 ? row : row - 1;
        grid->addWidget(title, at, column);
        grid->addWidget(field, at, column + 1);
    }
    // textChanged, not textEdited, so that templates set by the program are checked too.
    connect(field, &QLineEdit::textChanged, this, [this, edit] {
        const QString problem = TemplateProblem(edit);
        // The same mark as on the number fields; the tool tip gives the reason, and is cleared
        // with the mark.
        MarkRefused(edit, !problem.isEmpty());
        edit->setToolTip(problem);
        updateRenameExampleString();
    });
}

// Returns the parser's message, or an empty string when there is nothing to report; callers take
// empty as valid.
QString RenameController::TemplateProblem(const QLineEdit* field) {
    const QString text = field->text();
    // An empty field is not given to the parser and never marked.
    if (text.isEmpty()) return {};
    Result<NameTemplate> parsed =
        ParseNameTemplate(text.toStdString(), field->property("forFolders").toBool());
    return parsed ? QString() : QString::fromStdString(parsed.message());
}

int RenameController::SelectedMode() const {
    // checkedId is -1 while no button is checked; that counts as mode 0.
    return std::max(0, ui_.renameOptionMatrixOutlet->checkedId());
}

int RenameController::SelectedCounterPosition() const {
    // Without a current item the data is invalid and reads as 0.
    return ui_.addNumberPopupButton->currentData().toInt();
}

void RenameController::ChangeRenameOptionActions() {
    const int mode = SelectedMode();
    // Both stay empty unless the mode sets them, so hints left from the previous mode are cleared
    // below.
    QString name;
    QString suffix;
    if (mode == name_type::kNewName) {
        EnableDisableRenameOptions(true, mode);
        //% "Type new filename"
        name = qtTrId("Type new filename");
    } else if (mode == name_type::kPrefixSuffix) {
        EnableDisableRenameOptions(true, mode);
        //% "Add prefix to filename"
        name = qtTrId("Add prefix to filename");
        //% "Add suffix to filename"
        suffix = qtTrId("Add suffix to filename");
    } else {
        EnableDisableRenameOptions(false, mode);
    }
    ui_.fileNameTextField->setPlaceholderText(name);
    ui_.suffixTextField->setPlaceholderText(suffix);
    updateRenameExampleString();
}

void RenameController::EnableDisableRenameOptions(bool enable, int mode) {
    Ui::MainWindow& u = ui_;
    // The suffix field is used in one mode only, while the name field serves both renaming modes,
    // as new name or as prefix.
    const bool suffix = enable && mode == name_type::kPrefixSuffix;
    u.suffixLabel->setEnabled(suffix);
    u.suffixTextField->setEnabled(suffix);
    u.fileNameLabel->setEnabled(enable);
    u.fileNameTextField->setEnabled(enable);
    // The counter controls are in use only while renaming with a counter.
    EnableDisableAddNumberControls(enable && SelectedCounterPosition() != counter_position::kNone);
    u.counterLabel->setEnabled(enable);
    // Follows the mode alone: if it were greyed with the other counter controls, a user who chose
    // no counter could not choose one again.
    u.addNumberPopupButton->setEnabled(enable);
}

void RenameController::changeAddNumberPositionPopupAction() {
    const int mode = SelectedMode();
    // The same condition as ChangeRenameOptionActions arrives at through the mode, so that either
    // control may change first.
    EnableDisableAddNumberControls(
        (mode == name_type::kNewName || mode == name_type::kPrefixSuffix) &&
        SelectedCounterPosition() != counter_position::kNone);
    updateRenameExampleString();
}

// Disabling a stepper also greys its arrows, through its changeEvent.
void RenameController::EnableDisableAddNumberControls(bool enable) {
    Ui::MainWindow& u = ui_;
    for (QWidget* w : std::initializer_list<QWidget*>{
             u.zeroPaddingLabel, u.zeroPaddingNumberField, zeroPaddingStepper_, u.startDigitLabel,
             u.startDigitNumberField, startDigitStepper_}) {
        w->setEnabled(enable);
    }
}

// Brings everything in line after the program has filled the controls. The fields' texts lead
// here: they are copied to the steppers, which hold them to their range without a signal.
void RenameController::SetRenameOptions() {
    Ui::MainWindow& u = ui_;
    zeroPaddingStepper_->setValue(
        FieldIntegerValue(u.zeroPaddingNumberField->text().toStdString()));
    startDigitStepper_->setValue(FieldIntegerValue(u.startDigitNumberField->text().toStdString()));
    ChangeRenameOptionActions();
    changeAddNumberPositionPopupAction();
}

void RenameController::controlTextDidChange(QObject* control) {
    if (control == ui_.zeroPaddingNumberField || control == ui_.startDigitNumberField) {
        // Comes before the example is updated, because it may replace the text of the field.
        SyncCounterField(control);
    }
    updateRenameExampleString();
}

void RenameController::SyncCounterField(QObject* control) {
    const bool zeros = control == ui_.zeroPaddingNumberField;
    QLineEdit* field = zeros ? ui_.zeroPaddingNumberField : ui_.startDigitNumberField;
    Stepper* stepper = zeros ? zeroPaddingStepper_ : startDigitStepper_;
    // Qualified, since the method's own name hides the core's function here. It gets the stepper's
    // present value along with the typed text and says which of the two has to follow.
    const CounterFieldSync sync = tamsel::SyncCounterField(
        field->text().toStdString(), zeros ? kZeroCountLimit : kStartNumberLimit, stepper->value());
    switch (sync.action) {
        case CounterFieldSync::Action::None:
            break;
        case CounterFieldSync::Action::SetStepper:
            // Does not emit stepped, so the text being typed is not overwritten.
            stepper->setValue(sync.value);
            break;
        case CounterFieldSync::Action::ResetField:
            // Does not emit textEdited, so this method is not entered again.
            field->setText(Number(sync.value));
            break;
    }
}

void RenameController::updateRenameExampleString() {
    //% "Rename"
    QString title = qtTrId("RenameOptionTitle");
    // The row the user selected last, when it is still selected; else the last selected row.
    const QItemSelectionModel* selection = ui_.imageListTable->selectionModel();
    // Stays -1 when no row is selected; the title then has no example.
    int row = -1;
    const QModelIndex current = selection->currentIndex();
    // The current row can be one the user has just deselected, so being current is not enough.
    if (current.isValid() && selection->isRowSelected(current.row(), QModelIndex())) {
        row = current.row();
    } else {
        // With rows 2 and 5 selected and row 7 current but not selected, the example is for row 5.
        for (const QModelIndex& index : selection->selectedRows()) row = std::max(row, index.row());
    }
    const auto& items = model_->items();
    // The row comes from the view's selection and the items from the model, so it is checked
    // against their number before it is used as an index.
    if (row >= 0 && row < static_cast<int>(items.size())) {
        const std::string name =
            RenameExampleName(options_(), items[static_cast<size_t>(row)], row);
        //% " (example: %1)"
        title += qtTrId("RenameOptionTitleFormat").arg(QString::fromStdString(name));
    }
    // Kept in full, so that ShowTitle can cut it afresh when the box gets wider or narrower.
    title_ = title;
    ui_.RenameBoxOutlet->setToolTip(title);
    ShowTitle();
}

void RenameController::ShowTitle() {
    // A long example is cut in the middle, where the counter and the extension stay visible.
    QGroupBox* box = ui_.RenameBoxOutlet;
    // Three average characters are left for the frame, and at least 40 pixels remain: a width of
    // 300 with characters of 7 leaves 279, while a width of 50 would leave 29 and gets 40.
    const int room = std::max(40, box->width() - 3 * box->fontMetrics().averageCharWidth());
    // Cut before the ampersands are doubled: a cut afterwards could split a pair, and the width
    // would count characters that are not drawn.
    QString shown = box->fontMetrics().elidedText(title_, Qt::ElideMiddle, room);
    // An ampersand in a file name is text, not a shortcut mark.
    box->setTitle(shown.replace(QLatin1Char('&'), QStringLiteral("&&")));
}

bool RenameController::eventFilter(QObject* watched, QEvent* event) {
    // The title is only cut again; the event goes on to the base class, so the box still handles
    // its own resize.
    if (watched == ui_.RenameBoxOutlet && event->type() == QEvent::Resize) ShowTitle();
    return QObject::eventFilter(watched, event);
}

}  // namespace tamsel::gui
