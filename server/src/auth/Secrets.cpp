/*
 * Makes random base64url secrets, hashes bytes with SHA-256 as lowercase hex, and compares two
 * byte strings without stopping at the first difference.
 */
#include "auth/Secrets.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace Secrets {

QByteArray randomText(int byteCount)
{
    QByteArray bytes(byteCount, Qt::Uninitialized);
    // Whole 32-bit words are filled first and leftover bytes one by one: 10 bytes take 2 words and
    // 2 single bytes, and 32 bytes come out as 43 characters.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(bytes.data()),
                                         reinterpret_cast<quint32 *>(bytes.data()) + byteCount / 4);
    for (int i = byteCount / 4 * 4; i < byteCount; ++i)
        bytes[i] = char(QRandomGenerator::system()->bounded(256));
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString sha256Hex(QByteArrayView bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    // Differences are OR-ed over every byte, so the loop always runs to the end; only a length
    // mismatch returns early.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return difference == 0;
}

} // namespace Secrets
