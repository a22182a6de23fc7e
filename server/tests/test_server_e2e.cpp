/*
 * Runs one sync from start to end against a live test server, then reads what it stored. A sign-in
 * gives the bearer token, and each screenshot is first analysed so that its summary, app name and
 * embedding can go with its upload. Chromium history is written to disk, read back by the app's
 * history scanner and sent by its uploader. Search results are then checked both through
 * DashboardApi, which opens the server's database file directly, and over HTTP with the sign-in
 * cookie, whose search ids lead to the image, thumbnail and detail requests.
 */
#include "test_server_support.h"

#include "support/TestSupport.h"

#include "core/common/IsoDate.h"
#include "core/common/MimeType.h"
#include "core/common/MultipartWriter.h"
#include "core/history/HistoryReader.h"
#include "core/service/HistoryUploader.h"
#include "core/service/ServiceError.h"
#include "dashboard/DashboardApi.h"
#include "server/ServerContext.h"

#include <QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>

namespace {

// Added to Unix-epoch microseconds to give the count Chromium keeps in last_visit_time, which
// starts from an earlier epoch.
constexpr qint64 kChromiumEpochOffsetMicros = 11644473600LL * 1000000;

// A Chromium "History" database with the columns the reader uses.
bool writeChromiumHistory(const QString &path, const QList<std::tuple<QString, QString, int, QDateTime>> &rows)
{
    // The profile's directory may not exist yet, and sqlite3_open cannot create missing parent
    // directories.
    QDir().mkpath(QFileInfo(path).absolutePath());
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return false;
    // Only the columns the reader reads are filled; the others take their defaults, and the visits
    // table stays empty.
    bool ok = sqlite3_exec(
                  db,
                  "CREATE TABLE urls(id INTEGER PRIMARY KEY AUTOINCREMENT, url LONGVARCHAR, title LONGVARCHAR,"
                  " visit_count INTEGER DEFAULT 0 NOT NULL, typed_count INTEGER DEFAULT 0 NOT NULL,"
                  " last_visit_time INTEGER NOT NULL, hidden INTEGER DEFAULT 0 NOT NULL);"
                  "CREATE TABLE visits(id INTEGER PRIMARY KEY, url INTEGER NOT NULL, visit_time INTEGER NOT NULL);",
                  nullptr, nullptr, nullptr)
        == SQLITE_OK;
    sqlite3_stmt *insert = nullptr;
    // Because of the short-circuit, the insert is only prepared once the tables exist; otherwise
    // insert stays null, the loop breaks at once, and sqlite3_finalize on null does nothing.
    ok = ok
        && sqlite3_prepare_v2(db, "INSERT INTO urls(url, title, visit_count, last_visit_time) VALUES (?, ?, ?, ?)", -1,
                              &insert, nullptr)
            == SQLITE_OK;
    for (const auto &[url, title, count, when] : rows) {
        if (!ok)
            break;
        const QByteArray u = url.toUtf8();
        const QByteArray t = title.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the text, since u and t are destroyed at the end of
        // each iteration.
        sqlite3_bind_text(insert, 1, u.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, t.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 3, count);
        // Milliseconds become microseconds before the offset is added, so the Unix epoch itself is
        // stored as 0 * 1000 + 11644473600000000.
        sqlite3_bind_int64(insert, 4, when.toMSecsSinceEpoch() * 1000 + kChromiumEpochOffsetMicros);
        // The first failed step sets ok to false, and the next iteration stops the loop before any
        // later row is inserted.
        ok = sqlite3_step(insert) == SQLITE_DONE;
        // Resetting lets the same prepared statement run again; the next row's bindings replace
        // these ones.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return ok;
}

// Joins each result's kind and title, as in "visit:Pelican migration routes", so a check matches
// both at once; a reply without results gives an empty list.
QStringList titlesFound(const QJsonObject &search)
{
    QStringList titles;
    for (const QJsonValue &result : search.value(QStringLiteral("results")).toArray())
        titles << result.toObject().value(QStringLiteral("kind")).toString() + QLatin1Char(':')
                + result.toObject().value(QStringLiteral("title")).toString();
    return titles;
}

} // namespace

class TestServerE2e : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void syncThenSearch()
    {
        TestServer server;
        QVERIFY(server.isRunning());
        const QByteArray token = server.signIn().token;
        QVERIFY(token.startsWith("hv_"));

        // Two screenshots as files, as a screenshot tool leaves them.
        QTemporaryDir shots;
        // The words decide the later searches: "pelican" is in screenshot 0 and in a visit,
        // "walrus" only in screenshot 1, and "kayak" only in a visit.
        const QList<QStringList> texts{
            {QStringLiteral("Quarterly invoice pelican"), QStringLiteral("Due Friday")},
            {QStringLiteral("Meeting notes walrus"), QStringLiteral("https://notes.example.org/walrus")}};
        for (int i = 0; i < texts.size(); ++i)
            QVERIFY(TestSupport::writeFile(shots.filePath(QStringLiteral("Screenshot %1.png").arg(i)),
                                           renderScreenshot(texts[i])));

        // Sorting by name uploads Screenshot 0 before Screenshot 1.
        for (const QFileInfo &file : QDir(shots.path()).entryInfoList(QDir::Files, QDir::Name)) {
            const QByteArray image = TestSupport::readFile(file.filePath());
            // The detected type gives both the file extension for the analysis part and the MIME
            // type for both requests.
            const ImageType type = detectMimeType(image);

            MultipartWriter analyze(MultipartWriter::newBoundary());
            analyze.appendFile(QStringLiteral("file"), QStringLiteral("screenshot.") + type.extension, type.mimeType,
                               image);
            analyze.appendLineBreak();
            analyze.appendClosing();
            // The analysis only answers; the summary, app name and embedding it returns are stored
            // by the upload that follows.
            const auto analysis
                = server.send("POST", QStringLiteral("/api/ai/analyze"), analyze.body(),
                              {{"Authorization", "Bearer " + token}, {"Content-Type", analyze.contentType()}});
            QCOMPARE(analysis.status, 200);
            const QJsonObject result = analysis.json();

            MultipartWriter upload(MultipartWriter::newBoundary());
            upload.appendFile(QStringLiteral("file"), QStringLiteral("screenshot-0000abcd.png"), type.mimeType, image);
            upload.appendLineBreak();
            upload.appendField(QStringLiteral("source_device"), QStringLiteral("Desk"));
            // The file's modification time becomes taken_at, with whole seconds only.
            upload.appendField(QStringLiteral("taken_at"), IsoDate::formatWholeSeconds(file.lastModified()));
            upload.appendField(QStringLiteral("summary"), result.value(QStringLiteral("summary")).toString());
            // source_app is left out when the analysis returned no app name as a string.
            if (result.value(QStringLiteral("app_name")).isString())
                upload.appendField(QStringLiteral("source_app"), result.value(QStringLiteral("app_name")).toString());
            // The embedding travels as the text of a compact JSON array inside a form field.
            upload.appendField(
                QStringLiteral("embedding"),
                QString::fromUtf8(
                    QJsonDocument(result.value(QStringLiteral("embedding")).toArray()).toJson(QJsonDocument::Compact)));
            upload.appendClosing();
            const auto stored
                = server.send("POST", QStringLiteral("/api/screenshots"), upload.body(),
                              {{"Authorization", "Bearer " + token}, {"Content-Type", upload.contentType()}});
            QCOMPARE(stored.json().value(QStringLiteral("status")).toString(), QStringLiteral("stored"));
        }

        // History read from a Chromium profile by the app's own reader and
        // sent by the app's own uploader.
        const BrowserProfileRef profile{BrowserKind::chrome, QStringLiteral("Default"),
                                        QStringLiteral("Google Chrome — Person 1")};
        // The path is optional; it is where the scanner will look for this profile's history, so
        // the database is written there.
        const auto historyPath = BrowserHistoryScanner::historyDatabaseURL(profile);
        QVERIFY(historyPath);
        // Visits one and two hours old fall inside the seven-day window scanned below.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QVERIFY(writeChromiumHistory(*historyPath,
                                     {
                                         {QStringLiteral("https://birds.example/pelican-migration"),
                                          QStringLiteral("Pelican migration routes"), 3, now.addSecs(-3600)},
                                         {QStringLiteral("https://shop.example/kayak"),
                                          QStringLiteral("Sea kayak for beginners"), 1, now.addSecs(-7200)},
                                     }));
        const QList<HistoryVisit> visits
            = BrowserHistoryScanner::scanHistoryPage(profile, now.addDays(-7), 1000).visits;
        QCOMPARE(visits.size(), 2);

        const HistoryUploader uploader(QString::fromLatin1(server.baseUrl()), QString::fromLatin1(token));
        // The uploader's value is the number of visits newly stored: 2 the first time, then 0 for
        // the same visits.
        const auto first = QCoro::waitFor(uploader.upload(visits, QStringLiteral("Desk")));
        QVERIFY2(!first.error, first.error ? first.error->what() : "");
        QCOMPARE(*first.value, qint64(2));
        // The same sync again stores nothing new.
        const auto again = QCoro::waitFor(uploader.upload(visits, QStringLiteral("Desk")));
        QVERIFY2(!again.error, again.error ? again.error->what() : "");
        QCOMPARE(*again.value, qint64(0));
        // Reporting the profile is what leaves exactly one browser_profiles row.
        const auto reported = QCoro::waitFor(uploader.syncProfiles(
            {{QStringLiteral("chrome"), profile.profileDir, profile.displayName, QStringLiteral("Desk"), true}}));
        QVERIFY2(!reported.error, reported.error ? reported.error->what() : "");
        QCOMPARE(server.count("visits"), 2);
        QCOMPARE(server.count("browser_profiles"), 1);

        // Searches the stored rows without HTTP, straight from the database file the server
        // writes.
        const DashboardApi dashboard(server.context().storage->databasePath());
        const QStringList pelican = titlesFound(dashboard.search(1, QStringLiteral("pelican"), 10));
        QVERIFY2(pelican.contains(QStringLiteral("visit:Pelican migration routes")),
                 qPrintable(pelican.join(QLatin1Char(','))));
        // Screenshot 0's text holds "pelican" as well, so at least one screenshot result must
        // appear beside the visit.
        QVERIFY2(std::any_of(pelican.begin(), pelican.end(),
                             [](const QString &t) { return t.startsWith(QLatin1String("screenshot:")); }),
                 qPrintable(pelican.join(QLatin1Char(','))));
        const QStringList walrus = titlesFound(dashboard.search(1, QStringLiteral("walrus"), 10));
        // "walrus" appears only in screenshot 1, so exactly one result is expected, and its id is
        // used below.
        QCOMPARE(walrus.size(), 1);
        QVERIFY(walrus.first().startsWith(QLatin1String("screenshot:")));
        QVERIFY(titlesFound(dashboard.search(1, QStringLiteral("kayak"), 10))
                    .contains(QStringLiteral("visit:Sea kayak for beginners")));

        // The owner's browser sees the same through the service.
        const QByteArray cookie = server.signIn().cookie;
        const auto overview = server.send("GET", QStringLiteral("/dashboard/api/overview"), {}, {{"Cookie", cookie}});
        QCOMPARE(overview.status, 200);
        const auto searched
            = server.send("GET", QStringLiteral("/dashboard/api/search?q=walrus"), {}, {{"Cookie", cookie}});
        const QJsonArray results = searched.json().value(QStringLiteral("results")).toArray();
        QCOMPARE(results.size(), 1);
        // The id comes from the walrus search, so the body must equal Screenshot 1.png byte for
        // byte.
        const auto image
            = server.send("GET",
                          QStringLiteral("/dashboard/api/screenshots/%1/image")
                              .arg(results.first().toObject().value(QStringLiteral("id")).toVariant().toString()),
                          {}, {{"Cookie", cookie}});
        QCOMPARE(image.status, 200);
        QCOMPARE(image.header("content-type"), QByteArray("image/png"));
        QCOMPARE(image.body, TestSupport::readFile(shots.filePath(QStringLiteral("Screenshot 1.png"))));
        // Images never change under their id: the browser may keep them.
        QVERIFY(image.header("cache-control").contains("immutable"));

        // The lists show a small JPEG, made once and then served as stored.
        const QString id = results.first().toObject().value(QStringLiteral("id")).toVariant().toString();
        // The thumbnail route for the same screenshot id.
        const QString thumbnailPath = QStringLiteral("/dashboard/api/screenshots/%1/thumbnail").arg(id);
        const auto thumbnail = server.send("GET", thumbnailPath, {}, {{"Cookie", cookie}});
        QCOMPARE(thumbnail.status, 200);
        QCOMPARE(thumbnail.header("content-type"), QByteArray("image/jpeg"));
        QVERIFY(thumbnail.header("cache-control").contains("immutable"));
        const QImage small = QImage::fromData(thumbnail.body, "JPEG");
        // The JPEG must be at most 480 pixels wide and smaller than the PNG it was made from.
        QVERIFY(!small.isNull() && small.width() <= 480);
        QVERIFY(thumbnail.body.size() < image.body.size());
        // A second request must return identical bytes, as a thumbnail stored after the first
        // request would.
        QCOMPARE(server.send("GET", thumbnailPath, {}, {{"Cookie", cookie}}).body, thumbnail.body);
        // Without the cookie the thumbnail is refused with 401.
        QCOMPARE(server.send("GET", thumbnailPath).status, 401);

        // The detail view: the screenshot's words and what is near it.
        const auto detail
            = server.send("GET", QStringLiteral("/dashboard/api/screenshots/%1").arg(id), {}, {{"Cookie", cookie}});
        QCOMPARE(detail.status, 200);
        // The detail's text is the screenshot's words, so the rendered "walrus" must be found in
        // it, in any case.
        QVERIFY(detail.json()
                    .value(QStringLiteral("text"))
                    .toString()
                    .contains(QStringLiteral("walrus"), Qt::CaseInsensitive));
        QVERIFY(detail.json().value(QStringLiteral("neighbours")).isArray());
        // An id with no screenshot behind it gives 404.
        QCOMPARE(
            server.send("GET", QStringLiteral("/dashboard/api/screenshots/999999"), {}, {{"Cookie", cookie}}).status,
            404);
    }
};

QTEST_MAIN(TestServerE2e)
#include "test_server_e2e.moc"
