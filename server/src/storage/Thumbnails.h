#pragma once

#include "analysis/ImageCheck.h"

#include <QString>
#include <optional>

// Small JPEG copies of the archived screenshots for the dashboard's lists: a
// page of cards costs tens of kilobytes instead of megabytes of PNG. Each is
// made the first time it is asked for and kept beside the images, named by
// the image's hash, so it never needs to change or expire.
namespace Thumbnails {

inline constexpr int kWidth = 480; // two screen pixels per pixel of the widest card
inline constexpr int kQuality = 80;

// The thumbnail of the image at originalPath (whose content hash is sha256),
// in thumbnailsDir; made now when missing, once admit (asked with the
// original's header before it is decoded) allows it. none when the original
// cannot be decoded here or admit refused (then the caller sends the
// original). An image no wider than kWidth is only re-encoded.
// Where the thumbnail of the image with this hash is (or would be) kept.
QString pathFor(const QString &thumbnailsDir, const QString &sha256);

std::optional<QString> ensure(const QString &thumbnailsDir, const QString &sha256, const QString &originalPath,
                              QString *error, const ImageCheck::Admission &admit = {});

} // namespace Thumbnails
