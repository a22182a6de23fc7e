#pragma once

#include "http/HttpReply.h"
#include "http/HttpRequest.h"
#include "server/ConnectionLimits.h"
#include "settings/ServerSettings.h"
#include "storage/Storage.h"

#include <QFuture>
#include <QHostAddress>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <memory>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;
class AccountRoutes;
class ArchiveDownload;
class AuthRoutes;
class DashboardRoutes;
class GuardedTcpServer;
class MemoryRoutes;
class PrivacyRoutes;
class RetentionTimer;
class ScreenshotRoutes;
struct ServerContext;

// The archive service: opens the archive and answers HTTP. Runs in-process
// for tests exactly as in the executable.
class HalvestServer : public QObject
{
    Q_OBJECT

public:
    // none with *error set when the archive cannot be opened; *failure
    // tells a database server out of reach or refusing from other failures.
    static std::unique_ptr<HalvestServer> create(const ServerSettings &settings, QString *error,
                                                 Storage::OpenFailure *failure = nullptr);
    ~HalvestServer() override;

    // port 0 picks a free port. false when the address cannot be bound;
    // listenError() says why.
    bool listen(const QHostAddress &address, quint16 port);
    // Serves on a socket that already listens (handed over by the service
    // manager); false when it cannot be used, listenError() says why.
    bool listenOn(qintptr descriptor);
    QString listenError() const { return m_listenError; }
    quint16 serverPort() const;

    // Set from the open-file limit when listening; tests tighten them.
    void setConnectionLimits(const ConnectionLimits &limits);
    ConnectionLimits connectionLimits() const;

    // Every request goes through here; the HTTP layer only copies it in and
    // the reply out. Public so tests can present any peer address.
    QFuture<HttpReply> handle(const HttpRequest &request);

    ServerContext &context() { return *m_context; }

    // Stops taking connections; requests already being worked on are
    // answered, new ones on open connections get a 503. stopped() follows
    // once every answer has been handed to the network.
    void stop();
    bool isStopping() const { return m_stopping; }

Q_SIGNALS:
    void stopped();

private:
    explicit HalvestServer(std::unique_ptr<ServerContext> context);

    QFuture<HttpReply> dispatch(const HttpRequest &request);
    QFuture<HttpReply> handleApi(const HttpRequest &request);
    void serve(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    bool bind(GuardedTcpServer *tcp);
    // "Download my archive", streamed past the usual one-reply answer; false
    // when the request is not one.
    bool serveArchiveDownload(const HttpRequest &request, QHttpServerResponder &responder, const QString &logPrefix);
    void finishStopping();

    std::unique_ptr<ServerContext> m_context;
    std::unique_ptr<AccountRoutes> m_accounts;
    std::unique_ptr<AuthRoutes> m_auth;
    std::unique_ptr<ScreenshotRoutes> m_screenshots;
    std::unique_ptr<MemoryRoutes> m_memories;
    std::unique_ptr<PrivacyRoutes> m_privacy;
    std::unique_ptr<DashboardRoutes> m_dashboard;
    std::unique_ptr<QHttpServer> m_http;
    std::unique_ptr<RetentionTimer> m_retention;
    GuardedTcpServer *m_tcp = nullptr; // owned by m_http
    quint16 m_port = 0;
    QString m_listenError;
    // One download at a time per account: each holds a database snapshot.
    QHash<qint64, QPointer<ArchiveDownload>> m_downloads;
    int m_inFlight = 0;
    bool m_stopping = false;
    // Screenshots stored by an earlier build are titled again in the
    // background (TitlePass); a stopping service leaves the rest for its
    // next start.
    std::atomic<bool> m_stopTitling{false};
    bool m_stoppedSent = false;
};
