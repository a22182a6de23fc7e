#include "server/ConnectionWatch.h"

#include "log/ServerLog.h"

#include <QTcpSocket>

namespace {

// The Content-Length of a header block; -1 for a chunked body, 0 when none.
qint64 bodyLength(const QByteArray &headers)
{
    qint64 length = 0;
    for (const QByteArray &line : headers.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.first(colon).trimmed().toLower();
        const QByteArray value = line.sliced(colon + 1).trimmed();
        if (name == "transfer-encoding" && value.toLower().contains("chunked"))
            return -1;
        if (name == "content-length") {
            bool ok = false;
            const qint64 parsed = value.toLongLong(&ok);
            if (ok && parsed > 0)
                length = parsed;
        }
    }
    return length;
}

} // namespace

ConnectionWatch::ConnectionWatch(QTcpSocket *socket, const ConnectionLimits &limits)
    : QObject(socket)
    , m_socket(socket)
    , m_limits(limits)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ConnectionWatch::timedOut);
    connect(socket, &QIODevice::readyRead, this, &ConnectionWatch::bytesArrived);
    connect(socket, &QIODevice::bytesWritten, this, &ConnectionWatch::answerWritten);
    connect(socket, &QAbstractSocket::disconnected, &m_timer, &QTimer::stop);
    // A new connection owes its first request headers in the same time.
    m_timer.start(m_limits.headerTimeoutMs);
}

qint64 ConnectionWatch::slackFor(qint64 maxBodyBytes)
{
    // Enough that a body somewhat over the limit still gets a JSON answer,
    // small enough that memory stays bounded.
    return qBound(qint64(1024 * 1024), maxBodyBytes, qint64(16 * 1024 * 1024));
}

void ConnectionWatch::bytesArrived()
{
    if (m_cutOff) {
        m_socket->readAll();
        return;
    }
    // The HTTP layer reads everything on each readyRead, after this runs:
    // what is available now is what arrived since last time.
    const qint64 arrived = m_socket->bytesAvailable();
    m_requestBytes += arrived;
    if (m_requestBytes > m_limits.maxBodyBytes + slackFor(m_limits.maxBodyBytes)) {
        refuse("413 Payload Too Large", R"({"error":"the request body is larger than the upload limit"})",
               QStringLiteral("request body far over the upload limit"));
        return;
    }
    switch (m_phase) {
    case Phase::answering: // the next request, sent before the answer came (pipelining)
    case Phase::awaitingRequest:
        m_phase = Phase::headers;
        m_timer.start(m_limits.headerTimeoutMs);
        Q_FALLTHROUGH();
    case Phase::headers: {
        m_headerBytes += m_socket->peek(arrived);
        const qsizetype end = m_headerBytes.indexOf("\r\n\r\n");
        if (end >= 0) {
            headersDone(end);
        } else if (m_headerBytes.size() > m_limits.maxHeaderBytes) {
            refuse("431 Request Header Fields Too Large", R"({"error":"the request headers are too large"})",
                   QStringLiteral("request headers too large"));
        }
        break;
    }
    case Phase::body:
        if (m_bodyRemaining > 0) {
            m_bodyRemaining = qMax(qint64(0), m_bodyRemaining - arrived);
            if (m_bodyRemaining == 0) {
                m_phase = Phase::answering;
                m_timer.stop();
                break;
            }
        }
        m_timer.start(m_limits.bodyStallTimeoutMs);
        break;
    }
}

void ConnectionWatch::headersDone(qsizetype headerEnd)
{
    const qint64 length = bodyLength(m_headerBytes.first(headerEnd));
    const qint64 bodySeen = m_headerBytes.size() - (headerEnd + 4);
    m_headerBytes.clear();
    if (length < 0) {
        m_bodyRemaining = -1;
    } else {
        m_bodyRemaining = qMax(qint64(0), length - bodySeen);
    }
    if (m_bodyRemaining == 0) {
        m_phase = Phase::answering;
        m_timer.stop();
    } else {
        m_phase = Phase::body;
        m_timer.start(m_limits.bodyStallTimeoutMs);
    }
}

void ConnectionWatch::answerWritten()
{
    if (m_cutOff || m_socket->bytesToWrite() > 0)
        return;
    // The answer is out: the next request starts counting from zero.
    m_requestBytes = 0;
    m_answered = true;
    if (m_phase == Phase::answering) {
        m_phase = Phase::awaitingRequest;
        m_timer.start(m_limits.idleTimeoutMs);
    }
}

void ConnectionWatch::timedOut()
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (m_phase == Phase::awaitingRequest && m_answered) {
        // A kept-alive connection nobody uses any more.
        m_socket->abort();
        return;
    }
    const QString why = m_phase == Phase::body ? QStringLiteral("request body stalled")
                                               : QStringLiteral("request headers did not arrive in time");
    refuse("408 Request Timeout", R"({"error":"the request did not arrive in time"})", why);
}

void ConnectionWatch::refuse(const QByteArray &statusLine, const QByteArray &message, const QString &why)
{
    m_cutOff = true;
    m_timer.stop();
    m_socket->readAll();
    ServerLog::line(QStringLiteral("connection from %1 closed: %2").arg(m_socket->peerAddress().toString(), why));
    m_socket->write("HTTP/1.1 " + statusLine
                    + "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                      "Content-Length: "
                    + QByteArray::number(message.size()) + "\r\n\r\n" + message);
    m_socket->disconnectFromHost();
    // A client that does not read its answer either must not keep the socket.
    QTimer::singleShot(2000, m_socket, [socket = m_socket]() { socket->abort(); });
}
