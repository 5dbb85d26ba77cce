// The hand-over: a local socket the window listens on; the message is a length-prefixed list of
// paths as QDataStream writes them.
#include "desktop/singleinstance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <memory>

#include "tamsel/util/preferences.h"

namespace tamsel::gui {
namespace {

constexpr int kTimeoutMs = 3000;
constexpr quint32 kMaxMessageBytes = 64u << 20;

// A folder only this user can enter: the session's runtime folder, else one of ours in /tmp
// (never $TMPDIR, which the engine points at a folder of each process's own). Empty when
// neither is safe to use.
QString SocketFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (!runtime.isEmpty() && runtime.startsWith('/') && ::stat(runtime.constData(), &info) == 0 &&
        S_ISDIR(info.st_mode) && info.st_uid == ::getuid()) {
        return QString::fromLocal8Bit(runtime);
    }
    const QByteArray own = "/tmp/org.tamsel.Tamsel-" + QByteArray::number(::getuid());
    if (::mkdir(own.constData(), 0700) != 0 && errno != EEXIST) return {};
    // Someone else's folder, a link or one that others may enter is not ours to talk through.
    if (::lstat(own.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid() || (info.st_mode & 0077) != 0) {
        return {};
    }
    return QString::fromLocal8Bit(own);
}

// Only the user who runs the window may hand it files.
bool PeerIsThisUser(const QLocalSocket* socket) {
    struct ucred peer {};
    socklen_t size = sizeof(peer);
    const auto fd = static_cast<int>(socket->socketDescriptor());
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == ::getuid();
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

QString SingleInstance::ServerName() {
    const QString folder = SocketFolder();
    if (folder.isEmpty()) return {};
    const QByteArray settings = QByteArray::fromStdString(PreferencesFolder().native());
    const QByteArray hash =
        QCryptographicHash::hash(settings, QCryptographicHash::Sha1).toHex().left(12);
    return QDir(folder).filePath(
        QStringLiteral("org.tamsel.Tamsel-%1.socket").arg(QString::fromLatin1(hash)));
}

QStringList SingleInstance::PathsFromArguments(int argc, char** argv) {
    // The toolkit's options that take the next argument as their value: the application object
    // removes both from the arguments, so a second start that hands over before there is one
    // must skip them too, or the value would be taken for a file.
    static const QSet<QByteArray> withValue = {"-platform",
                                               "-platformpluginpath",
                                               "-platformtheme",
                                               "-plugin",
                                               "-qwindowgeometry",
                                               "-geometry",
                                               "-qwindowtitle",
                                               "-title",
                                               "-qwindowicon",
                                               "-icon",
                                               "-session",
                                               "-display",
                                               "-name",
                                               "-style",
                                               "-stylesheet"};
    QStringList paths;
    for (int i = 1; i < argc; ++i) {
        QByteArray argument(argv[i]);
        if (argument.startsWith('-')) {
            if (argument.startsWith("--")) argument.remove(0, 1);
            if (withValue.contains(argument) && i + 1 < argc) ++i;
            continue;
        }
        paths << QFileInfo(QString::fromLocal8Bit(argument)).absoluteFilePath();
    }
    return paths;
}

bool SingleInstance::SendToRunningInstance(const QStringList& paths) {
    // A plain socket, not a QLocalSocket: this runs before anything else in a second start,
    // before the fork server, which must fork before any thread exists.
    const QByteArray name = ServerName().toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.isEmpty() || static_cast<size_t>(name.size()) >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    // Connecting and writing wait at most this long for a window that is busy; a socket left
    // behind by a window that is gone refuses at once.
    const timeval timeout{kTimeoutMs / 1000, (kTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;

    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << paths;
    QByteArray message;
    QDataStream header(&message, QIODevice::WriteOnly);
    header << static_cast<quint32>(payload.size());
    message += payload;
    for (qsizetype sent = 0; sent < message.size();) {
        const ssize_t n = ::send(fd, message.constData() + sent,
                                 static_cast<size_t>(message.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += n;
    }
    // The running instance closes the connection once it has the whole message.
    for (char ignored[64];;) {
        const ssize_t n = ::recv(fd, ignored, sizeof ignored, 0);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    return true;
}

bool SingleInstance::Listen() {
    const QString name = ServerName();
    if (name.isEmpty()) return false;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name)) {
        // Nobody answered before we got here, so the socket is a leftover.
        QLocalServer::removeServer(name);
        if (!server_->listen(name)) return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            if (!PeerIsThisUser(socket)) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // A connection that has not sent its whole message within the time limit is closed
            // with what it sent: no half message is held open.
            QTimer::singleShot(kTimeoutMs, socket, [socket, buffer] {
                buffer->clear();
                socket->abort();
                socket->deleteLater();
            });
            connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
                *buffer += socket->readAll();
                if (buffer->size() < 4) return;
                QDataStream header(*buffer);
                quint32 size = 0;
                header >> size;
                if (size > kMaxMessageBytes) {
                    socket->disconnectFromServer();
                    return;
                }
                if (static_cast<quint32>(buffer->size()) < 4 + size) return;
                QDataStream in(buffer->mid(4, static_cast<qsizetype>(size)));
                QStringList paths;
                in >> paths;
                buffer->clear();
                socket->disconnectFromServer();
                if (in.status() == QDataStream::Ok) emit pathsReceived(paths);
            });
        }
    });
    return true;
}

}  // namespace tamsel::gui
