#include "server/ConnectionWatch.h"

#include "log/ServerLog.h"

#include <QTcpSocket>

namespace {

struct HeaderFacts
{
    qint64 bodyLength = 0; // -1 for a chunked body
    bool close = false; // the client wants the connection closed after the answer
};

HeaderFacts factsOf(const QByteArray &headers)
{
    HeaderFacts facts;
    const QList<QByteArray> lines = headers.split('\n');
    // HTTP/1.0 closes after each answer unless it asks to keep the connection.
    const bool http10 = !lines.isEmpty() && lines.first().trimmed().endsWith("HTTP/1.0");
    bool keepAlive = false;
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.first(colon).trimmed().toLower();
        const QByteArray value = line.sliced(colon + 1).trimmed().toLower();
        if (name == "transfer-encoding" && value.contains("chunked")) {
            facts.bodyLength = -1;
        } else if (name == "content-length" && facts.bodyLength >= 0) {
            bool ok = false;
            const qint64 parsed = value.toLongLong(&ok);
            if (ok && parsed > 0)
                facts.bodyLength = parsed;
        } else if (name == "connection") {
            for (const QByteArray &token : value.split(',')) {
                facts.close = facts.close || token.trimmed() == "close";
                keepAlive = keepAlive || token.trimmed() == "keep-alive";
            }
        }
    }
    facts.close = facts.close || (http10 && !keepAlive);
    return facts;
}

// Where the header block ends and how long the empty line after it is. The
// HTTP layer also takes lines ended by a bare LF, so they end a request here
// too: otherwise its answer would be followed by a header timeout.
// The search starts at from: bytes before it were searched already.
std::pair<qsizetype, qsizetype> headerEnd(const QByteArray &bytes, qsizetype from)
{
    for (qsizetype newline = bytes.indexOf('\n', from); newline >= 0; newline = bytes.indexOf('\n', newline + 1)) {
        if (bytes.size() > newline + 1 && bytes.at(newline + 1) == '\n')
            return {newline + 1, 1};
        if (bytes.size() > newline + 2 && bytes.at(newline + 1) == '\r' && bytes.at(newline + 2) == '\n')
            return {newline + 1, 2};
    }
    return {-1, 0};
}

} // namespace

ConnectionWatch::ConnectionWatch(QTcpSocket *socket, const ConnectionLimits &limits, HeaderCheck check)
    : QObject(socket)
    , m_socket(socket)
    , m_limits(limits)
    , m_check(std::move(check))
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

QByteArray ConnectionWatch::closingAnswer(const QByteArray &statusLine, const QByteArray &message)
{
    return "HTTP/1.1 " + statusLine
        + "\r\nContent-Type: application/json\r\nConnection: close\r\n"
          "Content-Length: "
        + QByteArray::number(message.size()) + "\r\n\r\n" + message;
}

qint64 ConnectionWatch::discardArrived()
{
    // The HTTP layer reads each request inside a read transaction, which
    // keeps every byte read until the request is complete; a refused one
    // never is. Ending the transaction lets the bytes go, and reading them
    // into a small buffer keeps what is dropped from costing memory at all.
    if (m_socket->isTransactionStarted())
        m_socket->commitTransaction();
    char sink[16 * 1024];
    qint64 discarded = 0;
    for (qint64 got; (got = m_socket->read(sink, sizeof sink)) > 0;)
        discarded += got;
    return discarded;
}

void ConnectionWatch::bytesArrived()
{
    if (m_cutOff) {
        const qint64 discarded = discardArrived();
        if (m_discardRemaining > 0) {
            m_windowBytes += discarded;
            m_discardRemaining -= discarded;
            if (m_discardRemaining <= 0)
                close();
        }
        return;
    }
    // The HTTP layer reads everything on each readyRead, after this runs:
    // what is available now is what arrived since last time.
    const qint64 arrived = m_socket->bytesAvailable();
    m_requestBytes += arrived;
    if (m_requestBytes > m_limits.maxBodyBytes + slackFor(m_limits.maxBodyBytes)) {
        refuse(
            closingAnswer("413 Payload Too Large", R"({"error":"the request body is larger than the upload limit"})"),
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
        // An empty line may straddle what arrived before and what arrives now.
        const qsizetype from = qMax(qsizetype(0), m_headerBytes.size() - 2);
        m_headerBytes += m_socket->peek(arrived);
        const auto [end, terminator] = headerEnd(m_headerBytes, from);
        if (end >= 0) {
            headersDone(end, terminator);
        } else if (m_headerBytes.size() > m_limits.maxHeaderBytes) {
            refuse(closingAnswer("431 Request Header Fields Too Large",
                                 R"({"error":"the request headers are too large"})"),
                   QStringLiteral("request headers too large"));
        }
        break;
    }
    case Phase::body:
        m_windowBytes += arrived;
        if (m_bodyRemaining > 0) {
            m_bodyRemaining = qMax(qint64(0), m_bodyRemaining - arrived);
            if (m_bodyRemaining == 0) {
                m_phase = Phase::answering;
                m_timer.stop();
            }
        } else if (chunkedBodyEnded(m_socket->peek(arrived))) {
            // The answer to a complete body may take as long as an analysis.
            m_phase = Phase::answering;
            m_timer.stop();
        }
        break;
    }
}

bool ConnectionWatch::chunkedBodyEnded(const QByteArray &arrived)
{
    // The last chunk has size zero; trailers after it are not used by any
    // client of this service.
    static constexpr QByteArrayView kEnd = "\r\n0\r\n\r\n";
    m_chunkTail = (m_chunkTail + arrived).right(kEnd.size());
    return m_chunkTail == kEnd;
}

void ConnectionWatch::headersDone(qsizetype headerEnd, qsizetype terminator)
{
    const QByteArray headers = m_headerBytes.first(headerEnd);
    const HeaderFacts facts = factsOf(headers);
    const qint64 bodySeen = m_headerBytes.size() - (headerEnd + terminator);
    // What came with the headers is the start of the body.
    m_headerBytes = m_headerBytes.sliced(headerEnd + terminator);
    m_closeAfterAnswer = facts.close;
    m_bodyRemaining = facts.bodyLength < 0 ? -1 : qMax(qint64(0), facts.bodyLength - bodySeen);
    if (m_check) {
        if (const QByteArray refusal = m_check(headers, facts.bodyLength); !refusal.isEmpty()) {
            m_headerBytes.clear();
            refuseBeforeBody(refusal);
            return;
        }
    }
    if (m_bodyRemaining == 0) {
        m_headerBytes.clear();
        m_phase = Phase::answering;
        m_timer.stop();
    } else {
        m_phase = Phase::body;
        m_windowBytes = 0;
        m_chunkTail = "\r\n" + m_headerBytes;
        m_headerBytes.clear();
        m_timer.start(m_limits.bodyRateWindowMs);
        if (m_bodyRemaining < 0 && chunkedBodyEnded({})) {
            m_phase = Phase::answering;
            m_timer.stop();
        }
    }
}

void ConnectionWatch::holdAnswer(QTcpSocket *socket, bool held)
{
    auto *watch = socket->findChild<ConnectionWatch *>(QString(), Qt::FindDirectChildrenOnly);
    if (!watch)
        return;
    watch->m_held = held;
    if (!held)
        watch->answerWritten();
}

void ConnectionWatch::answerWritten()
{
    if (m_held || m_cutOff || m_socket->bytesToWrite() > 0)
        return;
    // The answer is out: the next request starts counting from zero.
    m_requestBytes = 0;
    m_answered = true;
    if (m_phase != Phase::answering)
        return;
    if (m_closeAfterAnswer) {
        m_timer.stop();
        m_socket->disconnectFromHost();
        return;
    }
    m_phase = Phase::awaitingRequest;
    m_timer.start(m_limits.idleTimeoutMs);
}

void ConnectionWatch::timedOut()
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (m_phase == Phase::body) {
        // Whatever the pace, a window that brings less than the minimum ends
        // the request: a trickle cannot hold the connection for long.
        const qint64 needed = qint64(m_limits.minBodyBytesPerSecond) * m_limits.bodyRateWindowMs / 1000;
        if (m_windowBytes >= needed) {
            m_windowBytes = 0;
            m_timer.start(m_limits.bodyRateWindowMs);
            return;
        }
        if (m_cutOff) {
            m_socket->abort();
            return;
        }
        refuse(closingAnswer("408 Request Timeout", R"({"error":"the request body arrived too slowly"})"),
               QStringLiteral("request body slower than %1 bytes per second").arg(m_limits.minBodyBytesPerSecond));
        return;
    }
    if (m_phase == Phase::awaitingRequest && m_answered) {
        // A kept-alive connection nobody uses any more.
        m_socket->abort();
        return;
    }
    refuse(closingAnswer("408 Request Timeout", R"({"error":"the request did not arrive in time"})"),
           QStringLiteral("request headers did not arrive in time"));
}

void ConnectionWatch::refuseBeforeBody(const QByteArray &answer)
{
    // The body is read and dropped, never kept: a client that closes only
    // after sending all of it (most do) would otherwise see a reset instead
    // of the answer. A body of unknown length, or one far over the limit,
    // is not waited for.
    const bool wait = m_bodyRemaining > 0 && m_bodyRemaining <= m_limits.maxBodyBytes + slackFor(m_limits.maxBodyBytes);
    m_cutOff = true;
    // What the socket takes in at a time stays small while the body drains.
    m_socket->setReadBufferSize(kDiscardBufferBytes);
    discardArrived();
    ServerLog::line(QStringLiteral("request from %1 refused before its body").arg(m_socket->peerAddress().toString()));
    m_socket->write(answer);
    if (!wait) {
        close();
        return;
    }
    m_discardRemaining = m_bodyRemaining;
    m_phase = Phase::body;
    m_windowBytes = 0;
    m_timer.start(m_limits.bodyRateWindowMs);
}

void ConnectionWatch::close()
{
    m_timer.stop();
    m_socket->disconnectFromHost();
    // A client that does not read its answer either must not keep the socket.
    QTimer::singleShot(2000, m_socket, [socket = m_socket]() { socket->abort(); });
}

void ConnectionWatch::refuse(const QByteArray &answer, const QString &why)
{
    m_cutOff = true;
    m_timer.stop();
    m_socket->setReadBufferSize(kDiscardBufferBytes);
    discardArrived();
    ServerLog::line(QStringLiteral("connection from %1 closed: %2").arg(m_socket->peerAddress().toString(), why));
    m_socket->write(answer);
    close();
}
