#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

// A response as the routes produce it; the server turns it into HTTP.
struct HttpReply
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Why a 5xx happened, for the log only; never sent, and never holding a
    // token, cookie or query.
    QString cause;

    static HttpReply json(const QJsonObject &object, int status = 200);
    // {"error": message}: every refusal is JSON, the client decodes all bodies.
    static HttpReply error(int status, const QString &message);
    static HttpReply html(const QByteArray &page, int status = 200);
    static HttpReply redirect(const QByteArray &location);
    // 503 for a request that needed the archive's database while it could
    // not be reached: a plain reason and when to try again. cause: for the log.
    static HttpReply databaseUnavailable(const QString &cause);

    HttpReply withCause(const QString &why) &&;

    void addHeader(const QByteArray &name, const QByteArray &value);
    QByteArray header(const QByteArray &name) const;
};
