#pragma once

#include "http/HttpReply.h"
#include "http/HttpRequest.h"

#include <QFuture>
#include <QJsonObject>
#include <memory>
#include <optional>

class AccountRoutes;
class DashboardApi;
class DecodeBudget;
class PrivacyRoutes;
class QThreadPool;
class SessionCheck;
class SessionStore;
class Storage;
class TokenStore;

// /dashboard and its JSON routes, for signed-in browsers only: without a
// session the page redirects to sign-in and the JSON routes answer 401.
// Each browser sees and acts on its own account's archive and sign-ins
// only; another account's item answers as one that does not exist.
class DashboardRoutes
{
public:
    // Images are read, and thumbnails made, on fileWorkers, within the
    // decode budget: decoding a large picture takes far longer than the
    // thread that serves everyone may be held. The day view, the calendar
    // and the detail view read on readers, for the same reason.
    DashboardRoutes(const SessionCheck &sessionCheck, SessionStore &sessions, TokenStore &tokens, Storage &storage,
                    AccountRoutes &accounts, PrivacyRoutes &privacy, QString publicUrl, DecodeBudget &decodeBudget,
                    QThreadPool &fileWorkers, QThreadPool &readers);
    ~DashboardRoutes();

    // The languages screenshots are read in: the search finds a word's
    // forms with the first one's stemmer.
    void setSearchLanguages(const QString &languages) { m_searchLanguages = languages; }

    QFuture<HttpReply> handle(const HttpRequest &request);

private:
    HttpReply api(const HttpRequest &request, const QString &route, qint64 account);
    // The stored image, or its thumbnail (JPEG, made on first request).
    HttpReply image(qint64 account, qint64 id, bool thumbnail);
    // The reads that may scan many rows, answered from readers; none for
    // any other route.
    std::optional<QFuture<HttpReply>> slowRead(const HttpRequest &request, const QString &route, qint64 account);
    HttpReply revokeToken(const HttpRequest &request, qint64 account, const QString &idText);
    HttpReply endSession(const HttpRequest &request, qint64 account, const QString &idText);
    HttpReply signOut(const HttpRequest &request);
    // {"tokens": [...], "sessions": [...]}, each marked "this_browser" where
    // it is the asking browser's own sign-in.
    QJsonObject signIns(const HttpRequest &request, qint64 account);

    const SessionCheck &m_sessionCheck;
    SessionStore &m_sessions;
    TokenStore &m_tokens;
    Storage &m_storage;
    AccountRoutes &m_accounts;
    PrivacyRoutes &m_privacy;
    QString m_publicUrl;
    DecodeBudget &m_decodeBudget;
    QThreadPool &m_fileWorkers;
    QThreadPool &m_readers;
    std::unique_ptr<DashboardApi> m_api;
    QString m_searchLanguages = QStringLiteral("eng");
};
