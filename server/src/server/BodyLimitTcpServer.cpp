#include "server/BodyLimitTcpServer.h"

#include "log/ServerLog.h"

#include <QTcpSocket>

namespace {

const char *const kPendingBytes = "halvestPendingBytes";
const char *const kCutOff = "halvestCutOff";

} // namespace

BodyLimitTcpServer::BodyLimitTcpServer(qint64 maxBodyBytes, QObject *parent)
    : QTcpServer(parent)
    , m_maxBodyBytes(maxBodyBytes)
{ }

qint64 BodyLimitTcpServer::slackFor(qint64 maxBodyBytes)
{
    // Enough that a body somewhat over the limit still gets a JSON answer,
    // small enough that memory stays bounded.
    return qBound(qint64(1024 * 1024), maxBodyBytes, qint64(16 * 1024 * 1024));
}

QTcpSocket *BodyLimitTcpServer::nextPendingConnection()
{
    QTcpSocket *socket = QTcpServer::nextPendingConnection();
    if (!socket)
        return nullptr;
    const qint64 cutOff = m_maxBodyBytes + slackFor(m_maxBodyBytes);
    // Connected before the HTTP layer connects its own handler, so this runs
    // first and sees the bytes before they are consumed.
    connect(socket, &QIODevice::readyRead, socket, [socket, cutOff]() {
        if (socket->property(kCutOff).toBool()) {
            socket->readAll();
            return;
        }
        const qint64 pending = socket->property(kPendingBytes).toLongLong() + socket->bytesAvailable();
        socket->setProperty(kPendingBytes, pending);
        if (pending <= cutOff)
            return;
        socket->setProperty(kCutOff, true);
        socket->readAll();
        ServerLog::line(QStringLiteral("connection from %1 closed: request body far over the upload limit")
                            .arg(socket->peerAddress().toString()));
        const QByteArray body = R"({"error":"the request body is larger than the upload limit"})";
        socket->write("HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\nConnection: close\r\n"
                      "Content-Length: "
                      + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    });
    // A response went out: the next request starts counting from zero.
    connect(socket, &QIODevice::bytesWritten, socket, [socket]() { socket->setProperty(kPendingBytes, 0); });
    return socket;
}
