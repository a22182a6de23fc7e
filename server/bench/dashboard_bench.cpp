// The dashboard's first screen as its owner loads it in Chromium, on
// loopback, from an archive of 100 real screenshot files (1440×900 PNG) and
// 1,000 visits: bytes transferred (the page, its JSON, the images it shows)
// and the time to first paint and to a filled overview. Before that, the
// longest wait of a small request (the sign-in page) while calendars and
// day views are read, against the time one takes, which is what every
// request would wait if they were read on the serving thread. Run by hand;
// needs Debian's chromium.
//
//   dashboard_bench [screenshots]   (default 100)
#include "ChromiumDevTools.h"
#include "core/common/IsoDate.h"
#include "dashboard/DashboardApi.h"
#include "server/HalvestServer.h"
#include "server/ServerContext.h"
#include "settings/ServerSettings.h"
#include "storage/ImageFiles.h"
#include "storage/Storage.h"

#include "test_analysis_images.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Renders each screenshot from three text lines that carry its index (and index times 7), so every
// PNG differs and gets its own hash. It stores the screenshots under account 1 and then adds 1,000
// visits for the same device.
void fill(Storage &storage, int screenshots)
{
    for (int i = 0; i < screenshots; ++i) {
        const QStringList lines{QStringLiteral("Screen %1: quarterly planning notes").arg(i),
                                QStringLiteral("The release train leaves every second Tuesday"),
                                QStringLiteral("Budget review with the platform team, item %1").arg(i * 7)};
        // These PNG bytes are what gets hashed, measured, written to disk and recorded, so the
        // record's size and hash describe the file the dashboard will serve.
        const QByteArray png = TestImages::encode(TestImages::renderLines(lines, {1440, 900}), QStringLiteral("png"));
        ScreenshotRecord record;
        // The hex SHA-256 of the file is both the record's key and, below, the name of its image
        // file.
        record.sha256 = QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Sha256).toHex());
        record.mimeType = QStringLiteral("image/png");
        record.byteSize = png.size();
        record.width = 1440;
        record.height = 900;
        record.sourceDevice = QStringLiteral("bench-laptop");
        // Screenshots are ten minutes apart from midnight on 1 January 2025: screenshot 6 is taken
        // at 01:00, and with 100 of them the last is taken at 16:30.
        record.takenAt
            = IsoDate::formatWholeSeconds(QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i * 600));
        record.ocrText = lines.join(QLatin1Char('\n'));
        record.summary = lines.join(QLatin1Char(' '));
        record.title = lines.first();
        QString error;
        // The file goes where the storage looks for a PNG with this hash, so the page's image
        // requests find real bytes.
        ImageFiles::write(storage.imagePath(record.sha256, QStringLiteral("png")), png, &error);
        storage.insertScreenshot(1, record);
    }
    QList<VisitRecord> visits;
    // One visit a minute from 1 February 2025: the 1,000 visits end at 16:39 that day, all inside
    // the single day that measureWaits asks for. URLs spread over 40 sites and titles over 17
    // topics, each visit counted once.
    for (int i = 0; i < 1000; ++i) {
        visits.append(
            {QStringLiteral("firefox"), QStringLiteral("abcd.default-release"),
             QStringLiteral("https://site%1.example/page/%2").arg(i % 40).arg(i),
             QStringLiteral("Page %1 about topic %2").arg(i).arg(i % 17), 1,
             IsoDate::formatMilliseconds(QDateTime(QDate(2025, 2, 1), QTime(0, 0), Qt::UTC).addSecs(i * 60))});
    }
    // All visits go in through one upsert call for the device the screenshots name.
    storage.upsertVisits(1, QStringLiteral("bench-laptop"), visits);
}

// Small requests one after another while calendar and day requests are
// answered: how long the longest of them waited.
void measureWaits(HalvestServer &server, const QString &base, const QByteArray &cookie)
{
    // The direct reads below use the owner's account id, the same account the session cookie
    // belongs to.
    const qint64 account = server.context().accounts.owner()->id;
    const DashboardApi api(*server.context().storage);
    // A year ending 1 March 2025, which covers every screenshot and visit. The day of 1 February
    // holds all 1,000 visits.
    const QDateTime to = QDateTime(QDate(2025, 3, 1), QTime(0, 0), Qt::UTC);
    const QDateTime from = to.addDays(-365);
    const QDateTime day = QDateTime(QDate(2025, 2, 1), QTime(0, 0), Qt::UTC);
    // Times one calendar and one day read on this thread. That is what each queued request would
    // wait if the service read them on its serving thread, and it is the figure the longest
    // small-request wait is set against.
    QElapsedTimer direct;
    direct.start();
    api.calendar(account, from, to, 0);
    // restart() returns the calendar's time and starts the clock again for the day read.
    const qint64 calendarMs = direct.restart();
    api.day(account, day, day.addDays(1), 0);
    const qint64 dayMs = direct.elapsed();

    QNetworkAccessManager network;
    // Each heavy request carries the session cookie and accepts gzip, as the browser's own fetches
    // do.
    const auto request = [&](const QString &path) {
        QNetworkRequest r(QUrl(base + path));
        r.setRawHeader("Cookie", cookie);
        r.setRawHeader("Accept-Encoding", "gzip");
        return network.get(r);
    };
    // Odd indices ask for the calendar and even ones for the day, so 40 gives 20 of each, all sent
    // before any is answered.
    constexpr int kHeavy = 40;
    int pending = 0;
    for (int i = 0; i < kHeavy; ++i) {
        const QString path = i % 2 ? QStringLiteral("/dashboard/api/calendar?from=%1&to=%2")
                                         .arg(IsoDate::formatWholeSeconds(from), IsoDate::formatWholeSeconds(to))
                                   : QStringLiteral("/dashboard/api/day?start=%1&end=%2")
                                         .arg(IsoDate::formatWholeSeconds(day),
                                              IsoDate::formatWholeSeconds(day.addDays(1)));
        QNetworkReply *reply = request(path);
        ++pending;
        // The handler captures pending by reference. That holds because this function only returns
        // once the loop below has seen every reply finish.
        QObject::connect(reply, &QNetworkReply::finished, reply, [&pending, reply] {
            --pending;
            reply->deleteLater();
        });
    }
    // A client of its own: one client sends at most six requests to a host
    // at a time, and the small ones must not queue behind the heavy ones
    // in the client rather than in the service.
    QNetworkAccessManager other;
    // Runs from after the heavy requests are sent until the last one finishes; it is printed as
    // the time all 40 took.
    QElapsedTimer busy;
    busy.start();
    qint64 longest = 0;
    int requests = 0;
    // Replies are only processed inside loop.exec(), so pending is still 40 here and at least one
    // sign-in request is always timed. Each nested loop also lets heavy replies finish and count
    // down.
    while (pending > 0) {
        QElapsedTimer timer;
        timer.start();
        // No cookie: the sign-in page is answered to anyone, and it stands for a small request
        // that needs no data read.
        QNetworkReply *reply = other.get(QNetworkRequest(QUrl(base + QStringLiteral("/auth/desktop"))));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->deleteLater();
        longest = std::max(longest, timer.elapsed());
        ++requests;
    }
    std::printf("calendar of a year read in %lld ms, a day in %lld ms; %d of them answered in %lld ms while %d "
                "sign-in page requests waited at most %lld ms\n",
                calendarMs, dayMs, kHeavy, busy.elapsed(), requests, longest);
}

// What the page fetched and when it painted, from the browser's own timing.
const char *const kMeasure = R"JS((() => {
    const nav = performance.getEntriesByType('navigation')[0];
    const resources = performance.getEntriesByType('resource');
    const paint = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint');
    const bytes = nav.transferSize + resources.reduce((sum, r) => sum + r.transferSize, 0);
    const images = resources.filter((r) => r.initiatorType === 'img');
    return {bytes, html: nav.transferSize, images: images.length,
            imageBytes: images.reduce((sum, r) => sum + r.transferSize, 0),
            json: resources.filter((r) => r.initiatorType === 'fetch').reduce((sum, r) => sum + r.transferSize, 0),
            firstPaint: paint ? paint.startTime : -1};
  })())JS";

} // namespace

int main(int argc, char **argv)
{
    // Line-buffered stdout, so each result line appears as soon as it is printed, even when piped.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Uses the offscreen platform unless the caller chose one, so the bench runs without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // A non-numeric argument becomes 0, which fills no screenshots.
    const int screenshots = app.arguments().size() > 1 ? app.arguments()[1].toInt() : 100;
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty()) {
        std::printf("chromium is not installed\n");
        return 1;
    }
    QTemporaryDir dir;
    ServerSettings settings;
    settings.dataDir = dir.filePath(QStringLiteral("data"));
    // Port 0 here and in listen() lets the system pick a free port. serverPort() reads it back for
    // the base URL.
    settings.port = 0;
    QString error;
    const auto server = HalvestServer::create(settings, &error);
    if (!server || !server->listen(QHostAddress::LocalHost, 0)) {
        std::printf("cannot start the service: %s\n", qPrintable(error));
        return 1;
    }
    // The archive is filled before the browser starts, so the first load already sees every
    // screenshot and visit.
    fill(*server->context().storage, screenshots);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server->serverPort());
    ChromiumDevTools browser;
    if (!browser.start(chromium)) {
        std::printf("cannot start chromium\n");
        return 1;
    }
    browser.setViewport(1280, 900);
    // Signs in as a user would, through the desktop page's button, with next set to /dashboard
    // (the slash URL-encoded). Arriving at /dashboard shows the session is set.
    browser.navigate(base + QStringLiteral("/auth/desktop?next=%2Fdashboard"));
    browser.evaluate(QStringLiteral("document.getElementById('sign-in').click()"));
    browser.waitFor(QStringLiteral("location.pathname === '/dashboard'"));
    QByteArray cookie;
    // The browser's cookies for this origin are joined as "name=value; name=value", so
    // measureWaits' requests carry the same session.
    const QJsonObject cookies = browser.call(QStringLiteral("Network.getCookies"),
                                             {{QStringLiteral("urls"), QJsonArray{base}}});
    for (const QJsonValue &c : cookies.value(QStringLiteral("cookies")).toArray()) {
        cookie += (cookie.isEmpty() ? "" : "; ") + c.toObject().value(QStringLiteral("name")).toString().toUtf8() + '='
            + c.toObject().value(QStringLiteral("value")).toString().toUtf8();
    }
    // Runs before the page loads are measured, while the browser is idle.
    measureWaits(*server, base, cookie);
    // Every load below starts without the browser's cache, as a first visit.
    browser.call(QStringLiteral("Network.enable"));
    // Caching is disabled before the loop, so each of the four rounds fetches everything again.
    // Only the first is labelled "first".
    browser.call(QStringLiteral("Network.setCacheDisabled"), {{QStringLiteral("cacheDisabled"), true}});
    for (int round = 0; round < 4; ++round) {
        browser.navigate(base + QStringLiteral("/dashboard"));
        // The overview counts as filled once at least one screenshot image exists, every image in
        // the list has completed, and the calendar shows a day.
        browser.waitFor(QStringLiteral("document.querySelectorAll('#screenshots img').length > 0 && "
                                       "[...document.querySelectorAll('#screenshots img')].every((i) => i.complete) && "
                                       "document.querySelector('#calendar .day')"));
        // Sizes are transfer sizes, so they count compressed bytes and headers. They are divided
        // by 1024 for KB. A first paint of -1 means the browser recorded none.
        const QJsonObject m = browser.evaluate(QString::fromLatin1(kMeasure)).toObject();
        std::printf("%s load: %.0f KB (page %.0f KB, JSON %.0f KB, %d images %.0f KB), first paint %.0f ms\n",
                    round == 0 ? "first" : "again", m.value(QStringLiteral("bytes")).toDouble() / 1024,
                    m.value(QStringLiteral("html")).toDouble() / 1024,
                    m.value(QStringLiteral("json")).toDouble() / 1024, m.value(QStringLiteral("images")).toInt(),
                    m.value(QStringLiteral("imageBytes")).toDouble() / 1024,
                    m.value(QStringLiteral("firstPaint")).toDouble());
    }
    return 0;
}
