#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

// What a search is narrowed to: a kind (screenshots or visits), a time span,
// a site (its host and every host under it), a device and a browser. Typed in
// the search box ("site:github.com type:visit after:2026-12-01") or given as
// the API's parameters of the same names; typed ones win.
class SearchFilters
{
public:
    // Takes the filters typed in *query out of it and adds the parameters'.
    // tzOffsetMinutes says which day a typed date is (minutes east of UTC).
    // Nothing, with *error naming the filter, for a value that cannot be one.
    static std::optional<SearchFilters> take(QString *query, const QHash<QString, QString> &parameters,
                                             int tzOffsetMinutes, QString *error);

    bool isEmpty() const;
    // Whether items of this kind ("screenshot", "visit") can match at all.
    bool allows(const QString &kind) const;
    QJsonObject toJson() const;

    // SQL that narrows rows of the screenshots or visits table, aliased t, to
    // these filters: " AND …" with placeholders ?first, ?first+1, … for the
    // values, which the caller binds in order. Values are never part of it.
    struct Sql
    {
        QByteArray conditions;
        QStringList values;
    };
    Sql sql(bool screenshots, bool postgres, int first) const;

private:
    bool set(const QString &name, const QString &value, int tzOffsetMinutes, QString *error);

    QString m_kind;
    QString m_after; // ISO 8601 UTC text, compared with the stored dates as text
    QString m_before;
    QString m_site;
    QString m_device;
    QString m_browser;
};
