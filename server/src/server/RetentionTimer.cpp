/*
 * Runs a deletion round once the event loop starts, then every kIntervalMs, each on a one-thread
 * pool. A round reads the accounts that have a limited retention setting. For each, it has
 * Forgetting select and delete what is older, logs a failing account and goes on to the next. It
 * then reports the total through roundDone on the object's own thread.
 */
#include "server/RetentionTimer.h"

#include "log/ServerLog.h"
#include "storage/Forgetting.h"
#include "storage/Storage.h"
#include "storage/tables/RetentionSettings.h"

#include <QMetaObject>
#include <QPointer>

RetentionTimer::RetentionTimer(Storage &storage, QObject *parent)
    : QObject(parent)
    , m_storage(storage)
{
    // One thread, together with the activeThreadCount test in runNow, keeps rounds from
    // overlapping.
    m_thread.setMaxThreadCount(1);
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &RetentionTimer::runNow);
    m_timer.start();
    // Queued rather than called, so the first round starts only once the event loop runs.
    QTimer::singleShot(0, this, &RetentionTimer::runNow);
}

RetentionTimer::~RetentionTimer()
{
    m_thread.waitForDone();
}

void RetentionTimer::runNow()
{
    // A tick that comes during a long round is dropped, not queued; the next interval tries again.
    if (m_thread.activeThreadCount() > 0)
        return;
    QPointer<RetentionTimer> self(this);
    Storage &storage = m_storage;
    // storage is captured by reference, so m_storage must outlive the pool; the destructor's
    // waitForDone keeps that.
    m_thread.start([self, &storage]() {
        const auto accounts = storage.withConnection([](Database &db) { return RetentionSettings::limited(db); });
        Forgetting forgetting(storage);
        int deleted = 0;
        for (const auto &[account, setting] : accounts) {
            const auto selection = forgetting.olderThan(account, setting);
            if (!selection || !forgetting.forget(account, *selection)) {
                ServerLog::line(QStringLiteral("retention: deleting old memories of account %1 failed: %2")
                                  .arg(account)
                                  .arg(forgetting.lastError().isEmpty() ? storage.lastError()
                                                                        : forgetting.lastError()));
                continue;
            }
            // For example, 3 screenshots and 2 visits count 5; a failed account adds nothing to
            // deleted.
            const int count = int(selection->screenshots.size() + selection->visits.size());
            if (count > 0)
                ServerLog::line(QStringLiteral("retention: deleted %1 screenshots and %2 visits of account %3")
                                    .arg(selection->screenshots.size())
                                    .arg(selection->visits.size())
                                    .arg(account));
            deleted += count;
        }
        // The destructor waits for this round, so the object is still there
        // to carry the signal; the signal itself is sent on its own thread.
        QMetaObject::invokeMethod(self.data(), [self, deleted]() {
            if (self)
                Q_EMIT self->roundDone(deleted);
        }, Qt::QueuedConnection);
    });
}
