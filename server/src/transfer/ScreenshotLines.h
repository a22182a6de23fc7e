#pragma once

#include "transfer/ArchiveKind.h"

// screenshots.jsonl: each screenshot with its times, its device, what was
// read from it and the reading of its image, so that an import stores it
// as it was without reading the image again. Its image travels beside it.
class ScreenshotLines : public ArchiveKind
{
public:
    QString fileName() const override { return QStringLiteral("screenshots.jsonl"); }
    QString countName() const override { return QStringLiteral("screenshots"); }
    std::optional<qint64> count(Database &db, qint64 account) const override;
    bool forEach(Database &db, qint64 account, const LineSink &line, QString *error) const override;
    QString problem(const QJsonObject &line) const override;
    QString imageName(const QJsonObject &line) const override;
    std::unique_ptr<Writer> writer(Database &db, qint64 account) const override;

    // "images/<sha256>.<extension>" for an image of this type; empty for a
    // type the archive does not keep.
    static QString imageEntry(const QString &sha256, const QString &mimeType);
};
