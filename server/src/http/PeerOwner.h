#pragma once

#include <QHostAddress>
#include <optional>

// The OS user owning the other end of a TCP connection to this machine, as the
// kernel's socket table records it. Only meaningful for loopback: for a
// connection from elsewhere there is no local socket to find.
namespace PeerOwner {

// The uid of the socket whose local end is peer:peerPort and whose remote end
// is local:localPort; none when the kernel knows no such live socket or the
// socket table cannot be read.
std::optional<uint> uidOf(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort);

} // namespace PeerOwner
