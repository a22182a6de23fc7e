#pragma once

#include <QHostAddress>
#include <QString>
#include <optional>

struct HttpRequest;

// Who is at the other end of a connection, for sharing out what clients may
// hold. Every local account can connect from any address of 127/8, so on
// loopback the client is the OS user the kernel names as the socket's owner;
// from elsewhere it is the address.
struct Requester
{
    QString key; // "user 1000" on loopback, else the address as text
    std::optional<uint> localUid; // on loopback, when the kernel knows the owner
    bool loopback = false;

    // Whether this is the OS user the service runs as.
    bool isServiceUser() const;

    static Requester of(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort);
    static Requester of(const HttpRequest &request);
    // IPv4 clients of a dual-stack listener count as the IPv4 address they are.
    static QHostAddress plainAddress(const QHostAddress &address);
};
