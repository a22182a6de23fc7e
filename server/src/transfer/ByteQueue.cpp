/*
 * Hands bytes from a maker thread to a sender thread through a mutex-guarded list of chunks. push
 * blocks while the untaken size is at or over capacity; take never blocks, drains across chunks
 * and wakes the maker. close records the outcome for the sender, and cancel wakes a waiting maker
 * so that push returns false.
 */
#include "transfer/ByteQueue.h"

ByteQueue::ByteQueue(qint64 capacity)
    : m_capacity(capacity)
{ }

bool ByteQueue::push(const char *data, qint64 size)
{
    bool wasEmpty = false;
    {
        QMutexLocker lock(&m_mutex);
        // Waits only while the queue is at or over capacity, and a push is then accepted whole: at
        // capacity 1000 with 900 held, a 500-byte push leaves 1400.
        while (!m_cancelled && m_size >= m_capacity)
            m_room.wait(&m_mutex);
        if (m_cancelled)
            return false;
        wasEmpty = m_size == 0;
        m_chunks.append(QByteArray(data, size));
        m_size += size;
    }
    // Notifies outside the lock and only on the move from empty to not empty, so one wake-up
    // covers a run of pushes.
    if (wasEmpty && m_notify)
        m_notify();
    return true;
}

void ByteQueue::close(bool succeeded, const QString &error)
{
    {
        QMutexLocker lock(&m_mutex);
        m_closed = true;
        m_succeeded = succeeded;
        m_error = error;
    }
    if (m_notify)
        m_notify();
}

QByteArray ByteQueue::take(qint64 max)
{
    QMutexLocker lock(&m_mutex);
    QByteArray taken;
    while (!m_chunks.isEmpty() && taken.size() < max) {
        const QByteArray &chunk = m_chunks.first();
        // Takes from the first chunk what remains past m_read: with max 10 and two 6-byte chunks,
        // it takes 6 and then 4, leaving m_read at 4.
        const qsizetype n = qMin<qsizetype>(max - taken.size(), chunk.size() - m_read);
        taken.append(chunk.constData() + m_read, n);
        m_read += n;
        if (m_read == chunk.size()) {
            m_chunks.removeFirst();
            m_read = 0;
        }
    }
    m_size -= taken.size();
    // Wakes the maker after every take, even one that took nothing.
    m_room.wakeAll();
    return taken;
}

bool ByteQueue::isClosed() const
{
    QMutexLocker lock(&m_mutex);
    // Closed for the sender once the last bytes are taken too.
    return m_closed && m_size == 0;
}

bool ByteQueue::succeeded() const
{
    QMutexLocker lock(&m_mutex);
    return m_succeeded;
}

QString ByteQueue::error() const
{
    QMutexLocker lock(&m_mutex);
    return m_error;
}

// Leaves the queued chunks in place; it only stops the maker's pushes.
void ByteQueue::cancel()
{
    QMutexLocker lock(&m_mutex);
    m_cancelled = true;
    m_room.wakeAll();
}
