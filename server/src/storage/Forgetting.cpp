#include "storage/Forgetting.h"

#include "core/common/IsoDate.h"
#include "storage/NeverKeepMatcher.h"
#include "storage/Storage.h"
#include "storage/search/PageKey.h"
#include "storage/tables/NeverKeepRules.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <sqlite3.h>

namespace {

// Ids go into the statement itself, so a delete of many takes few round
// trips to a database server; they are numbers the archive gave, never text.
constexpr qsizetype kIdsPerStatement = 500;

// The words' own characters matched literally by LIKE.
QString likeContaining(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('%'), QLatin1String("\\%"));
    escaped.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

bool isAscii(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return true;
}

QStringList jsonStrings(const QString &text)
{
    QStringList values;
    for (const QJsonValue &value : QJsonDocument::fromJson(text.toUtf8()).array())
        values << value.toString();
    return values;
}

QByteArray idList(const QList<qint64> &ids, qsizetype from, qsizetype count)
{
    QByteArray list;
    for (qsizetype i = from; i < from + count; ++i) {
        if (i > from)
            list += ',';
        list += QByteArray::number(ids[i]);
    }
    return list;
}

QString cutOff(int days)
{
    return IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc().addDays(-qint64(days)));
}

// SQLite from 3.42 can scrub a row's words out of the full-text index as it
// is deleted; before that, the index keeps them until it is rewritten.
bool indexDeletesSecurely()
{
    return sqlite3_libversion_number() >= 3042000;
}

} // namespace

Forgetting::Forgetting(Storage &storage)
    : m_storage(storage)
{ }

bool Forgetting::markEverything(Database &db, qint64 account, ForgetSelection &selection)
{
    SqlStatement counts(db, "SELECT (SELECT count(*) FROM screenshots WHERE account_id = ?1), "
                            "(SELECT count(*) FROM visits WHERE account_id = ?1)");
    counts.bind(1, account);
    if (!counts.next())
        return false;
    const qint64 screenshots = counts.int64(0);
    const qint64 visits = counts.int64(1);
    while (counts.next()) { }
    selection.everything = screenshots + visits > 0 && selection.screenshots.size() == screenshots
        && selection.visits.size() == visits;
    return true;
}

std::optional<ForgetSelection> Forgetting::screenshot(qint64 account, qint64 id)
{
    return m_storage.withAccount(account, [&](Database &db) -> std::optional<ForgetSelection> {
        SqlStatement query(db, "SELECT id FROM screenshots WHERE account_id = ?1 AND id = ?2");
        query.bind(1, account);
        query.bind(2, id);
        ForgetSelection selection;
        while (query.next())
            selection.screenshots.append(query.int64(0));
        if (query.failed() || !query.isValid() || !markEverything(db, account, selection))
            return std::nullopt;
        return selection;
    });
}

std::optional<ForgetSelection> Forgetting::page(qint64 account, const QString &url)
{
    const QString key = PageKey::of(url);
    QString host = QUrl(url).host().toLower();
    if (host.startsWith(QLatin1String("www.")))
        host = host.mid(4);
    return m_storage.withAccount(account, [&](Database &db) -> std::optional<ForgetSelection> {
        // The host narrows the rows down; the page key decides.
        SqlStatement query(db, db.isPostgres()
                                   ? "SELECT id, url FROM visits WHERE account_id = ?1 AND url ILIKE ?2 ESCAPE '\\'"
                                   : "SELECT id, url FROM visits WHERE account_id = ?1 AND url LIKE ?2 ESCAPE '\\'");
        query.bind(1, account);
        query.bind(2, likeContaining(host.isEmpty() ? url.trimmed() : host));
        ForgetSelection selection;
        while (query.next()) {
            if (PageKey::of(query.text(1)) == key)
                selection.visits.append(query.int64(0));
        }
        if (query.failed() || !query.isValid() || !markEverything(db, account, selection))
            return std::nullopt;
        return selection;
    });
}

std::optional<ForgetSelection> Forgetting::matching(qint64 account, const NeverKeepRule &rule)
{
    const NeverKeepMatcher matcher({rule});
    const bool site = rule.kind == QLatin1String(NeverKeepRules::kSite);
    // LIKE ignores case for ASCII letters only (on SQLite): other words are
    // looked for in every row.
    const bool narrow = site || isAscii(rule.value);
    const QString pattern = narrow ? likeContaining(rule.value) : QStringLiteral("%");
    return m_storage.withAccount(account, [&](Database &db) -> std::optional<ForgetSelection> {
        const bool postgres = db.isPostgres();
        ForgetSelection selection;
        {
            const char *sql = site ? (postgres ? "SELECT id, url, title FROM visits WHERE account_id = ?1 AND "
                                                 "url ILIKE ?2 ESCAPE '\\'"
                                               : "SELECT id, url, title FROM visits WHERE account_id = ?1 AND "
                                                 "url LIKE ?2 ESCAPE '\\'")
                                   : (postgres ? "SELECT id, url, title FROM visits WHERE account_id = ?1 AND "
                                                 "(url ILIKE ?2 ESCAPE '\\' OR title ILIKE ?2 ESCAPE '\\')"
                                               : "SELECT id, url, title FROM visits WHERE account_id = ?1 AND "
                                                 "(url LIKE ?2 ESCAPE '\\' OR title LIKE ?2 ESCAPE '\\')");
            SqlStatement visits(db, sql);
            visits.bind(1, account);
            visits.bind(2, pattern);
            while (visits.next()) {
                if (matcher.refusesVisit(visits.text(1), visits.text(2)))
                    selection.visits.append(visits.int64(0));
            }
            if (visits.failed() || !visits.isValid())
                return std::nullopt;
        }
        const char *sql = site ? (postgres ? "SELECT id, title, summary, ocr_text, urls FROM screenshots "
                                             "WHERE account_id = ?1 AND urls ILIKE ?2 ESCAPE '\\'"
                                           : "SELECT id, title, summary, ocr_text, urls FROM screenshots "
                                             "WHERE account_id = ?1 AND urls LIKE ?2 ESCAPE '\\'")
                               : (postgres ? "SELECT id, title, summary, ocr_text, urls FROM screenshots "
                                             "WHERE account_id = ?1 AND (title ILIKE ?2 ESCAPE '\\' OR summary ILIKE "
                                             "?2 ESCAPE '\\' OR ocr_text ILIKE ?2 ESCAPE '\\' OR urls ILIKE ?2 "
                                             "ESCAPE '\\')"
                                           : "SELECT id, title, summary, ocr_text, urls FROM screenshots "
                                             "WHERE account_id = ?1 AND (title LIKE ?2 ESCAPE '\\' OR summary LIKE "
                                             "?2 ESCAPE '\\' OR ocr_text LIKE ?2 ESCAPE '\\' OR urls LIKE ?2 "
                                             "ESCAPE '\\')");
        SqlStatement screenshots(db, sql);
        screenshots.bind(1, account);
        screenshots.bind(2, pattern);
        while (screenshots.next()) {
            if (matcher.refusesScreenshot(screenshots.text(1), screenshots.text(2), screenshots.text(3),
                                          jsonStrings(screenshots.text(4))))
                selection.screenshots.append(screenshots.int64(0));
        }
        if (screenshots.failed() || !screenshots.isValid() || !markEverything(db, account, selection))
            return std::nullopt;
        return selection;
    });
}

std::optional<ForgetSelection> Forgetting::olderThan(qint64 account, const RetentionSetting &setting)
{
    return m_storage.withAccount(account, [&](Database &db) -> std::optional<ForgetSelection> {
        ForgetSelection selection;
        if (setting.screenshotDays) {
            SqlStatement query(db, "SELECT id FROM screenshots WHERE account_id = ?1 AND "
                                   "coalesce(taken_at, uploaded_at) < ?2");
            query.bind(1, account);
            query.bind(2, cutOff(*setting.screenshotDays));
            while (query.next())
                selection.screenshots.append(query.int64(0));
            if (query.failed() || !query.isValid())
                return std::nullopt;
        }
        if (setting.visitDays) {
            SqlStatement query(db, "SELECT id FROM visits WHERE account_id = ?1 AND last_visit_at < ?2");
            query.bind(1, account);
            query.bind(2, cutOff(*setting.visitDays));
            while (query.next())
                selection.visits.append(query.int64(0));
            if (query.failed() || !query.isValid())
                return std::nullopt;
        }
        if (!markEverything(db, account, selection))
            return std::nullopt;
        return selection;
    });
}

bool Forgetting::forget(qint64 account, const ForgetSelection &selection)
{
    if (selection.isEmpty())
        return true;
    QList<QPair<QString, QString>> images;
    const bool deleted = m_storage.withAccount(account, [&](Database &db) {
        const bool scrubbingIndex = !db.isPostgres() && indexDeletesSecurely();
        if (scrubbingIndex)
            db.exec("INSERT INTO memory_fts(memory_fts, rank) VALUES('secure-delete', 1)");
        if (!db.begin()) {
            m_lastError = db.errorMessage();
            return false;
        }
        bool ok = true;
        for (qsizetype from = 0; ok && from < selection.screenshots.size(); from += kIdsPerStatement) {
            const qsizetype count = std::min(kIdsPerStatement, selection.screenshots.size() - from);
            const QByteArray sql = "DELETE FROM screenshots WHERE account_id = ?1 AND id IN ("
                + idList(selection.screenshots, from, count) + ") RETURNING sha256, mime_type";
            SqlStatement erase(db, sql.constData());
            erase.bind(1, account);
            while (erase.next())
                images.append({erase.text(0), erase.text(1)});
            ok = erase.isValid() && !erase.failed();
        }
        for (qsizetype from = 0; ok && from < selection.visits.size(); from += kIdsPerStatement) {
            const qsizetype count = std::min(kIdsPerStatement, selection.visits.size() - from);
            const QByteArray sql = "DELETE FROM visits WHERE account_id = ?1 AND id IN ("
                + idList(selection.visits, from, count) + ")";
            SqlStatement erase(db, sql.constData());
            erase.bind(1, account);
            ok = erase.exec();
        }
        if (!ok || !db.commit()) {
            m_lastError = db.errorMessage();
            db.rollback();
            return false;
        }
        return true;
    });
    if (!deleted)
        return false;
    m_storage.forgetUnheldImages(images);
    return scrubFiles(true);
}

bool Forgetting::forgetUnkeptImage(const QString &sha256, const QString &mimeType)
{
    m_storage.forgetUnheldImages({{sha256, mimeType}});
    return scrubFiles(false);
}

bool Forgetting::scrubFiles(bool indexChanged)
{
    return m_storage.withConnection([&](Database &db) {
        // PostgreSQL's deleted rows are reclaimed by its vacuum, as usual.
        if (db.isPostgres())
            return true;
        QString error;
        // Rewriting the index leaves only the words of rows that remain;
        // the pages it frees are overwritten (secure_delete).
        if (indexChanged && !indexDeletesSecurely() && !db.exec("INSERT INTO memory_fts(memory_fts) VALUES('optimize')", &error)) {
            m_lastError = error;
            return false;
        }
        // Every page written since, the deleted rows' old copies among them,
        // is moved into the database file and the log is emptied.
        if (!db.exec("PRAGMA wal_checkpoint(TRUNCATE)", &error)) {
            m_lastError = error;
            return false;
        }
        return true;
    });
}
