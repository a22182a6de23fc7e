/*
 * Produces a tar stream through the sink one entry at a time. beginFile writes an optional pax 'x'
 * header with its padded records, then the ustar header. write passes the entry's bytes on while
 * counting m_remaining down, and endFile pads the entry to a 512-byte boundary. finish appends the
 * two zero blocks. m_remaining is -1 between entries, which is how beginFile and finish notice an
 * entry left open. The first failure, from the sink or from calls made in the wrong order, is kept
 * in m_error, and m_failed then makes every later put return false.
 */
#include "transfer/TarWriter.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kBlock = 512;
// ustar's size field holds 11 octal digits.
constexpr qint64 kUstarMaxSize = 077777777777LL;

// Example: width 8 and value 0644 (420 decimal) give "0000644" followed by a NUL.
void putOctal(char *field, int width, qint64 value)
{
    // width - 1 digits and a NUL, zero-padded, as every tar reads it.
    const QByteArray digits = QByteArray::number(value, 8).rightJustified(width - 1, '0');
    std::memcpy(field, digits.constData(), size_t(width - 1));
    field[width - 1] = '\0';
}

// One pax record: its length counts the digits of the length itself.
QByteArray paxRecord(const QByteArray &key, const QByteArray &value)
{
    const QByteArray body = ' ' + key + '=' + value + '\n';
    // The length counts its own digits, so it is recomputed until the digit count agrees. Example:
    // body " path=abc\n" is 10 bytes, so the first guess is 11. That has two digits, giving 12,
    // which also has two digits, so the record is "12 path=abc\n", exactly 12 bytes.
    qint64 length = body.size() + 1;
    while (QByteArray::number(length).size() + body.size() != length)
        length = QByteArray::number(length).size() + body.size();
    return QByteArray::number(length) + body;
}

QByteArray header(const QByteArray &name, qint64 size, qint64 mtime, char type)
{
    QByteArray block(kBlock, '\0');
    char *h = block.data();
    // Names longer than 100 bytes are cut here; beginFile also puts the full name in a pax path
    // record.
    std::memcpy(h, name.constData(), size_t(qMin<qsizetype>(name.size(), 100)));
    putOctal(h + 100, 8, 0644);
    putOctal(h + 108, 8, 0);
    putOctal(h + 116, 8, 0);
    putOctal(h + 124, 12, size);
    putOctal(h + 136, 12, mtime);
    h[156] = type;
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    // The checksum is summed with its own field counted as eight spaces, then stored as six octal
    // digits, a NUL and a space.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (int i = 0; i < kBlock; ++i)
        sum += static_cast<unsigned char>(h[i]);
    const QByteArray check = QByteArray::number(sum, 8).rightJustified(6, '0');
    std::memcpy(h + 148, check.constData(), 6);
    h[154] = '\0';
    h[155] = ' ';
    return block;
}

} // namespace

TarWriter::TarWriter(Sink sink, qint64 mtime)
    : m_sink(std::move(sink))
    , m_mtime(mtime)
{ }

bool TarWriter::fail(const QString &why)
{
    // Only the first reason is kept, so error() reports the cause rather than a later consequence
    // of it.
    if (!m_failed)
        m_error = why;
    m_failed = true;
    return false;
}

bool TarWriter::put(const char *data, qint64 size)
{
    if (m_failed)
        return false;
    if (!m_sink(data, size))
        return fail(QStringLiteral("the output stopped taking bytes"));
    return true;
}

bool TarWriter::beginFile(const QString &name, qint64 size)
{
    if (m_remaining >= 0)
        return fail(QStringLiteral("%1 begun before the entry before it ended").arg(name));
    const QByteArray utf8 = name.toUtf8();
    QByteArray pax;
    // A NUL byte, or where char is signed any byte of a multi-byte UTF-8 character, fails the test
    // and sends the name to a pax record.
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return c > 0; });
    if (utf8.size() > 100 || !ascii)
        pax += paxRecord("path", utf8);
    if (size > kUstarMaxSize)
        pax += paxRecord("size", QByteArray::number(size));
    if (!pax.isEmpty()) {
        // The last 80 bytes plus the 10-byte prefix fit the 100-byte name field.
        const QByteArray paxName = "PaxHeader/" + utf8.right(80);
        if (!put(header(paxName, pax.size(), m_mtime, 'x').constData(), kBlock))
            return false;
        // Example: 30 bytes of records get 482 zeros; the outer % kBlock adds none when the size
        // is already a multiple of 512.
        pax.append(QByteArray((kBlock - pax.size() % kBlock) % kBlock, '\0'));
        if (!put(pax.constData(), pax.size()))
            return false;
    }
    // The ustar size is capped; a reader takes the real size from the pax record.
    if (!put(header(utf8, qMin(size, kUstarMaxSize), m_mtime, '0').constData(), kBlock))
        return false;
    m_remaining = size;
    // m_remaining counts down to zero, so the full size is kept separately for endFile's padding.
    m_written = size;
    return true;
}

bool TarWriter::write(const char *data, qint64 size)
{
    // m_remaining is -1 outside an entry, so any write there fails too, even one of zero bytes.
    if (m_remaining < size)
        return fail(QStringLiteral("more bytes than the entry announced"));
    m_remaining -= size;
    return put(data, size);
}

bool TarWriter::endFile()
{
    if (m_remaining != 0)
        return fail(QStringLiteral("an entry ended %1 bytes short of its size").arg(m_remaining));
    m_remaining = -1;
    static const char zeros[kBlock] = {};
    // Example: 1000 bytes written need 24 bytes of padding to reach 1024.
    const qint64 padding = (kBlock - m_written % kBlock) % kBlock;
    return put(zeros, padding);
}

bool TarWriter::addFile(const QString &name, const QByteArray &bytes)
{
    return beginFile(name, bytes.size()) && write(bytes) && endFile();
}

bool TarWriter::finish()
{
    if (m_remaining >= 0)
        return fail(QStringLiteral("the archive ended inside an entry"));
    // Two zero blocks mark the end of the archive.
    static const char zeros[2 * kBlock] = {};
    return put(zeros, sizeof zeros);
}
