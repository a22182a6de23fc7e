/*
 * Streams one account's archive to an HTTP client while a worker thread produces it. The thread
 * runs ArchiveExport and pushes its output in 64 KiB blocks into a ByteQueue that holds at most 4
 * MiB. The queue's notify and the socket's bytesWritten both call pump on this object's thread.
 * pump moves data into the socket as HTTP chunks until 512 KiB waits there, and once the queue
 * closes it finishes or aborts the answer. end runs once and cancels the queue. The object deletes
 * itself only when it has ended and the thread has finished, whichever comes last.
 */
#include "routes/ArchiveDownload.h"

#include "server/ConnectionWatch.h"
#include "storage/Storage.h"
#include "transfer/ArchiveExport.h"
#include "transfer/ByteQueue.h"

#include <QDateTime>
#include <QHttpServerResponse>
#include <QJsonObject>
#include <QTcpSocket>
#include <QThread>

namespace {

// How far the export may run ahead of the client.
constexpr qint64 kQueueBytes = 4 * 1024 * 1024;
// The export's small writes (a line each) are handed over in blocks.
constexpr qint64 kBlockBytes = 64 * 1024;
// How much waits in the socket at most; more is taken when it drains.
constexpr qint64 kSocketBytes = 512 * 1024;

} // namespace

ArchiveDownload::ArchiveDownload(Storage &storage, qint64 account, const QString &accountName,
                                 QHttpServerResponder &&responder, QObject *parent)
    : QObject(parent)
    , m_queue(std::make_shared<ByteQueue>(kQueueBytes))
    , m_responder(std::move(responder))
    , m_socket(m_responder.socket())
    , m_fileName(ArchiveExport::fileName(accountName, QDateTime::currentDateTimeUtc()))
{
    // The queue notifies from the export thread, so pump is queued onto this object's thread and
    // never touches the socket from the worker.
    m_queue->setNotify([this] { QMetaObject::invokeMethod(this, &ArchiveDownload::pump, Qt::QueuedConnection); });
    if (m_socket) {
        // Marks the connection as busy answering until end releases it.
        ConnectionWatch::holdAnswer(m_socket, true);
        connect(m_socket, &QIODevice::bytesWritten, this, &ArchiveDownload::pump);
        connect(m_socket, &QAbstractSocket::disconnected, this, [this] { end(false, QStringLiteral("client gone")); });
    }
    // The lambda holds its own shared_ptr to the queue, so the queue outlives this object if the
    // thread is still pushing.
    m_thread = QThread::create([queue = m_queue, &storage, account, accountName] {
        QByteArray block;
        const auto sink = [&](const char *data, qint64 size) {
            block.append(data, size);
            // Small writes are gathered first: twenty 4 KiB writes make one push once the block
            // reaches 64 KiB.
            if (block.size() < kBlockBytes)
                return true;
            const bool taken = queue->push(block.constData(), block.size());
            block.clear();
            // The push result is the sink's return value, which is what lets a cancelled queue
            // stop the export.
            return taken;
        };
        QString error;
        const bool ok = ArchiveExport::write(storage, account, accountName, sink, &error)
            && (block.isEmpty() || queue->push(block.constData(), block.size()));
        queue->close(ok, error);
    });
    connect(m_thread, &QThread::finished, this, [this] {
        m_thread->deleteLater();
        m_thread = nullptr;
        // If end ran first it skipped deleteLater because the thread was alive, so the deletion
        // happens here instead.
        if (m_ended)
            deleteLater();
    });
    m_thread->start();
}

ArchiveDownload::~ArchiveDownload()
{
    // Deleted with the service while still at work: the export stops before
    // the archive it reads closes.
    if (m_thread) {
        // The queue is cancelled before the wait so that the export can stop instead of blocking
        // on a full queue.
        m_queue->cancel();
        m_thread->wait();
        delete m_thread;
    }
}

void ArchiveDownload::sendHeaders()
{
    // Headers wait for the first data, so a failure before any output can still become a plain
    // 500.
    m_headersSent = true;
    m_responder.writeStatusLine(QHttpServerResponder::StatusCode::Ok);
    m_responder.writeHeader("Content-Type", "application/x-tar");
    m_responder.writeHeader("Content-Disposition", "attachment; filename=\"" + m_fileName.toUtf8() + "\"");
    m_responder.writeHeader("Cache-Control", "no-store");
    m_responder.writeHeader("X-Content-Type-Options", "nosniff");
    // The size is known only at the end.
    m_responder.writeHeader("Transfer-Encoding", "chunked");
}

void ArchiveDownload::pump()
{
    if (m_ended)
        return;
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        end(false, QStringLiteral("client gone"));
        return;
    }
    // Refilled on every bytesWritten, so at most about 512 KiB plus one chunk waits in the socket.
    while (m_socket->bytesToWrite() < kSocketBytes) {
        const QByteArray data = m_queue->take(kSocketBytes);
        if (data.isEmpty())
            break;
        if (!m_headersSent)
            sendHeaders();
        // The chunk length is in hex: a 65536-byte take is framed as "10000\r\n", then the data,
        // then "\r\n".
        m_responder.writeBody(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
    }
    // A queue that is empty but still open waits for the next notify.
    if (!m_queue->isClosed())
        return;
    if (m_queue->succeeded()) {
        // The zero-length chunk tells the client that the archive is whole.
        m_responder.writeBody(QByteArrayLiteral("0\r\n\r\n"));
        end(true, {});
        return;
    }
    const QString why = m_queue->error();
    if (!m_headersSent) {
        // Nothing went out yet: a plain answer says what failed.
        QHttpServerResponse response(
            QJsonObject{{QStringLiteral("error"), QStringLiteral("the archive could not be exported")}},
            QHttpServerResponder::StatusCode::InternalServerError);
        response.addHeader("Cache-Control", "no-store");
        response.write(std::move(m_responder));
    } else if (m_socket) {
        // Half a file must not look like a whole one: no closing chunk.
        m_socket->abort();
    }
    // The queue's error becomes the reason given in finished.
    end(false, why);
}

void ArchiveDownload::end(bool complete, const QString &why)
{
    // Guards against a second finished signal when a disconnect and the end of the queue both
    // arrive.
    if (m_ended)
        return;
    m_ended = true;
    m_queue->cancel();
    if (m_socket) {
        // Drops every connection from the socket to this object, so later writes or a disconnect
        // no longer call pump or end.
        disconnect(m_socket, nullptr, this, nullptr);
        ConnectionWatch::holdAnswer(m_socket, false);
    }
    Q_EMIT finished(complete, why);
    // While the thread runs, the thread's finished handler deletes the object instead.
    if (!m_thread)
        deleteLater();
}

void ArchiveDownload::abort()
{
    if (m_ended)
        return;
    if (m_socket)
        m_socket->abort();
    end(false, QStringLiteral("the service is stopping"));
}
