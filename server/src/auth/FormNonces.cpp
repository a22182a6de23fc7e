#include "auth/FormNonces.h"

#include "auth/Secrets.h"

QByteArray FormNonces::issue()
{
    const QByteArray nonce = Secrets::randomText(24);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QMutexLocker lock(&m_mutex);
    pruneLocked(now);
    // Page loads nobody submits must not grow the table without bound.
    while (m_expiry.size() >= kMaxOutstanding) {
        auto oldest = m_expiry.begin();
        for (auto it = m_expiry.begin(); it != m_expiry.end(); ++it) {
            if (it.value() < oldest.value())
                oldest = it;
        }
        m_expiry.erase(oldest);
    }
    m_expiry.insert(Secrets::sha256Hex(nonce).toLatin1(), now.addSecs(kLifetimeSeconds));
    return nonce;
}

bool FormNonces::consume(const QByteArray &nonce)
{
    if (nonce.isEmpty())
        return false;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QMutexLocker lock(&m_mutex);
    pruneLocked(now);
    return m_expiry.remove(Secrets::sha256Hex(nonce).toLatin1()) > 0;
}

void FormNonces::pruneLocked(const QDateTime &now)
{
    for (auto it = m_expiry.begin(); it != m_expiry.end();) {
        if (it.value() <= now)
            it = m_expiry.erase(it);
        else
            ++it;
    }
}
