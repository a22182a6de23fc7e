/*
 * Takes uploaded browser history and browser profiles into the signed-in account. Each route
 * parses the whole body through HistoryPayload first, so a malformed batch stores nothing, then
 * hands the result to Storage; history also drops the visits the account's never-keep rules
 * refuse. A storage failure that reports the account gone answers 401, any other one 500 with the
 * storage's last error as its cause.
 */
#include "routes/MemoryRoutes.h"

#include "routes/HistoryPayload.h"
#include "storage/NeverKeepMatcher.h"
#include "storage/Storage.h"
#include "storage/tables/NeverKeepRules.h"

MemoryRoutes::MemoryRoutes(Storage &storage)
    : m_storage(storage)
{ }

HttpReply MemoryRoutes::history(const HttpRequest &request, qint64 account)
{
    HistoryPayload::Refusal refusal;
    const auto batch = HistoryPayload::parseVisits(request.body, &refusal);
    if (!batch)
        return HttpReply::error(refusal.status, refusal.message);
    // A visit the account's rules refuse is not stored, and said to be
    // skipped like any other visit left out.
    bool rulesRead = false;
    // The rules are read before anything is stored: when they cannot be read the request fails and
    // nothing is kept, rather than storing visits a rule may refuse.
    const NeverKeepMatcher rules(
        m_storage.withAccount(account, [&](Database &db) { return NeverKeepRules::list(db, account, &rulesRead); }));
    if (!rulesRead)
        return HttpReply::error(500, QStringLiteral("the visits could not be stored"))
            .withCause(QStringLiteral("reading the never-keep rules: ") + m_storage.lastError());
    QList<VisitRecord> kept;
    kept.reserve(batch->visits.size());
    for (const VisitRecord &visit : batch->visits) {
        if (rules.isEmpty() || !rules.refusesVisit(visit.url, visit.title))
            kept.append(visit);
    }
    const int refused = int(batch->visits.size() - kept.size());
    bool accountGone = false;
    const auto counts = m_storage.upsertVisits(account, batch->deviceId, kept, &accountGone);
    // Removed while this upload was on its way: its token is refused now.
    if (!counts && accountGone)
        return HttpReply::error(401, QStringLiteral("unauthorized"));
    if (!counts)
        return HttpReply::error(500, QStringLiteral("the visits could not be stored"))
            .withCause(QStringLiteral("storing visits: ") + m_storage.lastError());
    // The skipped count adds three sources. Example: 10 visits sent, 2 with unusable dates leave 8
    // in the batch; the rules refuse 3, so 5 go to storage; if storage skips 1 of those, the reply
    // says inserted plus updated of the other 4 and skipped 6.
    return HttpReply::json({
        {QStringLiteral("inserted"), counts->inserted},
        {QStringLiteral("updated"), counts->updated},
        {QStringLiteral("skipped"), counts->skipped + batch->skipped + refused},
    });
}

HttpReply MemoryRoutes::browserProfiles(const HttpRequest &request, qint64 account)
{
    HistoryPayload::Refusal refusal;
    const auto profiles = HistoryPayload::parseProfiles(request.body, &refusal);
    if (!profiles)
        return HttpReply::error(refusal.status, refusal.message);
    bool accountGone = false;
    // The profiles sent replace the account's stored ones as a whole, and the reply counts the
    // profiles that were sent.
    const bool stored = m_storage.replaceBrowserProfiles(account, *profiles, &accountGone);
    if (!stored && accountGone)
        return HttpReply::error(401, QStringLiteral("unauthorized"));
    if (!stored)
        return HttpReply::error(500, QStringLiteral("the profiles could not be stored"))
            .withCause(QStringLiteral("storing browser profiles: ") + m_storage.lastError());
    return HttpReply::json(
        {{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("profiles"), int(profiles->size())}});
}
