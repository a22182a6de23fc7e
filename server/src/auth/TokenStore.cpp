/*
 * Issues and checks the desktop app's bearer tokens: issue stores the SHA-256 hex of a fresh "hv_"
 * token and returns the token once, verify looks a presented token up through HashedSecret and
 * stamps its use, list reports every token with a computed expired flag, and revoke marks one
 * revoked. A token that is never used expires an hour after issue, and its row is deleted a day
 * after that. All queries run inside Storage::withConnection, and stamps are whole-second UTC text
 * compared as text in SQL.
 */
#include "auth/TokenStore.h"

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

// Hashes of the issued bearer tokens.
const char *const kTokensVersion1 = R"SQL(
CREATE TABLE tokens(
  id INTEGER PRIMARY KEY,
  token_hash TEXT NOT NULL UNIQUE,
  label TEXT,
  created_at TEXT NOT NULL,
  last_used_at TEXT,
  revoked_at TEXT
);
)SQL";

// Sign-ins list the computer that signed in and when it was first used.
const char *const kTokensVersion3 = R"SQL(
ALTER TABLE tokens ADD COLUMN device TEXT;
ALTER TABLE tokens ADD COLUMN first_used_at TEXT;
UPDATE tokens SET first_used_at = last_used_at;
)SQL";

QString now()
{
    return IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc());
}

// Tokens issued before this and never used are no longer accepted.
QString unusedCutOff(qint64 extraSeconds = 0)
{
    return IsoDate::formatWholeSeconds(
        QDateTime::currentDateTimeUtc().addSecs(-(TokenStore::kUnusedLifetimeSeconds + extraSeconds)));
}

QJsonValue textOrNull(const SqliteStatement &query, int column)
{
    return query.isNull(column) ? QJsonValue(QJsonValue::Null) : QJsonValue(query.text(column));
}

} // namespace

SchemaSteps TokenStore::schema()
{
    return {kTokensVersion1, nullptr, kTokensVersion3};
}

TokenStore::TokenStore(Storage &storage)
    : m_storage(storage)
{ }

std::optional<QString> TokenStore::issue(const QString &label, qint64 *id, const QString &device)
{
    // "hv_" plus 43 base64url characters, 46 in all; the hash covers the prefix too.
    const QByteArray token = kPrefix + Secrets::randomText(32);
    const bool stored = m_storage.withConnection([&](sqlite3 *db) {
        // Sign-ins nobody completed stay listed (as expired) for a day, then go.
        SqliteStatement prune(
            db, "DELETE FROM tokens WHERE last_used_at IS NULL AND revoked_at IS NULL AND created_at <= ?1");
        // Only rows never used and never revoked are deleted; revoked or once-used tokens stay
        // listed.
        prune.bind(1, unusedCutOff(24 * 3600));
        prune.exec();
        SqliteStatement insert(db, "INSERT INTO tokens(token_hash, label, created_at, device) VALUES (?1, ?2, ?3, ?4)");
        insert.bind(1, Secrets::sha256Hex(token));
        insert.bindOptional(2, label);
        insert.bind(3, now());
        insert.bindOptional(4, device);
        if (!insert.exec())
            return false;
        // The rowid is read right after the insert, on the same connection, where
        // sqlite3_last_insert_rowid reports it.
        if (id)
            *id = sqlite3_last_insert_rowid(db);
        return true;
    });
    if (!stored)
        return std::nullopt;
    return QString::fromLatin1(token);
}

std::optional<qint64> TokenStore::verify(const QByteArray &token)
{
    const auto secret = HashedSecret::of(token, kPrefix);
    if (!secret)
        return std::nullopt;
    return m_storage.withConnection([&](sqlite3 *db) -> std::optional<qint64> {
        // A token passes once it has been used, or while it is younger than an hour; a revoked one
        // never passes.
        SqliteStatement query(db,
                              "SELECT id, token_hash FROM tokens WHERE token_hash = ?1 AND revoked_at IS NULL "
                              "AND (last_used_at IS NOT NULL OR created_at > ?2)");
        query.bind(1, secret->hash());
        query.bind(2, unusedCutOff());
        if (!query.next() || !secret->matches(query.text(1)))
            return std::nullopt;
        const qint64 id = query.int64(0);
        const QString stamp = now();
        // coalesce keeps the first stamp in first_used_at, and the <> test skips the write when
        // the token was already stamped this second.
        SqliteStatement touch(db,
                              "UPDATE tokens SET last_used_at = ?2, first_used_at = coalesce(first_used_at, ?2) "
                              "WHERE id = ?1 AND (last_used_at IS NULL OR last_used_at <> ?2)");
        touch.bind(1, id);
        touch.bind(2, stamp);
        touch.exec();
        return id;
    });
}

QJsonArray TokenStore::list()
{
    return m_storage.withConnection([&](sqlite3 *db) {
        QJsonArray tokens;
        // expired is worked out in SQL with the same cut-off verify uses, so the list shows a
        // token as expired exactly when verify would refuse it for age.
        SqliteStatement query(db,
                              "SELECT id, label, created_at, last_used_at, revoked_at, "
                              "(last_used_at IS NULL AND revoked_at IS NULL AND created_at <= ?1), device, "
                              "first_used_at FROM tokens ORDER BY id DESC");
        query.bind(1, unusedCutOff());
        while (query.next()) {
            tokens.append(QJsonObject{
                {QStringLiteral("id"), query.int64(0)},
                {QStringLiteral("label"), textOrNull(query, 1)},
                {QStringLiteral("created_at"), query.text(2)},
                {QStringLiteral("last_used_at"), textOrNull(query, 3)},
                {QStringLiteral("revoked_at"), textOrNull(query, 4)},
                {QStringLiteral("expired"), query.int64(5) != 0},
                {QStringLiteral("device"), textOrNull(query, 6)},
                {QStringLiteral("first_used_at"), textOrNull(query, 7)},
            });
        }
        return tokens;
    });
}

bool TokenStore::revoke(qint64 id)
{
    return m_storage.withConnection([&](sqlite3 *db) {
        // Only an unrevoked row changes, so revoking twice gives false and keeps the first
        // revoked_at.
        SqliteStatement update(db, "UPDATE tokens SET revoked_at = ?2 WHERE id = ?1 AND revoked_at IS NULL");
        update.bind(1, id);
        update.bind(2, now());
        return update.exec() && sqlite3_changes(db) == 1;
    });
}
