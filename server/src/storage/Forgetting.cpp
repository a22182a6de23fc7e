/*
 * Picks one account's screenshots and visits to forget, by id, by page, by a never-keep rule or by
 * age, and then deletes them. Each picker runs inside withAccount, reads candidate rows with a
 * loose LIKE pattern, decides exactly in C++, and finally has markEverything flag whether the pick
 * covers the whole account. forget erases both id lists in a single transaction. It then drops the
 * images no account holds any more and runs the storage's after-forgetting work through
 * scrubFiles. The image pairs collected during the erase are only acted on after the commit has
 * succeeded.
 */
#include "storage/Forgetting.h"

#include "core/common/IsoDate.h"
#include "storage/NeverKeepMatcher.h"
#include "storage/Storage.h"
#include "storage/search/PageKey.h"
#include "storage/tables/ArchiveTables.h"
#include "storage/tables/NeverKeepRules.h"
#include "storage/tables/ScreenshotTable.h"
#include "storage/tables/VisitTable.h"

#include <QDateTime>
#include <QUrl>

namespace {

// The text's own characters matched literally by LIKE, case ignored for
// ASCII letters on both databases (the rows are lower-cased too).
QString likeContaining(const QString &text)
{
    // Backslashes are doubled first, so the escapes added for % and _ are not escaped again;
    // "50%_off" becomes "%50\%\_off%".
    QString escaped = text.toLower();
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

// Narrows the rows down for a value; lower() leaves letters beyond ASCII
// alone on SQLite, so for such a value every row is looked at.
QString narrowing(const QString &value)
{
    // For a value beyond ASCII the pattern is a bare "%", which matches every row; the caller's
    // exact check then does all the deciding.
    return isAscii(value) ? likeContaining(value) : QStringLiteral("%");
}

QString cutOff(int days)
{
    // The cut-off is now in UTC minus the given number of days, written to whole seconds.
    return IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc().addDays(-qint64(days)));
}

} // namespace

Forgetting::Forgetting(Storage &storage)
    : m_storage(storage)
{ }

bool Forgetting::markEverything(Database &db, qint64 account, ForgetSelection &selection)
{
    const ArchiveTables &tables = m_storage.tables();
    const auto screenshots = tables.screenshots().count(db, account);
    const auto visits = tables.visits().count(db, account);
    // If either count fails, the whole pick fails rather than returning a selection with a wrong
    // flag.
    if (!screenshots || !visits)
        return false;
    // The flag is set only when the account has at least one row and both lists are as long as the
    // counts. With 3 screenshots, 0 visits and 3 screenshot ids picked, it is true; an account
    // with no rows at all stays false.
    selection.everything = *screenshots + *visits > 0 && selection.screenshots.size() == *screenshots
        && selection.visits.size() == *visits;
    return true;
}

std::optional<ForgetSelection> Forgetting::screenshot(qint64 account, qint64 id)
{
    return m_storage.withAccount(account, [&](Database &db) -> std::optional<ForgetSelection> {
        ForgetSelection selection;
        // The id is added only when image() finds it under this account, so another account's id
        // gives an empty selection.
        if (m_storage.tables().screenshots().image(db, account, id))
            selection.screenshots.append(id);
        if (!markEverything(db, account, selection))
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
        const auto rows
            = m_storage.tables().visits().containing(db, account, narrowing(host.isEmpty() ? url.trimmed() : host), true);
        if (!rows)
            return std::nullopt;
        ForgetSelection selection;
        for (const VisitTable::Text &row : *rows) {
            if (PageKey::of(row.url) == key)
                selection.visits.append(row.id);
        }
        if (!markEverything(db, account, selection))
            return std::nullopt;
        return selection;
    });
}

std::optional<ForgetSelection> Forgetting::matching(qint64 account, const NeverKeepRule &rule)
{
    const NeverKeepMatcher matcher({rule});
    const bool site = rule.kind == QLatin1String(NeverKeepRules::kSite);
    const QString pattern = narrowing(rule.value);
    return m_storage.withAccount(account, [&](Database &db) -> std::optional<ForgetSelection> {
        const ArchiveTables &tables = m_storage.tables();
        const auto visits = tables.visits().containing(db, account, pattern, site);
        // Screenshots are read only if the visits were read, so a failure of either yields none.
        const auto screenshots = visits ? tables.screenshots().containing(db, account, pattern, site) : std::nullopt;
        if (!screenshots)
            return std::nullopt;
        ForgetSelection selection;
        for (const VisitTable::Text &row : *visits) {
            if (matcher.refusesVisit(row.url, row.title))
                selection.visits.append(row.id);
        }
        for (const ScreenshotTable::Text &row : *screenshots) {
            if (matcher.refusesScreenshot(row.title, row.summary, row.ocrText, row.urls))
                selection.screenshots.append(row.id);
        }
        if (!markEverything(db, account, selection))
            return std::nullopt;
        return selection;
    });
}

std::optional<ForgetSelection> Forgetting::olderThan(qint64 account, const RetentionSetting &setting)
{
    return m_storage.withAccount(account, [&](Database &db) -> std::optional<ForgetSelection> {
        const ArchiveTables &tables = m_storage.tables();
        ForgetSelection selection;
        // An unset day count leaves that list empty, so that kind is kept whatever its age.
        if (setting.screenshotDays) {
            const auto ids = tables.screenshots().takenBefore(db, account, cutOff(*setting.screenshotDays));
            if (!ids)
                return std::nullopt;
            selection.screenshots = *ids;
        }
        if (setting.visitDays) {
            const auto ids = tables.visits().visitedBefore(db, account, cutOff(*setting.visitDays));
            if (!ids)
                return std::nullopt;
            selection.visits = *ids;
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
        const ArchiveTables &tables = m_storage.tables();
        // beforeForgetting runs before the transaction opens.
        tables.beforeForgetting(db);
        if (!db.begin()) {
            m_lastError = db.errorMessage();
            return false;
        }
        // Thanks to &&, visits are erased only if the screenshots were; any failure, including at
        // commit, rolls both back.
        const bool ok = tables.screenshots().erase(db, account, selection.screenshots, &images)
            && tables.visits().erase(db, account, selection.visits);
        if (!ok || !db.commit()) {
            m_lastError = db.errorMessage();
            db.rollback();
            return false;
        }
        return true;
    });
    if (!deleted)
        return false;
    // Images are forgotten only once the rows are committed, so a rollback leaves them in place.
    // Even so, forget can return false after the rows are gone if scrubbing fails.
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
    // Uses the plain connection rather than an account's, because the after-forgetting step is not
    // tied to one account.
    return m_storage.withConnection([&](Database &db) {
        QString error;
        if (m_storage.tables().afterForgetting(db, indexChanged, &error))
            return true;
        m_lastError = error;
        return false;
    });
}
