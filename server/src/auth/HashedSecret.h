#pragma once

#include <QByteArrayView>
#include <QString>
#include <optional>

// A secret the service handed out (token, session cookie, magic-link code) as
// the archive looks it up: by its SHA-256, which tells a timing observer
// nothing about any stored secret, with the final comparison in constant time
// regardless.
class HashedSecret
{
public:
    // Longer values were never handed out; refusing them keeps hashing cheap.
    static constexpr qsizetype kMaxLength = 256;

    // None when the value cannot be one of ours: empty, too long, or without
    // the prefix its kind always has.
    static std::optional<HashedSecret> of(QByteArrayView value, QByteArrayView prefix = {});

    // The hex SHA-256 the archive stores and looks up.
    const QString &hash() const { return m_hash; }
    // Whether a stored hash found by the lookup is this one.
    bool matches(const QString &storedHash) const;

private:
    explicit HashedSecret(QString hash)
        : m_hash(std::move(hash))
    { }

    QString m_hash;
};
