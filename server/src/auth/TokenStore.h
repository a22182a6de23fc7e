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
    std::optional<QString> issue(const QString &label, qint64 *id = nullptr, const QString &device = {});
    // The token's id when it was issued here, is not revoked and has not
    // expired unused.
    std::optional<qint64> verify(const QByteArray &token);
    // [{id, label, device, created_at, first_used_at, last_used_at,
    // revoked_at, expired}], newest first.
    QJsonArray list();
    // false when there is no such token or it was revoked already.
    bool revoke(qint64 id);

private:
    Storage &m_storage;
};
