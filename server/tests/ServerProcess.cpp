/*
 * Runs the server binary as a child process with a settings file in a temporary folder, and talks
 * to it over HTTP on loopback. The constructor writes the settings and starts the process.
 * waitUntilListening reads standard error until the listening line appears and stores the port;
 * url, start, send and signIn all build on that port, so it must be called before any request. The
 * destructor kills the child and waits for it, so no process outlives the object.
 */
#include "ServerProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

ServerProcess::ServerProcess(const QString &binary, const QJsonObject &settings)
{
    QJsonObject all = settings;
    // Port 0 lets the server choose a free port; the real one is learned only from its listening
    // line.
    all.insert(QStringLiteral("port"), 0);
    all.insert(QStringLiteral("dataDir"), dataDir());
    const QString config = m_dir.filePath(QStringLiteral("server.json"));
    QFile file(config);
    // On a failed write the process is never started, so waitUntilListening sees it not running at
    // once and returns 0 from the empty capture.
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(all).toJson()) <= 0)
        return;
    file.close();
    m_process.start(binary, {QStringLiteral("--config"), config});
}

ServerProcess::~ServerProcess()
{
    m_process.kill();
    m_process.waitForFinished();
}

quint16 ServerProcess::waitUntilListening()
{
    static const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    // The wait ends on the listening line or when the process has exited; after an exit the match
    // below captures nothing and toUInt gives port 0.
    if (!QTest::qWaitFor(
            [&] {
                return listening.match(QString::fromUtf8(log())).hasMatch()
                    || m_process.state() == QProcess::NotRunning;
            },
            60000))
        return 0;
    // log() is read again because the text that ended the wait may have arrived after the last
    // check.
    m_port = quint16(listening.match(QString::fromUtf8(log())).captured(1).toUInt());
    return m_port;
}

QByteArray ServerProcess::log()
{
    // Reading standard error drains the pipe, so each call appends to m_log and the whole output
    // stays available to later callers.
    m_log += m_process.readAllStandardError();
    return m_log;
}

QByteArray ServerProcess::logFile() const
{
    QFile file(QDir(dataDir()).filePath(QStringLiteral("halvest-server.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString ServerProcess::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

long ServerProcess::peakMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // A line such as "VmHWM:  123456 kB" loses its label to mid(6), and its first field is in
        // kilobytes: 123456 / 1024 gives 120 MiB by integer division.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong() / 1024;
    }
    return -1;
}

QNetworkReply *ServerProcess::start(const QByteArray &method, const QString &path, const QByteArray &body,
                                    const TestServer::Headers &headers)
{
    QNetworkRequest request{QUrl(url(path))};
    // Manual redirects let tests see 3xx answers and their Location headers themselves.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Each request carries only the cookies it names: a session one answer
    // set must not sign later requests in to its account.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Ten minutes, so slow uploads and large answers in tests are not cut short by the client.
    request.setTransferTimeout(600000);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    return m_network.sendCustomRequest(request, method, body);
}

TestServer::Reply ServerProcess::send(const QByteArray &method, const QString &path, const QByteArray &body,
                                      const TestServer::Headers &headers)
{
    return TestServer::wait(start(method, path, body, headers));
}

TestServer::SignIn ServerProcess::signIn(ServerProcess *formFrom)
{
    return TestServer::signInWith([this, formFrom](const QByteArray &method, const QString &path,
                                                   const QByteArray &body, const TestServer::Headers &headers) {
        // Only GETs, which fetch the form, go to formFrom; every POST comes to this process.
        ServerProcess *to = formFrom && method == "GET" ? formFrom : this;
        return to->send(method, path, body, headers);
    });
}
