#pragma once

#include "storage/Migrations.h"

#include <QByteArray>
#include <QString>
#include <optional>

class Storage;

// One-time sign-in links, each for one account, made by an admin (the
// command line's --invite or the dashboard's Accounts page) and shown once to
// that admin; the archive keeps the code's hash, where the link leads and
// when it expires.
class MagicLinkStore
{
public:
    struct Redeemed
    {
        QString nextPath; // empty: sign the desktop app in
        QString label;
        QString state; // the desktop app's, echoed in its callback; may be empty
        QString device;
        qint64 account = 0;
    };

    // Why a code does not sign in, so the page can say so plainly.
    enum class Refusal { None, Unknown, Used, Expired, AccountRemoved };

    // The magic_links table, in the archive's schema versions.
    static SchemaSteps schema();

    explicit MagicLinkStore(Storage &storage);

    // requester: who made it, as text (an admin's account, the command line).
    std::optional<QByteArray> create(qint64 account, const QString &nextPath, const QString &label,
                                     const QString &state, const QString &requester, int validMinutes,
                                     const QString &device = {});
    // Whether the code names an unused, unexpired link of an account that
    // still exists (Refusal::None); leaves it unused.
    Refusal check(const QByteArray &code);
    // Marks the link used; none with *why when it cannot sign in. Two
    // concurrent redemptions of one code cannot both succeed.
    std::optional<Redeemed> redeem(const QByteArray &code, Refusal *why);
    // What a page says for a refusal.
    static QString explain(Refusal why);

private:
    Storage &m_storage;
};
