#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QWaitCondition>
#include <functional>

// Bytes handed from a thread that makes them to one that sends them, with a
// ceiling: the maker waits while the sender is that far behind, so a slow
// client holds the maker back instead of filling memory.
class ByteQueue
{
public:
    explicit ByteQueue(qint64 capacity);

    // Called on the maker's thread when bytes arrive in an empty queue and
    // when it closes; set before the maker starts.
    void setNotify(std::function<void()> notify) { m_notify = std::move(notify); }

    // The maker's side. push waits for room; false once the sender has gone
    // (cancel), and then the maker should stop.
    bool push(const char *data, qint64 size);
    void close(bool succeeded, const QString &error = {});

    // The sender's side, never waiting: up to max bytes, empty when none yet.
    QByteArray take(qint64 max);
    bool isClosed() const;
    bool succeeded() const;
    QString error() const;
    void cancel();

private:
    const qint64 m_capacity;
    std::function<void()> m_notify;
    mutable QMutex m_mutex;
    QWaitCondition m_room;
    QList<QByteArray> m_chunks;
    qsizetype m_read = 0; // of the first chunk, already taken
    qint64 m_size = 0; // not yet taken
    bool m_closed = false;
    bool m_succeeded = false;
    bool m_cancelled = false;
    QString m_error;
};
