#pragma once

#include <QDateTime>
#include <QString>

// One screenshot of the library as a scan reports it. A plain value: callers
// copy what they need into their own records.
struct ScannedScreenshot
{
    // Stable while the file exists; the tracker's key.
    QString assetId;
    // When the library has no date for it, the time of the scan.
    QDateTime creationDate;
    qint64 pixelWidth = 0;
    qint64 pixelHeight = 0;

    friend bool operator==(const ScannedScreenshot &, const ScannedScreenshot &) = default;
};
