/*
 * Picks the upload's type from the first bytes of the data.
 */
#include "MimeType.h"

ImageType detectMimeType(const QByteArray &data)
{
    // Fewer than four bytes, empty data included, is sent as PNG.
    if (data.size() < 4)
        return {QStringLiteral("image/png"), QStringLiteral("png")};
    if (data.startsWith("RIFF"))
        return {QStringLiteral("image/webp"), QStringLiteral("webp")};
    if (static_cast<unsigned char>(data[0]) == 0xFF && static_cast<unsigned char>(data[1]) == 0xD8)
        return {QStringLiteral("image/jpeg"), QStringLiteral("jpg")};
    return {QStringLiteral("image/png"), QStringLiteral("png")};
}
