/*
 * Tests the dashboard's day view, calendar, screenshot detail and re-titling of screenshots
 * against a test server started fresh for each test. init signs in the owner and creates a second
 * account, and most tests store data for both so they can check that one account's data never
 * shows up in the other's answers. The helpers build screenshot and visit records with fixed
 * fields, so a test only chooses titles, times and links. Some tests go through HTTP with the
 * owner's session cookie, and others call DashboardApi, Storage or TitlePass directly for exact
 * control over the account and the time range.
 */
#include "TestPostgres.h"
#include "core/common/IsoDate.h"
#include "dashboard/DashboardApi.h"
#include "dashboard/DayView.h"
#include "server/ServerContext.h"
#include "storage/Storage.h"
#include "storage/TitlePass.h"
#include "test_server_support.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QJsonArray>
#include <QTimeZone>
#include <QtTest>

namespace {

// Builds a screenshot record whose sha256 is hashed from the title, the time and the joined links,
// so shots that differ in any of these get distinct hashes. Its OCR text starts with the title as
// its first line.
ScreenshotRecord shot(const QString &title, const QString &takenAt, const QStringList &urls = {})
{
    ScreenshotRecord record;
    record.sha256 = QString::fromLatin1(
        QCryptographicHash::hash((title + takenAt + urls.join(u' ')).toUtf8(), QCryptographicHash::Sha256).toHex());
    record.mimeType = QStringLiteral("image/png");
    record.byteSize = 1000;
    record.width = 1440;
    record.height = 900;
    record.sourceDevice = QStringLiteral("laptop");
    record.takenAt = takenAt;
    record.title = title;
    record.ocrText = title + QStringLiteral("\nbody text of the page");
    record.urls = urls;
    return record;
}

// Builds a visit with fixed browser and profile fields. The time string is stored as given, so
// each caller chooses whether it carries milliseconds.
VisitRecord visit(const QString &title, const QString &url, const QString &at)
{
    return VisitRecord{QStringLiteral("firefox"), QStringLiteral("abcd.default-release"), url, title, 1, at};
}

// Turns items into "kind:title" strings, so one comparison checks the kinds, the titles and their
// order together.
QStringList kindsAndTitles(const QJsonArray &items)
{
    QStringList list;
    for (const QJsonValue &item : items)
        list << item[QStringLiteral("kind")].toString() + QLatin1Char(':') + item[QStringLiteral("title")].toString();
    return list;
}

// Reads the stored title straight from the table, bypassing the API, and gives an empty string
// when the id has no row.
QString titleOf(Storage &storage, qint64 id)
{
    return storage.withConnection([id](Database &db) {
        SqlStatement query(db, "SELECT title FROM screenshots WHERE id = ?1");
        query.bind(1, id);
        return query.next() ? query.text(0) : QString();
    });
}

} // namespace

// Each slot runs between init and cleanup, so every test starts with a new server and an empty
// archive.
class TestDashboardDay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void dayViewInTimeOrderByHourWithinTheLocalDay();
    void aBusyDayComesInPages();
    void badRangesAreRefused_data();
    void badRangesAreRefused();
    void calendarCountsHoursThatFallInOneLocalDay();
    void detailListsThePageBeforeRelatedMemories();
    void uploadTakesTheTitleOfItsAccountsVisit();
    void storedScreenshotsAreTitledAgainOnce();

private:
    std::unique_ptr<TestServer> m_server;
    // Request headers carrying the owner's session cookie, set in init.
    TestServer::Headers m_owner;
    // Id of the owner account, the one that m_owner's session belongs to.
    qint64 m_alice = 0;
    // Id of a second account, used to check that its data stays out of the owner's answers.
    qint64 m_bob = 0;
};

void TestDashboardDay::init()
{
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->isRunning());
    // A request sent without these headers has no session; badRangesAreRefused relies on that to
    // expect 401.
    m_owner = {{"Cookie", m_server->signIn().cookie}};
    m_alice = m_server->context().accounts.owner()->id;
    QString error;
    // ensure creates the account or fails; on failure QVERIFY2 prints the error text it filled in.
    const auto bob = m_server->context().accounts.ensure(QStringLiteral("bob"), &error);
    QVERIFY2(bob, qPrintable(error));
    m_bob = bob->id;
}

void TestDashboardDay::cleanup()
{
    // Dropping the server stops it before the next init starts another one.
    m_server.reset();
}

// Tuesday 11 March 2025 in a zone 5½ hours ahead of UTC: 18:30 UTC on the
// 10th to 18:30 UTC on the 11th.
void TestDashboardDay::dayViewInTimeOrderByHourWithinTheLocalDay()
{
    Storage &storage = *m_server->context().storage;
    // 02:45 UTC is 08:15 in the local zone, and its link puts this shot under the docs.example.org
    // site.
    QVERIFY(storage.insertScreenshot(m_alice, shot(QStringLiteral("Morning notes"), QStringLiteral("2025-03-11T02:45:00Z"),
                                                   {QStringLiteral("https://docs.example.org/notes")})));
    // Exactly at the local midnight, so the start of the range is inclusive and this shot is kept.
    QVERIFY(storage.insertScreenshot(m_alice, shot(QStringLiteral("At midnight"), QStringLiteral("2025-03-10T18:30:00Z"))));
    // Exactly at the next local midnight; it is missing from the expected items, so the end of the
    // range is exclusive.
    QVERIFY(storage.insertScreenshot(m_alice, shot(QStringLiteral("Next midnight"), QStringLiteral("2025-03-11T18:30:00Z"))));
    QVERIFY(storage.upsertVisits(
        m_alice, QStringLiteral("laptop"),
        {visit(QStringLiteral("Just before"), QStringLiteral("https://a.example/before"), QStringLiteral("2025-03-10T18:29:59.999Z")),
         // Visits keep milliseconds: one at the very first instant belongs to this day.
         visit(QStringLiteral("First instant"), QStringLiteral("https://www.a.example/first"), QStringLiteral("2025-03-10T18:30:00.000Z")),
         visit(QStringLiteral("Docs"), QStringLiteral("https://docs.example.org/read"), QStringLiteral("2025-03-11T02:50:00.500Z")),
         visit(QStringLiteral("Last instant"), QStringLiteral("https://a.example/last"), QStringLiteral("2025-03-11T18:29:59.999Z"))}));
    // Falls inside the same window but belongs to the second account, so it must not appear in the
    // owner's day.
    QVERIFY(storage.upsertVisits(m_bob, QStringLiteral("bob-pc"),
                                 {visit(QStringLiteral("Bob's page"), QStringLiteral("https://bob.example/"),
                                        QStringLiteral("2025-03-11T03:00:00.000Z"))}));

    // %2B encodes the plus sign of the +05:30 offset, because a bare plus in a query string is
    // commonly read as a space.
    const auto reply = m_server->send("GET",
                                      QStringLiteral("/dashboard/api/day?start=2025-03-11T00:00:00%2B05:30"
                                                     "&end=2025-03-12T00:00:00%2B05:30"),
                                      {}, m_owner);
    QCOMPARE(reply.status, 200);
    const QJsonObject day = reply.json();
    // The start comes back converted to UTC.
    QCOMPARE(day[QStringLiteral("start")].toString(), QStringLiteral("2025-03-10T18:30:00Z"));
    // Screenshots and visits are merged into one list ordered by time. At the same instant, 18:30,
    // the screenshot comes before the visit.
    QCOMPARE(kindsAndTitles(day[QStringLiteral("items")].toArray()),
             (QStringList{QStringLiteral("screenshot:At midnight"), QStringLiteral("visit:First instant"),
                          QStringLiteral("screenshot:Morning notes"), QStringLiteral("visit:Docs"),
                          QStringLiteral("visit:Last instant")}));
    QCOMPARE(day[QStringLiteral("more")].toBool(), false);
    // Two screenshots and three visits: "Next midnight" and "Just before" fall outside the range.
    QCOMPARE(day[QStringLiteral("counts")].toObject(),
             (QJsonObject{{QStringLiteral("screenshots"), 2}, {QStringLiteral("visits"), 3}}));
    // Hours start at the local midnight, so 02:45 UTC is the hour of 08:00 there.
    const QJsonArray hours = day[QStringLiteral("hours")].toArray();
    // Only hours with something in them are listed: local 00:00, 08:00 and 23:00, which are 18:30,
    // 02:30 and 17:30 UTC.
    QCOMPARE(hours.size(), 3);
    QCOMPARE(hours[0].toObject(), (QJsonObject{{QStringLiteral("start"), QStringLiteral("2025-03-10T18:30:00Z")},
                                               {QStringLiteral("screenshots"), 1},
                                               {QStringLiteral("visits"), 1}}));
    QCOMPARE(hours[1].toObject(), (QJsonObject{{QStringLiteral("start"), QStringLiteral("2025-03-11T02:30:00Z")},
                                               {QStringLiteral("screenshots"), 1},
                                               {QStringLiteral("visits"), 1}}));
    // "Last instant", at 18:29:59.999 UTC, is 23:59:59.999 local time, inside the hour that starts
    // at 17:30 UTC.
    QCOMPARE(hours[2][QStringLiteral("start")].toString(), QStringLiteral("2025-03-11T17:30:00Z"));
    const QJsonArray sites = day[QStringLiteral("sites")].toArray();
    QCOMPARE(sites[0].toObject(), (QJsonObject{{QStringLiteral("site"), QStringLiteral("a.example")},
                                               {QStringLiteral("screenshots"), 0},
                                               {QStringLiteral("visits"), 2}}));
    // Both the screenshot, through its link, and the visit count toward this site.
    QCOMPARE(sites[1].toObject(), (QJsonObject{{QStringLiteral("site"), QStringLiteral("docs.example.org")},
                                               {QStringLiteral("screenshots"), 1},
                                               {QStringLiteral("visits"), 1}}));
    // Checks the raw body, so the other account's title appears nowhere, not just outside the
    // items.
    QVERIFY(!reply.body.contains("Bob"));

    // Bob's day holds his visit alone.
    const QJsonObject bobs = DashboardApi(storage).day(m_bob, QDateTime(QDate(2025, 3, 10), QTime(18, 30), Qt::UTC),
                                                       QDateTime(QDate(2025, 3, 11), QTime(18, 30), Qt::UTC), 0);
    // Called directly with the same UTC bounds, the second account's day shows only its own visit.
    QCOMPARE(kindsAndTitles(bobs[QStringLiteral("items")].toArray()), QStringList{QStringLiteral("visit:Bob's page")});
}

void TestDashboardDay::aBusyDayComesInPages()
{
    QList<VisitRecord> visits;
    const QDateTime start(QDate(2025, 6, 1), QTime(0, 0), Qt::UTC);
    // Two full pages plus 50, so the third page is partial. For example, with a page size of 100
    // the total is 250.
    const int total = 2 * DayView::kPageSize + 50;
    // Many in the same second: the pages must still neither overlap nor skip.
    for (int i = 0; i < total; ++i) {
        // i / 100 places 100 visits in each minute, for example i = 0 to 99 at 00:00 and i = 100
        // to 199 at 00:01. The distinct links keep each visit separate.
        visits.append(visit(QStringLiteral("page %1").arg(i), QStringLiteral("https://busy.example/%1").arg(i),
                            IsoDate::formatMilliseconds(start.addSecs(60 * (i / 100)))));
    }
    QVERIFY(m_server->context().storage->upsertVisits(m_alice, QStringLiteral("laptop"), visits));
    const DashboardApi api(*m_server->context().storage);
    QSet<qint64> seen;
    QString previous;
    for (int page = 0; page < 3; ++page) {
        const QJsonObject answer = api.day(m_alice, start, start.addDays(1), page);
        const QJsonArray items = answer[QStringLiteral("items")].toArray();
        // The first two pages are full and the third holds the remaining 50.
        QCOMPARE(items.size(), page < 2 ? DayView::kPageSize : 50);
        // "more" is true only while further items remain after this page.
        QCOMPARE(answer[QStringLiteral("more")].toBool(), page < 2);
        // The count covers the whole day, not the page.
        QCOMPARE(answer[QStringLiteral("counts")][QStringLiteral("visits")].toInt(), total);
        for (const QJsonValue &item : items) {
            // No id may come back on two pages.
            QVERIFY(!seen.contains(item[QStringLiteral("id")].toInteger()));
            seen.insert(item[QStringLiteral("id")].toInteger());
            // The time strings are compared as text; this stays in time order only while every
            // item uses the same format and zone. The empty starting value is less than any time.
            QVERIFY(item[QStringLiteral("at")].toString() >= previous);
            previous = item[QStringLiteral("at")].toString();
        }
    }
    // Together with the no-repeat check, this shows no item was skipped.
    QCOMPARE(seen.size(), total);
}

void TestDashboardDay::badRangesAreRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    // Each row is a path under /dashboard/api/ and the status the owner should get for it.
    QTest::newRow("day without bounds") << QStringLiteral("day") << 400;
    // Times without an offset are refused rather than read in some default zone.
    QTest::newRow("day without a zone") << QStringLiteral("day?start=2025-03-11T00:00:00&end=2025-03-12T00:00:00") << 400;
    QTest::newRow("day backwards") << QStringLiteral("day?start=2025-03-12T00:00:00Z&end=2025-03-11T00:00:00Z") << 400;
    QTest::newRow("a week is not a day") << QStringLiteral("day?start=2025-03-01T00:00:00Z&end=2025-03-08T00:00:00Z")
                                         << 400;
    // A 23-hour day, from +01:00 to +02:00, is accepted, while the seven-day range above is
    // refused.
    QTest::newRow("a day of a clock change") << QStringLiteral("day?start=2025-03-30T00:00:00%2B01:00"
                                                               "&end=2025-03-31T00:00:00%2B02:00")
                                             << 200;
    QTest::newRow("calendar of ten years") << QStringLiteral("calendar?from=2015-01-01T00:00:00Z&to=2025-01-01T00:00:00Z")
                                           << 400;
    // A shift of 60 is refused while a shift of 30 is accepted in the last row.
    QTest::newRow("calendar shift of an hour")
        << QStringLiteral("calendar?from=2025-01-01T00:00:00Z&to=2025-02-01T00:00:00Z&shift=60") << 400;
    QTest::newRow("calendar shift not a number")
        << QStringLiteral("calendar?from=2025-01-01T00:00:00Z&to=2025-02-01T00:00:00Z&shift=x") << 400;
    QTest::newRow("calendar") << QStringLiteral("calendar?from=2025-01-01T00:00:00Z&to=2025-02-01T00:00:00Z&shift=30")
                              << 200;
}

void TestDashboardDay::badRangesAreRefused()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    // Sent with the owner's session; the same path is then sent again without it.
    const auto reply = m_server->send("GET", QStringLiteral("/dashboard/api/") + path, {}, m_owner);
    QCOMPARE(reply.status, status);
    // Every refusal carries a non-empty error message.
    if (status == 400)
        QVERIFY(!reply.json()[QStringLiteral("error")].toString().isEmpty());
    // Without a session, nothing.
    QCOMPARE(m_server->send("GET", QStringLiteral("/dashboard/api/") + path).status, 401);
}

void TestDashboardDay::calendarCountsHoursThatFallInOneLocalDay()
{
    Storage &storage = *m_server->context().storage;
    // Exactly at 18:30 UTC, the local midnight of a +05:30 zone.
    QVERIFY(storage.insertScreenshot(m_alice, shot(QStringLiteral("a"), QStringLiteral("2025-03-10T18:30:00Z"))));
    QVERIFY(storage.insertScreenshot(m_alice, shot(QStringLiteral("b"), QStringLiteral("2025-03-10T18:59:59Z"))));
    // A millisecond before 18:30 UTC, so it sits on the other side of that boundary.
    QVERIFY(storage.upsertVisits(m_alice, QStringLiteral("laptop"),
                                 {visit(QStringLiteral("v"), QStringLiteral("https://a.example/"),
                                        QStringLiteral("2025-03-10T18:29:59.999Z"))}));
    // The second account's visit, at 18:40, must be counted only in its own calendar.
    QVERIFY(storage.upsertVisits(m_bob, QStringLiteral("bob-pc"),
                                 {visit(QStringLiteral("w"), QStringLiteral("https://b.example/"),
                                        QStringLiteral("2025-03-10T18:40:00.000Z"))}));
    const DashboardApi api(storage);
    const QDateTime from(QDate(2025, 3, 1), QTime(0, 0), Qt::UTC);
    const QDateTime to(QDate(2025, 4, 1), QTime(0, 0), Qt::UTC);
    // Hour keys are epoch seconds; here 18:30 UTC is the reference for the expected hour starts.
    const qint64 halfPast = QDateTime(QDate(2025, 3, 10), QTime(18, 30), Qt::UTC).toSecsSinceEpoch();

    // Half an hour off UTC: the visit a moment before the local midnight
    // is in the hour before it, the two screenshots in the hour after.
    const QJsonObject shifted = api.calendar(m_alice, from, to, 30);
    // Each hour entry is [hour start in epoch seconds, screenshots, visits]. A shift of 30 puts
    // hour starts on the half hour, so the visit falls in 17:30 to 18:30 and both shots in 18:30
    // to 19:30.
    QCOMPARE(shifted[QStringLiteral("hours")].toArray(),
             (QJsonArray{QJsonArray{halfPast - 3600, 0, 1}, QJsonArray{halfPast, 2, 0}}));
    // Whole hours: all three in the hour from 18:00.
    const QJsonObject whole = api.calendar(m_alice, from, to, 0);
    // With no shift, hours start on the full hour: 18:00 is halfPast - 1800, and all three items
    // fall in it.
    QCOMPARE(whole[QStringLiteral("hours")].toArray(), (QJsonArray{QJsonArray{halfPast - 1800, 2, 1}}));
    // The visit's milliseconds are dropped here, so 18:29:59.999 is reported as 18:29:59.
    QCOMPARE(whole[QStringLiteral("first")].toString(), QStringLiteral("2025-03-10T18:29:59Z"));
    QCOMPARE(whole[QStringLiteral("last")].toString(), QStringLiteral("2025-03-10T18:59:59Z"));

    // Only the second account's single visit, in the same 18:00 hour.
    const QJsonObject bobs = api.calendar(m_bob, from, to, 0);
    QCOMPARE(bobs[QStringLiteral("hours")].toArray(), (QJsonArray{QJsonArray{halfPast - 1800, 0, 1}}));
    // A range with nothing stored gives an empty hours array.
    QVERIFY(api.calendar(m_alice, to, to.addDays(30), 0)[QStringLiteral("hours")].toArray().isEmpty());
}

void TestDashboardDay::detailListsThePageBeforeRelatedMemories()
{
    Storage &storage = *m_server->context().storage;
    // The first screenshot's link and the base of the visit link below.
    const QString fs = QStringLiteral("https://nodejs.org/api/fs.html");
    const auto light = storage.insertScreenshot(m_alice, shot(QStringLiteral("File system"),
                                                              QStringLiteral("2025-03-10T10:00:00Z"), {fs}));
    // The same page read with another link, in dark mode.
    const auto dark = storage.insertScreenshot(
        m_alice, shot(QStringLiteral("File system"), QStringLiteral("2025-03-10T11:00:00Z"),
                      {QStringLiteral("http://www.nodejs.org/api/fs.html?utm_source=feed")}));
    // The same heading on another site is another page.
    const auto other = storage.insertScreenshot(
        m_alice, shot(QStringLiteral("File system"), QStringLiteral("2025-03-10T12:00:00Z"),
                      {QStringLiteral("https://docs.python.org/3/library/filesys.html")}));
    // insertScreenshot returns an empty result on failure; each result is dereferenced for its id
    // below.
    QVERIFY(light && dark && other);
    // The first visit is the same page with a fragment added. The second is another path on the
    // same host and must not count as this page.
    QVERIFY(storage.upsertVisits(
        m_alice, QStringLiteral("laptop"),
        {visit(QStringLiteral("File system | Node.js Documentation"), fs + QStringLiteral("#promises"),
               QStringLiteral("2025-03-10T10:01:00.000Z")),
         visit(QStringLiteral("Buffer | Node.js Documentation"), QStringLiteral("https://nodejs.org/api/buffer.html"),
               QStringLiteral("2025-03-10T10:02:00.000Z"))}));
    QVERIFY(storage.upsertVisits(m_bob, QStringLiteral("bob-pc"),
                                 {visit(QStringLiteral("Bob's file system"), fs, QStringLiteral("2025-03-10T10:03:00.000Z"))}));

    // Asks for the detail of the first screenshot, the one with the plain https link.
    const auto reply = m_server->send("GET", QStringLiteral("/dashboard/api/screenshots/%1").arg(light->id), {}, m_owner);
    QCOMPARE(reply.status, 200);
    const QJsonObject page = reply.json()[QStringLiteral("page")].toObject();
    const QJsonArray shots = page[QStringLiteral("screenshots")].toArray();
    // Only the other screenshot of the same page is listed. The requested one is left out, and so
    // is the shot with the same heading on another host.
    QCOMPARE(shots.size(), 1);
    // The http scheme, the www prefix and the query do not stop the dark shot from matching the
    // same page.
    QCOMPARE(shots[0][QStringLiteral("id")].toInteger(), dark->id);
    const QJsonArray visits = page[QStringLiteral("visits")].toArray();
    // Only the visit with the fragment counts. The other path and the second account's visit to
    // the same link are left out.
    QCOMPARE(visits.size(), 1);
    QCOMPARE(visits[0][QStringLiteral("title")].toString(), QStringLiteral("File system | Node.js Documentation"));
    // What is on the page is not listed again as merely related.
    for (const QJsonValue &related : reply.json()[QStringLiteral("neighbours")].toArray()) {
        // The dark shot is already under "page", so it must not also appear among the neighbours.
        QVERIFY(!(related[QStringLiteral("kind")] == QStringLiteral("screenshot")
                  && related[QStringLiteral("id")].toInteger() == dark->id));
    }
    QVERIFY(!reply.body.contains("Bob"));
    // Bob's own screenshot ids are not Alice's to open.
    const auto bobs = storage.insertScreenshot(m_bob, shot(QStringLiteral("Bob"), QStringLiteral("2025-03-10T10:00:00Z")));
    // Another account's screenshot gets 404, the same answer as an id that does not exist.
    QCOMPARE(m_server->send("GET", QStringLiteral("/dashboard/api/screenshots/%1").arg(bobs->id), {}, m_owner).status,
             404);
}

void TestDashboardDay::uploadTakesTheTitleOfItsAccountsVisit()
{
    Storage &storage = *m_server->context().storage;
    const QString fs = QStringLiteral("https://nodejs.org/api/fs.html");
    ImageAnalysis analysis;
    analysis.title = QStringLiteral("Node.js"); // the sidebar's site name, as it was read
    analysis.ocrText = QStringLiteral("Node.js\nFile system\n") + fs;
    analysis.urls = {fs};
    // Built from the analysis's title and links, so its sha256 is the key the analysis is saved
    // under.
    ScreenshotRecord record = shot(analysis.title, QStringLiteral("2025-03-10T10:00:00Z"), analysis.urls);
    // The analysis is saved by hash before either account stores the image.
    QVERIFY(storage.saveAnalysis(record.sha256, analysis));
    // Same path with a query added, a minute before the screenshot; only the owner has it.
    QVERIFY(storage.upsertVisits(m_alice, QStringLiteral("laptop"),
                                 {visit(QStringLiteral("File system | Node.js v20 Documentation"),
                                        QStringLiteral("https://nodejs.org/api/fs.html?utm_source=x"),
                                        QStringLiteral("2025-03-10T09:59:00.000Z"))}));

    // The same record, and so the same hash and shared analysis, is stored once for each account.
    const auto alices = storage.insertScreenshot(m_alice, record);
    const auto bobs = storage.insertScreenshot(m_bob, record);
    QVERIFY(alices && bobs);
    // The owner's copy takes the title of the owner's matching visit.
    QCOMPARE(titleOf(storage, alices->id), QStringLiteral("File system | Node.js v20 Documentation"));
    // Bob never visited it: his copy and the shared analysis keep what was read.
    QCOMPARE(titleOf(storage, bobs->id), QStringLiteral("Node.js"));
    // The title is replaced on the stored screenshot row, not in the analysis shared by hash.
    QCOMPARE(storage.analysis(record.sha256)->title, QStringLiteral("Node.js"));
}

void TestDashboardDay::storedScreenshotsAreTitledAgainOnce()
{
    Storage &storage = *m_server->context().storage;
    // Waits until title_passes holds a row, so a pass recorded there is settled before the setup
    // below.
    QTRY_VERIFY(storage.withConnection([](Database &db) { return SqlStatement(db, "SELECT 1 FROM title_passes").next(); }));
    const QString fs = QStringLiteral("https://nodejs.org/api/fs.html");
    // Carries the link that the owner's visit below also has.
    const auto sidebar = storage.insertScreenshot(m_alice, shot(QStringLiteral("Node.js"), QStringLiteral("2025-03-10T10:00:00Z"), {fs}));
    // Has no link. The title written over it below gains a leading character, which the pass is
    // expected to remove.
    const auto symbol = storage.insertScreenshot(m_bob, shot(QStringLiteral("Reboot the machine"), QStringLiteral("2025-03-10T10:00:00Z")));
    // Neither rewritten below nor matched by a visit, so the pass must leave it alone.
    const auto kept = storage.insertScreenshot(m_bob, shot(QStringLiteral("Release notes"), QStringLiteral("2025-03-11T10:00:00Z")));
    QVERIFY(sidebar && symbol && kept);
    // The visit comes almost a day after the sidebar shot, yet the pass still gives that shot the
    // visit's title.
    QVERIFY(storage.upsertVisits(m_alice, QStringLiteral("laptop"),
                                 {visit(QStringLiteral("File system | Node.js"), fs, QStringLiteral("2025-03-11T09:59:00.000Z"))}));
    // As an earlier build left them: its titles, and the pass not yet run.
    storage.withConnection([&](Database &db) {
        // One prepared statement serves both rows. Each loop resets it before binding new values.
        SqlStatement update(db, "UPDATE screenshots SET title = ?2 WHERE id = ?1");
        for (const auto &[id, title] : {std::pair{sidebar->id, QStringLiteral("Node.js")},
                                        std::pair{symbol->id, QStringLiteral("\u00a2Reboot the machine")}}) {
            update.reset();
            update.bind(1, id);
            update.bind(2, title);
            QVERIFY(update.exec());
        }
        // With its record deleted, the pass counts as not yet run.
        QVERIFY(db.exec("DELETE FROM title_passes"));
    });

    const TitlePass::Result first = TitlePass::run(storage);
    QVERIFY(first.ran);
    // Two rows changed: the sidebar shot took the visit's title and the other lost its leading
    // character.
    QCOMPARE(first.changed, 2);
    QCOMPARE(titleOf(storage, sidebar->id), QStringLiteral("File system | Node.js"));
    QCOMPARE(titleOf(storage, symbol->id), QStringLiteral("Reboot the machine"));
    QCOMPARE(titleOf(storage, kept->id), QStringLiteral("Release notes"));
    // The search finds the new title.
    const QJsonObject found = DashboardApi(storage).search(m_alice, QStringLiteral("\"File system\""), 5);
    // The quoted phrase search ranks the re-titled shot first, so the search data follows the new
    // title.
    QCOMPARE(found[QStringLiteral("results")][0][QStringLiteral("id")].toInteger(), sidebar->id);

    // Done once: a title changed since stays as it is.
    storage.withConnection([&](Database &db) {
        // A title changed after the pass, to check that a second run leaves it alone.
        SqlStatement update(db, "UPDATE screenshots SET title = 'Renamed' WHERE id = ?1");
        update.bind(1, symbol->id);
        QVERIFY(update.exec());
    });
    // The row the first run recorded makes this run return without doing anything.
    QVERIFY(!TitlePass::run(storage).ran);
    QCOMPARE(titleOf(storage, symbol->id), QStringLiteral("Renamed"));
}

HALVEST_TEST_MAIN_BOTH_BACKENDS(TestDashboardDay, QGuiApplication)
#include "test_dashboard_day.moc"
