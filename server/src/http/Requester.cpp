#include "http/Requester.h"

#include "http/HttpRequest.h"
#include "http/PeerOwner.h"

#include <unistd.h>

bool Requester::isServiceUser() const
{
    // False whenever no uid was found, so a remote client or an unresolved loopback client is
    // never the service user.
    return localUid && *localUid == geteuid();
}

QHostAddress Requester::plainAddress(const QHostAddress &address)
{
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(ipv4) : address;
}

Requester Requester::of(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort)
{
    Requester requester;
    const QHostAddress address = plainAddress(peer);
    requester.loopback = address.isLoopback();
    if (requester.loopback)
        requester.localUid = PeerOwner::uidOf(peer, peerPort, local, localPort);
    requester.key = requester.localUid ? QStringLiteral("user %1").arg(*requester.localUid) : address.toString();
    return requester;
}

Requester Requester::of(const HttpRequest &request)
{
    return of(request.peer, request.peerPort, request.localAddress, request.localPort);
}
