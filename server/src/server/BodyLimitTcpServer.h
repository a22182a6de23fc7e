#pragma once

#include <QTcpServer>

// Qt's HTTP layer buffers a whole request body before any handler sees it.
// This listener counts what each connection sends between two responses and
// cuts off a client that goes far past the upload limit, so an endless body
// cannot exhaust memory. Bodies just over the limit still reach the handler,
// which refuses them with a proper JSON answer.
class BodyLimitTcpServer : public QTcpServer
{
    Q_OBJECT

public:
    BodyLimitTcpServer(qint64 maxBodyBytes, QObject *parent = nullptr);

    QTcpSocket *nextPendingConnection() override;

    // Bytes a connection may send beyond the limit before it is cut off.
    static qint64 slackFor(qint64 maxBodyBytes);

private:
    qint64 m_maxBodyBytes;
};
