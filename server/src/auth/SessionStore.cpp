#include "auth/SessionStore.h"

#include "auth/Secrets.h"
#include "core/common/IsoDate.h"
#include "core/common/SqliteStatement.h"
#include "storage/Storage.h"

#include <QDateTime>

SessionStore::SessionStore(Storage &storage)
    : m_storage(storage)
{ }

std::optional<QByteArray> SessionStore::create(const QString &label)
{
    const QByteArray value = Secrets::randomText(32);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const bool stored = m_storage.withConnection([&](sqlite3 *db) {
        SqliteStatement prune(db, "DELETE FROM sessions WHERE expires_at <= ?1");
        prune.bind(1, IsoDate::formatWholeSeconds(now));
        prune.exec();
        SqliteStatement insert(
            db, "INSERT INTO sessions(session_hash, label, created_at, expires_at) VALUES (?1, ?2, ?3, ?4)");
        insert.bind(1, Secrets::sha256Hex(value));
        insert.bindOptional(2, label);
        insert.bind(3, IsoDate::formatWholeSeconds(now));
        insert.bind(4, IsoDate::formatWholeSeconds(now.addDays(kLifetimeDays)));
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

QByteArray SessionStore::setCookieHeader(const QByteArray &cookieValue, bool secure)
{
    return QByteArray(kCookieName) + '=' + cookieValue + "; Path=/; HttpOnly; SameSite=Strict; Max-Age="
        + QByteArray::number(kLifetimeDays * 24 * 3600) + (secure ? "; Secure" : "");
}
