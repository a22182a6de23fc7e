#pragma once

#include "storage/Records.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// The JSON bodies of the history endpoints, checked completely before
// anything is stored: a malformed visit refuses the whole batch, while a
// visit whose date cannot be used is only left out and counted.
namespace HistoryPayload {

inline constexpr int kMaxVisitsPerRequest = 1000;
inline constexpr int kMaxProfilesPerRequest = 500;

struct Refusal
{
    int status = 400;
    QString message;
};

struct VisitBatch
{
    QString deviceId;
    QList<VisitRecord> visits;
    int skipped = 0; // visits left out for their date
};

std::optional<VisitBatch> parseVisits(const QByteArray &body, Refusal *refusal);
std::optional<QList<BrowserProfileRecord>> parseProfiles(const QByteArray &body, Refusal *refusal);

} // namespace HistoryPayload
