#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

// Writes a tar stream (POSIX ustar, with a pax header before an entry whose
// name or size ustar cannot hold) entry by entry through a sink, so that
// nothing but the entry being written is ever in memory. Every entry's size
// is given before its bytes: the header comes first.
class TarWriter
{
public:
    // Takes the bytes in order; false stops the writer (a full disk, a client
    // gone), and every later call then fails too.
    using Sink = std::function<bool(const char *data, qint64 size)>;

    // mtime: seconds since 1970, given to every entry.
    TarWriter(Sink sink, qint64 mtime);

    bool beginFile(const QString &name, qint64 size);
    bool write(const char *data, qint64 size);
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    // Fails when fewer or more bytes were written than beginFile announced.
    bool endFile();
    bool addFile(const QString &name, const QByteArray &bytes);
    // The end-of-archive blocks.
    bool finish();

    QString error() const { return m_error; }

private:
    bool put(const char *data, qint64 size);
    bool fail(const QString &why);

    Sink m_sink;
    qint64 m_mtime;
    qint64 m_remaining = -1; // -1: no entry open
    qint64 m_written = 0;
    bool m_failed = false;
    QString m_error;
};
