#pragma once

#include "server/ConnectionLimits.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <functional>

class QTcpSocket;

// Follows one connection through its requests by watching the bytes before
// Qt's HTTP layer reads them: closes it when the headers take too long, the
// body arrives slower than the minimum rate, it idles between requests, the
// body goes far past the upload limit, or the header check refuses the
// request; and closes it after the answer when the client asked for that
// (Connection: close). A request whose body is complete is never timed: its
// answer may take as long as an analysis does.
class ConnectionWatch : public QObject
{
    Q_OBJECT

public:
    // Given a request's header block (request line included) and its body
    // length (-1: chunked) before any of its body is read: an empty result
    // lets it through, anything else is the complete HTTP answer to send
    // before closing, so a client that will be refused anyway cannot make
    // the service buffer its body.
    using HeaderCheck = std::function<QByteArray(const QByteArray &headers, qint64 bodyLength)>;

    // Connect before the HTTP layer connects its own handlers, so this sees
    // each chunk of bytes first.
    ConnectionWatch(QTcpSocket *socket, const ConnectionLimits &limits, HeaderCheck check = {});

    // Bytes a connection may send beyond the limit before it is cut off.
    static qint64 slackFor(qint64 maxBodyBytes);

    // An answer written a piece at a time (a download made while it is
    // sent) is not over when the socket's buffer runs dry between pieces:
    // while held, nothing starts the idle timer or closes the connection.
    static void holdAnswer(QTcpSocket *socket, bool held);

    // The answer to close a connection with: a JSON body, Connection: close.
    static QByteArray closingAnswer(const QByteArray &statusLine, const QByteArray &message);

private:
    enum class Phase { awaitingRequest, headers, body, answering };

    void bytesArrived();
    void answerWritten();
    void timedOut();
    void headersDone(qsizetype headerEnd, qsizetype terminator);
    // Whether a chunked body's last chunk is among the bytes seen so far.
    bool chunkedBodyEnded(const QByteArray &arrived);
    void refuse(const QByteArray &answer, const QString &why);
    void refuseBeforeBody(const QByteArray &answer);
    void close();
    // Drops what has arrived; how many bytes that was.
    qint64 discardArrived();

    static constexpr qint64 kDiscardBufferBytes = 64 * 1024;

    QTcpSocket *m_socket;
    ConnectionLimits m_limits;
    HeaderCheck m_check;
    QTimer m_timer;
    Phase m_phase = Phase::awaitingRequest;
    QByteArray m_headerBytes;
    qint64 m_bodyRemaining = 0; // < 0: length unknown (chunked)
    qint64 m_windowBytes = 0; // body bytes in the current rate window
    QByteArray m_chunkTail; // the last bytes of a chunked body
    qint64 m_requestBytes = 0;
    qint64 m_discardRemaining = 0; // body bytes of a refused request still to drop
    bool m_cutOff = false;
    bool m_answered = false; // at least one answer went out
    bool m_closeAfterAnswer = false;
    bool m_held = false;
};
