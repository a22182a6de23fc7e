#pragma once

#include "storage/Migrations.h"

#include <QJsonArray>
#include <QString>
#include <optional>

class Storage;

// The bearer tokens of the desktop app. A token is shown once, in the sign-in
// redirect; the archive keeps its SHA-256 only.
class TokenStore
{
public:
    static constexpr auto kPrefix = "hv_";
    // A token nobody uses within this time of its issue expires: a sign-in
    // started in a browser without the app must not leave a live token.
    static constexpr qint64 kUnusedLifetimeSeconds = 3600;

    // The tokens table, in the archive's schema versions.
    static SchemaSteps schema();

    explicit TokenStore(Storage &storage);

    // A fresh token ("hv_" + 32 random bytes), its row id in *id; none if it
    // could not be stored. label and device say what signed in (SignInClient).
    // The token signs in to account.
    std::optional<QString> issue(qint64 account, const QString &label, qint64 *id = nullptr,
                                 const QString &device = {});
    struct Verified
    {
        qint64 id = 0;
        qint64 account = 0;
    };
    // The token's id and account when it was issued here, is not revoked and
    // has not expired unused.
    std::optional<Verified> verify(const QByteArray &token);
    // The account's tokens: [{id, label, device, created_at, first_used_at,
    // last_used_at, revoked_at, expired}], newest first.
    QJsonArray list(qint64 account);
    // false when the account has no such token or it was revoked already.
    bool revoke(qint64 account, qint64 id);

private:
    Storage &m_storage;
};
