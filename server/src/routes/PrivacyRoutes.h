#pragma once

#include "http/HttpReply.h"
#include "http/HttpRequest.h"
#include "storage/Forgetting.h"

#include <QJsonObject>
#include <optional>

class Storage;

// Taking memories back, for the signed-in account only: deleting a
// screenshot or a page (the API's DELETE routes and the dashboard's), the
// never-keep rules (GET /api/rules for the app; listing, adding with an
// offer to apply, removing on the dashboard) and how long each kind is
// kept. Another account's item answers as one that does not exist.
class PrivacyRoutes
{
public:
    PrivacyRoutes(Storage &storage, const QString &publicUrl);

    // route: what follows /api/; none when it is not one of these.
    std::optional<HttpReply> api(const HttpRequest &request, const QString &route, qint64 account);
    // route: what follows /dashboard/api/; none when it is not one of these.
    // Changes are refused from other sites.
    std::optional<HttpReply> dashboard(const HttpRequest &request, const QString &route, qint64 account);

private:
    HttpReply forgetScreenshot(qint64 account, qint64 id);
    HttpReply forgetPage(const HttpRequest &request, qint64 account);
    HttpReply rules(qint64 account);
    HttpReply previewRule(const HttpRequest &request, qint64 account);
    HttpReply addRule(const HttpRequest &request, qint64 account);
    HttpReply removeRule(const HttpRequest &request, qint64 account);
    HttpReply retention(qint64 account);
    HttpReply previewRetention(const HttpRequest &request, qint64 account);
    HttpReply saveRetention(const HttpRequest &request, qint64 account);

    // Deletes after the second question where it would take everything.
    std::optional<HttpReply> refuseEverything(const ForgetSelection &selection, bool confirmed) const;
    HttpReply failed(const QString &what);

    Storage &m_storage;
    QString m_publicUrl;
    Forgetting m_forgetting;
};
