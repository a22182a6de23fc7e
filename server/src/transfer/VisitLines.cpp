/*
 * Moves the visits table to and from JSON lines. forEach turns each stored row into one object,
 * and problem checks an incoming object field by field. VisitWriter upserts checked lines one at a
 * time for a single account, reusing two statements it prepares once. On Postgres the upsert also
 * fills a weighted full-text search column. add reports whether the row is new, which is separate
 * from whether the upsert changed it.
 */
#include "transfer/VisitLines.h"

#include "analysis/Embedding.h"
#include "storage/ArchiveBackend.h"
#include "storage/db/Database.h"
#include "storage/search/PostgresSearch.h"
#include "storage/tables/ArchiveTables.h"
#include "storage/tables/VisitTable.h"
#include "transfer/LineCheck.h"

namespace {

// add returns true for a row that was not there, false for one that already existed (whether or
// not it was updated), and nullopt with *error set when the database fails.
class VisitWriter : public ArchiveKind::Writer
{
public:
    // The Postgres statement takes two more parameters, 11 and 12, for the title words (weight A)
    // and the url words (weight C); the other statement has ten.
    VisitWriter(Database &db, qint64 account)
        : m_postgres(db.isPostgres())
        , m_account(account)
        // As an upload does: a visit already there takes a later one, never
        // an older one.
        , m_upsert(db,
                   db.isPostgres() ? R"SQL(
            INSERT INTO visits(account_id, device_id, browser, profile_dir, url, title, visit_count, last_visit_at,
                               first_seen_at, embedding, search)
            VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10,
                    setweight(to_tsvector('simple', ?11), 'A') || setweight(to_tsvector('simple', ?12), 'C'))
            ON CONFLICT(account_id, device_id, browser, profile_dir, url) DO UPDATE SET
                title = excluded.title, visit_count = excluded.visit_count, last_visit_at = excluded.last_visit_at,
                embedding = excluded.embedding, search = excluded.search
            WHERE visits.last_visit_at < excluded.last_visit_at)SQL"
                                   : R"SQL(
            INSERT INTO visits(account_id, device_id, browser, profile_dir, url, title, visit_count, last_visit_at,
                               first_seen_at, embedding)
            VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)
            ON CONFLICT(account_id, device_id, browser, profile_dir, url) DO UPDATE SET
                title = excluded.title, visit_count = excluded.visit_count, last_visit_at = excluded.last_visit_at,
                embedding = excluded.embedding
            WHERE visits.last_visit_at < excluded.last_visit_at)SQL")
        , m_exists(db,
                   "SELECT 1 FROM visits WHERE account_id = ?1 AND device_id = ?2 AND browser = ?3 "
                   "AND profile_dir = ?4 AND url = ?5")
        , m_db(db)
    { }

    std::optional<bool> add(const QJsonObject &line, QString *error) override
    {
        using LineCheck::optionalText;
        const QString url = optionalText(line, "url");
        const QString title = optionalText(line, "title");
        // Both statements are reused across lines, so each one is reset before it is bound again.
        m_exists.reset();
        m_exists.bind(1, m_account);
        m_exists.bind(2, optionalText(line, "device_id"));
        m_exists.bind(3, optionalText(line, "browser"));
        m_exists.bind(4, optionalText(line, "profile_dir"));
        m_exists.bind(5, url);
        // Only whether a first row arrives matters. Draining the rest finishes the statement
        // before the next reset.
        const bool existed = m_exists.next();
        while (m_exists.next()) { }
        // Checked after the drain, so a failure in any step is caught.
        if (m_exists.failed()) {
            *error = m_db.errorMessage();
            return std::nullopt;
        }
        m_upsert.reset();
        m_upsert.bind(1, m_account);
        m_upsert.bind(2, optionalText(line, "device_id"));
        m_upsert.bind(3, optionalText(line, "browser"));
        m_upsert.bind(4, optionalText(line, "profile_dir"));
        m_upsert.bind(5, url);
        m_upsert.bindOptional(6, title);
        // visit_count arrives as a JSON double and is truncated; a missing key reads as 0.
        m_upsert.bind(7, qint64(line.value(QLatin1String("visit_count")).toDouble()));
        m_upsert.bind(8, optionalText(line, "last_visit_at"));
        m_upsert.bind(9, optionalText(line, "first_seen_at"));
        // The embedding is computed afresh from title and url and is never taken from the line.
        m_upsert.bindBlob(10, embeddingToBlob(embedVisit(title, url)));
        if (m_postgres) {
            m_upsert.bind(11, PostgresSearch::words(title));
            m_upsert.bind(12, PostgresSearch::words(url));
        }
        if (!m_upsert.exec()) {
            *error = m_db.errorMessage();
            return std::nullopt;
        }
        return !existed;
    }

private:
    bool m_postgres;
    qint64 m_account;
    SqlStatement m_upsert;
    SqlStatement m_exists;
    Database &m_db;
};

} // namespace

std::optional<qint64> VisitLines::count(Database &db, qint64 account) const
{
    return ArchiveBackend::tables(db).visits().count(db, account);
}

bool VisitLines::forEach(Database &db, qint64 account, const LineSink &line, QString *error) const
{
    return ArchiveBackend::tables(db).visits().forEachRow(
        db, account,
        [&line](const SqlStatement &row) {
            // Columns 1 to 8 are read in this order, so the query behind forEachRow must select
            // them that way. title stays JSON null when the column is NULL, which matches the
            // bindOptional used on import.
            return line(QJsonObject{
                {QStringLiteral("device_id"), row.text(1)},
                {QStringLiteral("browser"), row.text(2)},
                {QStringLiteral("profile_dir"), row.text(3)},
                {QStringLiteral("url"), row.text(4)},
                {QStringLiteral("title"), row.isNull(5) ? QJsonValue() : QJsonValue(row.text(5))},
                {QStringLiteral("visit_count"), row.int64(6)},
                {QStringLiteral("last_visit_at"), row.text(7)},
                {QStringLiteral("first_seen_at"), row.text(8)},
            });
        },
        error);
}

QString VisitLines::problem(const QJsonObject &line) const
{
    using namespace LineCheck;
    // Null is refused for profile_dir but allowed for title, matching the writer, which binds
    // title as optional.
    return first({text(line, "device_id"), text(line, "browser"), text(line, "profile_dir", Null::Refused, true),
                  text(line, "url"), text(line, "title", Null::Allowed, true), number(line, "visit_count"),
                  date(line, "last_visit_at"), date(line, "first_seen_at")});
}

std::unique_ptr<ArchiveKind::Writer> VisitLines::writer(Database &db, qint64 account) const
{
    // The writer holds a reference to db, so db must outlive it.
    return std::make_unique<VisitWriter>(db, account);
}
