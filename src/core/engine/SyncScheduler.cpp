#include "SyncScheduler.h"

#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <limits>

SyncScheduler::SyncScheduler(QObject *parent)
    : QObject(parent)
{ }

void SyncScheduler::setPaused(bool paused)
{
    if (m_paused == paused)
        return;
    m_paused = paused;
    Q_EMIT pausedChanged();
}

void SyncScheduler::startTimer(double seconds)
{
    stopTimer();
    m_timer = new QTimer(this);
    const double ms = std::isfinite(seconds) ? seconds * 1000.0 : 0.0;
    m_timer->setInterval(int(std::clamp(ms, 1.0, double(std::numeric_limits<int>::max()))));
    connect(m_timer, &QTimer::timeout, this, &SyncScheduler::tick);
    m_timer->start();
}

void SyncScheduler::stopTimer()
{
    delete m_timer;
    m_timer = nullptr;
}

int SyncScheduler::timerIntervalMs() const
{
    return m_timer ? m_timer->interval() : 0;
}

void SyncScheduler::libraryDidChange()
{
    // Cancel-and-replace happens on the main thread, so changes reported
    // from several threads cannot interleave.
    QMetaObject::invokeMethod(this, &SyncScheduler::restartDebounce, Qt::QueuedConnection);
}

void SyncScheduler::restartDebounce()
{
    m_debounceTimer.start(int(m_debounce.count()), this);
}

void SyncScheduler::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_debounceTimer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_debounceTimer.stop();
    Q_EMIT librarySettled();
}
