#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMutex>

// One-time anti-forgery values for the sign-in forms: another web
// site can make the owner's browser post to this service, but it cannot read
// the form to learn the nonce. Kept in memory only; a restart voids them.
class FormNonces
{
public:
    static constexpr int kLifetimeSeconds = 600;
    static constexpr int kMaxOutstanding = 256;

    QByteArray issue();
    // true once per issued nonce within its lifetime.
    bool consume(const QByteArray &nonce);

private:
    void pruneLocked(const QDateTime &now);

    QMutex m_mutex;
    QHash<QByteArray, QDateTime> m_expiry; // keyed by hash
};
