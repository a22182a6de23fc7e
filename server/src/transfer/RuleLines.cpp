/*
 * Checks a rules.jsonl line in two stages: the generic column check of the never_keep_rules shape,
 * then a test that the value is already in the form NeverKeepMatcher::ruleValue stores for its
 * kind. Because the shape keys on kind and value and names no newer column, a rule already present
 * is left as it is on import.
 */
#include "transfer/RuleLines.h"

#include "storage/NeverKeepMatcher.h"

#include <QJsonObject>

RuleLines::RuleLines()
    : TableLines(TableShape{QStringLiteral("rules.jsonl"),
                            QStringLiteral("rules"),
                            "never_keep_rules",
                            {{"kind", TableShape::Column::Type::Text, "site|word"},
                             {"value", TableShape::Column::Type::Text},
                             {"created_at", TableShape::Column::Type::Date}},
                            {"kind", "value"}})
{ }

QString RuleLines::problem(const QJsonObject &line) const
{
    // The shape check runs first, so kind is one of site or word and value is a non-empty string
    // before the matcher sees them.
    if (QString shape = TableLines::problem(line); !shape.isEmpty())
        return shape;
    const QString value = line.value(QLatin1String("value")).toString();
    QString error;
    const auto stored = NeverKeepMatcher::ruleValue(line.value(QLatin1String("kind")).toString(), value, &error);
    if (!stored)
        return QStringLiteral("\"value\": %1").arg(error);
    // A value the matcher would accept but rewrite is refused, not stored rewritten, and the
    // message shows the form it would take.
    if (*stored != value)
        return QStringLiteral("\"value\" is not in the form a rule is kept in (\"%1\")").arg(*stored);
    return {};
}
