#pragma once

#include "storage/Migrations.h"

#include <QByteArray>
#include <QString>
#include <optional>

class Storage;

// Anti-forgery values for the sign-in forms: another web site can make the
// owner's browser post to this service, but it cannot read the form to learn
// the nonce. A nonce is a time and a keyed hash of that time and the
// requester, so nothing is stored: no one's page loads can push out anyone
// else's form, and a nonce read by one client is no use to another. The key
// is kept in the archive's database, so every process in front of it accepts
// the forms the others served, and a restart voids none.
class FormNonces
{
public:
    static constexpr int kLifetimeSeconds = 600;

    // The table of the key, in the archive's schema versions.
    static SchemaSteps schema();

    // With the archive's key, made on first use by whichever process comes
    // first. Should the database not give one, a key of this process alone:
    // its forms then work only here.
    explicit FormNonces(Storage &storage);
    // With a key of this process alone.
    FormNonces();

    // requester: who loads the form (see Requester), the same text verify() gets.
    QByteArray issue(const QString &requester) const;
    // Whether the nonce was issued here to this requester within its lifetime.
    bool verify(const QByteArray &nonce, const QString &requester) const;

    // The same, at a given time (seconds since the epoch), for tests.
    QByteArray issueAt(qint64 issuedAt, const QString &requester) const;
    bool verifyAt(const QByteArray &nonce, const QString &requester, qint64 now) const;

private:
    static std::optional<QByteArray> sharedKey(Storage &storage, QString *error);
    QByteArray mac(const QByteArray &issuedAt, const QString &requester) const;

    QByteArray m_key;
};
