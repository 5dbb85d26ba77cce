// Alerts as window-modal message boxes run in a nested event loop on the GUI thread.
#include "shell/alerts.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "shell/jobs.h"

namespace tamsel::gui {
namespace {

// Builds an alert, runs it modally and turns the way it ended into one of three codes. The public
// calls pass through OnGuiThread to ShowAlert, which uses a QMessageBox when there are no file
// details and the dialog from ReportDialog when there are. Both kinds then go through the same
// steps for modality, check box, buttons and result. A responder, when set, answers in place of
// the user; it is read and written without a lock, so it belongs to the GUI thread.
std::function<int(const ShownAlert&)>& Responder() {
    static std::function<int(const ShownAlert&)> responder;
    return responder;
}

// Warning leaves the switch and shares the final return with any value that has no case of its
// own.
QMessageBox::Icon IconOf(AlertStyle style) {
    switch (style) {
        case AlertStyle::Informational:
            return QMessageBox::Information;
        case AlertStyle::Critical:
            return QMessageBox::Critical;
        case AlertStyle::Warning:
            break;
    }
    return QMessageBox::Warning;
}

// An alert with a list of files: a dialog of its own, which the user can make larger, with the
// icon and texts at the top, the list in the middle and the check box and buttons at the bottom.
QDialog* ReportDialog(QWidget* window, const QString& title, const QString& message,
                      AlertStyle style, const QList<AlertDetail>& details) {
    // The caller deletes the dialog; a window given as parent also deletes it when the window
    // itself is destroyed.
    auto* dialog = new QDialog(window);
    dialog->setObjectName(QStringLiteral("alertReportDialog"));
    dialog->setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(dialog);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel;
    const int size = dialog->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, dialog);
    const QStyle::StandardPixmap pixmap =
        style == AlertStyle::Informational ? QStyle::SP_MessageBoxInformation
        : style == AlertStyle::Critical    ? QStyle::SP_MessageBoxCritical
                                           : QStyle::SP_MessageBoxWarning;
    icon->setPixmap(dialog->style()->standardIcon(pixmap, nullptr, dialog).pixmap(size, size));
    icon->setAlignment(Qt::AlignTop);
    top->addWidget(icon);
    auto* texts = new QVBoxLayout;
    auto* heading = new QLabel(title);
    // Plain text keeps markup characters in a title visible instead of letting the label interpret
    // them.
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    texts->addWidget(heading);
    if (!message.isEmpty()) {
        auto* informative = new QLabel(message);
        informative->setTextFormat(Qt::PlainText);
        informative->setWordWrap(true);
        texts->addWidget(informative);
    }
    top->addLayout(texts, 1);
    layout->addLayout(top);

    auto* list = new QTreeWidget;
    list->setObjectName(QStringLiteral("alertDetailsList"));
    //% "File"
    //~ This is a column of the list of files that could not be converted.
    list->setHeaderLabels({qtTrId("ReportFileColumn"),
                           //% "Reason"
                           qtTrId("ReportReasonColumn")});
    list->setRootIsDecorated(false);
    list->setWordWrap(true);
    // Rows differ in height because names take two lines and reasons wrap, so the view must
    // measure each one.
    list->setUniformRowHeights(false);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setTextElideMode(Qt::ElideMiddle);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setAccessibleName(heading->text());
    for (const AlertDetail& detail : details) {
        // The name first; its folder below it; the reason beside them, wrapped.
        auto* item = new QTreeWidgetItem(
            list, {detail.name + QLatin1Char('\n') + detail.folder, detail.reason});
        // The tooltip joins what the cell splits: name "a.png" in folder "/pics" gives
        // "/pics/a.png", readable even when the column elides it.
        item->setToolTip(0, QDir(detail.folder).filePath(detail.name));
        item->setToolTip(1, detail.reason);
    }
    // The reason column takes the width that the file column leaves, and dragging the divider
    // shifts space between the two.
    list->header()->setStretchLastSection(true);
    list->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    list->setColumnWidth(0, 260);
    list->setMinimumSize(520, 160);
    layout->addWidget(list, 1);
    dialog->resize(640, 360);
    return dialog;
}

// Runs on the GUI thread.
int ShowAlert(const QString& title, const QString& message, const QString& defaultButton,
              const QString& alternateButton, const QString& otherButton, QWidget* window,
              QCheckBox* accessory, const QList<AlertDetail>& details, AlertStyle style) {
    if (!window) window = QApplication::activeWindow();
    // A guarded pointer, since the parent window can be destroyed while the nested event loop runs
    // and would take the dialog with it.
    QPointer<QDialog> dialog;
    QDialogButtonBox* buttons = nullptr;
    QMessageBox* box = nullptr;
    if (details.isEmpty()) {
        box = new QMessageBox(window);
        box->setIcon(IconOf(style));
        box->setTextFormat(Qt::PlainText);
        box->setText(title);
        box->setInformativeText(message);
        dialog = box;
    } else {
        dialog = ReportDialog(window, title, message, style, details);
    }
    // The dialog must outlive its closing: the clicked button and the check box are read
    // afterwards, and it is deleted by hand at the end.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    // Window modality blocks only the parent's windows, so an alert without a parent blocks the
    // whole application instead.
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setWindowTitle(QApplication::applicationDisplayName());

    ShownAlert shown{title, message, {}, details, style, nullptr, dialog};
    QCheckBox* mirror = nullptr;
    if (accessory) {
        // The alert gets its own check box; the window's keeps its place and takes the answer.
        mirror = new QCheckBox(accessory->text());
        mirror->setChecked(accessory->isChecked());
        shown.accessory = mirror;
    }
    // Records each text for the responder in the order added, then adds the button to whichever
    // kind of alert was built. The cast works because both role enums use the same values. For the
    // report dialog, the button box must exist before the first call.
    auto addButton = [&](const QString& text, QMessageBox::ButtonRole role) -> QPushButton* {
        shown.buttons << text;
        if (box) return box->addButton(text, role);
        return buttons->addButton(text, static_cast<QDialogButtonBox::ButtonRole>(role));
    };
    if (!box) {
        // Added before the button box, so the check box sits above the buttons.
        if (mirror) dialog->layout()->addWidget(mirror);
        buttons = new QDialogButtonBox;
        dialog->layout()->addWidget(buttons);
    } else if (mirror) {
        box->setCheckBox(mirror);
    }
    QPushButton* first = addButton(defaultButton, QMessageBox::AcceptRole);
    QPushButton* second =
        alternateButton.isEmpty() ? nullptr : addButton(alternateButton, QMessageBox::RejectRole);
    QPushButton* third =
        otherButton.isEmpty() ? nullptr : addButton(otherButton, QMessageBox::ActionRole);
    QAbstractButton* clicked = nullptr;
    if (box) {
        box->setDefaultButton(first);
        // Escape is the safe answer; without one, it only dismisses the alert (an action offered
        // beside OK, such as opening a folder, is never what Escape means).
        box->setEscapeButton(second ? second : first);
    } else {
        first->setDefault(true);
        for (QPushButton* button : {first, second, third}) {
            if (!button) continue;
            // A plain QDialog does not remember which button closed it, so the handler stores it
            // before ending the loop. Capturing locals by reference holds because the dialog is
            // deleted before this function returns.
            QObject::connect(button, &QPushButton::clicked, dialog, [&clicked, button, &dialog] {
                clicked = button;
                dialog->done(0);
            });
        }
    }

    // Stays the answer when the first button is clicked, and also when the alert is closed without
    // a button and has no alternate one.
    int code = kAlertDefault;
    if (Responder()) {
        // The responder gets the alert fully built but not shown, and its code is returned
        // unchecked.
        code = Responder()(shown);
    } else {
        dialog->exec();
        if (!dialog) return kAlertAlternate;  // the window went away under the alert
        // After Escape, a message box reports its escape button as clicked, so with an alternate
        // button this gives kAlertAlternate.
        if (box) clicked = box->clickedButton();
        if (clicked && clicked == second) {
            code = kAlertAlternate;
        } else if (clicked && clicked == third) {
            code = kAlertOther;
        } else if (!clicked && second) {
            code = kAlertAlternate;  // closed without a button: the safe answer
        }
    }
    // The check box belongs to the dialog, so its state is copied back before the deletion,
    // whichever button was pressed.
    if (dialog && accessory && mirror) accessory->setChecked(mirror->isChecked());
    delete dialog.data();
    return code;
}

// Waits until show has run, which is why the callers' lambdas may capture their arguments by
// reference. The alternate code is what remains if show is never run.
int OnGuiThread(const std::function<int()>& show) {
    int code = kAlertAlternate;
    RunOnGuiThreadAndWait([&] { code = show(); });
    return code;
}

}  // namespace

int RunAlertSheet(const QString& title, const QString& message, const QString& defaultButton,
                  const QString& alternateButton, const QString& otherButton, QWidget* window) {
    return OnGuiThread([&] {
        return ShowAlert(title, message, defaultButton, alternateButton, otherButton, window,
                         nullptr, {}, AlertStyle::Warning);
    });
}

int RunAlertSheetWithAccessoryView(const QString& title, const QString& message,
                                   const QString& defaultButton, const QString& alternateButton,
                                   const QString& otherButton, QWidget* window,
                                   QCheckBox* accessory, const QList<AlertDetail>& details,
                                   AlertStyle style) {
    return OnGuiThread([&] {
        return ShowAlert(title, message, defaultButton, alternateButton, otherButton, window,
                         accessory, details, style);
    });
}

// An empty function makes the test in ShowAlert false, so alerts run their own event loop again.
void SetAlertResponderForTesting(std::function<int(const ShownAlert&)> responder) {
    Responder() = std::move(responder);
}

}  // namespace tamsel::gui
