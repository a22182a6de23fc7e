#include "server/GuardedTcpServer.h"

#include "http/Requester.h"
#include "log/ServerLog.h"

#include <QElapsedTimer>
#include <QTcpSocket>

GuardedTcpServer::GuardedTcpServer(const ConnectionLimits &limits, QObject *parent)
    : QTcpServer(parent)
    , m_limits(limits)
{
    // A burst of connections must not overflow the kernel's accept queue,
    // or everyone else's connection attempt waits for a SYN retry (a second).
    setListenBacklogSize(1024);
}

QTcpSocket *GuardedTcpServer::nextPendingConnection()
{
    // The HTTP layer takes connections until this returns none, so refused
    // ones are dealt with here and the next one is offered instead.
    while (QTcpSocket *socket = QTcpServer::nextPendingConnection()) {
        const Requester client
            = Requester::of(socket->peerAddress(), socket->peerPort(), socket->localAddress(), socket->localPort());
        const bool owner = client.isServiceUser();
        const int totalCap = owner ? m_limits.maxTotal : m_limits.maxTotal - m_limits.ownerReserve;
        const int othersOpen = m_total - m_owner;
        const bool full = owner ? m_total >= totalCap : othersOpen >= totalCap;
        if (full || m_perClient.value(client.key) >= m_limits.maxPerPeer) {
            // Said once a minute per client, not per connection, so a flood
            // cannot fill the log.
            if (m_lastRefusalLogged.size() > 1024)
                m_lastRefusalLogged.clear();
            QElapsedTimer &logged = m_lastRefusalLogged[client.key];
            if (!logged.isValid() || logged.hasExpired(60000)) {
                logged.start();
                ServerLog::line(QStringLiteral("refusing connections from %1 (%2): %3 open, %4 in all")
                                    .arg(client.key, Requester::plainAddress(socket->peerAddress()).toString())
                                    .arg(m_perClient.value(client.key))
                                    .arg(m_total));
            }
            const QByteArray body = R"({"error":"too many open connections"})";
            socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
                          "Connection: close\r\nContent-Length: "
                          + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
            continue;
        }
        ++m_total;
        if (owner)
            ++m_owner;
        ++m_perClient[client.key];
        connect(socket, &QAbstractSocket::disconnected, this,
                [this, key = client.key, owner]() { release(key, owner); });
        new ConnectionWatch(socket, m_limits, m_headerCheck);
        return socket;
    }
    return nullptr;
}

void GuardedTcpServer::release(const QString &client, bool owner)
{
    --m_total;
    if (owner)
        --m_owner;
    if (--m_perClient[client] <= 0)
        m_perClient.remove(client);
}
