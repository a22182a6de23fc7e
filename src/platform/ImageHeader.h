#pragma once

#include <QByteArray>
#include <QIODevice>

// The pixel size of a PNG, JPEG or WebP image, read from its header alone:
// nothing is decoded.
//
// Not QImageReader: it answers a size only for a file that is there in full,
// as Qt's PNG plugin reads every chunk up to the first image data and its WebP
// plugin hands the whole file to libwebp's demuxer. A screenshot still being
// written, its header complete and its body not, must be told apart from a
// file that is no image (incomplete, not notAnImage), and its size is wanted
// as soon as the header is there.
namespace ImageHeader {

struct Info
{
    enum class Kind {
        // No PNG, JPEG or WebP signature: never treated as a screenshot.
        notAnImage,
        // Empty, or a known signature whose header is cut short: most likely
        // a file still being written.
        incomplete,
        complete,
    };
    Kind kind = Kind::notAnImage;
    qint64 width = 0;
    qint64 height = 0;
};

// Reads from the device's current position; moves it.
Info read(QIODevice &device);
Info read(const QByteArray &data);

} // namespace ImageHeader
