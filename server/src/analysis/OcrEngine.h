#pragma once

#include "analysis/OcrLine.h"

#include <QString>
#include <QVector>
#include <optional>

struct Pix;

// Tesseract with English data. Loading the model costs far more than a small
// image's recognition, so each thread keeps one engine per data folder.
class OcrEngine
{
public:
    // The folder holding eng.traineddata: the given one, else TESSDATA_PREFIX,
    // else the first Debian location that has it.
    static QString resolveTessdataDir(const QString &requested);

    // None when the engine cannot be initialised from tessdataDir.
    static std::optional<QVector<OcrLine>> recognize(Pix *image, const QString &tessdataDir);
};
