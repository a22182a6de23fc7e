#include "auth/FormNonces.h"

#include "auth/Secrets.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>

namespace {

constexpr auto kEncoding = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

} // namespace

FormNonces::FormNonces()
    : m_key(QByteArray::fromBase64(Secrets::randomText(32), kEncoding))
{ }

QByteArray FormNonces::mac(const QByteArray &issuedAt, const QString &requester) const
{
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
    if (dot <= 0 || nonce.size() > 128)
        return false;
    const QByteArray time = nonce.first(dot);
    bool ok = false;
    const qint64 issuedAt = time.toLongLong(&ok);
    // A small step back of the clock must not void a form just shown.
    if (!ok || issuedAt > now + 60 || now - issuedAt > kLifetimeSeconds)
        return false;
    return Secrets::constantTimeEquals(nonce.sliced(dot + 1), mac(time, requester));
}
