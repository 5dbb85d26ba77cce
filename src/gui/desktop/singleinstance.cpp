// The hand-over: a QLocalServer; the message is a length-prefixed list of paths.
#include "desktop/singleinstance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <memory>

#include "tamsel/preferences.h"

namespace tamsel::gui {
namespace {

constexpr int kTimeoutMs = 3000;
constexpr quint32 kMaxMessageBytes = 64u << 20;

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

QString SingleInstance::ServerName() {
    const QByteArray folder = QByteArray::fromStdString(PreferencesFolder().native());
    const QByteArray hash =
        QCryptographicHash::hash(folder, QCryptographicHash::Sha1).toHex().left(12);
    return QStringLiteral("org.tamsel.Tamsel-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

bool SingleInstance::SendToRunningInstance(const QStringList& paths) {
    QLocalSocket socket;
    socket.connectToServer(ServerName());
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
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(ServerName())) {
        // Nobody answered before we got here, so the socket is a leftover.
        QLocalServer::removeServer(ServerName());
        if (!server_->listen(ServerName())) return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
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
