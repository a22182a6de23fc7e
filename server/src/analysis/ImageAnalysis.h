#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

// What the service learns from one screenshot. Every text is taken from the
// image itself: the summary is an extract of its lines, never written prose.
struct ImageAnalysis
{
    QString ocrText;
    QString summary;
    QString title; // the screen's heading; empty when it has none

    QStringList topics;
    QStringList urls;
    std::optional<QString> appName;
    QVector<float> embedding;
    int width = 0;
    int height = 0;
};
