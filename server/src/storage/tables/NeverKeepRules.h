#pragma once

#include "storage/Migrations.h"
#include "storage/Records.h"

#include <QList>

class Database;

// The never-keep rules of each account, in table never_keep_rules. Values
// come here already in their one form (NeverKeepMatcher), so a rule is
// stored once whatever way it was typed.
class NeverKeepRules
{
public:
    static constexpr auto kSite = "site";
    static constexpr auto kWord = "word";

    static SchemaSteps schema();

    // Oldest first. Empty also when the table cannot be read (*ok false).
    static QList<NeverKeepRule> list(Database &db, qint64 account, bool *ok = nullptr);
    // True when stored now or already there.
    static bool add(Database &db, qint64 account, const NeverKeepRule &rule);
    // True when such a rule was there and is gone.
    static bool remove(Database &db, qint64 account, const QString &kind, const QString &value);
};
