#include "core/common/IsoDate.h"
#include "core/common/MultipartWriter.h"
#include "dashboard/DashboardApi.h"
#include "server/HalvestServer.h"
#include "server/ServerContext.h"
#include "settings/ServerSettings.h"

#include "test_analysis_images.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Slow enough for OCR on a busy two-core machine; the wait ends as soon as
// the reply arrives.
constexpr int kReplyTimeoutMs = 120'000;

} // namespace

// The dashboard as its owner sees it: the real service on 127.0.0.1 with an
// archive filled through the desktop app's own requests, opened in headless
// Chromium through a one-time sign-in link.
class TestDashboardBrowser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pageIsSelfContained();
    void searchFromLinkShowsResults();
    void screenshotForAPerson();

private:
    QByteArray post(const QString &path, const QByteArray &contentType, const QByteArray &body);
    QString signInLink(const QString &next);
    // Runs Chromium on url with extra arguments; its stdout.
    QByteArray runChromium(const QString &url, const QStringList &arguments);

    QTemporaryDir m_dir;
    std::unique_ptr<HalvestServer> m_server;
    QNetworkAccessManager m_network;
    QString m_token;
    QString m_chromium;
    // Stands in for the person who clicks Continue on an opened sign-in link.
    QHttpServer m_clicker;
    quint16 m_clickerPort = 0;
};

void TestDashboardBrowser::initTestCase()
{
    QVERIFY(m_dir.isValid());
    ServerSettings settings;
    settings.dataDir = m_dir.filePath(QStringLiteral("data"));
    settings.port = 0;
    QString error;
    m_server = HalvestServer::create(settings, &error);
    QVERIFY2(m_server, qPrintable(error));
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    const auto token = m_server->context().tokens.issue(QStringLiteral("Work laptop"));
    QVERIFY(token);
    m_token = *token;

    // Screenshots as the desktop app uploads them: file part, CRLF, device,
    // date, closing; the service reads their text itself.
    const QList<QStringList> screens = {
        {QStringLiteral("Zeppelin museum visiting hours"), QStringLiteral("The zeppelin hangar tour starts at ten"),
         QStringLiteral("Tickets at https://example.org/zeppelin")},
        {QStringLiteral("Kubernetes cluster upgrade checklist"), QStringLiteral("Drain every node before the upgrade"),
         QStringLiteral("Rollback plan reviewed by the platform team")},
        {QStringLiteral("Sourdough starter feeding schedule"), QStringLiteral("Feed the starter twice a day"),
         QStringLiteral("Bake when bubbles cover the surface")},
    };
    for (int i = 0; i < screens.size(); ++i) {
        MultipartWriter writer(MultipartWriter::newBoundary());
        writer.appendFile(QStringLiteral("file"), QStringLiteral("screenshot-0000000%1.png").arg(i),
                          QStringLiteral("image/png"),
                          TestImages::encode(TestImages::renderLines(screens[i], {1200, 400}), QStringLiteral("png")));
        writer.appendLineBreak();
        writer.appendField(QStringLiteral("source_device"), QStringLiteral("Work laptop"));
        writer.appendField(QStringLiteral("taken_at"),
                           IsoDate::formatWholeSeconds(QDateTime(QDate(2025, 3, 1 + i), QTime(9, 30), Qt::UTC)));
        writer.appendClosing();
        const QJsonObject answer
            = QJsonDocument::fromJson(post(QStringLiteral("/api/screenshots"), writer.contentType(), writer.body()))
                  .object();
        QVERIFY2(!answer.contains(QStringLiteral("error")),
                 qPrintable(answer.value(QStringLiteral("error")).toString()));
    }

    QJsonArray visits;
    const QList<QPair<QString, QString>> pages = {
        {QStringLiteral("Zeppelin - Wikipedia"), QStringLiteral("https://en.wikipedia.org/wiki/Zeppelin")},
        {QStringLiteral("Cluster upgrades | Kubernetes"),
         QStringLiteral("https://kubernetes.io/docs/tasks/administer-cluster/")},
        {QStringLiteral("<img src=x onerror=alert(1)> tricky title"), QStringLiteral("javascript:alert(1)")},
    };
    for (int i = 0; i < pages.size(); ++i) {
        visits.append(
            QJsonObject{{QStringLiteral("browser"), QStringLiteral("firefox")},
                        {QStringLiteral("profile_dir"), QStringLiteral("abcd.default-release")},
                        {QStringLiteral("url"), pages[i].second},
                        {QStringLiteral("title"), pages[i].first},
                        {QStringLiteral("visit_count"), 2},
                        {QStringLiteral("last_visit_at"), QStringLiteral("2025-03-0%1T10:00:00.000Z").arg(i + 1)}});
    }
    const QJsonObject history{{QStringLiteral("device_id"), QStringLiteral("Work laptop")},
                              {QStringLiteral("visits"), visits}};
    const QJsonObject counts = QJsonDocument::fromJson(post(QStringLiteral("/api/memories/history"), "application/json",
                                                            QJsonDocument(history).toJson(QJsonDocument::Compact)))
                                   .object();
    QCOMPARE(counts.value(QStringLiteral("inserted")).toInt(), 3);
    post(QStringLiteral("/api/memories/browser-profiles"), "application/json",
         R"({"profiles":[{"browser":"firefox","profile_dir":"abcd.default-release","display_name":"default-release",)"
         R"("device_id":"Work laptop","enabled":true}]})");

    m_chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));

    // Headless Chromium cannot press the link page's Continue button, so a
    // page of the same site (another port) posts the same form at once.
    m_clicker.route(QStringLiteral("/"), [this](const QHttpServerRequest &request) {
        const QByteArray code = QUrlQuery(request.url()).queryItemValue(QStringLiteral("code")).toLatin1();
        const QByteArray html = "<!doctype html><form method=\"post\" action=\"http://127.0.0.1:"
            + QByteArray::number(m_server->serverPort())
            + "/auth/magic/continue\"><input type=\"hidden\" name=\"code\" value=\"" + code
            + "\"></form><script>document.forms[0].submit()</script>";
        return QHttpServerResponse("text/html", html);
    });
    m_clickerPort = quint16(m_clicker.listen(QHostAddress::LocalHost));
    QVERIFY(m_clickerPort != 0);
}

QByteArray TestDashboardBrowser::post(const QString &path, const QByteArray &contentType, const QByteArray &body)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server->serverPort()).arg(path)));
    request.setRawHeader("Authorization", "Bearer " + m_token.toLatin1());
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    QNetworkReply *reply = m_network.post(request, body);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished() && !finished.wait(kReplyTimeoutMs))
        qWarning() << "no reply to" << path;
    reply->deleteLater();
    return reply->readAll();
}

QString TestDashboardBrowser::signInLink(const QString &next)
{
    const auto code = m_server->context().magicLinks.create(next, QStringLiteral("browser test"), QString(),
                                                            QStringLiteral("127.0.0.1"), 15);
    return code ? QStringLiteral("http://127.0.0.1:%1/?code=%2").arg(m_clickerPort).arg(QString::fromLatin1(*code))
                : QString();
}

QByteArray TestDashboardBrowser::runChromium(const QString &url, const QStringList &arguments)
{
    QTemporaryDir profile;
    QProcess chromium;
    chromium.setProgram(m_chromium);
    chromium.setArguments(
        QStringList{QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                    QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
                    QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                    QStringLiteral("--disable-sync"), QStringLiteral("--user-data-dir=") + profile.path(),
                    QStringLiteral("--virtual-time-budget=8000")}
        + arguments + QStringList{url});
    chromium.setProcessChannelMode(QProcess::SeparateChannels);
    QSignalSpy finished(&chromium, &QProcess::finished);
    chromium.start();
    if (!chromium.waitForStarted())
        return {};
    // The service answers Chromium from this thread's event loop, so wait on
    // the signal (which keeps the loop running), never block in the process.
    if (!finished.wait(kReplyTimeoutMs)) {
        chromium.kill();
        finished.wait(5000);
    }
    return chromium.readAllStandardOutput();
}

void TestDashboardBrowser::pageIsSelfContained()
{
    const QByteArray page = DashboardApi(m_server->context().storage->databasePath()).pageHtml();
    QVERIFY(page.contains("<script>'use strict';"));
    QVERIFY(page.contains("http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'sha256-"));
    QVERIFY(!QString::fromUtf8(page).contains(QRegularExpression(QStringLiteral("@[A-Z_]+@"))));
    for (const char *external : {"src=\"http", "href=\"http", "url(http", "@import", "src=\"//", "href=\"//"})
        QVERIFY2(!page.contains(external), external);
}

void TestDashboardBrowser::searchFromLinkShowsResults()
{
    if (m_chromium.isEmpty())
        QSKIP("chromium is not installed: install Debian's chromium package to run the dashboard in a browser");
    const QString dom = QString::fromUtf8(
        runChromium(signInLink(QStringLiteral("/dashboard?q=zeppelin")), {QStringLiteral("--dump-dom")}));
    QVERIFY2(dom.contains(QLatin1String("id=\"search-results\"")), qPrintable(dom.left(2000)));

    const qsizetype start = dom.indexOf(QLatin1String("id=\"search-results\""));
    const QString results = dom.mid(start, dom.indexOf(QLatin1String("</ol>"), start) - start);
    QVERIFY2(results.contains(QLatin1String("data-kind=\"screenshot\"")), qPrintable(results));
    QVERIFY2(results.contains(QLatin1String("data-kind=\"visit\"")), qPrintable(results));
    QVERIFY(results.contains(QLatin1String("Zeppelin - Wikipedia")));
    QVERIFY(results.contains(QLatin1String("<mark>")));
    QVERIFY(!results.contains(QLatin1String("Sourdough")));

    // The overview, the map and the sign-ins loaded too.
    QVERIFY(dom.contains(QLatin1String("id=\"count-screenshots\">3<")));
    QVERIFY(dom.contains(QLatin1String("id=\"count-visits\">3<")));
    QVERIFY(dom.count(QLatin1String("<circle")) >= 5);
    QVERIFY(dom.contains(QLatin1String("Work laptop")));
    QVERIFY(dom.contains(QLatin1String(">Revoke<")));
    // Archive text stays text, and a javascript: address never becomes a link.
    QVERIFY(dom.contains(QLatin1String("&lt;img src=x onerror=alert(1)&gt; tricky title")));
    QVERIFY(!dom.contains(QLatin1String("href=\"javascript:")));
    QVERIFY(!dom.contains(QLatin1String("id=\"banner\" class=\"banner\">")));

    // A quoted phrase finds the title with markup in it; the snippet marks
    // the phrase and shows the markup as text.
    const QString phrase = QString::fromUtf8(
        runChromium(signInLink(QStringLiteral("/dashboard?q=%22tricky%20title%22")), {QStringLiteral("--dump-dom")}));
    const qsizetype found = phrase.indexOf(QLatin1String("id=\"search-results\""));
    const QString listed = phrase.mid(found, phrase.indexOf(QLatin1String("</ol>"), found) - found);
    QVERIFY2(listed.contains(QLatin1String("<div class=\"snippet\">&lt;img src=x onerror=alert(1)&gt; "
                                           "<mark>tricky title</mark></div>")),
             qPrintable(listed));
    QVERIFY(!listed.contains(QLatin1String("Zeppelin")));
}

void TestDashboardBrowser::screenshotForAPerson()
{
    if (m_chromium.isEmpty())
        QSKIP("chromium is not installed: install Debian's chromium package to run the dashboard in a browser");
    const QString file = QStringLiteral(HALVEST_BROWSER_ARTIFACTS "/dashboard.png");
    QFile::remove(file);
    runChromium(signInLink(QStringLiteral("/dashboard?q=zeppelin")),
                {QStringLiteral("--screenshot=") + file, QStringLiteral("--window-size=1400,1000"),
                 QStringLiteral("--hide-scrollbars")});
    QVERIFY2(QFileInfo(file).size() > 10'000, qPrintable(file));
    const QImage shot(file);
    QCOMPARE(shot.size(), QSize(1400, 1000));
}

QTEST_MAIN(TestDashboardBrowser)
#include "test_dashboard_browser.moc"
