#include "auth/SessionStore.h"

#include "auth/Secrets.h"
#include "core/common/IsoDate.h"
#include "core/common/SqliteStatement.h"
#include "storage/Migrations.h"
#include "storage/Storage.h"

#include <QDateTime>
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

SchemaSteps SessionStore::schema()
{
    return {kSessionsVersion1, kSessionsVersion2};
}

SessionStore::SessionStore(Storage &storage)
    : m_storage(storage)
{ }

std::optional<QByteArray> SessionStore::create(const QString &label, std::optional<qint64> tokenId)
{
    const QByteArray value = Secrets::randomText(32);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const bool stored = m_storage.withConnection([&](sqlite3 *db) {
        SqliteStatement prune(db, "DELETE FROM sessions WHERE expires_at <= ?1");
        prune.bind(1, IsoDate::formatWholeSeconds(now));
        prune.exec();
        SqliteStatement insert(db,
                               "INSERT INTO sessions(session_hash, label, created_at, expires_at, token_id) "
                               "VALUES (?1, ?2, ?3, ?4, ?5)");
        insert.bind(1, Secrets::sha256Hex(value));
        insert.bindOptional(2, label);
        insert.bind(3, IsoDate::formatWholeSeconds(now));
        insert.bind(4, IsoDate::formatWholeSeconds(now.addDays(kLifetimeDays)));
        if (tokenId)
            insert.bind(5, *tokenId);
        else
            insert.bindNull(5);
        return insert.exec();
    });
    if (!stored)
        return std::nullopt;
    return value;
}

bool SessionStore::isValid(const QByteArray &cookieValue)
{
    if (cookieValue.isEmpty() || cookieValue.size() > 256)
        return false;
    const QString hash = Secrets::sha256Hex(cookieValue);
    return m_storage.withConnection([&](sqlite3 *db) {
        SqliteStatement query(db, "SELECT session_hash FROM sessions WHERE session_hash = ?1 AND expires_at > ?2");
        query.bind(1, hash);
        query.bind(2, IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc()));
        return query.next() && Secrets::constantTimeEquals(query.text(0).toLatin1(), hash.toLatin1());
    });
}

bool SessionStore::end(const QByteArray &cookieValue)
{
    if (cookieValue.isEmpty() || cookieValue.size() > 256)
        return false;
    return m_storage.withConnection([&](sqlite3 *db) {
        SqliteStatement remove(db, "DELETE FROM sessions WHERE session_hash = ?1");
        remove.bind(1, Secrets::sha256Hex(cookieValue));
        return remove.exec() && sqlite3_changes(db) == 1;
    });
}

int SessionStore::endForToken(qint64 tokenId)
{
    return m_storage.withConnection([&](sqlite3 *db) {
        SqliteStatement remove(db, "DELETE FROM sessions WHERE token_id = ?1");
        remove.bind(1, tokenId);
        return remove.exec() ? sqlite3_changes(db) : 0;
    });
}

QByteArray SessionStore::clearCookieHeader(bool secure)
{
    return QByteArray(kCookieName) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0" + (secure ? "; Secure" : "");
}

QByteArray SessionStore::setCookieHeader(const QByteArray &cookieValue, bool secure)
{
    return QByteArray(kCookieName) + '=' + cookieValue + "; Path=/; HttpOnly; SameSite=Strict; Max-Age="
        + QByteArray::number(kLifetimeDays * 24 * 3600) + (secure ? "; Secure" : "");
}
