/*
 * Drives the dashboard end to end. initTestCase starts the real service on a free local port,
 * issues a bearer token and fills the archive through the upload and history requests; each test
 * then opens pages in Chromium and checks what they render. There are two ways into a browser.
 * runChromium runs a one-shot headless process whose stdout is the dumped DOM, reached through a
 * sign-in link that points at m_clicker. signedInBrowser drives a ChromiumDevTools session through
 * the desktop sign-in page. Every test reads the archive built once in initTestCase (three
 * screenshots on 1–3 March, four visits on 1–4 March), and every browser test skips when no
 * chromium executable is found.
 */
#include "core/common/IsoDate.h"
#include "core/common/MultipartWriter.h"
#include "dashboard/DashboardApi.h"
#include "server/HalvestServer.h"
#include "server/ServerContext.h"
#include "settings/ServerSettings.h"

#include "ChromiumDevTools.h"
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

#include <utility>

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
    // Runs once before every other slot; the archive it builds is shared by all tests, so a test
    // that adds data changes what later ones see.
    void initTestCase();
    void pageIsSelfContained();
    void searchFromLinkShowsResults();
    void screenshotForAPerson();
    void narrowScreenFitsWithoutSidewaysScrolling();
    void darkModeOnEveryPage();
    void dayViewAndCalendarOnPhoneAndDesktop();
    void signInsAreToldApartAndTheOwnOneAsksFirst();
    // QtTest runs these slots in declaration order, so this one runs last and its extra visit is
    // seen by no earlier test.
    void searchFiltersCorrectionsAndOneResultPerPage();

private:
    // A browser signed in to the dashboard the way its owner does it: the
    // one-click sign-in page, its button pressed. Empty when it failed.
    std::unique_ptr<ChromiumDevTools> signedInBrowser(int width, bool dark, const QString &next);
    // Reads the port at call time because the service listens on port 0 and only knows its real
    // port after listen().
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort()); }

    // Sends an authenticated request to the service and returns the reply body, empty when no
    // reply came within kReplyTimeoutMs.
    QByteArray post(const QString &path, const QByteArray &contentType, const QByteArray &body);
    // Creates a one-time sign-in code for user 1 and wraps it in a link to m_clicker rather than
    // to the service itself; empty when the code could not be created.
    QString signInLink(const QString &next);
    // Runs Chromium on url with extra arguments; its stdout.
    QByteArray runChromium(const QString &url, const QStringList &arguments);

    // Holds the service's data directory, removed with the test object.
    QTemporaryDir m_dir;
    std::unique_ptr<HalvestServer> m_server;
    QNetworkAccessManager m_network;
    // Bearer token issued in initTestCase; post() sends it with every request.
    QString m_token;
    // Empty when no chromium executable is on the path, which makes every browser test skip.
    QString m_chromium;
    // Stands in for the person who clicks Continue on an opened sign-in link.
    QHttpServer m_clicker;
    // Zero until m_clicker listens; initTestCase fails when it stays zero.
    quint16 m_clickerPort = 0;
};

void TestDashboardBrowser::initTestCase()
{
    QVERIFY(m_dir.isValid());
    ServerSettings settings;
    settings.dataDir = m_dir.filePath(QStringLiteral("data"));
    // Port 0 here and in listen() lets the system pick a free port, so parallel runs do not
    // collide.
    settings.port = 0;
    QString error;
    m_server = HalvestServer::create(settings, &error);
    QVERIFY2(m_server, qPrintable(error));
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    // A device token for user 1, the same user the sign-in links are created for; its name is what
    // the sign-ins list is later expected to show.
    const auto token = m_server->context().tokens.issue(1, QStringLiteral("Work laptop"));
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
    // Each screen gets its own day, 1 + i of March at 09:30 UTC: i = 2, the sourdough screen,
    // lands on 2025-03-03T09:30:00Z, the moment the day-view test expects focused.
    for (int i = 0; i < screens.size(); ++i) {
        MultipartWriter writer(MultipartWriter::newBoundary());
        // The file name's number follows i, giving screenshot-00000000.png to
        // screenshot-00000002.png.
        writer.appendFile(QStringLiteral("file"), QStringLiteral("screenshot-0000000%1.png").arg(i),
                          QStringLiteral("image/png"),
                          TestImages::encode(TestImages::renderLines(screens[i], {1200, 400}), QStringLiteral("png")));
        // The upload format expects a line break between the file part and the fields, as the
        // desktop app sends it.
        writer.appendLineBreak();
        writer.appendField(QStringLiteral("source_device"), QStringLiteral("Work laptop"));
        writer.appendField(QStringLiteral("taken_at"),
                           IsoDate::formatWholeSeconds(QDateTime(QDate(2025, 3, 1 + i), QTime(9, 30), Qt::UTC)));
        writer.appendClosing();
        const QJsonObject answer
            = QJsonDocument::fromJson(post(QStringLiteral("/api/screenshots"), writer.contentType(), writer.body()))
                  .object();
        // The service answers an upload with a JSON object; an "error" key fails setup with its
        // message.
        QVERIFY2(!answer.contains(QStringLiteral("error")),
                 qPrintable(answer.value(QStringLiteral("error")).toString()));
    }

    // Four visits: i = 0 to 3 land on 1 to 4 March at 10:00. The fourth repeats the first page
    // with a tracking query and the second profile, and the third carries markup in its title and
    // a javascript: address.
    QJsonArray visits;
    const QList<QPair<QString, QString>> pages = {
        {QStringLiteral("Zeppelin - Wikipedia"), QStringLiteral("https://en.wikipedia.org/wiki/Zeppelin")},
        {QStringLiteral("Cluster upgrades | Kubernetes"),
         QStringLiteral("https://kubernetes.io/docs/tasks/administer-cluster/")},
        {QStringLiteral("<img src=x onerror=alert(1)> tricky title"), QStringLiteral("javascript:alert(1)")},
        {QStringLiteral("Zeppelin - Wikipedia"),
         QStringLiteral("https://en.wikipedia.org/wiki/Zeppelin?utm_source=feed")},
    };
    for (int i = 0; i < pages.size(); ++i) {
        visits.append(
            QJsonObject{{QStringLiteral("browser"), QStringLiteral("firefox")},
                        {QStringLiteral("profile_dir"),
                         i == 3 ? QStringLiteral("k3x9f2ab.work") : QStringLiteral("abcd.default-release")},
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
    // All four visits must be stored as new rows, which the overview's visit count of 4 relies on.
    QCOMPARE(counts.value(QStringLiteral("inserted")).toInt(), 4);
    // Gives the two profile folders the display names Personal and Work, which the search results
    // are expected to show instead of the folder names; the reply is not checked.
    post(QStringLiteral("/api/memories/browser-profiles"), "application/json",
         R"({"profiles":[{"browser":"firefox","profile_dir":"abcd.default-release","display_name":"Personal",)"
         R"("device_id":"Work laptop","enabled":true},)"
         R"({"browser":"firefox","profile_dir":"k3x9f2ab.work","display_name":"Work",)"
         R"("device_id":"Work laptop","enabled":true}]})");

    // Empty when chromium is not installed; the browser tests test this before anything else.
    m_chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));

    // Headless Chromium cannot press the link page's Continue button, so a
    // page of the same site (another port) posts the same form at once.
    m_clicker.route(QStringLiteral("/"), [this](const QHttpServerRequest &request) {
        // The code comes from the sign-in link's query string, as signInLink builds it.
        const QByteArray code = QUrlQuery(request.url()).queryItemValue(QStringLiteral("code")).toLatin1();
        // The form targets the service's port while the page is served from m_clicker's port, so
        // the post arrives from another origin, as from an opened link.
        const QByteArray html = "<!doctype html><form method=\"post\" action=\"http://127.0.0.1:"
            + QByteArray::number(m_server->serverPort())
            + "/auth/magic/continue\"><input type=\"hidden\" name=\"code\" value=\"" + code
            + "\"></form><script>document.forms[0].submit()</script>";
        return QHttpServerResponse("text/html", html);
    });
    // listen() returns 0 on failure, which the next check turns into a setup failure.
    m_clickerPort = quint16(m_clicker.listen(QHostAddress::LocalHost));
    QVERIFY(m_clickerPort != 0);
}

QByteArray TestDashboardBrowser::post(const QString &path, const QByteArray &contentType, const QByteArray &body)
{
    // Builds the address from the live port; path must start with a slash.
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server->serverPort()).arg(path)));
    request.setRawHeader("Authorization", "Bearer " + m_token.toLatin1());
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    QNetworkReply *reply = m_network.post(request, body);
    // The spy is attached before the check below, and isFinished() covers a reply that already
    // ended, so no finish is missed.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // On timeout only a warning is logged; the caller sees an empty body and fails on its own
    // check.
    if (!reply->isFinished() && !finished.wait(kReplyTimeoutMs))
        qWarning() << "no reply to" << path;
    // deleteLater defers deletion to the event loop, so readAll on the next line still reads a
    // live reply.
    reply->deleteLater();
    return reply->readAll();
}

QString TestDashboardBrowser::signInLink(const QString &next)
{
    // User 1 again, with next as the page to land on after the sign-in and a fixed client address
    // of 127.0.0.1.
    const auto code = m_server->context().magicLinks.create(1, next, QStringLiteral("browser test"), QString(),
                                                            QStringLiteral("127.0.0.1"), 15);
    // The link's host and port are m_clicker's, whose page forwards the code to the service.
    return code ? QStringLiteral("http://127.0.0.1:%1/?code=%2").arg(m_clickerPort).arg(QString::fromLatin1(*code))
                : QString();
}

QByteArray TestDashboardBrowser::runChromium(const QString &url, const QStringList &arguments)
{
    // A fresh profile directory for each run, so no cookie or session survives from an earlier
    // test.
    QTemporaryDir profile;
    QProcess chromium;
    chromium.setProgram(m_chromium);
    // The virtual time budget lets the page's scripts run and fetch before the DOM is dumped or
    // the screenshot taken; the other flags keep Chromium from reaching outside or showing
    // first-run pages.
    chromium.setArguments(
        QStringList{QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                    QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
                    QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                    QStringLiteral("--disable-sync"), QStringLiteral("--user-data-dir=") + profile.path(),
                    QStringLiteral("--virtual-time-budget=8000")}
        + arguments + QStringList{url});
    // Separate channels keep Chromium's log output on stderr out of the DOM read from stdout.
    chromium.setProcessChannelMode(QProcess::SeparateChannels);
    QSignalSpy finished(&chromium, &QProcess::finished);
    chromium.start();
    // A missing or unstartable executable gives an empty result, which the callers' checks then
    // fail on.
    if (!chromium.waitForStarted())
        return {};
    // The service answers Chromium from this thread's event loop, so wait on
    // the signal (which keeps the loop running), never block in the process.
    if (!finished.wait(kReplyTimeoutMs)) {
        // After a timeout the process is killed and given five more seconds to report that it
        // ended before stdout is read.
        chromium.kill();
        finished.wait(5000);
    }
    // For --dump-dom this is the page's DOM after its scripts ran; for --screenshot the image goes
    // to a file instead.
    return chromium.readAllStandardOutput();
}

void TestDashboardBrowser::pageIsSelfContained()
{
    // Checks the page's HTML directly from DashboardApi without a browser, so this test runs even
    // without chromium.
    const QByteArray page = DashboardApi(m_server->context().storage->databasePath()).pageHtml();
    // The script is inline, and the content security policy allows only scripts matching a sha256
    // hash and nothing else by default.
    QVERIFY(page.contains("<script>'use strict';"));
    QVERIFY(page.contains("http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'sha256-"));
    // Any leftover token shaped like @NAME@ would be a template placeholder that was never filled
    // in.
    QVERIFY(!QString::fromUtf8(page).contains(QRegularExpression(QStringLiteral("@[A-Z_]+@"))));
    // No script, link, stylesheet URL or import may point to an absolute or protocol-relative
    // address, so the page loads nothing from elsewhere.
    for (const char *external : {"src=\"http", "href=\"http", "url(http", "@import", "src=\"//", "href=\"//"})
        QVERIFY2(!page.contains(external), external);
}

void TestDashboardBrowser::searchFromLinkShowsResults()
{
    // Skips rather than fails, so the remaining tests still run on a machine without a browser.
    if (m_chromium.isEmpty())
        QSKIP("chromium is not installed: install Debian's chromium package to run the dashboard in a browser");
    // The sign-in link lands on a dashboard search for zeppelin; the dumped DOM is the page after
    // its scripts ran.
    const QString dom = QString::fromUtf8(
        runChromium(signInLink(QStringLiteral("/dashboard?q=zeppelin")), {QStringLiteral("--dump-dom")}));
    QVERIFY2(dom.contains(QLatin1String("id=\"search-results\"")), qPrintable(dom.left(2000)));

    // Cuts the DOM from the results list to its first closing list tag, so the later checks look
    // only at search results.
    const qsizetype start = dom.indexOf(QLatin1String("id=\"search-results\""));
    const QString results = dom.mid(start, dom.indexOf(QLatin1String("</ol>"), start) - start);
    // Zeppelin matches both a screenshot's read text and a visit's title, so both kinds must be
    // listed, with the term marked.
    QVERIFY2(results.contains(QLatin1String("data-kind=\"screenshot\"")), qPrintable(results));
    QVERIFY2(results.contains(QLatin1String("data-kind=\"visit\"")), qPrintable(results));
    QVERIFY(results.contains(QLatin1String("Zeppelin - Wikipedia")));
    QVERIFY(results.contains(QLatin1String("<mark>")));
    // Sourdough appears only on the third screenshot, which does not match the query.
    QVERIFY(!results.contains(QLatin1String("Sourdough")));

    // The overview, the calendar and the sign-ins loaded too.
    QVERIFY(dom.contains(QLatin1String("id=\"count-screenshots\">3<")));
    // Three uploads and four visits, as inserted in initTestCase.
    QVERIFY(dom.contains(QLatin1String("id=\"count-visits\">4<")));
    // The same page from two profiles is one result, named by the profiles'
    // names, not their folders.
    QCOMPARE(results.count(QLatin1String("Zeppelin - Wikipedia")), 1);
    // The merged result lists the display names from the browser-profiles request; the Work
    // profile's folder name must appear nowhere on the page.
    QVERIFY2(results.contains(QLatin1String("Personal, Work")), qPrintable(results));
    QVERIFY(!dom.contains(QLatin1String("k3x9f2ab")));
    // The calendar opens at the archive's newest months.
    QVERIFY(dom.contains(QRegularExpression(QStringLiteral("data-date=\"2025-03-02\" data-level=\"[1-4]\""))));
    // The device token issued in initTestCase appears as a sign-in, with a Revoke button.
    QVERIFY(dom.contains(QLatin1String("Work laptop")));
    QVERIFY(dom.contains(QLatin1String(">Revoke<")));
    // Archive text stays text, and a javascript: address never becomes a link.
    QVERIFY(dom.contains(QLatin1String("&lt;img src=x onerror=alert(1)&gt; tricky title")));
    QVERIFY(!dom.contains(QLatin1String("href=\"javascript:")));
    // The banner exists but stays hidden, so no request failed while the page loaded.
    QVERIFY(dom.contains(QLatin1String("id=\"banner\" class=\"banner\" role=\"alert\" hidden")));

    // A quoted phrase finds the title with markup in it; the snippet marks
    // the phrase and shows the markup as text.
    const QString phrase = QString::fromUtf8(
        runChromium(signInLink(QStringLiteral("/dashboard?q=%22tricky%20title%22")), {QStringLiteral("--dump-dom")}));
    // Same cut as above, on the page searched for the quoted phrase.
    const qsizetype found = phrase.indexOf(QLatin1String("id=\"search-results\""));
    const QString listed = phrase.mid(found, phrase.indexOf(QLatin1String("</ol>"), found) - found);
    // The snippet shows the escaped markup and marks only the quoted phrase as one unit.
    QVERIFY2(listed.contains(QLatin1String("<div class=\"snippet\">&lt;img src=x onerror=alert(1)&gt; "
                                           "<mark>tricky title</mark></div>")),
             qPrintable(listed));
    // The phrase search must not also match the Zeppelin pages.
    QVERIFY(!listed.contains(QLatin1String("Zeppelin")));
}

void TestDashboardBrowser::screenshotForAPerson()
{
    if (m_chromium.isEmpty())
        QSKIP("chromium is not installed: install Debian's chromium package to run the dashboard in a browser");
    // HALVEST_BROWSER_ARTIFACTS is a directory given at build time; the literal joins it to the
    // file name.
    const QString file = QStringLiteral(HALVEST_BROWSER_ARTIFACTS "/dashboard.png");
    // Removing the old file first means a stale image from an earlier run cannot pass the size
    // check.
    QFile::remove(file);
    runChromium(signInLink(QStringLiteral("/dashboard?q=zeppelin")),
                {QStringLiteral("--screenshot=") + file, QStringLiteral("--window-size=1400,1000"),
                 QStringLiteral("--hide-scrollbars")});
    // Above 10,000 bytes rules out an empty or blank capture.
    QVERIFY2(QFileInfo(file).size() > 10'000, qPrintable(file));
    const QImage shot(file);
    // The screenshot must match the requested window size exactly.
    QCOMPARE(shot.size(), QSize(1400, 1000));
}

std::unique_ptr<ChromiumDevTools> TestDashboardBrowser::signedInBrowser(int width, bool dark, const QString &next)
{
    // A DevTools session instead of a one-shot run, so the test can run scripts and press keys on
    // the live page.
    auto browser = std::make_unique<ChromiumDevTools>();
    if (!browser->start(m_chromium))
        return nullptr;
    // Widths under 600 get a phone-sized height of 844, others 900.
    browser->setViewport(width, width < 600 ? 844 : 900);
    browser->setDarkMode(dark);
    // The desktop sign-in page takes the landing page in next, percent-encoded so its own query
    // string survives.
    if (!browser->navigate(baseUrl() + QStringLiteral("/auth/desktop?next=") + QUrl::toPercentEncoding(next)))
        return nullptr;
    // The click's result is not checked; the wait below fails when the sign-in did not happen.
    browser->evaluate(QStringLiteral("document.getElementById('sign-in').click()"));
    // Waits until both the sign-ins list and the calendar have rendered, so callers start on a
    // loaded dashboard.
    if (!browser->waitFor(
            QStringLiteral("document.querySelector('#sign-ins li') && document.querySelector('#calendar .day')")))
        return nullptr;
    return browser;
}

void TestDashboardBrowser::narrowScreenFitsWithoutSidewaysScrolling()
{
    if (m_chromium.isEmpty())
        QSKIP("chromium is not installed: install Debian's chromium package to run the dashboard in a browser");
    // Four runs: light and dark at phone width 390 and desktop width 1280.
    for (const bool dark : {false, true}) {
        for (const int width : {390, 1280}) {
            const auto browser = signedInBrowser(width, dark, QStringLiteral("/dashboard?q=zeppelin"));
            QVERIFY(browser);
            // Waits for the first search result, so the layout is checked with results in place.
            QVERIFY(browser->waitFor(QStringLiteral("document.querySelector('#search-results li')")));
            // Every element inside the viewport, and nothing to scroll sideways.
            const QJsonObject fit = browser
                                        ->evaluate(QStringLiteral(R"JS((() => {
                const w = document.documentElement.clientWidth;
                const outside = [...document.querySelectorAll('body *')].filter((e) => {
                  const r = e.getBoundingClientRect();
                  return r.width > 0 && (r.right > w + 0.5 || r.left < -0.5);
                }).map((e) => e.tagName + '#' + e.id + '.' + e.getAttribute('class'));
                const header = document.querySelector('header').getBoundingClientRect().height;
                const hit = document.querySelector('#calendar .day').getBoundingClientRect().width;
                return {width: w, scroll: document.documentElement.scrollWidth, outside: outside.slice(0, 8),
                        header: header / innerHeight, sticky: getComputedStyle(document.querySelector('header')).position,
                        hit: hit};
              })())JS"))
                                        .toObject();
            // The whole measurement as compact JSON, shown whenever a check fails.
            const QByteArray what = QJsonDocument(fit).toJson(QJsonDocument::Compact);
            // An element counts as outside when its box passes either edge of the viewport by more
            // than half a pixel, which tolerates sub-pixel rounding; at most eight are named.
            QVERIFY2(fit.value(QStringLiteral("outside")).toArray().isEmpty(), what.constData());
            // A document wider than the viewport would scroll sideways.
            QVERIFY2(fit.value(QStringLiteral("scroll")).toInt() <= fit.value(QStringLiteral("width")).toInt(),
                     what.constData());
            // A finger can hit a day.
            QVERIFY2(fit.value(QStringLiteral("hit")).toDouble() >= 20, what.constData());
            // On a phone the header must not be sticky and must take less than a fifth of the
            // viewport height.
            if (width < 600) {
                // The header scrolls away on a phone instead of keeping a fifth of the screen.
                QCOMPARE(fit.value(QStringLiteral("sticky")).toString(), QStringLiteral("static"));
                QVERIFY2(fit.value(QStringLiteral("header")).toDouble() < 0.2, what.constData());
            }
            // One image per width and theme, such as dashboard-390-dark.png.
            const QString file = QStringLiteral(HALVEST_BROWSER_ARTIFACTS "/dashboard-%1-%2.png")
                                     .arg(width)
                                     .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"));
            QFile png(file);
            QVERIFY(png.open(QIODevice::WriteOnly));
            png.write(browser->screenshot());
            png.close();
            // The DevTools screenshot must be exactly as wide as the viewport.
            QCOMPARE(QImage(file).width(), width);
        }
    }
}

void TestDashboardBrowser::darkModeOnEveryPage()
{
    if (m_chromium.isEmpty())
        QSKIP("chromium is not installed: install Debian's chromium package to run the dashboard in a browser");
    // Dark page, light text, and every badge readable on its own background.
    const QString check = QStringLiteral(R"JS((() => {
        const rgb = (c) => (c.match(/[\d.]+/g) || [0, 0, 0]).slice(0, 3).map(Number);
        const lum = (c) => { const [r, g, b] = rgb(c).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
                              return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
        const contrast = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
        const background = (e) => { for (; e; e = e.parentElement) { const c = getComputedStyle(e).backgroundColor;
                                     if (c !== 'rgba(0, 0, 0, 0)' && c !== 'transparent') return c; } return 'rgb(255, 255, 255)'; };
        const body = getComputedStyle(document.body);
        const panel = document.querySelector('main, .panel') || document.body;
        const weak = [...document.querySelectorAll('.kind, .badge, .banner, .notice, button, p, .meta')]
          .filter((e) => e.getClientRects().length && contrast(getComputedStyle(e).color, background(e)) < 4.5)
          .map((e) => e.className + ':' + e.textContent.slice(0, 20));
        return {page: lum(background(panel)), text: lum(body.color), weak: weak};
      })())JS");
    // One browser with no sign-in checks both sign-in pages; the dashboard itself needs the
    // signed-in browser below.
    ChromiumDevTools browser;
    QVERIFY(browser.start(m_chromium));
    browser.setViewport(390, 844);
    browser.setDarkMode(true);
    // The signed-out page reached after a revoke, and the plain sign-in page.
    for (const QString &path :
         {QStringLiteral("/auth/desktop?next=%2Fdashboard&signed_out=1"), QStringLiteral("/auth/desktop")}) {
        QVERIFY(browser.navigate(baseUrl() + path));
        const QJsonObject result = browser.evaluate(check).toObject();
        const QByteArray what = path.toUtf8() + ' ' + QJsonDocument(result).toJson(QJsonDocument::Compact);
        // The page's panel must be near black (luminance under 0.05) and the body text bright
        // (over 0.5).
        QVERIFY2(result.value(QStringLiteral("page")).toDouble() < 0.05, what.constData());
        QVERIFY2(result.value(QStringLiteral("text")).toDouble() > 0.5, what.constData());
        // Any visible badge, button, paragraph or note below a 4.5:1 contrast ratio is listed by
        // class and text and fails the test.
        QVERIFY2(result.value(QStringLiteral("weak")).toArray().isEmpty(), what.constData());
    }
    const auto dashboard = signedInBrowser(1280, true, QStringLiteral("/dashboard?q=zeppelin"));
    QVERIFY(dashboard);
    QVERIFY(dashboard->waitFor(QStringLiteral("document.querySelector('#search-results li')")));
    const QJsonObject result = dashboard->evaluate(check).toObject();
    const QByteArray what = QJsonDocument(result).toJson(QJsonDocument::Compact);
    QVERIFY2(result.value(QStringLiteral("page")).toDouble() < 0.05, what.constData());
    QVERIFY2(result.value(QStringLiteral("text")).toDouble() > 0.5, what.constData());
    QVERIFY2(result.value(QStringLiteral("weak")).toArray().isEmpty(), what.constData());
}

void TestDashboardBrowser::dayViewAndCalendarOnPhoneAndDesktop()
{
    if (m_chromium.isEmpty())
        QSKIP("chromium is not installed: install Debian's chromium package to run the dashboard in a browser");
    // Returns an empty string when every element of the day view and calendar fits the viewport
    // and nothing scrolls sideways; otherwise it names up to eight elements with their edges, plus
    // " scrolls".
    const QString fits = QStringLiteral(R"JS((() => {
        const w = document.documentElement.clientWidth;
        return [...document.querySelectorAll('#day-section *, #calendar-section *')].filter((e) => {
          const r = e.getBoundingClientRect();
          return r.width > 0 && (r.right > w + 0.5 || r.left < -0.5);
        }).map((e) => e.tagName + '.' + e.getAttribute('class') + ':' + e.textContent.slice(0, 30) + '@' + Math.round(e.getBoundingClientRect().left) + '-' + Math.round(e.getBoundingClientRect().right)).slice(0, 8).join() + (document.documentElement.scrollWidth > w ? ' scrolls' : '');
      })())JS");
    // Names the focused item as kind:timestamp from its data attributes, such as
    // screenshot:2025-03-03T09:30:00Z.
    const QString focused = QStringLiteral("document.activeElement.dataset.kind + ':' + document.activeElement.dataset.at");
    for (const bool dark : {false, true}) {
        for (const int width : {390, 1280}) {
            // Sourdough matches only the third screenshot, taken 2025-03-03 at 09:30.
            const auto browser = signedInBrowser(width, dark, QStringLiteral("/dashboard?q=sourdough"));
            QVERIFY(browser);
            QVERIFY(browser->waitFor(QStringLiteral("document.querySelector('#search-results li[data-kind=screenshot]')")));
            // "Show this moment" opens the day at that screenshot, which has the focus.
            browser->evaluate(QStringLiteral("document.querySelector('#search-results li[data-kind=screenshot] .moment').click()"));
            QVERIFY(browser->waitFor(QStringLiteral("!document.getElementById('day-section').hidden && "
                                                    "document.activeElement.classList.contains('day-item')")));
            // 3 March holds that screenshot at 09:30 and the third visit at 10:00, so the
            // screenshot comes first.
            QCOMPARE(browser->evaluate(focused).toString(), QStringLiteral("screenshot:2025-03-03T09:30:00Z"));
            QCOMPARE(browser->evaluate(fits).toString(), QString());

            // Up and down move between the day's items, left and right between days.
            browser->pressKey(QStringLiteral("ArrowDown"), 40);
            QCOMPARE(browser->evaluate(focused).toString(), QStringLiteral("visit:2025-03-03T10:00:00.000Z"));
            browser->pressKey(QStringLiteral("ArrowUp"), 38);
            QCOMPARE(browser->evaluate(focused).toString(), QStringLiteral("screenshot:2025-03-03T09:30:00Z"));
            // Keeps the current day's title to tell later whether the view moved to another day
            // and back.
            const QString title = browser->evaluate(QStringLiteral("document.getElementById('day-title').textContent")).toString();
            // Encodes the title as a one-element JSON array and strips the brackets, giving a
            // quoted and escaped JavaScript string: Monday becomes "Monday".
            const QString quoted = QString::fromUtf8(QJsonDocument(QJsonArray{title}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
            // The next day with items is 4 March, which holds only the fourth visit, at 10:00.
            browser->pressKey(QStringLiteral("ArrowRight"), 39);
            QVERIFY(browser->waitFor(QStringLiteral("document.getElementById('day-title').textContent !== %1 && "
                                                    "[...document.querySelectorAll('#day-hours .day-item')]"
                                                    ".map((e) => e.dataset.at).join() === '2025-03-04T10:00:00.000Z'")
                                         .arg(quoted)));
            // The day's sites: the page visited that day, not the browser's own link text.
            QCOMPARE(browser->evaluate(QStringLiteral("document.getElementById('day-sites').textContent")).toString(),
                     QStringLiteral("en.wikipedia.org 1"));
            // Moving left returns to 3 March, whose title matches the saved one.
            browser->pressKey(QStringLiteral("ArrowLeft"), 37);
            QVERIFY(browser->waitFor(QStringLiteral("document.getElementById('day-title').textContent === %1")
                                         .arg(quoted)));

            // One image per width and theme, such as dayview-1280-light.png.
            const QString file = QStringLiteral(HALVEST_BROWSER_ARTIFACTS "/dayview-%1-%2.png")
                                     .arg(width)
                                     .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"));
            QFile png(file);
            QVERIFY(png.open(QIODevice::WriteOnly));
            png.write(browser->screenshot());
            png.close();
            QCOMPARE(QImage(file).width(), width);

            // Enter on a screenshot opens its detail view, which leads back to its moment.
            browser->evaluate(QStringLiteral("document.querySelector('#day-hours .day-item[data-kind=screenshot]').focus()"));
            // Enter on the focused screenshot opens the detail dialog, whose moment link closes it
            // and focuses the screenshot in the day again.
            browser->pressKey(QStringLiteral("Enter"), 13);
            QVERIFY(browser->waitFor(QStringLiteral("document.getElementById('detail').open && "
                                                    "document.querySelector('#detail-body .moment')")));
            browser->evaluate(QStringLiteral("document.querySelector('#detail-body .moment').click()"));
            QVERIFY(browser->waitFor(QStringLiteral("!document.getElementById('detail').open && "
                                                    "document.activeElement.dataset.kind === 'screenshot'")));

            // A day of the calendar opens that day.
            browser->evaluate(QStringLiteral("document.querySelector('#calendar .day[data-date=\"2025-03-04\"]').click()"));
            QVERIFY(browser->waitFor(QStringLiteral("[...document.querySelectorAll('#day-hours .day-item')]"
                                                    ".map((e) => e.dataset.at).join() === '2025-03-04T10:00:00.000Z'")));
        }
    }
}

void TestDashboardBrowser::signInsAreToldApartAndTheOwnOneAsksFirst()
{
    if (m_chromium.isEmpty())
        QSKIP("chromium is not installed: install Debian's chromium package to run the dashboard in a browser");
    // A fresh sign-in at phone width; its row is marked as this browser.
    const auto browser = signedInBrowser(390, false, QStringLiteral("/dashboard"));
    QVERIFY(browser);
    // Collects the text of this browser's rows and of all rows.
    const QJsonObject rows = browser
                                 ->evaluate(QStringLiteral(R"JS(({
        own: [...document.querySelectorAll('#sign-ins li[data-this-browser="true"]')].map((e) => e.textContent),
        all: [...document.querySelectorAll('#sign-ins li')].map((e) => e.textContent)}))JS"))
                                 .toObject();
    const QByteArray what = QJsonDocument(rows).toJson(QJsonDocument::Compact);
    const QJsonArray own = rows.value(QStringLiteral("own")).toArray();
    // Exactly one row belongs to the signed-in browser.
    QCOMPARE(own.size(), 1);
    // The browser is named by its system, not its user agent.
    QVERIFY2(own.first().toString().contains(QLatin1String("Browser on Linux")), what.constData());
    QVERIFY2(own.first().toString().contains(QLatin1String("this browser")), what.constData());
    QVERIFY2(own.first().toString().contains(QLatin1String("this computer")), what.constData());
    // The user-agent string must not appear in any row, and the device token from initTestCase
    // must be listed.
    QVERIFY2(!what.contains("Mozilla"), what.constData());
    QVERIFY2(what.contains("Work laptop"), what.constData());

    // Revoking the own sign-in asks first, says what follows, and ends on a
    // page that says the browser is signed out.
    browser->evaluate(QStringLiteral("window.confirm = (q) => { sessionStorage.setItem('asked', q); return true; }"));
    browser->evaluate(
        QStringLiteral("document.querySelector('#sign-ins li[data-this-browser=\"true\"] button').click()"));
    // Revoking this browser's own sign-in leads to the sign-in page.
    QVERIFY(browser->waitFor(QStringLiteral("location.pathname === '/auth/desktop' && document.body")));
    QVERIFY(browser->waitFor(QStringLiteral("document.body.textContent.includes('You are signed out')")));
    const QString asked = browser->evaluate(QStringLiteral("sessionStorage.getItem('asked')")).toString();
    // The recorded question must say that this browser is affected and must sign in again.
    QVERIFY2(asked.contains(QLatin1String("this browser")) && asked.contains(QLatin1String("sign in again")),
             qPrintable(asked));
    // The session is over: the dashboard asks for a sign-in again.
    QVERIFY(browser->navigate(baseUrl() + QStringLiteral("/dashboard")));
    // The dashboard now redirects to the sign-in page.
    QCOMPARE(browser->evaluate(QStringLiteral("location.pathname")).toString(), QStringLiteral("/auth/desktop"));
}

void TestDashboardBrowser::searchFiltersCorrectionsAndOneResultPerPage()
{
    if (m_chromium.isEmpty())
        QSKIP("chromium is not installed: install Debian's chromium package to run the dashboard in a browser");
    // A visit of the address read on the zeppelin screenshot: one page.
    const QByteArray history = R"({"device_id":"Work laptop","visits":[{"browser":"firefox",)"
                               R"("profile_dir":"abcd.default-release","url":"https://example.org/zeppelin",)"
                               R"("title":"Zeppelin tickets","visit_count":3,"last_visit_at":"2025-03-09T10:00:00.000Z"}]})";
    // Exactly one new row is stored.
    QCOMPARE(QJsonDocument::fromJson(post(QStringLiteral("/api/memories/history"), "application/json", history))
                 .object()
                 .value(QStringLiteral("inserted"))
                 .toInt(),
             1);
    // Direct children only, so the members list nested inside a merged result is not counted.
    const QString results = QStringLiteral("[...document.querySelectorAll('#search-results > li')]");
    for (const bool dark : {false, true}) {
        for (const int width : {390, 1280}) {
            const QString where = QStringLiteral("%1 px, %2").arg(width).arg(dark ? "dark" : "light");
            const auto browser = signedInBrowser(width, dark, QStringLiteral("/dashboard?q=zeppelin"));
            QVERIFY2(browser, qPrintable(where));
            // Waits for at least one result before inspecting them.
            QVERIFY(browser->waitFor(results + QStringLiteral(".length > 0")));
            // The screenshot and the visit of its page are one result.
            const QJsonObject page = browser
                                         ->evaluate(QStringLiteral(R"JS((() => {
                const item = [...document.querySelectorAll('#search-results > li')]
                  .find((li) => li.querySelector('.page-members'));
                return {meta: item ? item.querySelector('.meta').textContent : '',
                        members: item ? item.querySelectorAll('.members li').length : 0,
                        filters: !!document.getElementById('search-filters')};
              })())JS"))
                                         .toObject();
            const QByteArray what = where.toUtf8() + ' ' + QJsonDocument(page).toJson(QJsonDocument::Compact);
            QVERIFY2(page.value(QStringLiteral("filters")).toBool(), what.constData());
            // The summary counts one screenshot and the visit's count of 3, and the result lists
            // two members.
            QVERIFY2(page.value(QStringLiteral("meta")).toString().startsWith(QStringLiteral("1 screenshot · 3 visits")),
                     what.constData());
            QCOMPARE(page.value(QStringLiteral("members")).toInt(), 2);

            // The kind control narrows the list to visits.
            browser->evaluate(QStringLiteral("(() => { const s = document.getElementById('filter-type'); "
                                             "s.value = 'visit'; s.dispatchEvent(new Event('change')); })()"));
            // Waits until every remaining result is a visit.
            QVERIFY2(browser->waitFor(results + QStringLiteral(".length > 0 && ") + results
                                      + QStringLiteral(".every((li) => li.dataset.kind === 'visit')")),
                     qPrintable(where));
            // Nothing sticks out sideways, the controls included.
            const QJsonObject fit = browser
                                        ->evaluate(QStringLiteral(R"JS((() => {
                const w = document.documentElement.clientWidth;
                const outside = [...document.querySelectorAll('body *')].filter((e) => {
                  const r = e.getBoundingClientRect();
                  return r.width > 0 && (r.right > w + 0.5 || r.left < -0.5);
                }).map((e) => e.tagName + '#' + e.id);
                return {outside: outside.slice(0, 8), scroll: document.documentElement.scrollWidth, width: w};
              })())JS"))
                                        .toObject();
            QVERIFY2(fit.value(QStringLiteral("outside")).toArray().isEmpty()
                         && fit.value(QStringLiteral("scroll")).toInt() <= fit.value(QStringLiteral("width")).toInt(),
                     qPrintable(where + QString::fromUtf8(QJsonDocument(fit).toJson(QJsonDocument::Compact))));
            // One image per width and theme, such as search-filters-390-dark.png.
            const QString file = QStringLiteral(HALVEST_BROWSER_ARTIFACTS "/search-filters-%1-%2.png")
                                     .arg(width)
                                     .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"));
            QFile png(file);
            QVERIFY(png.open(QIODevice::WriteOnly));
            png.write(browser->screenshot());
        }
    }

    // A misspelling is searched as the word the archive holds, one click
    // from the exact query; a typed filter alone lists what passes it; a bad
    // one is said plainly.
    const auto browser = signedInBrowser(1280, false, QStringLiteral("/dashboard?q=zepelin"));
    QVERIFY(browser);
    QVERIFY(browser->waitFor(QStringLiteral("document.getElementById('search-corrected')")));
    QCOMPARE(browser->evaluate(QStringLiteral("document.getElementById('search-corrected').textContent")).toString(),
             QStringLiteral("Showing results for zeppelin. Search instead for zepelin"));
    QVERIFY(browser->evaluate(results + QStringLiteral(".length")).toInt() > 0);
    // Searching the exact misspelling finds nothing and removes the correction notice.
    browser->evaluate(QStringLiteral("document.querySelector('#search-corrected button').click()"));
    QVERIFY(browser->waitFor(QStringLiteral("!document.getElementById('search-corrected') && ") + results
                             + QStringLiteral(".length === 0")));
    // requestSubmit fires the form's submit event as a user's submit would, so the page's handler
    // runs.
    browser->evaluate(QStringLiteral("(() => { const i = document.getElementById('search-input'); "
                                     "i.value = 'site:wikipedia.org'; document.getElementById('search-form')"
                                     ".requestSubmit(); })()"));
    // A site filter with no words lists only what matches it: the two Wikipedia visits as one
    // result.
    QVERIFY(browser->waitFor(results + QStringLiteral(".length === 1 && ") + results
                             + QStringLiteral("[0].textContent.includes('Zeppelin - Wikipedia')")));
    // An unknown type value is rejected, and the reason appears in the banner.
    browser->evaluate(QStringLiteral("(() => { const i = document.getElementById('search-input'); "
                                     "i.value = 'zeppelin type:video'; document.getElementById('search-form')"
                                     ".requestSubmit(); })()"));
    QVERIFY(browser->waitFor(QStringLiteral("!document.getElementById('banner').hidden")));
    QCOMPARE(browser->evaluate(QStringLiteral("document.getElementById('banner').textContent")).toString(),
             QStringLiteral("Could not search: type: is either screenshot or visit"));
}

// Builds an application object before the tests, which the HTTP servers and network access need.
QTEST_MAIN(TestDashboardBrowser)
#include "test_dashboard_browser.moc"
