/*
 * Builds four SQL texts from a TableShape once, at construction, and uses them to count, page out,
 * check and write one account's rows. forEach turns each row into a JSON object keyed by column
 * name; problem checks a line column by column; TableWriter asks whether an item with the line's
 * key exists and then upserts the line. In every statement ?1 is the account, and the columns
 * follow from ?2 in shape order.
 */
#include "transfer/TableLines.h"

#include "storage/db/Database.h"
#include "storage/tables/RowPages.h"
#include "transfer/LineCheck.h"

namespace {

using Type = TableShape::Column::Type;

// Booleans are bound as 0 or 1; every other type is bound as text through optionalText, so a JSON
// null stays NULL.
void bindColumn(SqlStatement &statement, int index, const TableShape::Column &column, const QJsonObject &line)
{
    if (column.type == Type::Boolean)
        statement.bind(index, qint64(line.value(QLatin1String(column.name)).toBool() ? 1 : 0));
    else
        statement.bind(index, LineCheck::optionalText(line, column.name));
}

// m_shape refers to the TableLines' own shape, so a writer must not outlive the TableLines that
// made it.
class TableWriter : public ArchiveKind::Writer
{
public:
    TableWriter(Database &db, qint64 account, const TableShape &shape, const QByteArray &exists,
                const QByteArray &upsert)
        : m_db(db)
        , m_account(account)
        , m_shape(shape)
        , m_exists(db, exists.constData())
        , m_upsert(db, upsert.constData())
    { }

    // Key columns are bound from ?2 in key order, the numbering the constructor gave sameKey. The
    // answer is true only when no item with that key was there before; an existing item that the
    // upsert updated still counts as false.
    std::optional<bool> add(const QJsonObject &line, QString *error) override
    {
        m_exists.reset();
        m_exists.bind(1, m_account);
        for (qsizetype i = 0; i < m_shape.key.size(); ++i) {
            for (const auto &column : m_shape.columns) {
                if (m_shape.key[i] == column.name)
                    bindColumn(m_exists, int(i) + 2, column, line);
            }
        }
        const bool existed = m_exists.next();
        // Steps the lookup to its end so that failed() below covers the whole query, not just its
        // first row.
        while (m_exists.next()) { }
        m_upsert.reset();
        m_upsert.bind(1, m_account);
        for (qsizetype i = 0; i < m_shape.columns.size(); ++i)
            bindColumn(m_upsert, int(i) + 2, m_shape.columns[i], line);
        // If the lookup failed, the || stops the upsert from running at all.
        if (m_exists.failed() || !m_upsert.exec()) {
            *error = m_db.errorMessage();
            return std::nullopt;
        }
        return !existed;
    }

private:
    Database &m_db;
    qint64 m_account;
    const TableShape &m_shape;
    SqlStatement m_exists;
    SqlStatement m_upsert;
};

} // namespace

// The statements are made once, from the shape's fixed names.
TableLines::TableLines(TableShape shape)
    : m_shape(std::move(shape))
{
    // For the rules shape (kind, value, created_at; key kind and value; no newer), this gives
    // values ?1 to ?4, updates holding only created_at, sameKey "kind = ?2 AND value = ?3", and an
    // upsert ending in DO NOTHING.
    const QByteArray table(m_shape.table);
    QByteArrayList names;
    QByteArrayList values{"?1"};
    QByteArrayList updates;
    for (qsizetype i = 0; i < m_shape.columns.size(); ++i) {
        const QByteArray name(m_shape.columns[i].name);
        names << name;
        values << "?" + QByteArray::number(i + 2);
        if (!m_shape.key.contains(name))
            updates << name + " = excluded." + name;
    }
    QByteArrayList sameKey;
    for (qsizetype i = 0; i < m_shape.key.size(); ++i)
        sameKey << m_shape.key[i] + " = ?" + QByteArray::number(i + 2);
    m_count = "SELECT count(*) FROM " + table + " WHERE account_id = ?1";
    // Pages by position within the export's snapshot, in key order.
    m_page = "SELECT " + names.join(", ") + " FROM " + table + " WHERE account_id = ?1 ORDER BY "
        + m_shape.key.join(", ") + " LIMIT ?2 OFFSET ?3";
    m_exists = "SELECT 1 FROM " + table + " WHERE account_id = ?1 AND " + sameKey.join(" AND ");
    m_upsert = "INSERT INTO " + table + "(account_id, " + names.join(", ") + ") VALUES (" + values.join(", ")
        + ") ON CONFLICT(account_id, " + m_shape.key.join(", ") + ") ";
    // With a newer column, a stored item takes the line only when its stored date is strictly
    // earlier, so an equal date keeps what is there. A shape whose every column is in the key has
    // nothing to update and gets DO NOTHING.
    if (m_shape.newer && !updates.isEmpty()) {
        m_upsert += "DO UPDATE SET " + updates.join(", ") + " WHERE " + table + "." + m_shape.newer + " < excluded."
            + m_shape.newer;
    } else {
        m_upsert += "DO NOTHING";
    }
}

std::optional<qint64> TableLines::count(Database &db, qint64 account) const
{
    return RowPages::count(db, m_count.constData(), account);
}

// Fetches pages by OFFSET and stops at the first page shorter than kPageRows, so when the row
// count is an exact multiple of it, one last empty page is fetched and ends the loop. A false from
// the sink stops at once and leaves error unset.
bool TableLines::forEach(Database &db, qint64 account, const LineSink &line, QString *error) const
{
    SqlStatement page(db, m_page.constData());
    for (qint64 offset = 0;; offset += RowPages::kPageRows) {
        page.reset();
        page.bind(1, account);
        page.bind(2, RowPages::kPageRows);
        page.bind(3, offset);
        qint64 rows = 0;
        while (page.next()) {
            ++rows;
            QJsonObject object;
            for (qsizetype i = 0; i < m_shape.columns.size(); ++i) {
                const auto &column = m_shape.columns[i];
                object.insert(QLatin1String(column.name),
                              column.type == Type::Boolean ? QJsonValue(page.int64(int(i)) != 0)
                                                           : QJsonValue(page.text(int(i))));
            }
            if (!line(object))
                return false;
        }
        if (page.failed() || !page.isValid()) {
            *error = db.errorMessage();
            return false;
        }
        if (rows < RowPages::kPageRows)
            return true;
    }
}

// Columns are checked in shape order and the first problem is returned. Text must be a non-empty,
// non-null string and, when oneOf is set, exactly one of its values: "site" passes "site|word" but
// "Site" does not. TextOrEmpty also allows "".
QString TableLines::problem(const QJsonObject &line) const
{
    for (const auto &column : m_shape.columns) {
        QString found;
        switch (column.type) {
        case Type::Text:
            found = LineCheck::text(line, column.name);
            if (found.isEmpty() && column.oneOf
                && !QString::fromLatin1(column.oneOf)
                        .split(QLatin1Char('|'))
                        .contains(line.value(QLatin1String(column.name)).toString()))
                found = QStringLiteral("\"%1\" is not one of %2")
                            .arg(QLatin1String(column.name), QString::fromLatin1(column.oneOf));
            break;
        case Type::TextOrEmpty:
            found = LineCheck::text(line, column.name, LineCheck::Null::Refused, true);
            break;
        case Type::Boolean:
            found = LineCheck::boolean(line, column.name);
            break;
        case Type::Date:
            found = LineCheck::date(line, column.name);
            break;
        }
        if (!found.isEmpty())
            return found;
    }
    return {};
}

std::unique_ptr<ArchiveKind::Writer> TableLines::writer(Database &db, qint64 account) const
{
    return std::make_unique<TableWriter>(db, account, m_shape, m_exists, m_upsert);
}
