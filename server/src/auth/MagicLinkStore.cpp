/*
 * Stores one-time sign-in link codes by their SHA-256 hex and spends them. create() makes a random
 * code, drops expired rows and inserts the hash with its path, label, state, requester, device and
 * UTC times. isPending() looks a code up without using it, and redeem() sets used_at in the same
 * statement that checks it. Every query compares times as text, which orders as time because both
 * sides are written by IsoDate::formatWholeSeconds in UTC.
 */
#include "auth/MagicLinkStore.h"

#include "auth/HashedSecret.h"
#include "auth/Secrets.h"
#include "core/common/IsoDate.h"
#include "core/common/SqliteStatement.h"
#include "storage/Migrations.h"
#include "storage/Storage.h"

#include <QDateTime>

namespace {

// Hashes of one-time sign-in links.
const char *const kMagicLinksVersion1 = R"SQL(
CREATE TABLE magic_links(
  id INTEGER PRIMARY KEY,
  code_hash TEXT NOT NULL UNIQUE,
  next_path TEXT,
  label TEXT,
  created_at TEXT NOT NULL,
  expires_at TEXT NOT NULL,
  used_at TEXT
);
)SQL";

// The desktop app's sign-in state travels with a link; links are counted
// per requesting address.
const char *const kMagicLinksVersion2 = R"SQL(
ALTER TABLE magic_links ADD COLUMN state TEXT;
ALTER TABLE magic_links ADD COLUMN requester TEXT;
)SQL";

// The computer that asked, for the sign-ins list.
const char *const kMagicLinksVersion3 = R"SQL(
ALTER TABLE magic_links ADD COLUMN device TEXT;
)SQL";

} // namespace

SchemaSteps MagicLinkStore::schema()
{
    // Each later step alters the table an earlier one made, so the steps must keep this order and
    // only be appended to.
    return {kMagicLinksVersion1, kMagicLinksVersion2, kMagicLinksVersion3};
}

MagicLinkStore::MagicLinkStore(Storage &storage)
    : m_storage(storage)
{ }

MagicLinkStore::Outstanding MagicLinkStore::outstanding(const QString &requester)
{
    // Counts every live link (unused, unexpired) and, of those, the ones this requester made: the
    // comparison yields 1 or 0, and coalesce turns the sum over no rows into 0.
    return m_storage.withConnection([&](sqlite3 *db) {
        SqliteStatement query(db,
                              "SELECT count(*), coalesce(sum(requester = ?2), 0) FROM magic_links "
                              "WHERE used_at IS NULL AND expires_at > ?1");
        query.bind(1, IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc()));
        query.bind(2, requester);
        // A failed query gives a default Outstanding.
        return query.next() ? Outstanding{int(query.int64(0)), int(query.int64(1))} : Outstanding{};
    });
}

std::optional<QByteArray> MagicLinkStore::create(const QString &nextPath, const QString &label, const QString &state,
                                                 const QString &requester, int validMinutes, const QString &device)
{
    // The plain code goes back to the caller; only its hash is written to code_hash.
    const QByteArray code = Secrets::randomText(32);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const bool stored = m_storage.withConnection([&](sqlite3 *db) {
        // Expired links are pruned on every create; the prune's result is not checked, so a failed
        // prune does not stop the insert.
        SqliteStatement prune(db, "DELETE FROM magic_links WHERE expires_at <= ?1");
        prune.bind(1, IsoDate::formatWholeSeconds(now));
        prune.exec();
        SqliteStatement insert(
            db,
            "INSERT INTO magic_links(code_hash, next_path, label, created_at, expires_at, state, requester, device) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        insert.bind(1, Secrets::sha256Hex(code));
        insert.bind(2, nextPath);
        insert.bindOptional(3, label);
        insert.bind(4, IsoDate::formatWholeSeconds(now));
        // For example, 15 minutes made at 10:00:00 expire at 10:15:00; the qint64 keeps the
        // multiplication out of int range.
        insert.bind(5, IsoDate::formatWholeSeconds(now.addSecs(qint64(validMinutes) * 60)));
        // An empty but non-null state is turned into a null QString before bindOptional.
        insert.bindOptional(6, state.isEmpty() ? QString() : state);
        insert.bind(7, requester);
        insert.bindOptional(8, device);
        return insert.exec();
    });
    // A failed insert, for instance a clash on the unique code_hash, gives none.
    if (!stored)
        return std::nullopt;
    return code;
}

bool MagicLinkStore::isPending(const QByteArray &code)
{
    // Codes that are empty or over 256 bytes are refused before the database is touched.
    const auto secret = HashedSecret::of(code);
    if (!secret)
        return false;
    return m_storage.withConnection([&](sqlite3 *db) {
        SqliteStatement query(db,
                              "SELECT code_hash FROM magic_links WHERE code_hash = ?1 AND used_at IS NULL "
                              "AND expires_at > ?2");
        query.bind(1, secret->hash());
        query.bind(2, IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc()));
        // The row is found by its hash; matches() then compares that hash in constant time.
        return query.next() && secret->matches(query.text(0));
    });
}

std::optional<MagicLinkStore::Redeemed> MagicLinkStore::redeem(const QByteArray &code)
{
    const auto secret = HashedSecret::of(code);
    if (!secret)
        return std::nullopt;
    return m_storage.withConnection([&](sqlite3 *db) -> std::optional<Redeemed> {
        // One statement both checks and spends the code.
        SqliteStatement spend(db,
                              "UPDATE magic_links SET used_at = ?2 "
                              "WHERE code_hash = ?1 AND used_at IS NULL AND expires_at > ?2 "
                              "RETURNING code_hash, next_path, label, state, device");
        spend.bind(1, secret->hash());
        // The same time is both used_at and the expiry bound, so a link is spent only while still
        // unexpired.
        spend.bind(2, IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc()));
        // No row covers unknown, already used and expired codes alike; they are not told apart
        // here.
        if (!spend.next() || !secret->matches(spend.text(0)))
            return std::nullopt;
        // label, state and device come back empty when NULL.
        Redeemed redeemed{spend.text(1), spend.isNull(2) ? QString() : spend.text(2),
                          spend.isNull(3) ? QString() : spend.text(3), spend.isNull(4) ? QString() : spend.text(4)};
        // Drain the statement so the update is complete before the lock is released.
        while (spend.next()) { }
        return redeemed;
    });
}
