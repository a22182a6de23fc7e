#pragma once

#include <QRect>
#include <QString>

// One line of recognised text, in reading order, with where it sits on the image.
struct OcrLine
{
    QString text;
    float confidence = 0; // 0 to 100, as the OCR engine reports it
    QRect box;
};
