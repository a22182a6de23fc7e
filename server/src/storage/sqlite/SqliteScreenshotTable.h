#pragma once

#include "storage/tables/ScreenshotTable.h"

// Screenshots in an SQLite file: triggers keep the full-text index in step,
// so rows carry no words of their own.
class SqliteScreenshotTable final : public ScreenshotTable
{
public:
    const char *sourcesSql() const override;
    const char *capturedHoursSql() const override;

protected:
    QStringList searchWords(const QString &title, const ScreenshotRecord &record) const override;
    const char *insertSql() const override;
    const char *retitleSql() const override;
};
