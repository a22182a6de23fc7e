#pragma once

#include <QByteArray>
#include <QString>

// The image type as the service is told it: only the first four bytes count.
// Any RIFF container is taken for WebP; everything unknown (HEIC, GIF, ...) is
// sent as PNG, which the service sniffs again on its side.
struct ImageType
{
    QString mimeType;
    QString extension;
};

ImageType detectMimeType(const QByteArray &data);
