#pragma once

#include "server/ConnectionLimits.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

class QTcpSocket;

// Follows one connection through its requests by watching the bytes before
// Qt's HTTP layer reads them: closes it when the headers take too long, the
// body stalls, it idles between requests, or the body goes far past the
// upload limit. A request whose body is complete is never timed: its answer
// may take as long as an analysis does.
class ConnectionWatch : public QObject
{
    Q_OBJECT

public:
    // Connect before the HTTP layer connects its own handlers, so this sees
    // each chunk of bytes first.
    ConnectionWatch(QTcpSocket *socket, const ConnectionLimits &limits);

    // Bytes a connection may send beyond the limit before it is cut off.
    static qint64 slackFor(qint64 maxBodyBytes);

private:
    enum class Phase { awaitingRequest, headers, body, answering };

    void bytesArrived();
    void answerWritten();
    void timedOut();
    void headersDone(qsizetype headerEnd);
    void refuse(const QByteArray &statusLine, const QByteArray &message, const QString &why);

    QTcpSocket *m_socket;
    ConnectionLimits m_limits;
    QTimer m_timer;
    Phase m_phase = Phase::awaitingRequest;
    QByteArray m_headerBytes;
    qint64 m_bodyRemaining = 0; // < 0: length unknown (chunked)
    qint64 m_requestBytes = 0;
    bool m_cutOff = false;
    bool m_answered = false; // at least one answer went out
};
