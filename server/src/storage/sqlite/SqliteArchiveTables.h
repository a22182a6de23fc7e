#pragma once

#include "storage/tables/ArchiveTables.h"

// The archive in an SQLite file, one service's own: there the queries alone
// keep accounts apart.
class SqliteArchiveTables final : public ArchiveTables
{
public:
    const ScreenshotTable &screenshots() const override;
    const VisitTable &visits() const override;
    bool scope(Database &db, std::optional<qint64> account) const override;
    void beforeForgetting(Database &db) const override;
    bool afterForgetting(Database &db, bool indexChanged, QString *error) const override;
};
