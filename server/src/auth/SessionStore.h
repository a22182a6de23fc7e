#pragma once

#include "storage/Migrations.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <optional>

class Storage;

// Browser sessions, for the dashboard; each signs in to one account. The cookie carries a
// random value; the archive keeps its hash and an expiry.
class SessionStore
{
public:
    static constexpr auto kCookieName = "hv_session";
    static constexpr int kLifetimeDays = 7;

    // The sessions table, in the archive's schema versions.
    static SchemaSteps schema();

    explicit SessionStore(Storage &storage);

    struct Session
    {
        qint64 id = 0;
        std::optional<qint64> tokenId;
        qint64 account = 0;
    };

    // The new cookie value; none if it could not be stored. tokenId: the
    // desktop token issued by the same sign-in, whose revocation ends it.
    // label and device say what signed in (SignInClient).
    // The session signs in to account.
    std::optional<QByteArray> create(qint64 account, const QString &label,
                                     std::optional<qint64> tokenId = std::nullopt, const QString &device = {});
    // The account of a live session; also notes the session's use (to the minute).
    std::optional<qint64> accountOf(const QByteArray &cookieValue);
    bool isValid(const QByteArray &cookieValue);
    // The live session of this cookie, so the dashboard can tell its own
    // browser's sign-in in the list.
    std::optional<Session> find(const QByteArray &cookieValue);
    // Live sessions that signed in only a browser (no desktop token):
    // [{id, label, device, created_at, last_used_at}], newest first. A
    // session that came with a token is listed as that token.
    QJsonArray listWithoutToken(qint64 account);
    // Ends one of the account's sessions; false when it has no such session.
    bool endById(qint64 account, qint64 id);
    // Signs this browser out; false when there was no such session.
    bool end(const QByteArray &cookieValue);
    // Ends the sessions started with this token; how many there were.
    int endForToken(qint64 account, qint64 tokenId);
    // The Set-Cookie header value that removes the cookie.
    static QByteArray clearCookieHeader(bool secure);
    // The Set-Cookie header value for a new session; secure when the service
    // is reached over https, so the cookie never travels in the clear.
    static QByteArray setCookieHeader(const QByteArray &cookieValue, bool secure);

private:
    Storage &m_storage;
};
