#include "server/GuardedTcpServer.h"

#include "log/ServerLog.h"
#include "server/ConnectionWatch.h"

#include <QElapsedTimer>
#include <QTcpSocket>

namespace {

// IPv4 clients of a dual-stack listener count as the IPv4 address they are.
QString peerKey(const QHostAddress &address)
{
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(ipv4).toString() : address.toString();
}

} // namespace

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
        const QString peer = peerKey(socket->peerAddress());
        if (m_total >= m_limits.maxTotal || m_perPeer.value(peer) >= m_limits.maxPerPeer) {
            // Said once a minute per address, not per connection, so a flood
            // cannot fill the log.
            if (m_lastRefusalLogged.size() > 1024)
                m_lastRefusalLogged.clear();
            QElapsedTimer &logged = m_lastRefusalLogged[peer];
            if (!logged.isValid() || logged.hasExpired(60000)) {
                logged.start();
                ServerLog::line(QStringLiteral("refusing connections from %1: %2 open, %3 in all")
                                    .arg(peer)
                                    .arg(m_perPeer.value(peer))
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
        ++m_perPeer[peer];
        connect(socket, &QAbstractSocket::disconnected, this, [this, peer]() { release(peer); });
        new ConnectionWatch(socket, m_limits);
        return socket;
    }
    return nullptr;
}

void GuardedTcpServer::release(const QString &peer)
{
    --m_total;
    if (--m_perPeer[peer] <= 0)
        m_perPeer.remove(peer);
}
