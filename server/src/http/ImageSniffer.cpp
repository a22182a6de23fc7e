/*
 * Recognises PNG, JPEG and WebP by their leading bytes and returns the MIME type and file
 * extension to store; anything else gives no type.
 */
#include "http/ImageSniffer.h"

std::optional<ImageType> sniffImageType(const QByteArray &data)
{
    if (data.startsWith("\x89PNG\r\n\x1a\n"))
        return ImageType{QStringLiteral("image/png"), QStringLiteral("png")};
    if (data.startsWith("\xFF\xD8\xFF"))
        return ImageType{QStringLiteral("image/jpeg"), QStringLiteral("jpg")};
    if (data.size() >= 12 && data.startsWith("RIFF") && data.mid(8, 4) == "WEBP")
        return ImageType{QStringLiteral("image/webp"), QStringLiteral("webp")};
    return std::nullopt;
}
