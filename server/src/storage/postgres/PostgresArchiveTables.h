#pragma once

#include "storage/tables/ArchiveTables.h"

// The archive on PostgreSQL, which several services and people may share:
// row-level security (AccountScope) stands behind the queries' own filter.
class PostgresArchiveTables final : public ArchiveTables
{
public:
    const ScreenshotTable &screenshots() const override;
    const VisitTable &visits() const override;
    bool scope(Database &db, std::optional<qint64> account) const override;
    void beforeForgetting(Database &db) const override;
    bool afterForgetting(Database &db, bool indexChanged, QString *error) const override;
};
