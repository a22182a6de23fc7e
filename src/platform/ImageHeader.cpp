/*
 * Finds an image's pixel size from its first bytes. read takes up to eight bytes and picks PNG,
 * JPEG or WebP by signature. It then hands the device to readPng, readJpeg or readWebp, which read
 * only as far as the size needs. A read that comes up short gives incomplete, and a byte that
 * breaks the format gives notAnImage. The byte-array overload wraps the data in a QBuffer and
 * takes the same path.
 */
#include "ImageHeader.h"

#include <QBuffer>

namespace ImageHeader {

namespace {

using Kind = Info::Kind;

quint32 bigEndian16(const QByteArray &b, int at)
{
    // Two bytes, high first: 0x07 then 0x80 gives 1920.
    return (quint32(quint8(b[at])) << 8) | quint8(b[at + 1]);
}

quint32 bigEndian32(const QByteArray &b, int at)
{
    return (bigEndian16(b, at) << 16) | bigEndian16(b, at + 2);
}

quint32 littleEndian24(const QByteArray &b, int at)
{
    // Three bytes, low first, as readWebp's extended header stores them.
    return quint32(quint8(b[at])) | (quint32(quint8(b[at + 1])) << 8) | (quint32(quint8(b[at + 2])) << 16);
}

Info complete(qint64 width, qint64 height)
{
    return {Kind::complete, width, height};
}

Info readPng(QIODevice &device, const QByteArray &start)
{
    // Signature, IHDR length and type, then width and height.
    QByteArray header = start + device.read(24 - start.size());
    // Eight signature bytes and four of chunk length, then the chunk type at 12, the width at 16
    // and the height at 20.
    if (header.size() < 24)
        return {Kind::incomplete};
    if (header.mid(12, 4) != "IHDR")
        return {Kind::notAnImage};
    return complete(bigEndian32(header, 16), bigEndian32(header, 20));
}

bool isStartOfFrame(quint8 marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

Info readJpeg(QIODevice &device)
{
    // Walks the marker segments after SOI, skipping each by its length,
    // until a start-of-frame segment gives the size.
    for (;;) {
        QByteArray marker = device.read(2);
        if (marker.size() < 2)
            return {Kind::incomplete};
        if (quint8(marker[0]) != 0xFF)
            return {Kind::notAnImage};
        // Fill bytes: any number of 0xFF before the marker code.
        while (quint8(marker[1]) == 0xFF) {
            const QByteArray next = device.read(1);
            if (next.isEmpty())
                return {Kind::incomplete};
            marker[1] = next[0];
        }
        const quint8 code = quint8(marker[1]);
        // These codes are taken to have no length field, so the walk goes straight to the next
        // marker.
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7))
            continue;
        if (code == 0xD9 || code == 0xDA)
            return {Kind::notAnImage};
        const QByteArray lengthBytes = device.read(2);
        if (lengthBytes.size() < 2)
            return {Kind::incomplete};
        // The length counts its own two bytes, hence the length - 2 skipped below; anything under
        // 2 cannot be valid.
        const quint32 length = bigEndian16(lengthBytes, 0);
        if (length < 2)
            return {Kind::notAnImage};
        if (isStartOfFrame(code)) {
            const QByteArray frame = device.read(5);
            if (frame.size() < 5)
                return {Kind::incomplete};
            // Frame payload: one byte first, then the height at 1-2 and the width at 3-4.
            return complete(bigEndian16(frame, 3), bigEndian16(frame, 1));
        }
        // A seekable device is checked against its size first, so a short file reads as incomplete
        // instead of seeking past its end.
        if (!device.isSequential()) {
            if (device.size() < device.pos() + length - 2)
                return {Kind::incomplete};
            device.seek(device.pos() + length - 2);
        } else if (device.read(length - 2).size() < qsizetype(length - 2)) {
            return {Kind::incomplete};
        }
    }
}

Info readWebp(QIODevice &device, const QByteArray &start)
{
    // RIFF size "WEBP", then the first chunk's type and size, then up to
    // 10 bytes of its payload.
    QByteArray header = start + device.read(30 - start.size());
    if (header.size() < 16)
        return header.size() < 12 || header.mid(8, 4) == "WEBP" ? Info{Kind::incomplete} : Info{Kind::notAnImage};
    if (header.mid(8, 4) != "WEBP")
        return {Kind::notAnImage};
    const QByteArray chunk = header.mid(12, 4);
    if (chunk == "VP8 ") {
        if (header.size() < 30)
            return {Kind::incomplete};
        if (quint8(header[23]) != 0x9D || quint8(header[24]) != 0x01 || quint8(header[25]) != 0x2A)
            return {Kind::notAnImage};
        const quint32 width = quint32(quint8(header[26])) | (quint32(quint8(header[27])) << 8);
        const quint32 height = quint32(quint8(header[28])) | (quint32(quint8(header[29])) << 8);
        // Little-endian, low 14 bits only: bytes 0x80 then 0x07 give 1920.
        return complete(width & 0x3FFF, height & 0x3FFF);
    }
    if (chunk == "VP8L") {
        if (header.size() < 25)
            return {Kind::incomplete};
        if (quint8(header[20]) != 0x2F)
            return {Kind::notAnImage};
        const quint32 bits = quint32(quint8(header[21])) | (quint32(quint8(header[22])) << 8)
            | (quint32(quint8(header[23])) << 16) | (quint32(quint8(header[24])) << 24);
        // Two 14-bit fields, each one less than the size: low bits of 1919 give a width of 1920.
        return complete((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (chunk == "VP8X") {
        if (header.size() < 30)
            return {Kind::incomplete};
        return complete(qint64(littleEndian24(header, 24)) + 1, qint64(littleEndian24(header, 27)) + 1);
    }
    return {Kind::notAnImage};
}

} // namespace

Info read(QIODevice &device)
{
    const QByteArray start = device.read(8);
    if (start.isEmpty())
        return {Kind::incomplete};
    static const QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // A file shorter than the signature that matches it so far may still turn out to be a PNG.
    if (png.startsWith(start) && start.size() < 8)
        return {Kind::incomplete};
    if (start == png)
        return readPng(device, start);
    if (quint8(start[0]) == 0xFF && (start.size() < 2 || quint8(start[1]) == 0xD8)) {
        if (start.size() < 2)
            return {Kind::incomplete};
        // Rewinds to just after the two bytes already checked, since readJpeg expects to start at
        // the next marker.
        device.seek(device.pos() - start.size() + 2);
        return readJpeg(device);
    }
    if (QByteArray("RIFF").startsWith(start.left(4)) && start.size() < 4)
        return {Kind::incomplete};
    if (start.startsWith("RIFF"))
        return readWebp(device, start);
    return {Kind::notAnImage};
}

Info read(const QByteArray &data)
{
    // QBuffer needs a non-const array; the copy leaves data itself untouched.
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return read(buffer);
}

} // namespace ImageHeader
