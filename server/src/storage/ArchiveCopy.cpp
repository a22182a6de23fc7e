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
    // What makes a row of the copy the same as one of the archive, whatever
    // its id: a hash, or the columns a table keeps unique.
    QByteArrayList key;
    // The columns a row of the archive brings to the same row of the copy,
    // as SQL over the copy's row (c) and the archive's (i); and when it does
    // (empty: never, the row does not change once written).
    QByteArray set;
    QByteArray when;
};

const QList<Table> &tables()
{
    static const QList<Table> list{
        // First: the other tables' rows follow their account by its name to
        // whatever id it has in the copy.
        {"accounts",
         {{"id", 'I'},
          {"name", 'T'},
          {"is_admin", 'I'},
          {"is_owner", 'I'},
          {"created_at", 'T'},
          {"last_used_at", 'T'},
          {"os_uid", 'I'}},
         true,
         {"name"},
         "last_used_at = greatest(c.last_used_at, i.last_used_at)",
         "c.last_used_at IS DISTINCT FROM greatest(c.last_used_at, i.last_used_at)"},
        {"screenshots",
         {{"id", 'I'},
          {"account_id", 'I'},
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
         true,
         {"account_id", "sha256"},
         {},
         {}},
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
         false,
         {"sha256"},
         // A newer reading of the same image wins, wherever it was made.
         "ocr_text = i.ocr_text, summary = i.summary, topics = i.topics, urls = i.urls, app_name = i.app_name, "
         "embedding = i.embedding, width = i.width, height = i.height, created_at = i.created_at, title = i.title",
         "c.created_at < i.created_at"},
        {"visits",
         {{"id", 'I'},
          {"account_id", 'I'},
          {"device_id", 'T'},
          {"browser", 'T'},
          {"profile_dir", 'T'},
          {"url", 'T'},
          {"title", 'T'},
          {"visit_count", 'I'},
          {"last_visit_at", 'T'},
          {"first_seen_at", 'T'},
          {"embedding", 'B'}},
         true,
         {"account_id", "device_id", "browser", "profile_dir", "url"},
         // As an upload does: an older record never rolls a visit back.
         "title = i.title, visit_count = i.visit_count, last_visit_at = i.last_visit_at, "
         "embedding = coalesce(i.embedding, c.embedding), search = i.search",
         "c.last_visit_at <= i.last_visit_at AND (c.last_visit_at < i.last_visit_at OR c.visit_count <> "
         "i.visit_count OR c.title IS DISTINCT FROM i.title)"},
        {"browser_profiles",
         {{"account_id", 'I'},
          {"device_id", 'T'},
          {"browser", 'T'},
          {"profile_dir", 'T'},
          {"display_name", 'T'},
          {"enabled", 'I'},
          {"reported_at", 'T'}},
         false,
         {"account_id", "device_id", "browser", "profile_dir"},
         "display_name = i.display_name, enabled = i.enabled, reported_at = i.reported_at",
         "c.reported_at < i.reported_at"},
        {"tokens",
         {{"id", 'I'},
          {"token_hash", 'T'},
          {"label", 'T'},
          {"created_at", 'T'},
          {"last_used_at", 'T'},
          {"revoked_at", 'T'},
          {"device", 'T'},
          {"first_used_at", 'T'},
          {"account_id", 'I'}},
         true,
         {"token_hash"},
         // Revoked in either stays revoked; uses are the earliest and latest of both.
         "revoked_at = coalesce(c.revoked_at, i.revoked_at), last_used_at = greatest(c.last_used_at, "
         "i.last_used_at), first_used_at = least(c.first_used_at, i.first_used_at)",
         "(c.revoked_at, c.last_used_at, c.first_used_at) IS DISTINCT FROM (coalesce(c.revoked_at, i.revoked_at), "
         "greatest(c.last_used_at, i.last_used_at), least(c.first_used_at, i.first_used_at))"},
        {"sessions",
         {{"id", 'I'},
          {"session_hash", 'T'},
          {"label", 'T'},
          {"created_at", 'T'},
          {"expires_at", 'T'},
          {"token_id", 'I'},
          {"device", 'T'},
          {"last_used_at", 'T'},
          {"account_id", 'I'}},
         true,
         {"session_hash"},
         "last_used_at = greatest(c.last_used_at, i.last_used_at), token_id = i.token_id",
         "c.last_used_at IS DISTINCT FROM greatest(c.last_used_at, i.last_used_at) OR c.token_id IS DISTINCT FROM "
         "i.token_id"},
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
          {"device", 'T'},
          {"account_id", 'I'}},
         true,
         {"code_hash"},
         // A link used anywhere is used.
         "used_at = i.used_at",
         "c.used_at IS NULL AND i.used_at IS NOT NULL"},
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

// The archive's rows are first loaded beside the copy's, in a table of the
// transaction's own; merging them is then a few statements over both.
QByteArray incomingName(const Table &table)
{
    return "incoming_" + QByteArray(table.name);
}

// The copy's columns of the table, id first when withId, words last.
QByteArray columnList(const Table &table, bool withId, const QByteArray &prefix = {})
{
    QByteArrayList names;
    for (const Column &column : table.columns) {
        if (withId || qstrcmp(column.name, "id") != 0)
            names << prefix + column.name;
    }
    if (qstrcmp(table.name, "screenshots") == 0 || qstrcmp(table.name, "visits") == 0)
        names << prefix + "search";
    return names.join(", ");
}

QByteArray insertSql(const Table &table)
{
    QByteArrayList values;
    for (qsizetype i = 0; i < table.columns.size(); ++i)
        values << "?" + QByteArray::number(i + 1);
    const int next = int(table.columns.size()) + 1;
    const auto parameter = [](int n) { return "to_tsvector('simple', ?" + QByteArray::number(n) + ")"; };
    if (qstrcmp(table.name, "screenshots") == 0) {
        values << "setweight(" + parameter(next) + ", 'A') || setweight(" + parameter(next + 1) + ", 'B') || setweight("
                + parameter(next + 2) + ", 'C') || setweight(" + parameter(next + 3) + ", 'D')";
    } else if (qstrcmp(table.name, "visits") == 0) {
        values << "setweight(" + parameter(next) + ", 'A') || setweight(" + parameter(next + 1) + ", 'C')";
    }
    return "INSERT INTO " + incomingName(table) + "(" + columnList(table, true) + ") VALUES (" + values.join(", ")
        + ")";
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

// Whether the copy's row c and the archive's row i are the same row.
QByteArray sameRow(const Table &table, const char *c, const char *i)
{
    QByteArrayList terms;
    for (const QByteArray &column : table.key)
        terms << QByteArray(c) + "." + column + " = " + i + "." + column;
    return terms.join(" AND ");
}

// Runs a statement of the merge; the rows it changed, or none on failure.
std::optional<qint64> execute(Database &db, const QByteArray &sql, QString *error, const QString &what)
{
    SqlStatement statement(db, sql.constData());
    if (!statement.exec()) {
        *error = QStringLiteral("%1: %2").arg(what, db.errorMessage());
        return std::nullopt;
    }
    return statement.changes();
}

// New rows made by the service go on after the copied ids.
bool followIds(Database &db, const Table &table, QString *error)
{
    const QByteArray follow = QByteArray("SELECT setval(pg_get_serial_sequence('") + table.name
        + "', 'id'), (SELECT coalesce(max(id), 0) + 1 FROM " + table.name + "), false)";
    SqlStatement counter(db, follow.constData());
    if (!counter.next()) {
        *error = QStringLiteral("%1: %2").arg(QString::fromLatin1(table.name), db.errorMessage());
        return false;
    }
    return true;
}

// The archive's rows of one table, loaded beside the copy's.
std::optional<qint64> load(const Table &table, Database &source, Database &target, QString *error)
{
    const QString what = QString::fromLatin1(table.name);
    const QByteArray create = "CREATE TEMP TABLE " + incomingName(table) + " (LIKE " + table.name + ") ON COMMIT DROP";
    if (!target.exec(create.constData(), error)) {
        *error = QStringLiteral("%1: %2").arg(what, *error);
        return std::nullopt;
    }
    const QByteArray select = selectSql(table);
    const QByteArray insertText = insertSql(table);
    SqlStatement rows(source, select.constData());
    SqlStatement insert(target, insertText.constData());
    qint64 count = 0;
    while (rows.next()) {
        insert.reset();
        bindRow(table, rows, insert);
        if (!insert.exec()) {
            *error = QStringLiteral("%1: %2").arg(what, target.errorMessage());
            return std::nullopt;
        }
        ++count;
    }
    if (rows.failed() || !rows.isValid()) {
        *error = QStringLiteral("%1: %2").arg(what, source.errorMessage());
        return std::nullopt;
    }
    return count;
}

// Browser sessions ended in the archive (signed out, or their sign-in
// revoked) end in the copy. A session is a row that goes away when it ends,
// so the copy keeps which sessions it took from the archive: those the
// archive no longer has ended there, while sessions begun on the copy are
// its own. A copy made before this list was kept lists every session it has.
std::optional<qint64> endSessions(Database &target, QString *error)
{
    const QString what = QStringLiteral("sessions");
    SqlStatement exists(target, "SELECT to_regclass('archive_copy_sessions') IS NOT NULL");
    if (!exists.next()) {
        *error = QStringLiteral("%1: %2").arg(what, target.errorMessage());
        return std::nullopt;
    }
    if (!exists.int64(0)
        && (!execute(target, "CREATE TABLE archive_copy_sessions(session_hash TEXT PRIMARY KEY)", error, what)
            || !execute(target, "INSERT INTO archive_copy_sessions SELECT session_hash FROM sessions", error, what)))
        return std::nullopt;
    const auto ended
        = execute(target,
                  "DELETE FROM sessions s USING archive_copy_sessions k WHERE k.session_hash = s.session_hash "
                  "AND NOT EXISTS (SELECT 1 FROM incoming_sessions i WHERE i.session_hash = s.session_hash)",
                  error, what);
    if (!ended
        || !execute(target,
                    "DELETE FROM archive_copy_sessions k WHERE NOT EXISTS (SELECT 1 FROM incoming_sessions i WHERE "
                    "i.session_hash = k.session_hash)",
                    error, what)
        || !execute(
            target,
            "INSERT INTO archive_copy_sessions SELECT session_hash FROM incoming_sessions ON CONFLICT DO NOTHING",
            error, what))
        return std::nullopt;
    return ended;
}

// Brings one table of the copy up to date with the archive's rows, loaded
// beside it: the same rows updated where the archive's are newer, new ones
// inserted with their ids, and those whose id the copy gave to another row
// inserted under a new one. Nothing of the copy's own is overwritten.
std::optional<Count> merge(const Table &table, Database &target, qint64 incoming, QString *error)
{
    Count count{QString::fromLatin1(table.name)};
    const QByteArray name(table.name);
    const QByteArray from = incomingName(table);
    const QByteArray missing
        = " FROM " + from + " i WHERE NOT EXISTS (SELECT 1 FROM " + name + " c WHERE " + sameRow(table, "c", "i") + ")";

    // The archive's owner is the copy's, which its upgrade made unnamed.
    if (name == "accounts"
        && !execute(target,
                    "UPDATE accounts c SET name = i.name FROM incoming_accounts i WHERE c.is_owner = 1 AND c.name = '' "
                    "AND i.is_owner = 1",
                    error, count.what))
        return std::nullopt;
    if (name != "accounts" && columnIndex(table, "account_id") >= 0) {
        // A row of an account the archive no longer has (a sign-in link
        // kept after its account's removal) must lead to no account at all.
        if (!execute(target,
                     "UPDATE " + from + " x SET account_id = 0 WHERE NOT EXISTS (SELECT 1 FROM incoming_accounts a "
                                        "WHERE a.id = x.account_id)",
                     error, count.what)
            || !execute(target,
                        "UPDATE " + from + " x SET account_id = c.id FROM incoming_accounts a JOIN accounts c ON "
                                           "c.name = a.name WHERE x.account_id = a.id",
                        error, count.what))
            return std::nullopt;
    }
    // A sign-in's sessions follow it to whatever id it has in the copy.
    if (name == "sessions") {
        if (!execute(target,
                     "UPDATE incoming_sessions s SET token_id = c.id FROM incoming_tokens t JOIN tokens c ON "
                     "c.token_hash = t.token_hash WHERE s.token_id = t.id",
                     error, count.what))
            return std::nullopt;
        const auto ended = endSessions(target, error);
        if (!ended)
            return std::nullopt;
        count.removed = *ended;
    }
    // Each device's newest report of its browser profiles wins, as when it
    // reports: profiles it stopped reporting go.
    QByteArray newerReportInCopy;
    if (name == "browser_profiles") {
        const auto removed
            = execute(target,
                      "DELETE FROM browser_profiles c USING (SELECT account_id, device_id, max(reported_at) AS "
                      "reported FROM incoming_browser_profiles GROUP BY account_id, device_id) r WHERE "
                      "c.account_id = r.account_id AND c.device_id = r.device_id "
                      "AND c.reported_at < r.reported AND NOT EXISTS (SELECT 1 FROM "
                      "incoming_browser_profiles i WHERE "
                          + sameRow(table, "c", "i") + ")",
                      error, count.what);
        if (!removed)
            return std::nullopt;
        count.removed = *removed;
        newerReportInCopy = " AND NOT EXISTS (SELECT 1 FROM browser_profiles n WHERE n.account_id = i.account_id AND "
                            "n.device_id = i.device_id AND n.reported_at > i.reported_at)";
    }
    if (!table.set.isEmpty()) {
        const auto updated = execute(target,
                                     "UPDATE " + name + " c SET " + table.set + " FROM " + from + " i WHERE "
                                         + sameRow(table, "c", "i") + " AND (" + table.when + ")",
                                     error, count.what);
        if (!updated)
            return std::nullopt;
        count.updated = *updated;
    }
    const QByteArray idFree
        = table.hasId ? " AND NOT EXISTS (SELECT 1 FROM " + name + " c WHERE c.id = i.id)" : QByteArray();
    const auto copied = execute(target,
                                "INSERT INTO " + name + "(" + columnList(table, true) + ") SELECT "
                                    + columnList(table, true, "i.") + missing + idFree + newerReportInCopy,
                                error, count.what);
    if (!copied)
        return std::nullopt;
    count.copied = *copied;
    if (table.hasId) {
        if (!followIds(target, table, error))
            return std::nullopt;
        // What is still missing had its id taken by a row of the copy's own.
        const auto renumbered = execute(target,
                                        "INSERT INTO " + name + "(" + columnList(table, false) + ") SELECT "
                                            + columnList(table, false, "i.") + missing + " ORDER BY i.id",
                                        error, count.what);
        if (!renumbered)
            return std::nullopt;
        count.renumbered = *renumbered;
        count.copied += *renumbered;
    }
    count.present = incoming - count.copied - count.updated;
    return count;
}

// Where the copy keeps the archive's image: by its hash, whatever id the
// row has in the copy.
std::optional<Count> copyImages(Storage &from, Storage &to, QString *error)
{
    Count count{QStringLiteral("image files")};
    // Files are shared by content between accounts: each once.
    const QList<QPair<QString, QString>> images = from.withConnection([](Database &db) {
        QList<QPair<QString, QString>> list;
        SqlStatement query(db, "SELECT sha256, min(mime_type) FROM screenshots GROUP BY sha256 ORDER BY min(id)");
        while (query.next())
            list.append({query.text(0), query.text(1)});
        return list;
    });
    for (const auto &[sha, mime] : images) {
        const QString sourcePath = from.storedImagePath(sha, mime);
        const QString target = to.imagePath(sha, QFileInfo(sourcePath).suffix());
        if (QFileInfo::exists(target)) {
            ++count.present;
            continue;
        }
        QFile file(sourcePath);
        // A row whose file is gone stays a row; there is nothing to copy.
        if (!file.exists())
            continue;
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1: %2").arg(sourcePath, file.errorString());
            return std::nullopt;
        }
        if (!ImageFiles::write(target, file.readAll(), error, to.imageAccess()))
            return std::nullopt;
        ++count.copied;
    }
    return count;
}

// The first row of a table in one archive, to tell an earlier copy of this
// archive from another archive.
QString firstRow(Storage &storage, const char *sql)
{
    return storage.withConnection([sql](Database &db) {
        SqlStatement query(db, sql);
        return query.next() ? query.text(0) + QLatin1Char('|') + query.text(1) : QString();
    });
}

// What shows the copy to be another archive: its first screenshot, visit or
// sign-in is not this archive's. Empty when it is this archive's copy.
QString otherArchive(Storage &from, Storage &to)
{
    const struct
    {
        const char *what;
        const char *sql;
    } checks[] = {
        {"screenshot", "SELECT id, sha256 FROM screenshots ORDER BY id LIMIT 1"},
        {"visit", "SELECT id, url FROM visits ORDER BY id LIMIT 1"},
        {"sign-in", "SELECT id, token_hash FROM tokens ORDER BY id LIMIT 1"},
    };
    for (const auto &check : checks) {
        const QString there = firstRow(to, check.sql);
        const QString here = firstRow(from, check.sql);
        if (!there.isEmpty() && there != here) {
            return QStringLiteral("its first %1 (id %2) is not this archive's %3")
                .arg(QString::fromLatin1(check.what), there.section(QLatin1Char('|'), 0, 0),
                     here.isEmpty() ? QStringLiteral("(which has none)")
                                    : QStringLiteral("(id %1)").arg(here.section(QLatin1Char('|'), 0, 0)));
        }
    }
    return {};
}

} // namespace

std::optional<QList<Count>> run(Storage &from, Storage &to, QString *error)
{
    if (from.isPostgres() || !to.isPostgres()) {
        *error = QStringLiteral("an archive is copied from its SQLite file to PostgreSQL");
        return std::nullopt;
    }
    if (const QString other = otherArchive(from, to); !other.isEmpty()) {
        *error
            = QStringLiteral("the database already holds another archive: %1; copy into an empty database").arg(other);
        return std::nullopt;
    }
    QList<Count> counts;
    // One transaction for every table: a copy is brought up to date whole or
    // not at all. Both connections are held: nothing else runs in this
    // process while the archive moves.
    const bool ok = from.withConnection([&](Database &source) {
        return to.withConnection([&](Database &target) {
            if (!target.begin(error))
                return false;
            for (const Table &table : tables()) {
                const auto incoming = load(table, source, target, error);
                const auto count = incoming ? merge(table, target, *incoming, error) : std::nullopt;
                if (!count) {
                    target.rollback();
                    return false;
                }
                counts << *count;
            }
            return target.commit(error);
        });
    });
    if (!ok)
        return std::nullopt;
    const auto images = copyImages(from, to, error);
    if (!images)
        return std::nullopt;
    counts << *images;
    return counts;
}

} // namespace ArchiveCopy
