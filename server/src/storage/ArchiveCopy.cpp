#include "storage/ArchiveCopy.h"

#include "storage/ImageFiles.h"
#include "storage/Storage.h"
#include "storage/search/PostgresSearch.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace ArchiveCopy {
namespace {

// A column and how its values are read and bound.
struct Column
{
    const char *name;
    char type; // 'T' text, 'I' integer, 'B' bytes
};

struct Table
{
    const char *name;
    QList<Column> columns;
    bool hasId; // an identity column whose counter must follow the copied ids
};

const QList<Table> &tables()
{
    static const QList<Table> list{
        {"screenshots",
         {{"id", 'I'},
          {"sha256", 'T'},
          {"mime_type", 'T'},
          {"byte_size", 'I'},
          {"width", 'I'},
          {"height", 'I'},
          {"source_device", 'T'},
          {"taken_at", 'T'},
          {"uploaded_at", 'T'},
          {"summary", 'T'},
          {"source_app", 'T'},
          {"ocr_text", 'T'},
          {"topics", 'T'},
          {"urls", 'T'},
          {"embedding", 'B'},
          {"title", 'T'}},
         true},
        {"analyses",
         {{"sha256", 'T'},
          {"ocr_text", 'T'},
          {"summary", 'T'},
          {"topics", 'T'},
          {"urls", 'T'},
          {"app_name", 'T'},
          {"embedding", 'B'},
          {"width", 'I'},
          {"height", 'I'},
          {"created_at", 'T'},
          {"title", 'T'}},
         false},
        {"visits",
         {{"id", 'I'},
          {"device_id", 'T'},
          {"browser", 'T'},
          {"profile_dir", 'T'},
          {"url", 'T'},
          {"title", 'T'},
          {"visit_count", 'I'},
          {"last_visit_at", 'T'},
          {"first_seen_at", 'T'},
          {"embedding", 'B'}},
         true},
        {"browser_profiles",
         {{"device_id", 'T'},
          {"browser", 'T'},
          {"profile_dir", 'T'},
          {"display_name", 'T'},
          {"enabled", 'I'},
          {"reported_at", 'T'}},
         false},
        {"tokens",
         {{"id", 'I'},
          {"token_hash", 'T'},
          {"label", 'T'},
          {"created_at", 'T'},
          {"last_used_at", 'T'},
          {"revoked_at", 'T'},
          {"device", 'T'},
          {"first_used_at", 'T'}},
         true},
        {"sessions",
         {{"id", 'I'},
          {"session_hash", 'T'},
          {"label", 'T'},
          {"created_at", 'T'},
          {"expires_at", 'T'},
          {"token_id", 'I'},
          {"device", 'T'},
          {"last_used_at", 'T'}},
         true},
        {"magic_links",
         {{"id", 'I'},
          {"code_hash", 'T'},
          {"next_path", 'T'},
          {"label", 'T'},
          {"created_at", 'T'},
          {"expires_at", 'T'},
          {"used_at", 'T'},
          {"state", 'T'},
          {"requester", 'T'},
          {"device", 'T'}},
         true},
    };
    return list;
}

QStringList fromJsonArrayText(const QString &text)
{
    QStringList values;
    for (const auto &value : QJsonDocument::fromJson(text.toUtf8()).array())
        values << value.toString();
    return values;
}

int columnIndex(const Table &table, const char *name)
{
    for (qsizetype i = 0; i < table.columns.size(); ++i) {
        if (qstrcmp(table.columns[i].name, name) == 0)
            return int(i);
    }
    return -1;
}

// The text of both statements comes from the fixed lists above only.
QByteArray selectSql(const Table &table)
{
    QByteArrayList names;
    for (const Column &column : table.columns)
        names << column.name;
    return "SELECT " + names.join(", ") + " FROM " + table.name;
}

QByteArray insertSql(const Table &table)
{
    QByteArrayList names;
    QByteArrayList values;
    for (qsizetype i = 0; i < table.columns.size(); ++i) {
        names << table.columns[i].name;
        values << "?" + QByteArray::number(i + 1);
    }
    const int next = int(table.columns.size()) + 1;
    const auto parameter = [](int n) { return "to_tsvector('simple', ?" + QByteArray::number(n) + ")"; };
    if (qstrcmp(table.name, "screenshots") == 0) {
        names << "search";
        values << "setweight(" + parameter(next) + ", 'A') || setweight(" + parameter(next + 1) + ", 'B') || setweight("
                + parameter(next + 2) + ", 'C') || setweight(" + parameter(next + 3) + ", 'D')";
    } else if (qstrcmp(table.name, "visits") == 0) {
        names << "search";
        values << "setweight(" + parameter(next) + ", 'A') || setweight(" + parameter(next + 1) + ", 'C')";
    }
    return "INSERT INTO " + QByteArray(table.name) + "(" + names.join(", ") + ") VALUES (" + values.join(", ")
        + ") ON CONFLICT DO NOTHING";
}

void bindRow(const Table &table, const SqlStatement &row, SqlStatement &insert)
{
    for (qsizetype i = 0; i < table.columns.size(); ++i) {
        const int c = int(i);
        if (row.isNull(c))
            insert.bindNull(c + 1);
        else if (table.columns[i].type == 'I')
            insert.bind(c + 1, row.int64(c));
        else if (table.columns[i].type == 'B')
            insert.bindBlob(c + 1, row.blob(c));
        else
            insert.bind(c + 1, row.text(c));
    }
    const int next = int(table.columns.size()) + 1;
    const auto text = [&](const char *name) { return row.text(columnIndex(table, name)); };
    if (qstrcmp(table.name, "screenshots") == 0) {
        const auto words
            = PostgresSearch::screenshotWords(text("title"), text("summary"), text("ocr_text"),
                                              fromJsonArrayText(text("topics")), fromJsonArrayText(text("urls")));
        insert.bind(next, words.title);
        insert.bind(next + 1, words.lead);
        insert.bind(next + 2, words.topicsAndUrls);
        insert.bind(next + 3, words.body);
    } else if (qstrcmp(table.name, "visits") == 0) {
        insert.bind(next, PostgresSearch::words(text("title")));
        insert.bind(next + 1, PostgresSearch::words(text("url")));
    }
}

// The row with the lowest id of a table in one archive, to tell an earlier
// copy of this archive from another archive.
QString firstRow(Storage &storage, const char *sql)
{
    return storage.withConnection([sql](Database &db) {
        SqlStatement query(db, sql);
        return query.next() ? query.text(0) + QLatin1Char('|') + query.text(1) : QString();
    });
}

bool isAnotherArchive(Storage &from, Storage &to)
{
    for (const char *sql :
         {"SELECT id, sha256 FROM screenshots ORDER BY id LIMIT 1", "SELECT id, url FROM visits ORDER BY id LIMIT 1",
          "SELECT id, token_hash FROM tokens ORDER BY id LIMIT 1"}) {
        const QString there = firstRow(to, sql);
        if (!there.isEmpty() && there != firstRow(from, sql))
            return true;
    }
    return false;
}

std::optional<Count> copyTable(const Table &table, Storage &from, Storage &to, QString *error)
{
    const QByteArray select = selectSql(table);
    const QByteArray insertText = insertSql(table);
    Count count{QString::fromLatin1(table.name), 0, 0};
    // Both connections are held for the table: nothing else runs in this
    // process while the archive moves.
    const bool ok = from.withConnection([&](Database &source) {
        return to.withConnection([&](Database &target) {
            if (!target.begin(error))
                return false;
            SqlStatement rows(source, select.constData());
            SqlStatement insert(target, insertText.constData());
            while (rows.next()) {
                insert.reset();
                bindRow(table, rows, insert);
                if (!insert.exec()) {
                    *error = QStringLiteral("%1: %2").arg(count.what, target.errorMessage());
                    target.rollback();
                    return false;
                }
                (insert.changes() == 1 ? count.copied : count.present) += 1;
            }
            if (rows.failed() || !rows.isValid()) {
                *error = QStringLiteral("%1: %2").arg(count.what, source.errorMessage());
                target.rollback();
                return false;
            }
            // New rows made by the service go on after the copied ids.
            if (table.hasId) {
                const QByteArray follow = QByteArray("SELECT setval(pg_get_serial_sequence('") + table.name
                    + "', 'id'), (SELECT coalesce(max(id), 0) + 1 FROM " + table.name + "), false)";
                SqlStatement counter(target, follow.constData());
                if (!counter.next()) {
                    *error = QStringLiteral("%1: %2").arg(count.what, target.errorMessage());
                    target.rollback();
                    return false;
                }
            }
            return target.commit(error);
        });
    });
    if (!ok)
        return std::nullopt;
    return count;
}

std::optional<Count> copyImages(Storage &from, Storage &to, QString *error)
{
    Count count{QStringLiteral("image files"), 0, 0};
    const QList<qint64> ids = from.withConnection([](Database &db) {
        QList<qint64> list;
        SqlStatement query(db, "SELECT id FROM screenshots ORDER BY id");
        while (query.next())
            list << query.int64(0);
        return list;
    });
    for (const qint64 id : ids) {
        const auto source = from.screenshotImage(id);
        const auto target = to.screenshotImage(id);
        if (!source || !target)
            continue;
        if (QFileInfo::exists(target->path)) {
            ++count.present;
            continue;
        }
        QFile file(source->path);
        // A row whose file is gone stays a row; there is nothing to copy.
        if (!file.exists())
            continue;
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1: %2").arg(source->path, file.errorString());
            return std::nullopt;
        }
        if (!ImageFiles::write(target->path, file.readAll(), error))
            return std::nullopt;
        ++count.copied;
    }
    return count;
}

} // namespace

std::optional<QList<Count>> run(Storage &from, Storage &to, QString *error)
{
    if (from.isPostgres() || !to.isPostgres()) {
        *error = QStringLiteral("an archive is copied from its SQLite file to PostgreSQL");
        return std::nullopt;
    }
    if (isAnotherArchive(from, to)) {
        *error = QStringLiteral("the database already holds another archive; copy into an empty database");
        return std::nullopt;
    }
    QList<Count> counts;
    for (const Table &table : tables()) {
        const auto count = copyTable(table, from, to, error);
        if (!count)
            return std::nullopt;
        counts << *count;
    }
    const auto images = copyImages(from, to, error);
    if (!images)
        return std::nullopt;
    counts << *images;
    return counts;
}

} // namespace ArchiveCopy
