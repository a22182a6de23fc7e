#pragma once

#include <QHostAddress>
#include <optional>

// The OS user owning the other end of a TCP connection to this machine, as the
// kernel's socket table records it (socket diagnostics over netlink, else
// /proc/net/tcp{,6}). Only meaningful for loopback: for a
// connection from elsewhere there is no local socket to find.
namespace PeerOwner {

// The uid of the socket whose local end is peer:peerPort and whose remote end
// is local:localPort; none when the kernel knows no such live socket or the
// socket table cannot be read.
std::optional<uint> uidOf(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort);
// The same from /proc alone, which uidOf falls back to.
std::optional<uint> uidFromProcTable(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
                                     quint16 localPort);

} // namespace PeerOwner
