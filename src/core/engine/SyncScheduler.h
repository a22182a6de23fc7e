#pragma once

#include <QBasicTimer>
#include <QObject>

#include <chrono>

class QTimer;

// When the engine syncs on its own: the periodic timer, the pause that stops
// it, and the debounce that turns a burst of screenshot-library changes into
// one screenshot run. It only says when; the engine runs.
//
// Lives on the main thread; libraryDidChange() may be called from any.
class SyncScheduler : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kLibraryDebounce{15000};

    explicit SyncScheduler(QObject *parent = nullptr);

    bool isPaused() const { return m_paused; }
    void setPaused(bool paused);

    // (Re)starts the periodic timer with the period in seconds. The value is
    // not clamped; the timer only needs a period it can hold (a non-positive
    // or absurd one would spin or overflow).
    void startTimer(double seconds);
    void stopTimer();
    bool hasTimer() const { return m_timer != nullptr; }
    int timerIntervalMs() const;

    // Trailing debounce: one librarySettled() after the last change of a
    // burst. Safe to call from any thread.
    void libraryDidChange();
    // Tests shorten the wait; the product uses kLibraryDebounce.
    void setLibraryDebounce(std::chrono::milliseconds interval) { m_debounce = interval; }
    // A change is waiting out the debounce: librarySettled() is still to come.
    bool isLibraryChangePending() const { return m_debounceTimer.isActive(); }

Q_SIGNALS:
    void pausedChanged();
    // The periodic timer fired.
    void tick();
    // The library has been quiet for the debounce interval since its last change.
    void librarySettled();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void restartDebounce();

    bool m_paused = false;
    // Made anew at each start, so that a restart never keeps an old period.
    QTimer *m_timer = nullptr;
    // Not a QTimer child: the periodic timer is the only one the engine owns.
    QBasicTimer m_debounceTimer;
    std::chrono::milliseconds m_debounce = kLibraryDebounce;
};
