/*
 * Reads a tar stream strictly forward. next() first discards whatever is unread of the current
 * entry and its padding, then reads 512-byte headers, folding path and size from a pax 'x' header
 * into the entry that follows and passing over 'g' headers. read and readAll hand out the current
 * entry's bytes, counting m_left down so that the next call to next() knows how much to skip. Each
 * failure leaves its reason in m_error.
 */
#include "transfer/TarReader.h"

#include <QIODevice>
#include <algorithm>
#include <cstring>

namespace {

constexpr int kBlock = 512;
// Only path and size are read from a pax header; a header this large is
// not one this service wrote.
constexpr qint64 kMaxPaxBytes = 64 * 1024;

// The field is read up to its first NUL, with spaces trimmed; a blank field counts as 0. For
// example, "0000644 " gives 420. A field in tar's binary base-256 form is not octal text and gives
// nullopt.
std::optional<qint64> octal(const char *field, int width)
{
    const QByteArray text = QByteArray(field, width).split('\0').first().trimmed();
    if (text.isEmpty())
        return qint64(0);
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 8);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

// Stops at the first NUL or at width bytes, so a name that fills all 100 bytes without a NUL is
// still read whole.
QString fieldText(const char *field, int width)
{
    return QString::fromUtf8(field, qsizetype(strnlen(field, size_t(width))));
}

} // namespace

TarReader::TarReader(QIODevice &in)
    : m_in(in)
{ }

TarReader::Next TarReader::damaged(const QString &why)
{
    m_error = why;
    return Next::Damaged;
}

// read may return fewer bytes than asked, so it loops; end of stream or an error part-way through
// gives false.
bool TarReader::readBlock(char *block)
{
    qint64 got = 0;
    while (got < kBlock) {
        const qint64 n = m_in.read(block + got, kBlock - got);
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

// Reads and throws bytes away instead of seeking, which behaves the same on any sequential device.
bool TarReader::skip(qint64 bytes)
{
    char buffer[16 * 1024];
    while (bytes > 0) {
        const qint64 n = m_in.read(buffer, qMin<qint64>(bytes, sizeof buffer));
        if (n <= 0)
            return false;
        bytes -= n;
    }
    return true;
}

TarReader::Next TarReader::next()
{
    // On the first call m_left and m_padding are both 0, so nothing is skipped.
    if (!skip(m_left + m_padding))
        return damaged(QStringLiteral("it ends inside the entry %1").arg(m_name));
    m_left = 0;
    m_padding = 0;
    QString paxPath;
    std::optional<qint64> paxSize;
    for (;;) {
        char block[kBlock];
        if (!readBlock(block)) {
            return damaged(m_name.isEmpty() ? QStringLiteral("it is not a tar file (too short)")
                                            : QStringLiteral("it ends without the end-of-archive blocks"));
        }
        // A single all-zero block is taken as the end of the archive.
        if (std::all_of(block, block + kBlock, [](char c) { return c == 0; }))
            return Next::End;
        // The checksum adds every header byte as unsigned, counting its own eight-byte field as
        // spaces.
        unsigned sum = 0;
        for (int i = 0; i < kBlock; ++i)
            sum += (i >= 148 && i < 156) ? unsigned(' ') : static_cast<unsigned char>(block[i]);
        const auto stored = octal(block + 148, 8);
        // The "ustar" magic at offset 257 is required, so old v7 headers without it are refused.
        if (!stored || *stored != sum || std::memcmp(block + 257, "ustar", 5) != 0)
            return damaged(QStringLiteral("it is not a tar file (a header does not check out)"));
        const auto size = octal(block + 124, 12);
        if (!size)
            return damaged(QStringLiteral("it is not a tar file (an entry's size is not a number)"));
        const char type = block[156];
        // Pads to the next block: a size of 1000 leaves 1000 % 512 = 488, so 24 bytes follow; for
        // a size of 1024 the outer % makes the padding 0.
        const qint64 padding = (kBlock - *size % kBlock) % kBlock;
        if (type == 'x' || type == 'g') {
            if (*size > kMaxPaxBytes)
                return damaged(QStringLiteral("an extended header is larger than %1 bytes").arg(kMaxPaxBytes));
            QByteArray records(*size, '\0');
            if (m_in.read(records.data(), *size) != *size || !skip(padding))
                return damaged(QStringLiteral("it ends inside an extended header"));
            if (type == 'g')
                continue;
            // "<length> <key>=<value>\n", one after the other.
            qsizetype at = 0;
            while (at < records.size()) {
                const qsizetype space = records.indexOf(' ', at);
                bool ok = false;
                // A record's length counts all of it, including its own digits, the space and the
                // newline: "12 path=a.b\n" is 12 bytes, and the mid below takes the 8 bytes
                // "path=a.b".
                const qsizetype length = space < 0 ? 0 : records.mid(at, space - at).toLongLong(&ok);
                // The length must reach past its own digits, stay inside the records, and end on a
                // newline.
                if (!ok || length <= space - at || at + length > records.size() || records[at + length - 1] != '\n')
                    return damaged(QStringLiteral("an extended header does not parse"));
                const QByteArray record = records.mid(space + 1, at + length - space - 2);
                const qsizetype equals = record.indexOf('=');
                if (equals < 0)
                    return damaged(QStringLiteral("an extended header does not parse"));
                const QByteArray key = record.left(equals);
                const QByteArray value = record.mid(equals + 1);
                if (key == "path") {
                    paxPath = QString::fromUtf8(value);
                } else if (key == "size") {
                    const qint64 parsed = value.toLongLong(&ok);
                    if (!ok || parsed < 0)
                        return damaged(QStringLiteral("an extended header's size is not a number"));
                    paxSize = parsed;
                }
                at += length;
            }
            continue;
        }
        const QString prefix = fieldText(block + 345, 155);
        const QString name = fieldText(block, 100);
        // A pax path wins; otherwise a ustar prefix is joined to the name with '/'.
        m_name = !paxPath.isEmpty() ? paxPath : prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;
        m_size = paxSize.value_or(*size);
        m_type = type == '\0' ? '0' : type;
        // Only files carry bytes that are theirs; any other entry's are skipped.
        m_left = m_size;
        // Padding follows m_size, so a pax size replaces the header's size both for the bytes and
        // for the blocks skipped after them.
        m_padding = (kBlock - m_size % kBlock) % kBlock;
        return Next::Entry;
    }
}

qint64 TarReader::read(char *data, qint64 max)
{
    // Gives 0 once the entry is used up, never reading into the next header.
    if (m_left == 0)
        return 0;
    const qint64 n = m_in.read(data, qMin(max, m_left));
    if (n <= 0) {
        m_error = QStringLiteral("it ends inside the entry %1").arg(m_name);
        return -1;
    }
    m_left -= n;
    return n;
}

std::optional<QByteArray> TarReader::readAll(qint64 max)
{
    // The size is checked before anything is allocated, so an oversized entry costs no memory and
    // is left unread for next() to skip.
    if (m_left > max) {
        m_error = QStringLiteral("%1 is larger than %2 bytes").arg(m_name).arg(max);
        return std::nullopt;
    }
    QByteArray bytes(m_left, '\0');
    qint64 at = 0;
    while (at < bytes.size()) {
        const qint64 n = read(bytes.data() + at, bytes.size() - at);
        if (n <= 0)
            return std::nullopt;
        at += n;
    }
    return bytes;
}
