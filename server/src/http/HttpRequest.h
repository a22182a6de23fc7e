#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

// A request as the routes see it: a plain value copied out of the HTTP layer,
// so handlers can run on worker threads and tests can call them with any peer.
struct HttpRequest
{
    QByteArray method; // upper case
    QString path; // decoded, without the query
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QHostAddress peer;
    // The connection's ends, for asking the kernel who owns the peer's socket;
    // 0 when the request did not arrive over a connection (tests).
    quint16 peerPort = 0;
    QHostAddress localAddress;
    quint16 localPort = 0;

    // The first header with this name (case-insensitive); empty when absent.
    QByteArray header(const QByteArray &name) const;
    // The value of one cookie from the Cookie header; null when absent.
    QByteArray cookie(const QByteArray &name) const;
    // The credentials of "Authorization: Bearer <token>"; empty when absent.
    QByteArray bearerToken() const;
    // A fully decoded query item; null when absent.
    QString queryItem(const QString &name) const;
};
