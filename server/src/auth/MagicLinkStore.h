#pragma once

#include "storage/Migrations.h"

#include <QByteArray>
#include <QString>
#include <optional>

class Storage;

// One-time sign-in links for requests from other machines. The code is
// printed once (to the log); the archive keeps its hash, where the link leads
// and when it expires.
class MagicLinkStore
{
public:
    struct Redeemed
    {
        QString nextPath; // empty: sign the desktop app in
        QString label;
        QString state; // the desktop app's, echoed in its callback; may be empty
        QString device;
    };

    // Anyone who can reach the service may ask for a link. Each requester
    // (a local OS user, an address, a client behind a proxy) gets a few; the
    // total only keeps the log and table small, and is high enough that a
    // handful of requesters cannot use it up for everyone else.
    static constexpr int kMaxOutstanding = 200;
    static constexpr int kMaxOutstandingPerRequester = 3;

    struct Outstanding
    {
        int total = 0;
        int fromRequester = 0;
    };

    // The magic_links table, in the archive's schema versions.
    static SchemaSteps schema();

    explicit MagicLinkStore(Storage &storage);

    // Unused, unexpired links, in all and asked for by this requester.
    Outstanding outstanding(const QString &requester);
    // requester: who asked, as text (see Requester).
    std::optional<QByteArray> create(const QString &nextPath, const QString &label, const QString &state,
                                     const QString &requester, int validMinutes, const QString &device = {});
    // Whether the code names an unused, unexpired link; leaves it unused.
    bool isPending(const QByteArray &code);
    // Marks the link used; none when unknown, used already or expired. Two
    // concurrent redemptions of one code cannot both succeed.
    std::optional<Redeemed> redeem(const QByteArray &code);

private:
    Storage &m_storage;
};
