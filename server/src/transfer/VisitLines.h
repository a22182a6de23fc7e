#pragma once

#include "transfer/ArchiveKind.h"

// visits.jsonl: each page a person visited in one browser profile of one
// device, with its latest visit.
class VisitLines : public ArchiveKind
{
public:
    QString fileName() const override { return QStringLiteral("visits.jsonl"); }
    QString countName() const override { return QStringLiteral("visits"); }
    std::optional<qint64> count(Database &db, qint64 account) const override;
    bool forEach(Database &db, qint64 account, const LineSink &line, QString *error) const override;
    QString problem(const QJsonObject &line) const override;
    std::unique_ptr<Writer> writer(Database &db, qint64 account) const override;
};
