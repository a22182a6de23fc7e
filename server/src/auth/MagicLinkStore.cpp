#include "auth/MagicLinkStore.h"

#include "auth/Secrets.h"
#include "core/common/IsoDate.h"
#include "core/common/SqliteStatement.h"
#include "storage/Storage.h"

#include <QDateTime>

MagicLinkStore::MagicLinkStore(Storage &storage)
    : m_storage(storage)
{ }

int MagicLinkStore::outstanding()
{
    return m_storage.withConnection([](sqlite3 *db) {
        SqliteStatement query(db, "SELECT count(*) FROM magic_links WHERE used_at IS NULL AND expires_at > ?1");
        query.bind(1, IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc()));
        return query.next() ? int(query.int64(0)) : 0;
    });
}

std::optional<QByteArray> MagicLinkStore::create(const QString &nextPath, const QString &label, int validMinutes)
{
    const QByteArray code = Secrets::randomText(32);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const bool stored = m_storage.withConnection([&](sqlite3 *db) {
        SqliteStatement prune(db, "DELETE FROM magic_links WHERE expires_at <= ?1");
        prune.bind(1, IsoDate::formatWholeSeconds(now));
        prune.exec();
        SqliteStatement insert(db,
                               "INSERT INTO magic_links(code_hash, next_path, label, created_at, expires_at) "
                               "VALUES (?1, ?2, ?3, ?4, ?5)");
        insert.bind(1, Secrets::sha256Hex(code));
        insert.bind(2, nextPath);
        insert.bindOptional(3, label);
        insert.bind(4, IsoDate::formatWholeSeconds(now));
        insert.bind(5, IsoDate::formatWholeSeconds(now.addSecs(qint64(validMinutes) * 60)));
        return insert.exec();
    });
    if (!stored)
        return std::nullopt;
    return code;
}

std::optional<MagicLinkStore::Redeemed> MagicLinkStore::redeem(const QByteArray &code)
{
    if (code.isEmpty() || code.size() > 256)
        return std::nullopt;
    const QString hash = Secrets::sha256Hex(code);
    return m_storage.withConnection([&](sqlite3 *db) -> std::optional<Redeemed> {
        // One statement both checks and spends the code.
        SqliteStatement spend(db,
                              "UPDATE magic_links SET used_at = ?2 "
                              "WHERE code_hash = ?1 AND used_at IS NULL AND expires_at > ?2 "
                              "RETURNING code_hash, next_path, label");
        spend.bind(1, hash);
        spend.bind(2, IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc()));
        if (!spend.next() || !Secrets::constantTimeEquals(spend.text(0).toLatin1(), hash.toLatin1()))
            return std::nullopt;
        Redeemed redeemed{spend.text(1), spend.isNull(2) ? QString() : spend.text(2)};
        // Drain the statement so the update is complete before the lock is released.
        while (spend.next()) { }
        return redeemed;
    });
}
