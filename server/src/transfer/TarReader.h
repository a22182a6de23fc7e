#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

class QIODevice;

// Reads a tar stream (ustar, with pax headers for long names and large
// sizes) entry by entry from a device read front to back. Anything that is
// not a well-formed tar (a checksum that does not add up, a size that is
// not a number, a stream that ends inside an entry) is damaged, never
// guessed at.
class TarReader
{
public:
    explicit TarReader(QIODevice &in);

    enum class Next { Entry, End, Damaged };
    // Moves to the next entry, past what is left of the current one.
    Next next();

    QString name() const { return m_name; }
    qint64 size() const { return m_size; }
    // '0' a file (whatever the header said of an old-style file), '5' a
    // folder, else what the header says (links, devices…).
    char type() const { return m_type; }

    // Up to max bytes of the current entry; 0 at its end, -1 when the stream
    // ends too early (error() then says so).
    qint64 read(char *data, qint64 max);
    // The whole entry, when it is no larger than max; else none and error().
    std::optional<QByteArray> readAll(qint64 max);

    QString error() const { return m_error; }

private:
    bool readBlock(char *block);
    bool skip(qint64 bytes);
    Next damaged(const QString &why);

    QIODevice &m_in;
    QString m_name;
    qint64 m_size = 0;
    char m_type = 0;
    qint64 m_left = 0; // of the current entry's bytes
    qint64 m_padding = 0; // after them, to the next block
    QString m_error;
};
