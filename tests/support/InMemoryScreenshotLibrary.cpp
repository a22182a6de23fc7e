/*
 * Holds screenshots with optional image bytes behind one mutex, so scans and reads from other
 * threads see one list. Scans and reads are recorded as they are asked for. holdScans blocks scans
 * until releaseScans, and held access requests wait as suspended coroutines until releaseAccess.
 */
#include "InMemoryScreenshotLibrary.h"

#include <algorithm>

void InMemoryScreenshotLibrary::add(const ScannedScreenshot &shot, std::optional<QByteArray> data)
{
    QMutexLocker locker(&m_mutex);
    m_entries.append({shot, std::move(data)});
}

void InMemoryScreenshotLibrary::setData(const QString &assetId, std::optional<QByteArray> data)
{
    QMutexLocker locker(&m_mutex);
    for (Entry &entry : m_entries) {
        if (entry.shot.assetId == assetId)
            entry.data = data;
    }
}

void InMemoryScreenshotLibrary::remove(const QString &assetId)
{
    QMutexLocker locker(&m_mutex);
    m_entries.removeIf([&](const Entry &entry) { return entry.shot.assetId == assetId; });
}

void InMemoryScreenshotLibrary::releaseAccess()
{
    m_holdAccess = false;
    // The list is emptied before resuming, so nothing is added to the list being iterated. A
    // repeated request no longer waits anyway, because the hold is already off.
    const auto waiting = std::exchange(m_waitingForAccess, {});
    for (const std::coroutine_handle<> handle : waiting)
        handle.resume();
}

QList<InMemoryScreenshotLibrary::Scan> InMemoryScreenshotLibrary::scans() const
{
    QMutexLocker locker(&m_mutex);
    return m_scans;
}

QStringList InMemoryScreenshotLibrary::reads() const
{
    QMutexLocker locker(&m_mutex);
    return m_reads;
}

QCoro::Task<bool> InMemoryScreenshotLibrary::requestAccess()
{
    // Counted before any wait. The result is read after resuming, so the granted flag's value at
    // release time decides it.
    ++m_accessRequests;
    struct Held
    {
        InMemoryScreenshotLibrary *library;
        bool await_ready() const noexcept { return !library->m_holdAccess; }
        void await_suspend(std::coroutine_handle<> handle) { library->m_waitingForAccess.append(handle); }
        void await_resume() const noexcept { }
    };
    co_await Held{this};
    co_return m_accessGranted;
}

void InMemoryScreenshotLibrary::holdScans()
{
    QMutexLocker locker(&m_mutex);
    m_holdScans = true;
}

void InMemoryScreenshotLibrary::releaseScans()
{
    QMutexLocker locker(&m_mutex);
    m_holdScans = false;
    m_scansReleased.wakeAll();
}

int InMemoryScreenshotLibrary::finishedScans() const
{
    QMutexLocker locker(&m_mutex);
    return m_finishedScans;
}

QList<ScannedScreenshot> InMemoryScreenshotLibrary::scanScreenshots(std::optional<QDateTime> since,
                                                                    std::optional<qint64> limit)
{
    QMutexLocker locker(&m_mutex);
    // Recorded before the hold, so a held scan already shows in scans() while finishedScans() has
    // not counted it yet.
    m_scans.append({since, limit});
    while (m_holdScans)
        m_scansReleased.wait(&m_mutex);
    ++m_finishedScans;
    QList<ScannedScreenshot> found;
    for (const Entry &entry : std::as_const(m_entries)) {
        // Keeps only shots strictly newer than since; one created exactly at since is left out.
        if (!since || entry.shot.creationDate > *since)
            found.append(entry.shot);
    }
    // Sorts newest first, and equal dates keep the order they were added in. With a limit of 2 and
    // 5 shots found, the two newest come back.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.creationDate > b.creationDate; });
    if (limit && *limit < found.size())
        found.resize(*limit);
    return found;
}

std::optional<QByteArray> InMemoryScreenshotLibrary::getImageData(const QString &assetId)
{
    QMutexLocker locker(&m_mutex);
    m_reads.append(assetId);
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry.shot.assetId == assetId)
            return entry.data;
    }
    return std::nullopt;
}
