#pragma once

#include <QObject>
#include <QThreadPool>
#include <QTimer>

class Storage;

// Deletes what each account keeps for a limited time once it is older than
// that: once soon after the service starts and then every hour, on a thread
// of its own so requests are not held while it deletes.
class RetentionTimer : public QObject
{
    Q_OBJECT

public:
    static constexpr int kIntervalMs = 60 * 60 * 1000;

    explicit RetentionTimer(Storage &storage, QObject *parent = nullptr);
    // Waits for a round under way.
    ~RetentionTimer() override;

    // One round now, unless one is under way.
    void runNow();

Q_SIGNALS:
    // A round has ended; deleted: how many memories it took in all.
    void roundDone(int deleted);

private:
    Storage &m_storage;
    QTimer m_timer;
    QThreadPool m_thread;
};
