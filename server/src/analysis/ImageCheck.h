#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

// What an image's header says about the pixels a decoder will produce, read
// by the image libraries themselves, once the first rows have decoded: a
// file that only starts like an image (a PNG signature in front of a web
// page) is told apart from a picture without decoding all of it, so even an
// image too large to analyse is only stored when it is one.
struct ImageHeader
{
    enum class Format { png, jpeg, webp };

    Format format = Format::png;
    int width = 0;
    int height = 0;
    int bitsPerSample = 8; // 16 for a 16-bit PNG
    int channels = 3; // as stored: 1 grey, 2 grey + alpha, 3 colour, 4 colour + alpha
    bool palette = false; // a PNG whose pixels index a palette
    bool interlaced = false; // a PNG stored in seven passes
    // A JPEG sent in several scans (progressive, or colours one at a time):
    // its decoder keeps every coefficient of the picture until the last
    // scan, whatever rows are asked for. What those take, in bytes.
    qint64 coefficientBytes = 0;

    qint64 pixels() const { return qint64(width) * height; }
};

namespace ImageCheck {

// Rows decoded to tell a picture from a file that merely starts like one.
inline constexpr int kCheckedRows = 16;

// Asked once the header is read, before any row is decoded: whether the
// decoding may go ahead. A caller that counts memory takes the image's share
// here and keeps it until check() returns.
using Admission = std::function<bool(const ImageHeader &header)>;

// The header of a PNG, JPEG or WebP image whose first rows decode; none, with
// *error saying why, for anything else. Memory stays at a few rows whatever
// size the header declares, except for the coefficients of a JPEG in several
// scans (see ImageHeader::coefficientBytes); *refused is set when admit said
// no.
std::optional<ImageHeader> check(const QByteArray &bytes, QString *error, const Admission &admit = {},
                                 bool *refused = nullptr);

} // namespace ImageCheck
