#pragma once

#include "analysis/OcrLine.h"

#include <QString>
#include <QVector>
#include <optional>

struct Pix;

// Tesseract. Loading the models costs far more than a small image's
// recognition, so each thread keeps one engine per data folder and languages.
class OcrEngine
{
public:
    // The folder holding eng.traineddata: the given one, else TESSDATA_PREFIX,
    // else the first Debian location that has it.
    static QString resolveTessdataDir(const QString &requested);

    // Lines with their words. None when the engine cannot be initialised
    // with these languages ("eng+deu") from tessdataDir. dpi tells the engine
    // how large normal text is on this image.
    static std::optional<QVector<OcrLine>> recognize(Pix *image, const QString &tessdataDir, const QString &languages,
                                                     int dpi);
};
