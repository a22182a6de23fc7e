#pragma once

#include "storage/tables/VisitTable.h"

// Visits in an SQLite file: triggers keep the full-text index in step, and
// leave it alone when only the visit time or count moves.
class SqliteVisitTable final : public VisitTable
{
public:
    const char *visitedHoursSql() const override;

protected:
    QStringList searchWords(const VisitRecord &visit) const override;
    const char *insertSql() const override;
    const char *updateSql() const override;
};
