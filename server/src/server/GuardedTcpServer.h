#pragma once

#include "server/ConnectionLimits.h"

#include <QElapsedTimer>
#include <QHash>
#include <QTcpServer>

// The listener in front of Qt's HTTP layer: refuses connections beyond the
// per-address and total caps at once, and gives every accepted connection a
// ConnectionWatch.
class GuardedTcpServer : public QTcpServer
{
    Q_OBJECT

public:
    explicit GuardedTcpServer(const ConnectionLimits &limits, QObject *parent = nullptr);

    // Applies to connections accepted from now on.
    void setLimits(const ConnectionLimits &limits) { m_limits = limits; }
    const ConnectionLimits &limits() const { return m_limits; }

    QTcpSocket *nextPendingConnection() override;

private:
    void release(const QString &peer);

    ConnectionLimits m_limits;
    QHash<QString, int> m_perPeer;
    QHash<QString, QElapsedTimer> m_lastRefusalLogged;
    int m_total = 0;
};
