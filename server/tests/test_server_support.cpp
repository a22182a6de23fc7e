#include "test_server_support.h"

#include "TestPostgres.h"
#include "server/ServerContext.h"

#include <QBuffer>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <cstdio>
#include <unistd.h>

QByteArray TestServer::Reply::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QJsonObject TestServer::Reply::json() const
{
    return QJsonDocument::fromJson(body).object();
}

TestServer::TestServer(const std::function<void(ServerSettings &)> &adjust)
{
    ServerSettings settings;
    settings.dataDir = m_dir.filePath(QStringLiteral("archive"));
    settings.database = TestBackend::freshDatabase();
    if (adjust)
        adjust(settings);
    QString error;
    m_server = HalvestServer::create(settings, &error);
    if (!m_server) {
        qWarning("server did not start: %s", qPrintable(error));
        return;
    }
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        m_server.reset();
}

ServerContext &TestServer::context()
{
    return m_server->context();
}

QByteArray TestServer::baseUrl() const
{
    return "http://127.0.0.1:" + QByteArray::number(m_server->serverPort());
}

QNetworkReply *TestServer::start(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body,
                                 const Headers &headers)
{
    QNetworkRequest request(QUrl(QString::fromLatin1(baseUrl()) + pathAndQuery));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(120000);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    return m_network.sendCustomRequest(request, method, body);
}

TestServer::Reply TestServer::wait(QNetworkReply *reply)
{
    if (!reply->isFinished()) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(120000);
    }
    Reply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.error = reply->error();
    result.headers = reply->rawHeaderPairs();
    result.body = reply->readAll();
    reply->deleteLater();
    return result;
}

TestServer::Reply TestServer::send(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body,
                                   const Headers &headers)
{
    return wait(start(method, pathAndQuery, body, headers));
}

TestServer::SignIn TestServer::signIn()
{
    return signInWith([this](const QByteArray &method, const QString &path, const QByteArray &body,
                             const Headers &headers) { return send(method, path, body, headers); });
}

TestServer::SignIn TestServer::signInWith(const Sender &sender)
{
    const Reply page = sender("GET", QStringLiteral("/auth/desktop"), {}, {});
    static const QRegularExpression nonce(QStringLiteral("name=\"nonce\" value=\"([A-Za-z0-9_-]+)\""));
    const auto match = nonce.match(QString::fromUtf8(page.body));
    if (!match.hasMatch())
        return {};
    const Reply done = sender("POST", QStringLiteral("/auth/desktop"), "nonce=" + match.captured(1).toLatin1(),
                              {{"Content-Type", "application/x-www-form-urlencoded"}});
    const QUrl location(QString::fromLatin1(done.header("location")));
    SignIn result;
    result.token = QUrlQuery(location).queryItemValue(QStringLiteral("token")).toLatin1();
    result.cookie = done.header("set-cookie").split(';').first();
    return result;
}

int TestServer::count(const char *table)
{
    const QByteArray sql = QByteArray("SELECT count(*) FROM ") + table;
    return context().storage->withConnection([&](Database &db) {
        SqlStatement query(db, sql.constData());
        if (query.next())
            return int(query.int64(0));
        qWarning("cannot count: %s", qPrintable(db.errorMessage()));
        return -1;
    });
}

QByteArray renderScreenshot(const QStringList &lines, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(48);
    painter.setFont(font);
    painter.setPen(Qt::black);
    int y = 120;
    for (const QString &line : lines) {
        painter.drawText(80, y, line);
        y += 90;
    }
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

StderrCapture::StderrCapture()
{
    std::fflush(stderr);
    m_path = m_dir.filePath(QStringLiteral("stderr.txt"));
    m_saved = dup(STDERR_FILENO);
    if (!std::freopen(QFile::encodeName(m_path).constData(), "w", stderr))
        qWarning("cannot capture stderr");
}

StderrCapture::~StderrCapture()
{
    std::fflush(stderr);
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
}

QByteArray StderrCapture::text()
{
    std::fflush(stderr);
    QFile file(m_path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}
