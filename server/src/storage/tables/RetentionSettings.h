#pragma once

#include "storage/Migrations.h"
#include "storage/Records.h"

#include <QList>
#include <optional>

class Database;

// How long each account keeps its screenshots and visits, in table
// retention_settings; an account without a row keeps everything.
class RetentionSettings
{
public:
    // The longest span accepted, about a century: beyond it the cut-off date
    // would leave the calendar the archive's dates are written in.
    static constexpr int kMaxDays = 36500;

    static SchemaSteps schema();

    // none when the table cannot be read.
    static std::optional<RetentionSetting> get(Database &db, qint64 account);
    static bool set(Database &db, qint64 account, const RetentionSetting &setting);
    // Accounts that keep some kind for a limited time, for the service's own
    // round across accounts.
    static QList<QPair<qint64, RetentionSetting>> limited(Database &db);
};
