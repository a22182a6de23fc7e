/*
 * Hashes a handed-out secret after cheap shape checks, and compares a stored hash with it in
 * constant time.
 */
#include "auth/HashedSecret.h"

#include "auth/Secrets.h"

std::optional<HashedSecret> HashedSecret::of(QByteArrayView value, QByteArrayView prefix)
{
    // An empty prefix lets any value through, since every view starts with an empty one.
    if (value.isEmpty() || value.size() > kMaxLength || !value.startsWith(prefix))
        return std::nullopt;
    return HashedSecret(Secrets::sha256Hex(value));
}

bool HashedSecret::matches(const QString &storedHash) const
{
    return Secrets::constantTimeEquals(storedHash.toLatin1(), m_hash.toLatin1());
}
