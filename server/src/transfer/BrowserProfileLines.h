#pragma once

#include "transfer/ArchiveKind.h"

// browser-profiles.jsonl: the browser profiles each device reported, and
// whether the person chose to archive each one's history.
class BrowserProfileLines : public ArchiveKind
{
public:
    QString fileName() const override { return QStringLiteral("browser-profiles.jsonl"); }
    QString countName() const override { return QStringLiteral("browser_profiles"); }
    std::optional<qint64> count(Database &db, qint64 account) const override;
    bool forEach(Database &db, qint64 account, const LineSink &line, QString *error) const override;
    QString problem(const QJsonObject &line) const override;
    std::unique_ptr<Writer> writer(Database &db, qint64 account) const override;
};
