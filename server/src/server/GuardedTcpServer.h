#pragma once

#include "server/ConnectionLimits.h"
#include "server/ConnectionWatch.h"

#include <QElapsedTimer>
#include <QHash>
#include <QTcpServer>

// The listener in front of Qt's HTTP layer: refuses connections beyond the
// per-client and total caps at once, and gives every accepted connection a
// ConnectionWatch. On loopback a client is a local OS user, not an address:
// another account on this machine can use every address of 127/8, but only
// its own share, and never the connections kept for the service's own user.
class GuardedTcpServer : public QTcpServer
{
    Q_OBJECT

public:
    explicit GuardedTcpServer(const ConnectionLimits &limits, QObject *parent = nullptr);

    // Applies to connections accepted from now on.
    void setLimits(const ConnectionLimits &limits) { m_limits = limits; }
    const ConnectionLimits &limits() const { return m_limits; }

    // For connections accepted from now on; see ConnectionWatch.
    void setHeaderCheck(ConnectionWatch::HeaderCheck check) { m_headerCheck = std::move(check); }

    QTcpSocket *nextPendingConnection() override;

private:
    void release(const QString &client, bool owner);

    ConnectionLimits m_limits;
    ConnectionWatch::HeaderCheck m_headerCheck;
    QHash<QString, int> m_perClient;
    QHash<QString, QElapsedTimer> m_lastRefusalLogged;
    int m_total = 0;
    int m_owner = 0; // of m_total, the service's own user's
};
