#pragma once

#include <QDateTime>

#include <optional>

// How far a run may move its saved point in time. Dates are saved in whole
// seconds and scans select what lies strictly after the saved point, so a
// point is always truncated, never rounded up, and kept strictly before
// anything that still has to be seen again.
namespace SyncPoint {

// Whole seconds, rounded down.
QDateTime truncateToSeconds(const QDateTime &date);

// The screenshot run's new last sync date: the time its scan was taken, but
// strictly before the oldest screenshot that is to be tried again.
QDateTime afterScreenshotRun(const QDateTime &scanTakenAt, const std::optional<QDateTime> &oldestToRetry);

// A history point as config.json can hold it: whole seconds, at most the
// last second of the year 9999 (a later year has no four-digit form).
QDateTime savableHistoryPoint(const QDateTime &date);

} // namespace SyncPoint
