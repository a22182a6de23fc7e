/*
 * Keeps browser sessions in the sessions table: create stores only the SHA-256 hex of a fresh
 * random cookie value with a seven-day expiry, and isValid, find and end look a presented cookie
 * up through HashedSecret. Every query runs inside Storage::withConnection on one sqlite3 handle.
 * Stamps are whole-second UTC text compared as text in SQL, so each stamp written or bound keeps
 * that one form. isValid also records the session's last use, written at most once a minute.
 * listWithoutToken, endById and endForToken serve the dashboard's list of sign-ins.
 */
#include "auth/SessionStore.h"

#include "auth/HashedSecret.h"
#include "auth/Secrets.h"
#include "core/common/IsoDate.h"
#include "core/common/SqliteStatement.h"
#include "storage/Migrations.h"
#include "storage/Storage.h"

#include <QDateTime>
#include <QJsonObject>
#include <sqlite3.h>

namespace {

// Hashes of the owner's browser sessions.
const char *const kSessionsVersion1 = R"SQL(
CREATE TABLE sessions(
  id INTEGER PRIMARY KEY,
  session_hash TEXT NOT NULL UNIQUE,
  label TEXT,
  created_at TEXT NOT NULL,
  expires_at TEXT NOT NULL
);
)SQL";

} // namespace

// A session started together with a desktop token ends when that token is
// revoked.
const char *const kSessionsVersion2 = R"SQL(
ALTER TABLE sessions ADD COLUMN token_id INTEGER;
CREATE INDEX sessions_token_id ON sessions(token_id);
)SQL";

// Browser sessions are listed with the sign-ins: what signed in, from
// where, and when the session was last used.
const char *const kSessionsVersion3 = R"SQL(
ALTER TABLE sessions ADD COLUMN device TEXT;
ALTER TABLE sessions ADD COLUMN last_used_at TEXT;
)SQL";

namespace {

// A session's last use is written at most this often: every dashboard
// request checks the session, and most of them must stay reads.
constexpr qint64 kLastUseResolutionSeconds = 60;

// The SQL compares stamps as text, so this must be the same form create and isValid write.
QString nowText()
{
    return IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc());
}

} // namespace

SchemaSteps SessionStore::schema()
{
    return {kSessionsVersion1, kSessionsVersion2, kSessionsVersion3};
}

SessionStore::SessionStore(Storage &storage)
    : m_storage(storage)
{ }

std::optional<QByteArray> SessionStore::create(const QString &label, std::optional<qint64> tokenId,
                                               const QString &device)
{
    // 32 random bytes give a 43-character cookie value; only its hash reaches the table, so the
    // returned value cannot be read back later.
    const QByteArray value = Secrets::randomText(32);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const bool stored = m_storage.withConnection([&](sqlite3 *db) {
        // Expired rows are deleted whenever a session is created, so dead sessions do not pile up;
        // "expires_at <= now" is the exact opposite of the "> now" test the readers use.
        SqliteStatement prune(db, "DELETE FROM sessions WHERE expires_at <= ?1");
        prune.bind(1, IsoDate::formatWholeSeconds(now));
        prune.exec();
        // ?3 is bound once and used for both created_at and last_used_at, so a new session counts
        // as used at its creation.
        SqliteStatement insert(db,
                               "INSERT INTO sessions(session_hash, label, created_at, expires_at, token_id, device, "
                               "last_used_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?3)");
        insert.bind(1, Secrets::sha256Hex(value));
        insert.bindOptional(2, label);
        insert.bind(3, IsoDate::formatWholeSeconds(now));
        insert.bind(4, IsoDate::formatWholeSeconds(now.addDays(kLifetimeDays)));
        // Without a token the column stays NULL, which is what listWithoutToken selects on.
        if (tokenId)
            insert.bind(5, *tokenId);
        else
            insert.bindNull(5);
        insert.bindOptional(6, device);
        return insert.exec();
    });
    if (!stored)
        return std::nullopt;
    return value;
}

bool SessionStore::isValid(const QByteArray &cookieValue)
{
    // A cookie HashedSecret cannot take is refused without opening a connection.
    const auto secret = HashedSecret::of(cookieValue);
    if (!secret)
        return false;
    return m_storage.withConnection([&](sqlite3 *db) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The row must match by hash and be unexpired; matches then checks the stored hash once
        // more.
        SqliteStatement query(db, "SELECT session_hash, id FROM sessions WHERE session_hash = ?1 AND expires_at > ?2");
        query.bind(1, secret->hash());
        query.bind(2, IsoDate::formatWholeSeconds(now));
        if (!query.next() || !secret->matches(query.text(0)))
            return false;
        // The write happens only when the last use is at least a minute old: last used 12:00:00, a
        // request at 12:00:30 has cut-off 11:59:30 and writes nothing, while one at 12:01:00 has
        // cut-off 12:00:00 and writes.
        SqliteStatement touch(db,
                              "UPDATE sessions SET last_used_at = ?2 WHERE id = ?1 AND "
                              "(last_used_at IS NULL OR last_used_at <= ?3)");
        touch.bind(1, query.int64(1));
        touch.bind(2, IsoDate::formatWholeSeconds(now));
        touch.bind(3, IsoDate::formatWholeSeconds(now.addSecs(-kLastUseResolutionSeconds)));
        // The outcome of the touch is ignored: a failed write does not make the session invalid.
        touch.exec();
        return true;
    });
}

bool SessionStore::end(const QByteArray &cookieValue)
{
    const auto secret = HashedSecret::of(cookieValue);
    if (!secret)
        return false;
    return m_storage.withConnection([&](sqlite3 *db) {
        SqliteStatement remove(db, "DELETE FROM sessions WHERE session_hash = ?1");
        remove.bind(1, secret->hash());
        // session_hash is unique, so at most one row goes; zero changes means no such session and
        // gives false.
        return remove.exec() && sqlite3_changes(db) == 1;
    });
}

std::optional<SessionStore::Session> SessionStore::find(const QByteArray &cookieValue)
{
    const auto secret = HashedSecret::of(cookieValue);
    if (!secret)
        return std::nullopt;
    return m_storage.withConnection([&](sqlite3 *db) -> std::optional<Session> {
        // Unlike isValid, this leaves last_used_at alone.
        SqliteStatement query(db, "SELECT id, token_id FROM sessions WHERE session_hash = ?1 AND expires_at > ?2");
        query.bind(1, secret->hash());
        query.bind(2, nowText());
        if (!query.next())
            return std::nullopt;
        Session session{query.int64(0), std::nullopt};
        if (!query.isNull(1))
            session.tokenId = query.int64(1);
        return session;
    });
}

QJsonArray SessionStore::listWithoutToken()
{
    return m_storage.withConnection([&](sqlite3 *db) {
        QJsonArray sessions;
        // coalesce covers rows with no last use recorded, which then show their creation time.
        SqliteStatement query(db,
                              "SELECT id, label, device, created_at, coalesce(last_used_at, created_at) "
                              "FROM sessions WHERE token_id IS NULL AND expires_at > ?1 ORDER BY id DESC");
        query.bind(1, nowText());
        while (query.next()) {
            sessions.append(QJsonObject{
                {QStringLiteral("id"), query.int64(0)},
                {QStringLiteral("label"), query.isNull(1) ? QJsonValue() : QJsonValue(query.text(1))},
                {QStringLiteral("device"), query.isNull(2) ? QJsonValue() : QJsonValue(query.text(2))},
                {QStringLiteral("created_at"), query.text(3)},
                {QStringLiteral("last_used_at"), query.text(4)},
            });
        }
        return sessions;
    });
}

bool SessionStore::endById(qint64 id)
{
    return m_storage.withConnection([&](sqlite3 *db) {
        SqliteStatement remove(db, "DELETE FROM sessions WHERE id = ?1");
        remove.bind(1, id);
        // An id that does not exist changes nothing and gives false.
        return remove.exec() && sqlite3_changes(db) == 1;
    });
}

int SessionStore::endForToken(qint64 tokenId)
{
    return m_storage.withConnection([&](sqlite3 *db) {
        SqliteStatement remove(db, "DELETE FROM sessions WHERE token_id = ?1");
        remove.bind(1, tokenId);
        // A failed delete counts as none ended.
        return remove.exec() ? sqlite3_changes(db) : 0;
    });
}

QByteArray SessionStore::clearCookieHeader(bool secure)
{
    // Same name and Path as the header that sets it, with an empty value and Max-Age=0, so the
    // browser drops the stored cookie.
    return QByteArray(kCookieName) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0" + (secure ? "; Secure" : "");
}

QByteArray SessionStore::setCookieHeader(const QByteArray &cookieValue, bool secure)
{
    // Max-Age is 7 × 24 × 3600 = 604800 seconds, the same lifetime create writes into expires_at.
    return QByteArray(kCookieName) + '=' + cookieValue + "; Path=/; HttpOnly; SameSite=Strict; Max-Age="
        + QByteArray::number(kLifetimeDays * 24 * 3600) + (secure ? "; Secure" : "");
}
