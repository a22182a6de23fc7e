#pragma once

#include "analysis/ImageAnalysis.h"
#include "analysis/OcrLanguages.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

// Why analyze() gave no result: callers treat a picture they could not read
// differently from one they could not read text from.
enum class AnalysisFailure {
    notAnImage, // not a decodable PNG, JPEG or WebP
    tooLarge, // a valid image, too large to decode safely
    ocrUnavailable, // a valid image, but the OCR engine could not start
};

// Blocking and thread-safe: every thread that calls analyze() gets its own
// OCR engine, so callers run it from a thread pool off the request thread.
class WordCorpus;

class Analyzer
{
public:
    // An empty tessdataDir means TESSDATA_PREFIX or the Debian location;
    // languages in Tesseract's form ("eng+deu"), already checked by the caller.
    explicit Analyzer(QString tessdataDir = {}, QString languages = QString::fromLatin1(OcrLanguages::kDefault));

    // None when the bytes are not a decodable PNG, JPEG or WebP image, when
    // the picture is too large to decode safely, or when OCR cannot start;
    // *failure (when given) says which. Topics favour words that are rare in
    // corpus (when given) over words every screenshot has.
    std::optional<ImageAnalysis> analyze(const QByteArray &imageBytes, AnalysisFailure *failure = nullptr,
                                         const WordCorpus *corpus = nullptr) const;

    QString tessdataDir() const { return m_tessdataDir; }

    // Pixel count above which an image is refused before decoding: a small
    // compressed file can expand to gigabytes.
    static constexpr qint64 kMaxPixels = 100'000'000;

private:
    QString m_tessdataDir;
    QString m_languages;
};
