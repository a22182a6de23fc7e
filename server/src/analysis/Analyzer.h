#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

// What the service learns from one screenshot. Every text is taken from the
// image itself: the summary is an extract of its lines, never written prose.
struct ImageAnalysis {
    QString ocrText;
    QString summary;
    QStringList topics;
    QStringList urls;
    std::optional<QString> appName;
    QVector<float> embedding;
    int width = 0;
    int height = 0;
};

// Blocking and thread-safe: every thread that calls analyze() gets its own
// OCR engine, so callers run it from a thread pool off the request thread.
class Analyzer
{
public:
    // An empty tessdataDir means TESSDATA_PREFIX or the Debian location.
    explicit Analyzer(QString tessdataDir = {});

    // None when the bytes are not a decodable PNG, JPEG or WebP image, when
    // the picture is too large to decode safely, or when OCR cannot start.
    std::optional<ImageAnalysis> analyze(const QByteArray &imageBytes) const;

    // Pixel count above which an image is refused before decoding: a small
    // compressed file can expand to gigabytes.
    static constexpr qint64 kMaxPixels = 100'000'000;

private:
    QString m_tessdataDir;
};
