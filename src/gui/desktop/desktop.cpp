// File manager and notifications over the session bus.
#include "desktop/desktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

namespace tamsel::gui {
namespace {

bool HasService(const QString& name) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    return bus.interface()->isServiceRegistered(name).value();
}

}  // namespace

void RevealFile(const QString& path) {
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    if (HasService(service)) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                           service, QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
        if (QDBusConnection::sessionBus().send(call)) return;
    }
    OpenFolder(QFileInfo(path).absolutePath());
}

void OpenFolder(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void PostNotification(const QString& title, const QString& body) {
    const QString service = QStringLiteral("org.freedesktop.Notifications");
    if (!HasService(service)) return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
                                       service, QStringLiteral("Notify"));
    call << QStringLiteral("Tamsel") << 0u << QStringLiteral("org.tamsel.Tamsel") << title << body
         << QStringList{} << QVariantMap{{QStringLiteral("sound-name"), QStringLiteral("complete")}}
         << -1;
    QDBusConnection::sessionBus().send(call);
}

}  // namespace tamsel::gui
