#include "dashboard/FtsQuery.h"

#include <QRegularExpression>
#include <QStringList>

namespace FtsQuery {
namespace {

QStringList phrases(const QString &userQuery)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    QStringList result;
    for (QString chunk : userQuery.split(whitespace, Qt::SkipEmptyParts)) {
        bool hasWord = false;
        for (const QChar c : chunk)
            hasWord = hasWord || c.isLetterOrNumber();
        // A chunk of punctuation alone tokenises to nothing, and an empty
        // phrase is a syntax error in FTS5.
        if (!hasWord)
            continue;
        // Inside an FTS5 string a double quote is written twice.
        chunk.replace(QLatin1Char('"'), QLatin1String("\"\""));
        result.append(QLatin1Char('"') + chunk + QLatin1Char('"'));
        if (result.size() == kMaxTerms)
            break;
    }
    // A one-letter prefix matches nearly everything and only costs time.
    if (!result.isEmpty() && result.last().size() > 3)
        result.last().append(QLatin1Char('*'));
    return result;
}

} // namespace

QString build(const QString &userQuery)
{
    return phrases(userQuery).join(QLatin1Char(' '));
}

QString buildAny(const QString &userQuery)
{
    const QStringList list = phrases(userQuery);
    return list.size() < 2 ? QString() : list.join(QLatin1String(" OR "));
}

} // namespace FtsQuery
