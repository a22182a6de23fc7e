/*
 * Parses search filters from API parameters and from name:value chunks typed in the query, and
 * turns them into SQL conditions for SQLite or PostgreSQL. Every value is checked and normalised
 * by set. take reads the parameters first and the typed filters after, so a typed value overwrites
 * a parameter of the same name, and the query keeps only its other text. Dates become UTC text
 * bounds compared as strings, and sites become bare host names. sql emits only placeholders and
 * collects the values in the order the caller must bind them.
 */
#include "storage/search/SearchFilters.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

namespace {

// set refuses longer values, whether they are typed or given as a parameter.
constexpr qsizetype kMaxValueLength = 200;

const QStringList &names()
{
    static const QStringList list{QStringLiteral("type"),   QStringLiteral("after"),  QStringLiteral("before"),
                                  QStringLiteral("site"),   QStringLiteral("device"), QStringLiteral("browser")};
    return list;
}

// Stored dates are ISO 8601 UTC text ("2026-12-01T09:30:00Z", with or
// without milliseconds); a bound in the same form with milliseconds and no
// zone sorts right against both: an item at the very instant is after it.
QString boundText(const QDateTime &utc)
{
    // Because "Z" sorts after ".", a stored "…:00Z" is greater than a bound "…:00.000" at the same
    // instant, so after: keeps that item and before: leaves it out.
    return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

std::optional<QString> parseBound(const QString &value, int tzOffsetMinutes)
{
    // A bare day of exactly ten characters starts at midnight in the caller's offset; an offset of
    // 60 makes it begin at 23:00 UTC on the day before.
    const QDate day = QDate::fromString(value, Qt::ISODate);
    if (day.isValid() && value.size() == 10)
        return boundText(QDateTime(day, QTime(0, 0), QTimeZone(tzOffsetMinutes * 60))
                             .toUTC());
    const QDateTime instant = QDateTime::fromString(value, Qt::ISODateWithMs);
    // A date-time must carry its own zone ("Z" or "+02:00"); one without a zone is refused instead
    // of being read in the server's local time.
    if (instant.isValid() && instant.timeSpec() != Qt::LocalTime)
        return boundText(instant.toUTC());
    return std::nullopt;
}

// "github.com", from what a person may paste: "https://www.github.com/x".
std::optional<QString> parseSite(const QString &value)
{
    QString host = value.trimmed().toLower();
    // A pasted address is parsed for its host; the cuts below then drop any path and any ":port".
    if (host.contains(QLatin1String("://")))
        host = QUrl(host).host();
    host = host.section(QLatin1Char('/'), 0, 0).section(QLatin1Char(':'), 0, 0);
    if (host.startsWith(QLatin1String("www.")))
        host = host.mid(4);
    // Leading dots are dropped, so ".github.com" means "github.com"; sql puts its own dot in
    // front.
    while (host.startsWith(QLatin1Char('.')))
        host.remove(0, 1);
    if (host.isEmpty())
        return std::nullopt;
    // Anything other than letters, digits, "." and "-", such as a space or "@", means the value is
    // not a site.
    for (const QChar c : std::as_const(host)) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('.') && c != QLatin1Char('-'))
            return std::nullopt;
    }
    return host;
}

} // namespace

std::optional<SearchFilters> SearchFilters::take(QString *query, const QHash<QString, QString> &parameters,
                                                 int tzOffsetMinutes, QString *error)
{
    SearchFilters filters;
    // Parameters are applied before the typed filters, so a typed filter of the same name replaces
    // the parameter's value.
    for (const QString &name : names()) {
        const QString value = parameters.value(name).trimmed();
        if (!value.isEmpty() && !filters.set(name, value, tzOffsetMinutes, error))
            return std::nullopt;
    }
    // name:value or name:"a value", standing alone; anything else with a
    // colon ("title:", "c:\\") stays text to search for.
    static const QRegularExpression typed(
        QStringLiteral("(?:^|(?<=\\s))(type|after|before|site|device|browser):(\"[^\"]*\"|[^\\s\"]+)(?=\\s|$)"),
        QRegularExpression::CaseInsensitiveOption);
    QString rest;
    qsizetype from = 0;
    auto it = typed.globalMatch(*query);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        QString value = match.captured(2);
        // The pattern only accepts a quote that is closed, so stripping the first and last
        // character is enough: device:"my laptop" gives "my laptop".
        if (value.startsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        if (!filters.set(match.captured(1).toLower(), value.trimmed(), tzOffsetMinutes, error))
            return std::nullopt;
        // The text before each match is kept and the filter's own span is skipped; simplified()
        // then closes the gaps, so "foo site:x.com bar" leaves "foo bar".
        rest += query->mid(from, match.capturedStart() - from);
        from = match.capturedEnd();
    }
    rest += query->mid(from);
    *query = rest.simplified();
    // Both bounds have the same width and are in UTC, so comparing them as text orders them by
    // time; equal bounds leave an empty span and are refused as well.
    if (!filters.m_after.isEmpty() && !filters.m_before.isEmpty() && filters.m_after >= filters.m_before) {
        *error = QStringLiteral("after: must be earlier than before:");
        return std::nullopt;
    }
    return filters;
}

bool SearchFilters::set(const QString &name, const QString &value, int tzOffsetMinutes, QString *error)
{
    // An empty quoted value such as type:"" reaches this check and fails; empty parameters never
    // do, because take skips them.
    if (value.isEmpty() || value.size() > kMaxValueLength) {
        *error = QStringLiteral("%1: needs a value of 1 to %2 characters").arg(name).arg(kMaxValueLength);
        return false;
    }
    if (name == QLatin1String("type")) {
        const QString kind = value.toLower();
        // Singular and plural are both accepted and stored in the singular form, which is what
        // allows() compares against.
        if (kind == QLatin1String("screenshot") || kind == QLatin1String("screenshots"))
            m_kind = QStringLiteral("screenshot");
        else if (kind == QLatin1String("visit") || kind == QLatin1String("visits"))
            m_kind = QStringLiteral("visit");
        else {
            *error = QStringLiteral("type: is either screenshot or visit");
            return false;
        }
    } else if (name == QLatin1String("after") || name == QLatin1String("before")) {
        const std::optional<QString> bound = parseBound(value, tzOffsetMinutes);
        if (!bound) {
            *error = QStringLiteral("%1: needs a date like 2026-12-01").arg(name);
            return false;
        }
        (name == QLatin1String("after") ? m_after : m_before) = *bound;
    } else if (name == QLatin1String("site")) {
        const std::optional<QString> host = parseSite(value);
        if (!host) {
            *error = QStringLiteral("site: needs a host name like github.com");
            return false;
        }
        m_site = *host;
    } else if (name == QLatin1String("device")) {
        // The device is kept as typed because sql compares both sides in lower case.
        m_device = value;
    } else if (name == QLatin1String("browser")) {
        // Lower-cased because sql looks for it as a substring of the lower-cased column, so "fire"
        // matches "Firefox".
        m_browser = value.toLower();
    }
    return true;
}

bool SearchFilters::isEmpty() const
{
    return m_kind.isEmpty() && m_after.isEmpty() && m_before.isEmpty() && m_site.isEmpty() && m_device.isEmpty()
        && m_browser.isEmpty();
}

bool SearchFilters::allows(const QString &kind) const
{
    return m_kind.isEmpty() || m_kind == kind;
}

QJsonObject SearchFilters::toJson() const
{
    QJsonObject object;
    const auto add = [&object](const char *name, const QString &value) {
        if (!value.isEmpty())
            object.insert(QLatin1String(name), value);
    };
    add("type", m_kind);
    // The bounds are stored without a zone, so the "Z" marks them as UTC for the caller.
    add("after", m_after.isEmpty() ? QString() : m_after + QLatin1Char('Z'));
    add("before", m_before.isEmpty() ? QString() : m_before + QLatin1Char('Z'));
    add("site", m_site);
    add("device", m_device);
    add("browser", m_browser);
    return object;
}

SearchFilters::Sql SearchFilters::sql(bool screenshots, bool postgres, int first) const
{
    Sql out;
    // PostgreSQL is told the values are text: length() and lower() have
    // other overloads it could not choose between.
    const auto next = [&out, first, postgres](const QString &value) {
        out.values.append(value);
        // Each call appends its value and returns the matching placeholder: with first 7, the
        // first value is ?7 and the second ?8.
        return "?" + QByteArray::number(first + out.values.size() - 1) + (postgres ? "::text" : "");
    };
    // A screenshot with no taken time is dated by its upload time.
    const QByteArray date = screenshots ? "coalesce(t.taken_at, t.uploaded_at)" : "t.last_visit_at";
    if (!m_after.isEmpty())
        out.conditions += " AND " + date + " >= " + next(m_after);
    if (!m_before.isEmpty())
        out.conditions += " AND " + date + " < " + next(m_before);
    if (!m_device.isEmpty())
        out.conditions += " AND lower(" + QByteArray(screenshots ? "t.source_device" : "t.device_id")
            + ") = lower(" + next(m_device) + ")";
    const QByteArray find = postgres ? "strpos" : "instr";
    if (!m_browser.isEmpty())
        out.conditions += " AND " + find + "(lower(coalesce(" + QByteArray(screenshots ? "t.source_app" : "t.browser")
            + ", '')), " + next(m_browser) + ") > 0";
    if (!m_site.isEmpty()) {
        // A screenshot's page is the first address read on it.
        const QByteArray url = !screenshots ? QByteArray("t.url")
            : postgres ? QByteArray("(CASE WHEN t.urls LIKE '[%' THEN t.urls::jsonb ->> 0 END)")
                       : QByteArray("json_extract(CASE WHEN json_valid(t.urls) THEN t.urls END, '$[0]')");
        // The host is what follows "://" up to the first "/", "?", "#" or
        // ":"; it is the site or ends in ".site". With a "." put in front
        // and every end of the host made a "/", that is: ".site/" occurs, and
        // its "/" is the first one.
        const QByteArray rest = "lower(CASE WHEN " + find + "(" + url + ", '://') > 0 THEN substr(" + url + ", " + find
            + "(" + url + ", '://') + 3) ELSE " + url + " END)";
        const QByteArray host = "('.' || replace(replace(replace(" + rest + ", '?', '/'), '#', '/'), ':', '/') || '/')";
        const QByteArray site = next(m_site);
        out.conditions += " AND " + url + " IS NOT NULL AND " + find + "(" + host + ", '.' || " + site
            + " || '/') > 0 AND " + find + "(" + host + ", '.' || " + site + " || '/') + length(" + site + ") + 1 = "
            + find + "(" + host + ", '/')";
    }
    return out;
}
