/*
 * Issues and checks anti-forgery nonces of the form "<seconds>_<mac>", where the mac is an
 * HMAC-SHA256 over the seconds and the requester, keyed by m_key. The key comes from the form_key
 * row shared through the archive, or from random bytes of this process when that row cannot be
 * read. issue() and verify() read the clock and hand over to issueAt() and verifyAt(). Those
 * rebuild the mac from the time written in the nonce and compare it in constant time, so no nonce
 * is ever stored.
 */
#include "auth/FormNonces.h"

#include "auth/Secrets.h"
#include "log/ServerLog.h"
#include "storage/Storage.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>

namespace {

// Unpadded Base64url is used both for the stored key's text and for the mac inside a nonce.
constexpr auto kEncoding = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// One row at most: the key every process signs its forms with.
const char *const kFormKeyVersion4 = R"SQL(
CREATE TABLE form_key(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  key TEXT NOT NULL
);
)SQL";

QByteArray randomKey()
{
    // This key belongs to this process alone, decoded with the same encoding the stored key is
    // read with.
    return QByteArray::fromBase64(Secrets::randomText(32), kEncoding);
}

} // namespace

SchemaSteps FormNonces::schema()
{
    return {{nullptr, nullptr, nullptr, kFormKeyVersion4}, {nullptr, nullptr, nullptr, kFormKeyVersion4}};
}

FormNonces::FormNonces(Storage &storage)
{
    QString error;
    if (const auto key = sharedKey(storage, &error)) {
        m_key = *key;
        return;
    }
    // The log carries the database's message; with the fallback key, forms served by other
    // processes fail verify() here.
    ServerLog::line(QStringLiteral("cannot read the sign-in forms' key from the archive (%1); forms served here "
                                   "are accepted only here until a restart")
                        .arg(error));
    m_key = randomKey();
}

FormNonces::FormNonces()
    : m_key(randomKey())
{ }

std::optional<QByteArray> FormNonces::sharedKey(Storage &storage, QString *error)
{
    return storage.withConnection([error](Database &db) -> std::optional<QByteArray> {
        // Processes starting together may both offer a key: the first one
        // stored wins, and all of them read that one back.
        SqlStatement offer(db, "INSERT INTO form_key(id, key) VALUES (1, ?1) ON CONFLICT DO NOTHING");
        // A fresh key is offered on every construction; when the row already exists, the insert
        // does nothing and the existing key is kept.
        offer.bind(1, Secrets::randomText(32));
        SqlStatement read(db, "SELECT key FROM form_key WHERE id = 1");
        if (!offer.exec() || !read.next()) {
            *error = db.errorMessage();
            return std::nullopt;
        }
        // A stored value that decodes to fewer than 32 bytes is refused, and the constructor then
        // falls back to its own key.
        const QByteArray key = QByteArray::fromBase64(read.text(0).toLatin1(), kEncoding);
        if (key.size() < 32) {
            *error = QStringLiteral("the stored key is too short");
            return std::nullopt;
        }
        return key;
    });
}

QByteArray FormNonces::mac(const QByteArray &issuedAt, const QString &requester) const
{
    // Since the time is digits only, the '\n' keeps time and requester apart in the hashed text.
    return QMessageAuthenticationCode::hash(issuedAt + '\n' + requester.toUtf8(), m_key, QCryptographicHash::Sha256)
        .toBase64(kEncoding);
}

QByteArray FormNonces::issue(const QString &requester) const
{
    return issueAt(QDateTime::currentSecsSinceEpoch(), requester);
}

QByteArray FormNonces::issueAt(qint64 issuedAt, const QString &requester) const
{
    const QByteArray time = QByteArray::number(issuedAt);
    // For example, issueAt(1000, r) gives "1000_" followed by the Base64url HMAC of "1000\nr".
    return time + '_' + mac(time, requester);
}

bool FormNonces::verify(const QByteArray &nonce, const QString &requester) const
{
    return verifyAt(nonce, requester, QDateTime::currentSecsSinceEpoch());
}

bool FormNonces::verifyAt(const QByteArray &nonce, const QString &requester, qint64 now) const
{
    // The time has digits only, so the first '_' ends it.
    const qsizetype dot = nonce.indexOf('_');
    // indexOf gives -1 without a '_' and 0 for a leading '_', both refused since no time precedes
    // it; nonces over 128 bytes are refused before any hashing.
    if (dot <= 0 || nonce.size() > 128)
        return false;
    const QByteArray time = nonce.first(dot);
    bool ok = false;
    // Example with kLifetimeSeconds 600 and now = 1000: an issuedAt of 400 passes (age 600) and
    // 399 fails; up to 1060 passes as a clock step back, and 1061 fails; a non-numeric time leaves
    // ok false.
    const qint64 issuedAt = time.toLongLong(&ok);
    // A small step back of the clock must not void a form just shown.
    if (!ok || issuedAt > now + 60 || now - issuedAt > kLifetimeSeconds)
        return false;
    // The mac is recomputed from the nonce's own time text, so a changed time or another requester
    // yields a different mac.
    return Secrets::constantTimeEquals(nonce.sliced(dot + 1), mac(time, requester));
}
