#pragma once

#include <QRect>
#include <QString>
#include <QVector>

// One recognised word and how sure the OCR engine is of it (0 to 100).
struct OcrWord
{
    QString text;
    float confidence = 0;
};

// One line of recognised text, in reading order, with where it sits on the image.
struct OcrLine
{
    QString text;
    float confidence = 0; // 0 to 100, as the OCR engine reports it
    QRect box;
    // Height of the letters from baseline to the top of capitals, in
    // pixels; 0 when unknown. Unlike the box it ignores descenders.
    double letterHeight = 0;
    // Empty when the line was not read word by word (made by hand in tests).
    QVector<OcrWord> words;
};
