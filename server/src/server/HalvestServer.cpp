#include "server/HalvestServer.h"

#include "log/ServerLog.h"
#include "auth/OsUser.h"
#include "routes/AccountRoutes.h"
#include "routes/ArchiveDownload.h"
#include "routes/AuthRoutes.h"
#include "routes/DashboardRoutes.h"
#include "routes/MemoryRoutes.h"
#include "routes/PrivacyRoutes.h"
#include "routes/ScreenshotRoutes.h"
#include "server/GuardedTcpServer.h"
#include "server/HeaderGate.h"
#include "server/OpenFileLimit.h"
#include "server/RetentionTimer.h"
#include "server/ServerContext.h"
#include "server/ServiceSchema.h"
#include "storage/TitlePass.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QPointer>
#include <QtConcurrent>
#include <QTcpSocket>

namespace {

// The database's absence said from a request's headers, before its body.
QByteArray databaseLostAnswer()
{
    const HttpReply reply = HttpReply::databaseUnavailable({});
    const QByteArray &body = reply.body;
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nRetry-After: "
        + reply.header("Retry-After") + "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n" + body;
}

QFuture<HttpReply> ready(HttpReply reply)
{
    return QtFuture::makeReadyFuture(std::move(reply));
}

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Connect:
        return "CONNECT";
    case QHttpServerRequest::Method::Trace:
        return "TRACE";
    default:
        return "UNKNOWN";
    }
}

HttpRequest copyRequest(const QHttpServerRequest &request, const QTcpSocket *socket)
{
    HttpRequest copy;
    copy.method = methodName(request.method());
    const QUrl url = request.url();
    copy.path = url.path(QUrl::FullyDecoded);
    // Forms encode spaces as '+'; a literal plus arrives as %2B.
    QString query = url.query(QUrl::FullyEncoded);
    query.replace(QLatin1Char('+'), QLatin1String("%20"));
    copy.query = QUrlQuery(query);
    copy.headers = request.headers();
    copy.body = request.body();
    copy.peer = request.remoteAddress();
    if (socket) {
        copy.peerPort = socket->peerPort();
        copy.localAddress = socket->localAddress();
        copy.localPort = socket->localPort();
    }
    return copy;
}

// The status, and for a failure of the service itself what went wrong.
QString statusText(const HttpReply &reply)
{
    QString text = QString::number(reply.status);
    if (reply.status >= 500)
        text += QStringLiteral(": ")
            + ServerLog::clip(reply.cause.isEmpty() ? QStringLiteral("no cause given") : reply.cause);
    return text;
}

void writeReply(QHttpServerResponder &&responder, const HttpReply &reply)
{
    QHttpServerResponse response(reply.contentType, reply.body,
                                 static_cast<QHttpServerResponder::StatusCode>(reply.status));
    for (const auto &[name, value] : reply.headers)
        response.addHeader(name, value);
    response.write(std::move(responder));
}

} // namespace

std::unique_ptr<HalvestServer> HalvestServer::create(const ServerSettings &settings, QString *error,
                                                     Storage::OpenFailure *failure)
{
    auto storage = Storage::open(
        StorageLocation{settings.dataDir, settings.database, settings.imagesDir, settings.imagesGroupAccess},
        serviceSchema(), error, failure);
    if (!storage)
        return nullptr;
    // The archive's first account, made by the upgrade, is the service's OS user's.
    if (!AccountStore(*storage).nameOwner(OsUser::nameOf(OsUser::serviceUid()), error)) {
        *error = QStringLiteral("cannot name the owner's account: ") + *error;
        return nullptr;
    }
    return std::unique_ptr<HalvestServer>(
        new HalvestServer(std::make_unique<ServerContext>(settings, std::move(storage))));
}

HalvestServer::HalvestServer(std::unique_ptr<ServerContext> context)
    : m_context(std::move(context))
    , m_accounts(std::make_unique<AccountRoutes>(m_context->accounts, m_context->magicLinks, m_context->settings,
                                                 m_context->baseUrl))
    , m_auth(std::make_unique<AuthRoutes>(m_context->accounts, m_context->tokens, m_context->sessions,
                                          m_context->magicLinks, m_context->nonces, m_context->settings,
                                          m_context->baseUrl))
    , m_screenshots(std::make_unique<ScreenshotRoutes>(*m_context->storage, m_context->analyzer,
                                                       m_context->decodeBudget, m_context->workers))
    , m_memories(std::make_unique<MemoryRoutes>(*m_context->storage))
    , m_privacy(std::make_unique<PrivacyRoutes>(*m_context->storage, m_context->settings.publicUrl))
    , m_dashboard(std::make_unique<DashboardRoutes>(m_context->sessionCheck, m_context->sessions, m_context->tokens,
                                                    *m_context->storage, *m_accounts, *m_privacy,
                                                    m_context->settings.publicUrl,
                                                    m_context->decodeBudget, m_context->fileWorkers,
                                                    m_context->dashboardReaders))
    , m_http(std::make_unique<QHttpServer>())
    , m_retention(std::make_unique<RetentionTimer>(*m_context->storage))
{
    m_context->baseUrl = m_context->settings.baseUrl();
    (void)QtConcurrent::run(&m_context->workers, [storage = m_context->storage.get(), stop = &m_stopTitling] {
        TitlePass::run(*storage, [stop] { return stop->load(); });
    });
    m_dashboard->setSearchLanguages(m_context->settings.ocrLanguages);
    m_http->setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        serve(request, std::move(responder));
    });
}

HalvestServer::~HalvestServer()
{
    // Downloads still running stop before the archive they read closes.
    // (Those whose client has gone may still be unwinding.)
    qDeleteAll(findChildren<ArchiveDownload *>(Qt::FindDirectChildrenOnly));
    // Stop accepting, then let running analyses finish before the archive closes.
    m_http.reset();
    m_retention.reset();
    m_stopTitling = true;
    m_context->workers.waitForDone();
    m_context->fileWorkers.waitForDone();
    m_context->dashboardReaders.waitForDone();
}

bool HalvestServer::listen(const QHostAddress &address, quint16 port)
{
    ConnectionLimits limits = ConnectionLimits::forOpenFileLimit(OpenFileLimit::current());
    limits.maxBodyBytes = m_context->settings.maxUploadBytes;
    auto *tcp = new GuardedTcpServer(limits, m_http.get());
    tcp->setHeaderCheck([tokens = &m_context->tokens, storage = m_context->storage.get()](const QByteArray &headers,
                                                                                          qint64 bodyLength) {
        const quint64 lossesBefore = storage->connectionLosses();
        QByteArray answer = HeaderGate::check(headers, bodyLength, *tokens);
        // A token that could not be checked is not a wrong token.
        if (!answer.isEmpty() && storage->connectionLosses() != lossesBefore)
            answer = databaseLostAnswer();
        return answer;
    });
    if (!tcp->listen(address, port)) {
        m_listenError = tcp->errorString();
        delete tcp;
        return false;
    }
    return bind(tcp);
}

bool HalvestServer::listenOn(qintptr descriptor)
{
    ConnectionLimits limits = ConnectionLimits::forOpenFileLimit(OpenFileLimit::current());
    limits.maxBodyBytes = m_context->settings.maxUploadBytes;
    auto *tcp = new GuardedTcpServer(limits, m_http.get());
    if (!tcp->setSocketDescriptor(descriptor)) {
        m_listenError = tcp->errorString();
        delete tcp;
        return false;
    }
    return bind(tcp);
}

bool HalvestServer::bind(GuardedTcpServer *tcp)
{
    m_tcp = tcp;
    m_http->bind(tcp);
    m_port = tcp->serverPort();
    if (m_context->settings.publicUrl.isEmpty()) {
        ServerSettings actual = m_context->settings;
        actual.bindAddress = tcp->serverAddress();
        actual.port = m_port;
        m_context->baseUrl = actual.baseUrl();
    }
    return true;
}

void HalvestServer::stop()
{
    if (m_stopping)
        return;
    m_stopping = true;
    // Under socket activation the service manager keeps its own copy of the
    // listening socket: connections made from here on wait for the next start.
    if (m_tcp) {
        // Connections the kernel has completed but this process has not yet
        // accepted would be reset when the listening socket closes (nothing
        // else holds it when the service was started by hand or by
        // systemd-socket-activate), and their senders would find nobody on
        // a retry. Take them in first, so that they too get an answer. The
        // bound keeps a flood from holding the stop.
        for (int taken = 0; taken < 256 && m_tcp->waitForNewConnection(0); ++taken) { }
        m_tcp->close();
        // A download may take hours; the client can ask again.
        for (const QPointer<ArchiveDownload> &download : std::as_const(m_downloads)) {
            if (download)
                download->abort();
        }
        // A request that has reached this machine but not yet been read is
        // read now, so it is answered (with a 503) rather than cut off.
        for (QTcpSocket *socket : m_tcp->findChildren<QTcpSocket *>()) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->waitForReadyRead(0);
        }
    }
    finishStopping();
}

bool HalvestServer::serveArchiveDownload(const HttpRequest &request, QHttpServerResponder &responder,
                                         const QString &logPrefix)
{
    if (request.path != QLatin1String("/dashboard/api/archive") || request.method != "GET")
        return false;
    // Not signed in: answered as every dashboard route answers it.
    const std::optional<qint64> account = m_context->sessionCheck.accountOf(request);
    if (!account)
        return false;
    const auto named = m_context->accounts.byId(*account);
    if (!named)
        return false;
    if (m_downloads.value(*account)) {
        const HttpReply busy = HttpReply::error(
            429, QStringLiteral("a download of this archive is already running; wait for it to finish"));
        ServerLog::line(logPrefix + statusText(busy));
        writeReply(std::move(responder), busy);
        return true;
    }
    auto *download = new ArchiveDownload(*m_context->storage, *account, named->name, std::move(responder), this);
    m_downloads.insert(*account, download);
    connect(download, &ArchiveDownload::finished, this,
            [this, account = *account, logPrefix](bool complete, const QString &why) {
                m_downloads.remove(account);
                ServerLog::line(logPrefix
                                + (complete ? QStringLiteral("200 archive sent")
                                            : QStringLiteral("archive not sent whole: ") + why));
                if (m_stopping)
                    finishStopping();
            });
    return true;
}

void HalvestServer::finishStopping()
{
    if (m_stoppedSent || m_inFlight > 0)
        return;
    // Answers sit in the sockets' buffers until the event loop writes them;
    // destroying a socket before that would drop them.
    QList<QTcpSocket *> unsent;
    if (m_tcp) {
        for (QTcpSocket *socket : m_tcp->findChildren<QTcpSocket *>()) {
            if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() > 0)
                unsent.append(socket);
        }
    }
    if (unsent.isEmpty()) {
        m_stoppedSent = true;
        QMetaObject::invokeMethod(this, &HalvestServer::stopped, Qt::QueuedConnection);
        return;
    }
    for (QTcpSocket *socket : unsent) {
        connect(socket, &QIODevice::bytesWritten, this, &HalvestServer::finishStopping, Qt::UniqueConnection);
        connect(socket, &QAbstractSocket::disconnected, this, &HalvestServer::finishStopping, Qt::UniqueConnection);
    }
}

void HalvestServer::setConnectionLimits(const ConnectionLimits &limits)
{
    if (m_tcp)
        m_tcp->setLimits(limits);
}

ConnectionLimits HalvestServer::connectionLimits() const
{
    return m_tcp ? m_tcp->limits() : ConnectionLimits();
}

quint16 HalvestServer::serverPort() const
{
    return m_port;
}

QFuture<HttpReply> HalvestServer::handle(const HttpRequest &request)
{
    // A request that failed because the database went away is told so: not
    // a 401 that would sign the app out, not a 500 that looks like a fault of
    // the request. Nothing it began was committed; the next request
    // reconnects.
    Storage &storage = *m_context->storage;
    const quint64 lossesBefore = storage.connectionLosses();
    const auto judge = [&storage, lossesBefore](HttpReply reply) {
        if ((reply.status == 401 || reply.status >= 500) && storage.connectionLosses() != lossesBefore) {
            return HttpReply::databaseUnavailable(QStringLiteral("the database connection was lost"));
        }
        return reply;
    };
    QFuture<HttpReply> future = dispatch(request);
    if (future.isFinished())
        return ready(judge(future.result()));
    return future.then(judge);
}

QFuture<HttpReply> HalvestServer::dispatch(const HttpRequest &request)
{
    if (request.body.size() > m_context->settings.maxUploadBytes) {
        return ready(HttpReply::error(413,
                                      QStringLiteral("the request body is larger than the limit of %1 bytes")
                                          .arg(m_context->settings.maxUploadBytes)));
    }
    const QString &path = request.path;
    if (path == QLatin1String("/"))
        return ready(HttpReply::redirect("/dashboard"));
    if (path.startsWith(QLatin1String("/auth/")))
        return ready(m_auth->handle(request));
    if (path.startsWith(QLatin1String("/api/")))
        return handleApi(request);
    if (path == QLatin1String("/dashboard") || path.startsWith(QLatin1String("/dashboard/")))
        return m_dashboard->handle(request);
    return ready(HttpReply::error(404, QStringLiteral("not found")));
}

QFuture<HttpReply> HalvestServer::handleApi(const HttpRequest &request)
{
    const auto signedIn = m_context->tokens.verify(request.bearerToken());
    if (!signedIn)
        return ready(HttpReply::error(401, QStringLiteral("unauthorized")));
    const qint64 account = signedIn->account;
    m_context->accounts.touch(account);
    const QString &path = request.path;
    const bool post = request.method == "POST";
    if (path == QLatin1String("/api/account"))
        return ready(request.method == "GET" ? m_accounts->whoAmI(account)
                                             : HttpReply::error(405, QStringLiteral("method not allowed")));
    if (path == QLatin1String("/api/ai/analyze"))
        return post ? m_screenshots->analyze(request, account)
                    : ready(HttpReply::error(405, QStringLiteral("method not allowed")));
    if (path == QLatin1String("/api/screenshots"))
        return post ? m_screenshots->upload(request, account)
                    : ready(HttpReply::error(405, QStringLiteral("method not allowed")));
    if (path == QLatin1String("/api/memories/history"))
        return ready(post ? m_memories->history(request, account)
                          : HttpReply::error(405, QStringLiteral("method not allowed")));
    if (path == QLatin1String("/api/memories/browser-profiles"))
        return ready(post ? m_memories->browserProfiles(request, account)
                          : HttpReply::error(405, QStringLiteral("method not allowed")));
    if (auto reply = m_privacy->api(request, path.mid(int(qstrlen("/api/"))), account))
        return ready(std::move(*reply));
    return ready(HttpReply::error(404, QStringLiteral("not found")));
}

void HalvestServer::serve(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    const HttpRequest copy = copyRequest(request, responder.socket());
    // Encoded, so a crafted path cannot forge log lines; never the query,
    // which may hold a sign-in code.
    const QString logPrefix = QString::fromLatin1(copy.method) + QLatin1Char(' ')
        + ServerLog::clip(request.url().path(QUrl::FullyEncoded)) + QLatin1Char(' ');
    if (!m_stopping && serveArchiveDownload(copy, responder, logPrefix))
        return;
    // While stopping, a request on a connection that is still open is
    // refused plainly rather than started and cut off.
    QFuture<HttpReply> future = m_stopping
        ? ready(HttpReply::error(503, QStringLiteral("the service is stopping; try again in a moment"))
                    .withCause(QStringLiteral("the service is stopping")))
        : handle(copy);
    if (future.isFinished()) {
        const HttpReply reply = future.result();
        ServerLog::line(logPrefix + statusText(reply));
        writeReply(std::move(responder), reply);
        return;
    }
    // The client may hang up while the image is analysed; then there is no
    // one to answer and the socket must not be touched.
    QPointer<QTcpSocket> socket = responder.socket();
    auto pending = std::make_shared<QHttpServerResponder>(std::move(responder));
    ++m_inFlight;
    future.then(this, [this, socket, pending, logPrefix](const HttpReply &reply) {
        ServerLog::line(logPrefix + statusText(reply) + (socket ? QString() : QStringLiteral(" (client gone)")));
        if (socket)
            writeReply(std::move(*pending), reply);
        --m_inFlight;
        if (m_stopping)
            finishStopping();
    });
}
