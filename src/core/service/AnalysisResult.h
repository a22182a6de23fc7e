#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the service says about one screenshot.
struct AnalysisResult
{
    QString summary;
    std::optional<QString> app_name;
    QStringList topics;
    QStringList urls;
    std::optional<QList<double>> embedding;

    // Throws ServiceError (decoding) when the body is not a JSON object, a
    // required key (summary, topics, urls) is missing or null, or any known
    // key has the wrong type. Other keys are ignored.
    static AnalysisResult fromJson(const QByteArray &body);

    friend bool operator==(const AnalysisResult &, const AnalysisResult &) = default;
};
