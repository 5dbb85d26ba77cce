// The hand-over: a QLocalServer; the message is a length-prefixed list of paths.
#include "desktop/singleinstance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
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

bool SingleInstance::SendToRunningInstance(const QStringList& paths) {
    const QString name = ServerName();
    if (name.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(kTimeoutMs)) return false;
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << paths;
    QByteArray message;
    QDataStream header(&message, QIODevice::WriteOnly);
    header << static_cast<quint32>(payload.size());
    message += payload;
    socket.write(message);
    if (!socket.waitForBytesWritten(kTimeoutMs)) return false;
    // The running instance closes the connection once it has the whole message.
    socket.waitForDisconnected(kTimeoutMs);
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
