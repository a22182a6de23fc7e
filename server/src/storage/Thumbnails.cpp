/*
 * Makes and caches JPEG thumbnails of archived images. pathFor names each file from the image
 * hash, in a folder named by the hash's first two characters. ensure returns that path when the
 * file already exists. Otherwise it reads the original and lets admit vet its header. It then
 * decodes the image scaled down to kWidth, lays any transparency over white, encodes it at
 * kQuality and writes it through ImageFiles.
 */
#include "storage/Thumbnails.h"

#include "storage/ImageFiles.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>

namespace Thumbnails {

QString pathFor(const QString &thumbnailsDir, const QString &sha256)
{
    // For a hash beginning "ab", this gives thumbnailsDir/ab/<hash>-480.jpg.
    return QDir(thumbnailsDir).filePath(sha256.left(2) + QLatin1Char('/') + sha256 + QStringLiteral("-480.jpg"));
}

std::optional<QString> ensure(const QString &thumbnailsDir, const QString &sha256, const QString &originalPath,
                              QString *error, const ImageCheck::Admission &admit)
{
    const QString path = pathFor(thumbnailsDir, sha256);
    // An existing file is returned unread: its name comes from the content hash, so it cannot
    // belong to other content.
    if (QFileInfo::exists(path))
        return path;
    QFile original(originalPath);
    if (!original.open(QIODevice::ReadOnly)) {
        *error = original.errorString();
        return std::nullopt;
    }
    QByteArray encoded = original.readAll();
    // The header decides what decoding it will hold, before Qt's decoder
    // makes the whole picture.
    if (admit && !ImageCheck::check(encoded, error, admit))
        return std::nullopt;
    QBuffer source(&encoded);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source);
    const QSize size = reader.size();
    // For 1920×1080 the scaled size is 480×270, since 1080·480/1920 = 270. The product is taken in
    // qint64 so it cannot overflow. qMax keeps a very flat image at least one row high: 10000×5
    // would give 0. An unknown size, or an image no wider than kWidth, decodes at full size.
    if (size.isValid() && size.width() > kWidth)
        reader.setScaledSize(QSize(kWidth, qMax(1, int(qint64(size.height()) * kWidth / size.width()))));
    QImage image = reader.read();
    // A null image means the reader could not decode the data.
    if (image.isNull()) {
        *error = reader.errorString();
        return std::nullopt;
    }
    // JPEG has no transparency: transparent parts show as white, as on a page.
    if (image.hasAlphaChannel()) {
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        painter.end();
        image = flat;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", kQuality)) {
        *error = QStringLiteral("cannot encode JPEG");
        return std::nullopt;
    }
    // Kept in the data folder, for this process alone.
    if (!ImageFiles::write(path, bytes, error))
        return std::nullopt;
    return path;
}

} // namespace Thumbnails
