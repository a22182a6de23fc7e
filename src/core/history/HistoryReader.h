#pragma once

#include "HistoryVisit.h"
#include "core/common/BrowserProfileRef.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

// Reads a profile's recent visits from the browser's own history database.
// Stateless and never failing: anything unreadable yields an empty result.
// Safe to call from any thread.
namespace BrowserHistoryScanner {

// One page of a profile's visits newer than since (strictly), oldest first,
// at most limit rows before URL filtering, for reading a long history in
// pieces: the next page starts after lastRowAt. rowsRead and lastRowAt count
// the rows the URL filter dropped, so a page of only filtered rows still
// moves on. The browser's files are only copied, never opened; the copy is
// removed before returning.
struct HistoryPage
{
    QList<HistoryVisit> visits;
    int rowsRead = 0;
    // The newest row's time; invalid when no row was read.
    QDateTime lastRowAt;
};
HistoryPage scanHistoryPage(const BrowserProfileRef &profile, const QDateTime &since, int limit);

// The file-system path of the profile's history database; none for kinds
// without a user-data root on Linux (arc, safari).
std::optional<QString> historyDatabaseURL(const BrowserProfileRef &profile);

} // namespace BrowserHistoryScanner
