// The manual, the support page and the default handlers of the desktop.
#include "shell/help.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include "shell/alerts.h"

namespace tamsel::gui {
namespace {

std::function<bool(const QUrl&)>& Opener() {
    static std::function<bool(const QUrl&)> opener;
    return opener;
}

}  // namespace

bool OpenUrl(const QUrl& url) {
    if (!url.isValid()) return false;
    if (Opener()) return Opener()(url);
    return QDesktopServices::openUrl(url);
}

void SetUrlOpenerForTesting(std::function<bool(const QUrl&)> opener) {
    Opener() = std::move(opener);
}

QUrl WebAddress(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        return {};
    }
    return url;
}

QString WriteUserManual() {
    QFile source(QStringLiteral(":/manual/manual.html"));
    if (!source.open(QIODevice::ReadOnly)) return {};
    const QByteArray text = source.readAll();
    // The viewer is another program: it needs a real file, and one only this user can replace.
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/manual");
    if (!QDir().mkpath(folder)) return {};
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString path = folder + QStringLiteral("/tamsel-manual.html");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        return {};
    }
    return path;
}

void UserManualHelpAction(QWidget* window) {
    const QString path = WriteUserManual();
    if (!path.isEmpty() && OpenUrl(QUrl::fromLocalFile(path))) return;
    //% "The manual could not be opened."
    RunAlertSheet(qtTrId("ManualOpenFailedTitle"),
                  //% "No program to show web pages was found, or the manual could not be "
                  //% "written to the cache folder."
                  qtTrId("ManualOpenFailedMessage"), qtTrId("OkButtonString"), {}, {}, window);
}

void ContactSupportAction(const QUrl& supportPage) {
    OpenUrl(supportPage);
}

}  // namespace tamsel::gui
