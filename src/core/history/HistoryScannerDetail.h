#pragma once

// The history scanner's inner steps, reached directly only by its tests and
// benchmark; everything else goes through HistoryReader.h, HistoryUrlFilter.h
// and ProfileDiscovery.h.

#include "HistoryReader.h"
#include "HistoryVisit.h"
#include "core/common/BrowserProfileRef.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

struct sqlite3;

namespace BrowserHistoryScanner::detail {

// --- Reader ----------------------------------------------------------------

// The cut-off in each database's own time base.
qint64 chromiumCutoff(const QDateTime &since);
qint64 firefoxCutoff(const QDateTime &since);
double safariCutoff(const QDateTime &since);

// Opens a private copy of a history database for reading, or none when it
// is not one. Read-only, unless the copy holds a hot journal that must be
// rolled back first. The caller closes it.
sqlite3 *openCopy(const QString &copyPath);

// One page read from an open history database (Safari keeps no files on
// Linux, so its query is reached only this way).
HistoryPage queryPage(sqlite3 *db, const BrowserProfileRef &profile, const QDateTime &since, int limit);

// --- URL filter ------------------------------------------------------------

// The lower-cased host (no final dot) and decoded path of an http(s) URL.
struct UrlHostAndPath
{
    QString host;
    QString path;
    friend bool operator==(const UrlHostAndPath &, const UrlHostAndPath &) = default;
};
// By QUrl's rules; none when invalid, not http(s) or without a host.
std::optional<UrlHostAndPath> splitHttpUrl(const QString &text);
// The same answer without QUrl for plain ASCII http(s) URLs; none for
// anything it leaves to splitHttpUrl (escapes, IDN, IPv6, user info, ...).
std::optional<UrlHostAndPath> splitPlainHttpUrl(QStringView text);

// --- Discovery -------------------------------------------------------------

QList<BrowserProfileRef> discoverChromiumProfiles(BrowserKind kind);
QList<BrowserProfileRef> discoverFirefoxProfiles();
// "k3x9f2ab.default-release" -> "Default-release"; the folder name when empty.
QString firefoxProfileLabel(const QString &folderName);

} // namespace BrowserHistoryScanner::detail
