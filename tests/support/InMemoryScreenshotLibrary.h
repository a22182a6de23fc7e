#pragma once

#include "core/ports/ScreenshotLibrary.h"

#include <QMutex>
#include <QWaitCondition>

#include <coroutine>

// For engine tests: screenshots held in memory. Thread-safe like the real
// library; remembers how it was asked, and can hold an access request open
// until the test releases it.
class InMemoryScreenshotLibrary : public ScreenshotLibrary
{
    Q_OBJECT

public:
    struct Scan
    {
        std::optional<QDateTime> since;
        std::optional<qint64> limit;
    };

    // Data none means "not readable (yet)".
    void add(const ScannedScreenshot &shot, std::optional<QByteArray> data);
    void setData(const QString &assetId, std::optional<QByteArray> data);
    void remove(const QString &assetId);

    void setAccessGranted(bool granted) { m_accessGranted = granted; }
    // While held, requestAccess() waits for releaseAccess().
    void holdAccess() { m_holdAccess = true; }
    void releaseAccess();
    int accessRequests() const { return m_accessRequests; }

    // While held, scanScreenshots() waits (on its worker thread) for
    // releaseScans(); scans() already lists it.
    void holdScans();
    void releaseScans();
    int finishedScans() const;

    QList<Scan> scans() const;
    QStringList reads() const;

    QCoro::Task<bool> requestAccess() override;
    QList<ScannedScreenshot> scanScreenshots(std::optional<QDateTime> since, std::optional<qint64> limit) override;
    std::optional<QByteArray> getImageData(const QString &assetId) override;

private:
    struct Entry
    {
        ScannedScreenshot shot;
        std::optional<QByteArray> data;
    };
    mutable QMutex m_mutex;
    QList<Entry> m_entries;
    QList<Scan> m_scans;
    QStringList m_reads;
    bool m_accessGranted = true;
    bool m_holdAccess = false;
    int m_accessRequests = 0;
    bool m_holdScans = false;
    int m_finishedScans = 0;
    QWaitCondition m_scansReleased;
    QList<std::coroutine_handle<>> m_waitingForAccess;
};
