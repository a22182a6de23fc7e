#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kHeaderBytes = 4;
// A peer that connects and then says nothing (or too little) is dropped.
constexpr int kReadTimeoutMs = 5000;
constexpr char kAck = '\x01';

// The socket already sits in a folder only this user can enter; the peer
// check makes that explicit rather than trusting the folder's mode.
bool peerIsSameUser(const QLocalSocket *socket)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

std::optional<SingleInstance::Message> decode(const QByteArray &payload)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue url = object.value(QStringLiteral("url"));
    const QJsonValue token = object.value(QStringLiteral("activationToken"));
    if (!(url.isString() || url.isUndefined()) || !(token.isString() || token.isUndefined()))
        return std::nullopt;
    return SingleInstance::Message{url.toString(), token.toString().toUtf8()};
}

} // namespace

QString SingleInstance::defaultDirectory()
{
    // Qt checks that the runtime folder belongs to this user and is 0700,
    // and makes a private one under /tmp when XDG_RUNTIME_DIR is unset.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/halvest");
}

SingleInstance::SingleInstance(QString directory, QObject *parent)
    : QObject(parent)
    , m_directory(std::move(directory))
{ }

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::socketPath() const
{
    return m_directory + QStringLiteral("/instance.sock");
}

SingleInstance::Role SingleInstance::start()
{
    QDir().mkpath(m_directory);
    QFile::setPermissions(m_directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    m_lock = std::make_unique<QLockFile>(m_directory + QStringLiteral("/instance.lock"));
    // Stale means "its process is gone", never "old": a running instance
    // may hold the lock for weeks.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        if (m_lock->error() == QLockFile::LockFailedError)
            return Role::Secondary;
        // The folder is unusable (read-only, full): run alone rather than not at all.
        qWarning("halvest: cannot create the instance lock in %s", qPrintable(m_directory));
        return Role::Primary;
    }

    // We hold the lock, so a socket file here is left from a crashed instance.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        qWarning("halvest: cannot listen on %s: %s", qPrintable(socketPath()), qPrintable(m_server->errorString()));
        return Role::Primary;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return Role::Primary;
}

QByteArray SingleInstance::encode(const Message &message)
{
    QJsonObject object;
    if (!message.url.isEmpty())
        object.insert(QStringLiteral("url"), message.url);
    if (!message.activationToken.isEmpty())
        object.insert(QStringLiteral("activationToken"), QString::fromUtf8(message.activationToken));
    const QByteArray payload = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QByteArray frame(kHeaderBytes, '\0');
    qToBigEndian(quint32(payload.size()), frame.data());
    return frame + payload;
}

bool SingleInstance::sendToPrimary(const Message &message, int timeoutMs)
{
    const QByteArray frame = encode(message);
    if (frame.size() - kHeaderBytes > qsizetype(kMaxMessageBytes))
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The instance may hold the lock a moment before it listens.
    for (;;) {
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(int(qMax<qint64>(deadline.remainingTime(), 0))))
            break;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(qMax<qint64>(deadline.remainingTime(), 1))))
            return false;
    }
    if (!socket.waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 1))))
        return false;
    return socket.read(1) == QByteArray(1, kAck);
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!peerIsSameUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        auto *timeout = new QTimer(socket);
        timeout->setSingleShot(true);
        connect(timeout, &QTimer::timeout, socket, &QLocalSocket::abort);
        timeout->start(kReadTimeoutMs);
        readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket *socket)
{
    if (socket->property("halvestDone").toBool() || socket->bytesAvailable() < kHeaderBytes)
        return;
    const QByteArray header = socket->peek(kHeaderBytes);
    const quint32 length = qFromBigEndian<quint32>(header.constData());
    if (length == 0 || length > kMaxMessageBytes) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < kHeaderBytes + qint64(length))
        return;
    socket->read(kHeaderBytes);
    const std::optional<Message> message = decode(socket->read(length));
    socket->setProperty("halvestDone", true);
    if (!message) {
        socket->abort();
        return;
    }
    socket->write(QByteArray(1, kAck));
    socket->flush();
    socket->disconnectFromServer();
    Q_EMIT messageReceived(*message);
}
