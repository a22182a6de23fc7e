#pragma once

#include "storage/tables/VisitTable.h"

// Visits on PostgreSQL: each row carries its title's and address's words,
// renewed only when the title changes.
class PostgresVisitTable final : public VisitTable
{
public:
    const char *visitedHoursSql() const override;

protected:
    QStringList searchWords(const VisitRecord &visit) const override;
    const char *insertSql() const override;
    const char *updateSql() const override;
};
