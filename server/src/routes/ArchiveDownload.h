#pragma once

#include <QHttpServerResponder>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class ByteQueue;
class QTcpSocket;
class QThread;
class Storage;

// "Download my archive": one account's archive file (ArchiveExport) sent as
// it is made. The export runs on a thread of its own, a bounded queue ahead
// of the socket; the answer goes out in HTTP chunks as the client takes
// them, so memory stays flat however large the archive and however slow the
// client. A client that goes away stops the export: its snapshot ends and
// its connection goes back, and nothing was written to disk.
class ArchiveDownload : public QObject
{
    Q_OBJECT

public:
    // Starts sending; the object deletes itself once it has ended and the
    // export's thread with it.
    ArchiveDownload(Storage &storage, qint64 account, const QString &accountName, QHttpServerResponder &&responder,
                    QObject *parent = nullptr);
    ~ArchiveDownload() override;

    // Stops the export and cuts the connection (the service is stopping).
    void abort();

Q_SIGNALS:
    // complete: the whole archive went out. Emitted once.
    void finished(bool complete, const QString &why);

private:
    void pump();
    void end(bool complete, const QString &why);
    void sendHeaders();

    std::shared_ptr<ByteQueue> m_queue;
    QHttpServerResponder m_responder;
    QPointer<QTcpSocket> m_socket;
    QThread *m_thread = nullptr;
    QString m_fileName;
    bool m_headersSent = false;
    bool m_ended = false;
};
