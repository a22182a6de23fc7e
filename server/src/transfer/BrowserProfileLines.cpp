/*
 * Reads one account's browser profiles into JSON lines ordered by device, browser and profile
 * folder, checks lines, and stores them through ProfileWriter. ProfileWriter first asks whether
 * the profile's key is already there, to report new or present, and then upserts the line,
 * replacing a stored profile only when the line's report is newer.
 */
#include "transfer/BrowserProfileLines.h"

#include "storage/db/Database.h"
#include "transfer/LineCheck.h"
#include "transfer/RowPages.h"

namespace {

class ProfileWriter : public ArchiveKind::Writer
{
public:
    // Both statements are prepared once and reused for every line of the file.
    ProfileWriter(Database &db, qint64 account)
        : m_account(account)
        , m_exists(db, "SELECT 1 FROM browser_profiles WHERE account_id = ?1 AND device_id = ?2 AND browser = ?3 "
                       "AND profile_dir = ?4")
        // The newer report of a profile wins, as when a device reports.
        , m_upsert(db, R"SQL(
            INSERT INTO browser_profiles(account_id, device_id, browser, profile_dir, display_name, enabled,
                                         reported_at)
            VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)
            ON CONFLICT(account_id, device_id, browser, profile_dir) DO UPDATE SET
                display_name = excluded.display_name, enabled = excluded.enabled, reported_at = excluded.reported_at
            WHERE browser_profiles.reported_at < excluded.reported_at)SQL")
        , m_db(db)
    { }

    std::optional<bool> add(const QJsonObject &line, QString *error) override
    {
        using LineCheck::optionalText;
        // Reset before rebinding so the same prepared statement can run again for this line.
        m_exists.reset();
        m_exists.bind(1, m_account);
        m_exists.bind(2, optionalText(line, "device_id"));
        m_exists.bind(3, optionalText(line, "browser"));
        m_exists.bind(4, optionalText(line, "profile_dir"));
        // A returned row means the key is already stored for this account.
        const bool existed = m_exists.next();
        // Steps through any remaining rows so the probe has finished before the upsert runs.
        while (m_exists.next()) { }
        m_upsert.reset();
        m_upsert.bind(1, m_account);
        m_upsert.bind(2, optionalText(line, "device_id"));
        m_upsert.bind(3, optionalText(line, "browser"));
        m_upsert.bind(4, optionalText(line, "profile_dir"));
        m_upsert.bind(5, optionalText(line, "display_name"));
        // Stored as 0 or 1; problem() has already required a JSON boolean.
        m_upsert.bind(6, qint64(line.value(QLatin1String("enabled")).toBool() ? 1 : 0));
        // reported_at is bound as text, so the upsert's WHERE compares texts: a line whose report
        // is older than the stored one leaves the row as it is, and the line is still counted as
        // present.
        m_upsert.bind(7, optionalText(line, "reported_at"));
        // A failed probe is noticed only here, after the upsert has run.
        if (m_exists.failed() || !m_upsert.exec()) {
            *error = m_db.errorMessage();
            return std::nullopt;
        }
        // True only when the key was not there before, even if an existing row was updated.
        return !existed;
    }

private:
    qint64 m_account;
    SqlStatement m_exists;
    SqlStatement m_upsert;
    Database &m_db;
};

} // namespace

std::optional<qint64> BrowserProfileLines::count(Database &db, qint64 account) const
{
    return RowPages::count(db, "SELECT count(*) FROM browser_profiles WHERE account_id = ?1", account);
}

// Stops and returns false when line returns false, leaving *error untouched; only a failed query
// sets it.
bool BrowserProfileLines::forEach(Database &db, qint64 account, const LineSink &line, QString *error) const
{
    // A few profiles per device: one query holds them all.
    SqlStatement rows(db, "SELECT device_id, browser, profile_dir, display_name, enabled, reported_at "
                          "FROM browser_profiles WHERE account_id = ?1 ORDER BY device_id, browser, profile_dir");
    rows.bind(1, account);
    while (rows.next()) {
        const bool more = line(QJsonObject{
            {QStringLiteral("device_id"), rows.text(0)},
            {QStringLiteral("browser"), rows.text(1)},
            {QStringLiteral("profile_dir"), rows.text(2)},
            {QStringLiteral("display_name"), rows.text(3)},
            {QStringLiteral("enabled"), rows.int64(4) != 0},
            {QStringLiteral("reported_at"), rows.text(5)},
        });
        if (!more)
            return false;
    }
    // A failed step, or a statement that never prepared, is reported as the database's error.
    if (rows.failed() || !rows.isValid()) {
        *error = db.errorMessage();
        return false;
    }
    return true;
}

// Returns the first problem in this order: device_id and browser must be non-empty texts,
// profile_dir and display_name may be empty but not null, enabled must be a boolean and
// reported_at a date.
QString BrowserProfileLines::problem(const QJsonObject &line) const
{
    using namespace LineCheck;
    return first({text(line, "device_id"), text(line, "browser"), text(line, "profile_dir", Null::Refused, true),
                  text(line, "display_name", Null::Refused, true), boolean(line, "enabled"),
                  date(line, "reported_at")});
}

std::unique_ptr<ArchiveKind::Writer> BrowserProfileLines::writer(Database &db, qint64 account) const
{
    return std::make_unique<ProfileWriter>(db, account);
}
