#pragma once

#include "storage/tables/ScreenshotTable.h"

// Screenshots on PostgreSQL: each row carries its weighted search words,
// split by the service as the SQLite index splits them, so both answer alike.
class PostgresScreenshotTable final : public ScreenshotTable
{
public:
    const char *sourcesSql() const override;
    const char *capturedHoursSql() const override;

protected:
    QStringList searchWords(const QString &title, const ScreenshotRecord &record) const override;
    const char *insertSql() const override;
    const char *retitleSql() const override;
};
