#pragma once

#include "storage/Records.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class Database;
class SqlStatement;

// Browsing history: one account's visits per call, the account always bound.
// How an upload is merged with what is stored is shared; one implementation
// per database says how a row carries its search words.
class VisitTable
{
public:
    virtual ~VisitTable() = default;

    // What a row needs from the embedding and word code, made before the
    // connection is taken so the write transaction only writes.
    struct Prepared
    {
        QByteArray embedding;
        QStringList searchWords;
    };
    QList<Prepared> prepare(const QList<VisitRecord> &visits) const;

    // One transaction: either every visit is counted and stored or none is.
    // prepared holds prepare(visits). On failure *error has the database's
    // message and nothing was kept.
    std::optional<VisitUpsertCounts> upsert(Database &db, qint64 account, const QString &deviceId,
                                            const QList<VisitRecord> &visits, const QList<Prepared> &prepared,
                                            QString *error) const;

    // Taking visits back, each call within the account.
    struct Text
    {
        qint64 id = 0;
        QString url;
        QString title;
    };
    // The visits whose address or title (only the address: urlOnly) holds
    // pattern, a lower-case LIKE pattern with '\' escapes.
    std::optional<QList<Text>> containing(Database &db, qint64 account, const QString &pattern, bool urlOnly) const;
    std::optional<QList<qint64>> visitedBefore(Database &db, qint64 account, const QString &cutOff) const;
    bool erase(Database &db, qint64 account, const QList<qint64> &ids) const;
    // For the dashboard's calendar: ("YYYY-MM-DDTHH", count) per hour of the
    // last visit, moved by ?4 minutes, for the account ?1 from ?2 until ?3
    // (millisecond times).
    virtual const char *visitedHoursSql() const = 0;
    std::optional<qint64> count(Database &db, qint64 account) const;
    // The account's visits a page of rows at a time, in id order (an
    // export): row gets (id, device_id, browser, profile_dir, url, title,
    // visit_count, last_visit_at, first_seen_at); false from it stops, and
    // leaves *error to row's caller.
    bool forEachRow(Database &db, qint64 account, const std::function<bool(const SqlStatement &row)> &row,
                    QString *error) const;

protected:
    virtual QStringList searchWords(const VisitRecord &visit) const = 0;
    // ?1…?9 the row's columns, ?10 and ?11 the search words, ?12 the account;
    // a row stored meanwhile inserts nothing.
    virtual const char *insertSql() const = 0;
    // ?1 the id, ?2 title, ?3 count, ?4 last visit, ?5 the new embedding or
    // null when the title is unchanged, ?6 and ?7 the search words, ?8 the
    // account; a newer stored visit is left as it is.
    virtual const char *updateSql() const = 0;
};
