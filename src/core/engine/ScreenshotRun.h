#pragma once

#include "RecentUpload.h"
#include "ServiceContact.h"
#include "core/service/ServiceTimeouts.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

class ScreenshotLibrary;
class SyncTracker;

// One screenshot run: scan, drop what the tracker knows, then read, analyse
// and upload at most kConcurrency screenshots at a time. It records each
// upload in the tracker and announces it at once; everything else it found
// comes back as a Result for the engine to apply.
//
// Main thread only. Owned by the engine as a child: once it is deleted the
// run starts nothing more and announces nothing; the tracker is shared so
// that what is in flight then may still be recorded without touching freed
// memory.
class ScreenshotRun : public QObject
{
    Q_OBJECT

public:
    static constexpr int kConcurrency = 4;

    // What the run reads of the settings, taken when it starts.
    struct Settings
    {
        QString apiEndpoint;
        QString token;
        std::optional<QString> deviceName;
        // Screenshots created strictly after this (all without it)...
        std::optional<QDateTime> since;
        // ...and only this many of the newest, when given.
        std::optional<qint64> limit;
        ServiceTimeouts timeouts;
    };

    struct Result
    {
        // The scan found nothing the tracker does not know; nothing was sent.
        bool nothingToSend = false;
        qint64 uploaded = 0;
        // The service rejected the token; the run stopped starting new uploads.
        bool authorizationLost = false;
        // Given up in this run (refused, or failed too often).
        qint64 givenUp = 0;
        // The new last sync date; none when it must stay where it is.
        std::optional<QDateTime> syncPoint;
        // A run with a limit that may have left older screenshots: just
        // before the oldest it chose, the floor for every later scan.
        std::optional<QDateTime> firstRunFloor;
        ServiceContact contact;
    };

    ScreenshotRun(ScreenshotLibrary *library, std::shared_ptr<SyncTracker> tracker, Settings settings,
                  QObject *parent = nullptr);

    QCoro::Task<Result> run();

Q_SIGNALS:
    // A screenshot was uploaded and recorded in the tracker; newlyRecorded
    // when the tracker did not have it yet (its count grew by one).
    void uploaded(const RecentUpload &upload, bool newlyRecorded);
    // The service rejected the token; said at once, so the user sees it
    // while the uploads in flight wind down.
    void authorizationLost();

private:
    ScreenshotLibrary *m_library;
    std::shared_ptr<SyncTracker> m_tracker;
    Settings m_settings;
};
