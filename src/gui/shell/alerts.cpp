// Alerts as window-modal message boxes run in a nested event loop on the GUI thread.
#include "shell/alerts.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>

namespace tamsel::gui {
namespace {

std::function<int(const ShownAlert&)>& Responder() {
    static std::function<int(const ShownAlert&)> responder;
    return responder;
}

// Runs on the GUI thread.
int ShowAlert(const QString& title, const QString& message, const QString& defaultButton,
              const QString& alternateButton, const QString& otherButton, QWidget* window,
              QCheckBox* accessory, const QStringList& details) {
    if (!window) window = QApplication::activeWindow();
    QPointer<QMessageBox> box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(message);
    box->setWindowTitle(QApplication::applicationDisplayName());

    ShownAlert shown{title, message, {}, details, nullptr, box};
    QPushButton* first = box->addButton(defaultButton, QMessageBox::AcceptRole);
    shown.buttons << defaultButton;
    QPushButton* second = nullptr;
    if (!alternateButton.isEmpty()) {
        second = box->addButton(alternateButton, QMessageBox::RejectRole);
        shown.buttons << alternateButton;
    }
    QPushButton* third = nullptr;
    if (!otherButton.isEmpty()) {
        third = box->addButton(otherButton, QMessageBox::ActionRole);
        shown.buttons << otherButton;
    }
    box->setDefaultButton(first);
    if (second) box->setEscapeButton(second);

    if (accessory) {
        // The alert gets its own check box; the window's keeps its place and takes the answer.
        auto* mirror = new QCheckBox(accessory->text());
        mirror->setChecked(accessory->isChecked());
        box->setCheckBox(mirror);
        shown.accessory = mirror;
    }
    if (!details.isEmpty()) {
        auto* list = new QPlainTextEdit(details.join(QLatin1Char('\n')));
        list->setObjectName(QStringLiteral("alertDetailsList"));
        list->setReadOnly(true);
        list->setLineWrapMode(QPlainTextEdit::NoWrap);
        list->setMinimumSize(460, 120);
        list->setMaximumHeight(240);
        if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
            grid->addWidget(list, grid->rowCount(), 0, 1, grid->columnCount());
        }
    }

    int code = kAlertDefault;
    if (Responder()) {
        code = Responder()(shown);
    } else {
        box->exec();
        if (!box) return kAlertAlternate;  // the window went away under the alert
        QAbstractButton* clicked = box->clickedButton();
        if (clicked && clicked == second) {
            code = kAlertAlternate;
        } else if (clicked && clicked == third) {
            code = kAlertOther;
        } else if (!clicked && second) {
            code = kAlertAlternate;  // closed without a button: the safe answer
        }
    }
    if (box && accessory && shown.accessory) accessory->setChecked(shown.accessory->isChecked());
    delete box.data();
    return code;
}

int OnGuiThread(const std::function<int()>& show) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return show();
    int code = kAlertAlternate;
    QMetaObject::invokeMethod(
        app, [&] { code = show(); }, Qt::BlockingQueuedConnection);
    return code;
}

}  // namespace

int RunAlertSheet(const QString& title, const QString& message, const QString& defaultButton,
                  const QString& alternateButton, const QString& otherButton, QWidget* window) {
    return OnGuiThread([&] {
        return ShowAlert(title, message, defaultButton, alternateButton, otherButton, window,
                         nullptr, {});
    });
}

int RunAlertSheetWithAccessoryView(const QString& title, const QString& message,
                                   const QString& defaultButton, const QString& alternateButton,
                                   const QString& otherButton, QWidget* window,
                                   QCheckBox* accessory, const QStringList& details) {
    return OnGuiThread([&] {
        return ShowAlert(title, message, defaultButton, alternateButton, otherButton, window,
                         accessory, details);
    });
}

void SetAlertResponderForTesting(std::function<int(const ShownAlert&)> responder) {
    Responder() = std::move(responder);
}

}  // namespace tamsel::gui
