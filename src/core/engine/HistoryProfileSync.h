#pragma once

#include "ServiceContact.h"
#include "core/common/BrowserProfileRef.h"
#include "core/service/HistoryUploader.h"

#include <QDateTime>
#include <QString>

#include <QCoroTask>

#include <optional>

// Brings one browser profile's history up to date: reads it oldest first in
// pages of at most kPageSize visits, each read on a worker thread, and
// uploads each page before reading the next, until everything since the
// profile's sync point is sent. The point only moves past visits that were
// uploaded or dropped (by the URL filter or a never-keep site); a failed
// page stops the profile there, so nothing is skipped for good.
struct HistoryProfileSync
{
    static constexpr int kPageSize = 5000;

    struct Result
    {
        // Visits the service took that no earlier page or run had sent (a
        // page re-reads the last millisecond of the one before it).
        qint64 acked = 0;
        // Where the next run starts; none when it did not move.
        std::optional<QDateTime> syncPoint;
        bool unauthorized = false;
        ServiceContact contact;
    };

    // Visits to neverKeepHosts (hosts as siteRuleHost gives them) and their
    // subdomains are never sent.
    static QCoro::Task<Result> run(BrowserProfileRef profile, QDateTime since, HistoryUploader uploader,
                                   QString deviceId, QStringList neverKeepHosts = {});
};
