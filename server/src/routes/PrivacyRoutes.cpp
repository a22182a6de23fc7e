/*
 * Routes the requests that delete memories, list and change never-keep rules, and set how long
 * memories are kept, always for one account. api and dashboard match the route text and method,
 * then call a private handler; dashboard changes must also pass the same-origin check. Deleting
 * goes through Forgetting in two steps: first a selection of what would go is found, which can be
 * shown as counts, answered with 404 when empty, or held back when it would take everything; only
 * then is it forgotten. Rules and retention settings are saved before their selection is deleted.
 */
#include "routes/PrivacyRoutes.h"

#include "routes/SameOrigin.h"
#include "storage/NeverKeepMatcher.h"
#include "storage/Storage.h"
#include "storage/tables/NeverKeepRules.h"
#include "storage/tables/RetentionSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

HttpReply methodNotAllowed()
{
    return HttpReply::error(405, QStringLiteral("method not allowed"));
}

// The reply shape shared by previews, confirmations and deletion results: how many screenshots and
// visits a selection holds, and whether it is the whole archive.
QJsonObject counts(const ForgetSelection &selection)
{
    return {{QStringLiteral("screenshots"), int(selection.screenshots.size())},
            {QStringLiteral("visits"), int(selection.visits.size())},
            {QStringLiteral("everything"), selection.everything}};
}

// Null stands for keeping forever in replies, just as readDays accepts it on input.
QJsonValue daysJson(std::optional<int> days)
{
    return days ? QJsonValue(*days) : QJsonValue(QJsonValue::Null);
}

// A number of days from 1 to the maximum, or null/absent for "keep forever".
bool readDays(const QJsonValue &value, std::optional<int> *days, QString *error)
{
    if (value.isNull() || value.isUndefined()) {
        *days = std::nullopt;
        return true;
    }
    // A value that is not a number reads as -1 and fails on isDouble; a fraction such as 2.5
    // differs from its truncation 2 and fails; 0 and anything above kMaxDays fail. 30 passes as
    // 30.
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number != double(qint64(number)) || number < 1
        || number > RetentionSettings::kMaxDays) {
        *error = QStringLiteral("Keep items for 1 to %1 days, or forever.").arg(RetentionSettings::kMaxDays);
        return false;
    }
    *days = int(number);
    return true;
}

// The query-text form of readDays: empty text means forever, and text that is not a whole number
// becomes a JSON string, which readDays refuses with its usual message, so "2.5" and "abc" get the
// same error.
bool readDaysText(const QString &text, std::optional<int> *days, QString *error)
{
    if (text.isEmpty()) {
        *days = std::nullopt;
        return true;
    }
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    return readDays(ok ? QJsonValue(double(number)) : QJsonValue(QStringLiteral("?")), days, error);
}

} // namespace

PrivacyRoutes::PrivacyRoutes(Storage &storage, const QString &publicUrl)
    : m_storage(storage)
    , m_publicUrl(publicUrl)
    , m_forgetting(storage)
{ }

std::optional<HttpReply> PrivacyRoutes::api(const HttpRequest &request, const QString &route, qint64 account)
{
    // At most 18 digits keeps the number below the largest qint64, so toLongLong cannot overflow
    // here.
    static const QRegularExpression screenshotRoute(QStringLiteral("^memories/screenshots/(\\d{1,18})$"));
    if (const auto match = screenshotRoute.match(route); match.hasMatch()) {
        // On the API, any other method on a matched route answers 405.
        if (request.method != "DELETE")
            return methodNotAllowed();
        return forgetScreenshot(account, match.captured(1).toLongLong());
    }
    if (route == QLatin1String("memories/pages")) {
        if (request.method != "DELETE")
            return methodNotAllowed();
        return forgetPage(request, account);
    }
    if (route == QLatin1String("rules")) {
        if (request.method != "GET")
            return methodNotAllowed();
        return rules(account);
    }
    return std::nullopt;
}

std::optional<HttpReply> PrivacyRoutes::dashboard(const HttpRequest &request, const QString &route, qint64 account)
{
    static const QRegularExpression screenshotRoute(QStringLiteral("^screenshots/(\\d{1,18})$"));
    const bool reading = request.method == "GET";
    // Only changes are checked; a GET is never refused as cross-site, which is why the two preview
    // routes below, GET only, do not call this.
    const auto crossSite = [&]() -> std::optional<HttpReply> {
        if (!reading && !isSameOrigin(request, m_publicUrl))
            return HttpReply::error(403, QStringLiteral("cross-site request refused"));
        return std::nullopt;
    };
    // Here a screenshot path matches only for DELETE; any other method on it falls through to none
    // rather than 405.
    if (const auto match = screenshotRoute.match(route); match.hasMatch() && request.method == "DELETE") {
        if (auto refused = crossSite())
            return refused;
        return forgetScreenshot(account, match.captured(1).toLongLong());
    }
    if (route == QLatin1String("pages")) {
        if (request.method != "DELETE" && !reading)
            return methodNotAllowed();
        if (auto refused = crossSite())
            return refused;
        if (reading) {
            // A GET on pages previews, as counts, what deleting that address would take, without
            // deleting anything.
            const auto selection = m_forgetting.page(account, request.queryItem(QStringLiteral("url")));
            return selection ? HttpReply::json(counts(*selection)) : failed(QStringLiteral("reading the page"));
        }
        return forgetPage(request, account);
    }
    if (route == QLatin1String("rules")) {
        if (auto refused = crossSite())
            return refused;
        if (reading)
            return rules(account);
        if (request.method == "POST")
            return addRule(request, account);
        if (request.method == "DELETE")
            return removeRule(request, account);
        return methodNotAllowed();
    }
    if (route == QLatin1String("rules/preview"))
        return reading ? previewRule(request, account) : methodNotAllowed();
    if (route == QLatin1String("retention")) {
        if (auto refused = crossSite())
            return refused;
        if (reading)
            return retention(account);
        // GET reads the saved setting and POST saves one; trying a setting before saving it goes
        // through retention/preview.
        return request.method == "POST" ? saveRetention(request, account) : methodNotAllowed();
    }
    if (route == QLatin1String("retention/preview"))
        return reading ? previewRetention(request, account) : methodNotAllowed();
    return std::nullopt;
}

// Every storage failure answers 500 with the same message; the cause prefers Forgetting's last
// error when it has one, otherwise Storage's.
HttpReply PrivacyRoutes::failed(const QString &what)
{
    return HttpReply::error(500, QStringLiteral("the archive could not be changed"))
        .withCause(what + QStringLiteral(": ") + (m_forgetting.lastError().isEmpty() ? m_storage.lastError()
                                                                                      : m_forgetting.lastError()));
}

// Returns none when the selection spares something or the caller has already confirmed; otherwise
// a 409 carrying the counts and confirm_everything, so the client can ask again and resend with
// "everything": true.
std::optional<HttpReply> PrivacyRoutes::refuseEverything(const ForgetSelection &selection, bool confirmed) const
{
    if (!selection.everything || confirmed)
        return std::nullopt;
    QJsonObject body = counts(selection);
    body.insert(QStringLiteral("error"),
                QStringLiteral("This would delete every memory in the archive; confirm it a second time."));
    body.insert(QStringLiteral("confirm_everything"), true);
    return HttpReply::json(body, 409);
}

HttpReply PrivacyRoutes::forgetScreenshot(qint64 account, qint64 id)
{
    // None here means the lookup itself failed (500); an empty selection means there is nothing to
    // delete (404).
    const auto selection = m_forgetting.screenshot(account, id);
    if (!selection)
        return failed(QStringLiteral("finding the screenshot"));
    if (selection->isEmpty())
        return HttpReply::error(404, QStringLiteral("no such screenshot"));
    if (!m_forgetting.forget(account, *selection))
        return failed(QStringLiteral("deleting a screenshot"));
    return HttpReply::json({{QStringLiteral("status"), QStringLiteral("deleted")}, {QStringLiteral("screenshots"), 1}});
}

HttpReply PrivacyRoutes::forgetPage(const HttpRequest &request, qint64 account)
{
    // The address is trimmed, so one made only of spaces is refused like an absent one.
    const QString url = request.queryItem(QStringLiteral("url")).trimmed();
    if (url.isEmpty())
        return HttpReply::error(400, QStringLiteral("give the page's address as ?url="));
    const auto selection = m_forgetting.page(account, url);
    if (!selection)
        return failed(QStringLiteral("finding the page's visits"));
    if (selection->isEmpty())
        return HttpReply::error(404, QStringLiteral("no such page"));
    if (!m_forgetting.forget(account, *selection))
        return failed(QStringLiteral("deleting a page's visits"));
    // The visits count is taken from the selection found before it was deleted.
    return HttpReply::json(
        {{QStringLiteral("status"), QStringLiteral("deleted")}, {QStringLiteral("visits"), int(selection->visits.size())}});
}

// One list, given back in three ways: the values split by kind, where any kind other than kSite
// counts as a word, and every rule with its kind, value and creation time.
HttpReply PrivacyRoutes::rules(qint64 account)
{
    bool ok = false;
    const QList<NeverKeepRule> list
        = m_storage.withAccount(account, [&](Database &db) { return NeverKeepRules::list(db, account, &ok); });
    if (!ok)
        return failed(QStringLiteral("reading the never-keep rules"));
    QJsonArray sites;
    QJsonArray words;
    QJsonArray all;
    for (const NeverKeepRule &rule : list) {
        (rule.kind == QLatin1String(NeverKeepRules::kSite) ? sites : words).append(rule.value);
        all.append(QJsonObject{{QStringLiteral("kind"), rule.kind},
                               {QStringLiteral("value"), rule.value},
                               {QStringLiteral("created_at"), rule.createdAt}});
    }
    return HttpReply::json({{QStringLiteral("sites"), sites}, {QStringLiteral("words"), words},
                            {QStringLiteral("rules"), all}});
}

HttpReply PrivacyRoutes::previewRule(const HttpRequest &request, qint64 account)
{
    const QString kind = request.queryItem(QStringLiteral("kind"));
    QString error;
    // This is the same check addRule uses, so the value echoed in the reply is the one a save
    // would store and match.
    const auto value = NeverKeepMatcher::ruleValue(kind, request.queryItem(QStringLiteral("value")), &error);
    if (!value)
        return HttpReply::error(400, error);
    const auto selection = m_forgetting.matching(account, {kind, *value, {}});
    if (!selection)
        return failed(QStringLiteral("counting what a rule covers"));
    QJsonObject body = counts(*selection);
    body.insert(QStringLiteral("kind"), kind);
    body.insert(QStringLiteral("value"), *value);
    return HttpReply::json(body);
}

HttpReply PrivacyRoutes::addRule(const HttpRequest &request, qint64 account)
{
    // A body that is not a JSON object reads as an empty one, so kind and value become empty
    // strings and ruleValue decides the refusal.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString kind = body.value(QStringLiteral("kind")).toString();
    QString error;
    const auto value = NeverKeepMatcher::ruleValue(kind, body.value(QStringLiteral("value")).toString(), &error);
    if (!value)
        return HttpReply::error(400, error);
    const NeverKeepRule rule{kind, *value, {}};
    // Without "apply" the selection stays empty: the rule is saved, nothing is deleted, and
    // "deleted" reports zeros.
    ForgetSelection selection;
    if (body.value(QStringLiteral("apply")).toBool()) {
        const auto found = m_forgetting.matching(account, rule);
        if (!found)
            return failed(QStringLiteral("finding what a rule covers"));
        if (auto refused = refuseEverything(*found, body.value(QStringLiteral("everything")).toBool()))
            return std::move(*refused);
        selection = *found;
    }
    // The rule first: what arrives while the stored items are deleted is
    // refused already.
    if (!m_storage.withAccount(account, [&](Database &db) { return NeverKeepRules::add(db, account, rule); }))
        return failed(QStringLiteral("adding a never-keep rule"));
    if (!m_forgetting.forget(account, selection))
        return failed(QStringLiteral("applying a never-keep rule"));
    QJsonObject answer{{QStringLiteral("kind"), kind}, {QStringLiteral("value"), *value}};
    answer.insert(QStringLiteral("deleted"), counts(selection));
    return HttpReply::json(answer);
}

HttpReply PrivacyRoutes::removeRule(const HttpRequest &request, qint64 account)
{
    const QString kind = request.queryItem(QStringLiteral("kind"));
    const QString value = request.queryItem(QStringLiteral("value"));
    // Removes by the kind and value exactly as given in the query; a false result answers 404.
    const bool removed = m_storage.withAccount(account, [&](Database &db) {
        return NeverKeepRules::remove(db, account, kind, value);
    });
    if (!removed)
        return HttpReply::error(404, QStringLiteral("no such rule"));
    return HttpReply::json({{QStringLiteral("status"), QStringLiteral("removed")}});
}

HttpReply PrivacyRoutes::retention(qint64 account)
{
    const auto setting
        = m_storage.withAccount(account, [&](Database &db) { return RetentionSettings::get(db, account); });
    if (!setting)
        return failed(QStringLiteral("reading how long memories are kept"));
    return HttpReply::json({{QStringLiteral("screenshot_days"), daysJson(setting->screenshotDays)},
                            {QStringLiteral("visit_days"), daysJson(setting->visitDays)}});
}

HttpReply PrivacyRoutes::previewRetention(const HttpRequest &request, qint64 account)
{
    // previewRetention reads query text while saveRetention reads the JSON body; both go through
    // readDays, so a preview accepts the same range a save does, and the first bad field stops the
    // check with its message.
    RetentionSetting setting;
    QString error;
    if (!readDaysText(request.queryItem(QStringLiteral("screenshot_days")), &setting.screenshotDays, &error)
        || !readDaysText(request.queryItem(QStringLiteral("visit_days")), &setting.visitDays, &error))
        return HttpReply::error(400, error);
    const auto selection = m_forgetting.olderThan(account, setting);
    if (!selection)
        return failed(QStringLiteral("counting what a retention setting covers"));
    return HttpReply::json(counts(*selection));
}

HttpReply PrivacyRoutes::saveRetention(const HttpRequest &request, qint64 account)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    RetentionSetting setting;
    QString error;
    if (!readDays(body.value(QStringLiteral("screenshot_days")), &setting.screenshotDays, &error)
        || !readDays(body.value(QStringLiteral("visit_days")), &setting.visitDays, &error))
        return HttpReply::error(400, error);
    const auto selection = m_forgetting.olderThan(account, setting);
    if (!selection)
        return failed(QStringLiteral("finding what a retention setting covers"));
    // The confirmation is checked before anything is saved, so a refused request leaves the old
    // setting in place; the setting is then saved before the deletion, in the same order addRule
    // uses for a rule.
    if (auto refused = refuseEverything(*selection, body.value(QStringLiteral("everything")).toBool()))
        return std::move(*refused);
    if (!m_storage.withAccount(account, [&](Database &db) { return RetentionSettings::set(db, account, setting); }))
        return failed(QStringLiteral("saving how long memories are kept"));
    if (!m_forgetting.forget(account, *selection))
        return failed(QStringLiteral("deleting what is older than kept"));
    return HttpReply::json({{QStringLiteral("screenshot_days"), daysJson(setting.screenshotDays)},
                            {QStringLiteral("visit_days"), daysJson(setting.visitDays)},
                            {QStringLiteral("deleted"), counts(*selection)}});
}
