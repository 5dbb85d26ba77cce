// File manager and notifications over the session bus.
#include "desktop/desktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

namespace tamsel::gui {
namespace {

// A file manager started by the bus for the call may take a while to answer on a busy machine.
constexpr int kFileManagerTimeoutMs = 15000;

// Whether a call to the name reaches a program: one that owns it now, or one the bus starts when
// the call comes (most desktops start their notification daemon, and many their file manager,
// only then). Asks the bus itself, which answers at once.
bool HasService(const QString& name) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    if (bus.interface()->isServiceRegistered(name).value()) return true;
    const QDBusReply<QStringList> startable = bus.interface()->activatableServiceNames();
    return startable.isValid() && startable.value().contains(name);
}

}  // namespace

void RevealFile(const QString& path) {
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    if (HasService(service)) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                           service, QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
        // A file manager the bus cannot start, or one that refuses, still leaves the folder open.
        const QString folder = QFileInfo(path).absolutePath();
        auto* watcher = new QDBusPendingCallWatcher(
            QDBusConnection::sessionBus().asyncCall(call, kFileManagerTimeoutMs));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [folder](QDBusPendingCallWatcher* done) {
                             if (done->isError()) OpenFolder(folder);
                             done->deleteLater();
                         });
        return;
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
