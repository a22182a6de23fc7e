#pragma once

#include "transfer/ArchiveKind.h"

#include <QByteArrayList>
#include <QList>

// What a plain table of one account's items looks like in an archive file.
// Every name here is fixed in the code, never taken from a file.
struct TableShape
{
    struct Column
    {
        enum class Type { Text, TextOrEmpty, Boolean, Date };
        const char *name;
        Type type;
        // For Text: the values it may take, '|'-separated; null: any.
        const char *oneOf = nullptr;
    };

    QString fileName;
    QString countName;
    const char *table;
    QList<Column> columns; // account_id aside
    // What makes an item the same one, within its account.
    QByteArrayList key;
    // A date column: an item already there takes the line when the line is
    // newer by it. Null: an item already there is kept as it is.
    const char *newer = nullptr;
};

// A kind that is one table's rows, column for column: JSON strings, dates
// as the archive keeps them, booleans for 0/1 columns.
class TableLines : public ArchiveKind
{
public:
    explicit TableLines(TableShape shape);

    QString fileName() const override { return m_shape.fileName; }
    QString countName() const override { return m_shape.countName; }
    std::optional<qint64> count(Database &db, qint64 account) const override;
    bool forEach(Database &db, qint64 account, const LineSink &line, QString *error) const override;
    QString problem(const QJsonObject &line) const override;
    std::unique_ptr<Writer> writer(Database &db, qint64 account) const override;

private:
    TableShape m_shape;
    QByteArray m_count;
    QByteArray m_page;
    QByteArray m_exists;
    QByteArray m_upsert;
};
