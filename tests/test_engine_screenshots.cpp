/*
 * Drives SyncEngine's screenshot sync end to end through EngineFixture, which holds the
 * FakeService, the screenshot library, credentials and login item that the engine talks to,
 * alongside the real SyncTracker file and the Config file. Each test seeds screenshots, a saved
 * sync point or tracker rows, builds an engine with makeEngine, and then either waits on runSync
 * or calls startScreenshotSync and polls with QTRY macros. Tests that need to control concurrency
 * or completion order hold analysis requests as deferred and answer them one at a time with
 * answerDeferred. They then check request counts, the saved sync point, tracker-backed counts,
 * errors and log lines. Calling makeEngine again on the same fixture stands in for an app restart
 * over the same stored files.
 */
#include "core/engine/SyncPoint.h"
#include "core/settings/Config.h"
#include "core/sync/SyncTracker.h"
#include "support/EngineFixture.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using Response = FakeService::Response;

namespace {

// Request paths the handlers match on to tell analysis calls from uploads; requestsTo filters the
// recorded requests by these.
const QString kAnalyze = QStringLiteral("/api/ai/analyze");
const QString kUpload = QStringLiteral("/api/screenshots");

// Returns the asset ids of the engine's recent uploads in list order, so tests can compare that
// order with the order uploads completed.
QStringList recentIds(const SyncEngine &engine)
{
    QStringList ids;
    for (const RecentUpload &upload : engine.recentUploadList())
        ids.append(upload.assetId);
    return ids;
}

// Pulls the asset id out of each recorded request body, in the order the requests arrived.
QStringList assetIds(const QList<FakeService::Request> &requests)
{
    QStringList ids;
    for (const auto &request : requests)
        ids.append(EngineFixture::assetIdIn(request.body));
    return ids;
}

// Analysis requests are held; everything else is answered as usual.
void holdAnalyses(EngineFixture &f)
{
    // Every request that is not an analysis still gets storedAnswer, so uploads succeed as soon as
    // a held analysis is answered.
    f.service.setHandler([](const FakeService::Request &request) {
        if (request.path == kAnalyze)
            return Response::deferredAnswer();
        return EngineFixture::storedAnswer();
    });
}

} // namespace

class TestEngineScreenshots : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init before every test function, so logLines counts in a test only see lines
    // that test produced.
    void init() { EngineTestSupport::clearLog(); }

    void startsFromStoredState()
    {
        EngineFixture f;
        // With the token removed before the engine is built, the engine starts signed out, and
        // every other value here is what it reports with no stored state.
        f.credentials.deleteToken();
        SyncEngine &fresh = f.makeEngine();
        QVERIFY(!fresh.isAuthenticated());
        QCOMPARE(fresh.totalSynced(), 0);
        QVERIFY(!fresh.lastSyncDate().isValid());
        QCOMPARE(fresh.enabledBrowserProfileCount(), 0);
        // With no saved interval the engine reports 900 seconds; periodicSyncAndInterval shows
        // that intervals are in seconds and timer periods in milliseconds.
        QCOMPARE(fresh.syncInterval(), 900.0);
        QVERIFY(fresh.isFirstRun());
        QVERIFY(!fresh.launchAtLogin());
        QVERIFY(!fresh.hasSyncTimer());

        // Rows but no date, and a date but no rows: neither is a first run.
        {
            // The block destroys the tracker before makeEngine runs, so the row is written before
            // the engine opens the same file.
            SyncTracker tracker(f.trackerPath());
            tracker.markSynced(QStringLiteral("old"));
        }
        f.credentials.setToken(EngineFixture::kToken);
        f.loginItem.setStoredEnabled(true);
        // A second makeEngine over the same fixture rereads the token, login item and tracker, so
        // this engine sees one synced row and a stored token.
        SyncEngine &withRows = f.makeEngine();
        QVERIFY(withRows.isAuthenticated());
        QCOMPARE(withRows.totalSynced(), 1);
        QVERIFY(withRows.launchAtLogin());
        QVERIFY(!withRows.isFirstRun());

        // With the tracker file gone the row count drops to 0, so only the saved date keeps this
        // engine from treating the run as a first run.
        QFile::remove(f.trackerPath());
        Config::Data config = Config::load();
        config.lastSyncDate = QDateTime::currentDateTimeUtc().addDays(-1);
        // One profile entry here is what makes enabledBrowserProfileCount report 1 after the
        // reload.
        config.enabledBrowserProfiles = {{BrowserKind::chrome, QStringLiteral("Default"), QStringLiteral("Chrome")}};
        Config::save(config);
        SyncEngine &withDate = f.makeEngine();
        QCOMPARE(withDate.totalSynced(), 0);
        QVERIFY(!withDate.isFirstRun());
        QCOMPARE(withDate.enabledBrowserProfileCount(), 1);
    }

    void firstRunTakesTheTenNewest()
    {
        EngineFixture f;
        // Twelve screenshots with distinct creation offsets, so the limit of ten on a first run
        // must drop two of them.
        for (int i = 0; i < 12; ++i)
            f.addScreenshot(QStringLiteral("shot-%1").arg(i, 2, 10, QLatin1Char('0')), i + 1);
        SyncEngine &engine = f.makeEngine();
        EngineFixture::wait(engine.runSync());

        QCOMPARE(f.library.scans().size(), 1);
        // A first run scans with no since date and a limit of 10, which is why only 10 of the 12
        // are uploaded.
        QVERIFY(!f.library.scans().first().since);
        QCOMPARE(f.library.scans().first().limit, std::optional<qint64>(10));
        QCOMPARE(engine.totalSynced(), 10);
        QCOMPARE(f.requestsTo(kUpload).size(), 10);
        QVERIFY(engine.lastSyncDate().isValid());
        QVERIFY(!engine.isSyncing());

        // The upload carries what the run knows of the screenshot.
        const auto upload = f.requestsTo(kUpload).first();
        // The upload is a multipart body; the filename embeds the first eight characters of the
        // asset id, for example "screenshot-shot-11.png" for asset "shot-11".
        const QString id = EngineFixture::assetIdIn(upload.body);
        QVERIFY(upload.body.contains("filename=\"screenshot-" + id.left(8).toUtf8() + ".png\""));
        QVERIFY(upload.body.contains("name=\"source_device\"\r\n\r\nTest Desk\r\n"));
        // The summary field comes from the analysis answer; badAnswersRecordNothing checks it is
        // absent when the analysis cannot be used.
        QVERIFY(upload.body.contains("name=\"summary\"\r\n\r\nA code editor\r\n"));
        // The bearer token is the one stored in the fixture's credentials.
        QCOMPARE(upload.header("authorization"), "Bearer " + EngineFixture::kToken.toUtf8());

        // The next run scans from the saved date, without a limit.
        const QDateTime saved = engine.lastSyncDate();
        // The scan window reaches kScanOverlapSeconds before the saved point, so recently sent
        // screenshots are seen again; the tracker keeps them from being uploaded twice, and the
        // upload count stays at 10.
        EngineFixture::wait(engine.runSync());
        QCOMPARE(f.library.scans().size(), 2);
        QCOMPARE(f.library.scans().last().since,
                 std::optional<QDateTime>(saved.addSecs(-SyncEngine::kScanOverlapSeconds)));
        QVERIFY(!f.library.scans().last().limit);
        QCOMPARE(f.requestsTo(kUpload).size(), 10);
    }

    // The first run sends only the newest; the next run's overlap never
    // reaches what it chose to leave, even screenshots created within the
    // overlap before it, while the oldest it chose is still retried.
    void nextRunLeavesWhatTheFirstRunLeft_data()
    {
        QTest::addColumn<bool>("oldestChosenFails");
        QTest::newRow("all ten sent") << false;
        QTest::newRow("the oldest of the ten fails first") << true;
    }

    void nextRunLeavesWhatTheFirstRunLeft()
    {
        QFETCH(bool, oldestChosenFails);
        EngineFixture f;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QStringList chosen;
        for (int i = 0; i < 12; ++i) {
            const QString id = QStringLiteral("recent-%1").arg(i, 2, 10, QLatin1Char('0'));
            // Only recent-09, the oldest of the ten chosen, is given no data, so reading it fails
            // in the row where the oldest chosen fails.
            const bool readable = !(oldestChosenFails && i == 9);
            // Creation dates are spaced 10 seconds apart, with i = 0 newest (now - 10 s) and i =
            // 11 oldest (now - 120 s); chosen holds i = 0..9, so chosen.last() is recent-09 at now
            // - 100 s.
            f.library.add({id, now.addSecs(-10 * (i + 1)), 1280, 800},
                          readable ? std::optional<QByteArray>(EngineFixture::imageBytes(id)) : std::nullopt);
            if (i < 10)
                chosen.append(id);
        }
        SyncEngine &engine = f.makeEngine();
        EngineFixture::wait(engine.runSync());
        // The first run uploads 9 when recent-09 cannot be read, and all 10 otherwise.
        QCOMPARE(f.requestsTo(kUpload).size(), oldestChosenFails ? 9 : 10);

        f.service.clearRequests();
        // Giving recent-09 its data makes it readable, so a retry can succeed.
        f.library.setData(chosen.last(), EngineFixture::imageBytes(chosen.last()));
        EngineFixture::wait(engine.runSync());
        // The second run sends only recent-09, and only if it failed before; recent-10 and
        // recent-11 lie just 10 and 20 s older, yet they are never uploaded.
        QCOMPARE(assetIds(f.requestsTo(kUpload)), oldestChosenFails ? QStringList{chosen.last()} : QStringList{});

        // Kept across a restart; what comes later still goes.
        f.service.clearRequests();
        // A screenshot added after both runs must still be picked up by an engine built afresh.
        const ScannedScreenshot later = f.addScreenshot(QStringLiteral("later"), 0);
        SyncEngine &restarted = f.makeEngine();
        EngineFixture::wait(restarted.runSync());
        QCOMPARE(assetIds(f.requestsTo(kUpload)), QStringList{later.assetId});
        // 11 is the ten chosen plus "later", and it holds in both rows because recent-09 was sent
        // on the retry.
        QCOMPARE(restarted.totalSynced(), 11);
    }

    void sevenScreenshotsFourInFlight()
    {
        EngineFixture f;
        for (int i = 0; i < 7; ++i)
            f.addScreenshot(QStringLiteral("seven-%1").arg(i), i + 1);
        // Holding analyses keeps each screenshot in flight until the test answers it, which
        // exposes the limit of four running at once.
        holdAnalyses(f);
        SyncEngine &engine = f.makeEngine();
        QSignalSpy recentChanges(&engine, &SyncEngine::recentUploadsChanged);
        engine.startScreenshotSync();
        QVERIFY(engine.isSyncing());

        QStringList finished;
        int completed = 0;
        while (completed < 7) {
            // Expected in-flight count per round: with 7 screenshots and completed = 0, 1, 2, 3 it
            // is min(4, 7, 6, 5, 4) = 4, then 3, 2 and 1 as the queue drains.
            const int expected = qMin(4, 7 - completed);
            // Total analysis requests equal completed + in-flight, so a new analysis starts only
            // after one finishes.
            QTRY_COMPARE(f.service.deferredRequests().size(), expected);
            // Nothing starts beyond the four until one finishes.
            QCOMPARE(f.requestsTo(kAnalyze).size(), completed + expected);
            // Finish the newest started first, so completion order is not start order.
            const qsizetype pick = f.service.deferredRequests().size() - 1;
            // The recent list puts the latest completion first, so prepending each finished id
            // builds the order recentIds should match.
            finished.prepend(EngineFixture::assetIdIn(f.service.deferredRequests().at(pick).body));
            f.service.answerDeferred(pick, EngineFixture::analysisAnswer());
            ++completed;
            QTRY_COMPARE(engine.recentUploadList().size(), completed);
        }
        QTRY_VERIFY(!engine.isSyncing());
        QCOMPARE(recentIds(engine), finished);
        // recentUploadsChanged fires once per completed upload.
        QCOMPARE(recentChanges.size(), 7);
        QCOMPARE(engine.totalSynced(), 7);
        // A single "runSync complete" line per run, whose data.uploaded field counts the whole
        // run's uploads.
        const auto complete = EngineTestSupport::logLines(QStringLiteral("runSync complete"));
        QCOMPARE(complete.size(), 1);
        QCOMPARE(complete.first().value(QStringLiteral("data")).toObject().value(QStringLiteral("uploaded")).toInt(),
                 7);
    }

    void unauthorizedStopsTheRun_data()
    {
        QTest::addColumn<int>("uploadedBefore");
        QTest::newRow("on the first screenshot's analysis") << 0;
        QTest::newRow("on an upload after two were stored") << 2;
    }

    void unauthorizedStopsTheRun()
    {
        QFETCH(int, uploadedBefore);
        EngineFixture f;
        Config::Data config = Config::load();
        // The date is truncated to whole seconds so that, after a save and a load, the equality
        // checks on the unchanged point are exact.
        config.lastSyncDate = SyncPoint::truncateToSeconds(QDateTime::currentDateTimeUtc().addSecs(-3600 * 5));
        Config::save(config);
        for (int i = 0; i < 7; ++i)
            f.addScreenshot(QStringLiteral("auth-%1").arg(i), 10 * (i + 1));
        bool rejectUploads = false;
        // The lambda captures rejectUploads by reference, so setting it mid-run turns later upload
        // answers into 401 without replacing the handler.
        f.service.setHandler([&rejectUploads](const FakeService::Request &request) {
            if (request.path == kAnalyze)
                return Response::deferredAnswer();
            return rejectUploads ? Response::json(401, "{}") : EngineFixture::storedAnswer();
        });
        SyncEngine &engine = f.makeEngine();
        engine.startScreenshotSync();
        // Each loop step answers the oldest held analysis, and its upload is stored; that lets one
        // more analysis start, so four stay in flight.
        for (int i = 0; i < uploadedBefore; ++i) {
            QTRY_COMPARE(f.service.deferredRequests().size(), 4);
            f.service.answerDeferred(0, EngineFixture::analysisAnswer());
            QTRY_COMPARE(engine.recentUploadList().size(), i + 1);
        }
        QTRY_COMPARE(f.service.deferredRequests().size(), 4);
        if (uploadedBefore) {
            // This row gets its 401 from an upload after a successful analysis; the other row gets
            // it from the analysis answer itself.
            rejectUploads = true;
            f.service.answerDeferred(0, EngineFixture::analysisAnswer());
        } else {
            f.service.answerDeferred(0, Response::json(401, "{}"));
        }
        QTRY_VERIFY(!engine.isAuthenticated());
        QCOMPARE(engine.lastError(), QStringLiteral("Authentication failed. Sign in again."));

        // The ones already running end without an upload; none starts after.
        while (!f.service.deferredRequests().isEmpty())
            f.service.answerDeferred(0, EngineFixture::analysisAnswer());
        // Analyses still held are answered, but once the 401 has arrived none of them may lead to
        // an upload.
        QTRY_VERIFY(!engine.isSyncing());
        // Analyses counted: the first four plus one more started for each earlier completion, so 4
        // for the first row and 6 for the second.
        QCOMPARE(f.requestsTo(kAnalyze).size(), 4 + uploadedBefore);
        // Uploads counted: those stored before the 401, plus the one rejected upload in the second
        // row; in the first row the 401 comes before any upload.
        QCOMPARE(f.requestsTo(kUpload).size(), uploadedBefore + (uploadedBefore ? 1 : 0));
        QCOMPARE(engine.totalSynced(), uploadedBefore);
        // Losing authentication on a 401 leaves the stored token in place; only signOut removes
        // it, as signOutKeepsCounts shows.
        QVERIFY(f.credentials.getToken()); // the token stays stored
        if (!uploadedBefore) {
            // With nothing uploaded the sync point stays exactly where it was, both in the engine
            // and in config.json.
            QCOMPARE(engine.lastSyncDate(), config.lastSyncDate.value());
            QCOMPARE(Config::load().lastSyncDate, config.lastSyncDate);
        } else {
            // After two uploads the point has moved forward even though the run ended on a 401.
            QVERIFY(engine.lastSyncDate() > config.lastSyncDate.value());
        }

        // Signed in again: every screenshot that was not sent goes now.
        f.service.setHandler([](const FakeService::Request &request) {
            return request.path == kAnalyze ? EngineFixture::analysisAnswer() : EngineFixture::storedAnswer();
        });
        // handleAuthSuccess starts a run that sends the rest, bringing the total to all 7.
        engine.handleAuthSuccess();
        QTRY_VERIFY(engine.totalSynced() == 7 && !engine.isSyncing());
    }

    void twentyFiveUploadsLeaveTwenty()
    {
        EngineFixture f;
        Config::Data config = Config::load();
        config.lastSyncDate = QDateTime::currentDateTimeUtc().addDays(-1);
        Config::save(config);
        for (int i = 0; i < 25; ++i)
            f.addScreenshot(QStringLiteral("many-%1").arg(i), i + 1);
        SyncEngine &engine = f.makeEngine();
        EngineFixture::wait(engine.runSync());
        QCOMPARE(engine.totalSynced(), 25);
        // Twenty-five are counted as synced, but the recent list keeps only 20 entries.
        QCOMPARE(engine.recentUploadList().size(), 20);
        // recentUploads is the QVariant form of the same list, with a RecentUpload in each entry.
        QCOMPARE(engine.recentUploads().size(), 20);
        const RecentUpload first = engine.recentUploads().first().value<RecentUpload>();
        // A recent entry's id is its asset id, and its size is the screenshot's 1280x800.
        QCOMPARE(first.id, first.assetId);
        QCOMPARE(first.width, 1280);
        QCOMPARE(first.height, 800);
    }

    // A screenshot that failed for a passing reason, or was created while a
    // run was going on, is seen again by the next run; one the service
    // refused is not.
    void nothingIsLostToTimingOrPassingFailures()
    {
        EngineFixture f;
        Config::Data config = Config::load();
        config.lastSyncDate = QDateTime::currentDateTimeUtc().addDays(-1);
        Config::save(config);
        f.addScreenshot(QStringLiteral("fine"), 50);
        // The third argument false leaves "unreadable" with no data, so reading it fails.
        f.addScreenshot(QStringLiteral("unreadable"), 40, false);
        f.addScreenshot(QStringLiteral("server-down"), 30);
        f.addScreenshot(QStringLiteral("refused"), 20);
        f.addScreenshot(QStringLiteral("network"), 10);
        // The upload handler answers by asset id: 503 and a raw reply that is not HTTP are passing
        // failures, while 400 is a refusal.
        f.service.setHandler([](const FakeService::Request &request) {
            const QString id = EngineFixture::assetIdIn(request.body);
            if (request.path == kAnalyze)
                return Response::deferredAnswer();
            if (id == QLatin1String("server-down"))
                return Response::json(503, R"({"error":"storage unavailable"})");
            if (id == QLatin1String("refused"))
                return Response::json(400, R"({"error":"the file is not a PNG, JPEG or WebP image"})");
            if (id == QLatin1String("network"))
                return Response::raw("garbage that is not HTTP");
            return EngineFixture::storedAnswer();
        });
        SyncEngine &engine = f.makeEngine();
        engine.startScreenshotSync();
        QTRY_COMPARE(f.service.deferredRequests().size(), 4);
        // Taken after the run's scan, while it uploads; the run then ends in
        // a later second than the screenshot's.
        const QDateTime midRun = QDateTime::currentDateTimeUtc();
        // Added while the four analyses are held, after the run has already scanned, so this run
        // cannot see it.
        f.library.add({QStringLiteral("during-run"), midRun, 800, 600},
                      EngineFixture::imageBytes(QStringLiteral("during-run")));
        // Waiting until the clock has passed midRun's second makes the run end in a later second,
        // so a point set to the end time would lie after "during-run".
        QTRY_VERIFY(QDateTime::currentSecsSinceEpoch() > midRun.toSecsSinceEpoch());
        while (!f.service.deferredRequests().isEmpty())
            f.service.answerDeferred(0, EngineFixture::analysisAnswer());
        QTRY_VERIFY(!engine.isSyncing());
        // Only "fine" succeeds; four screenshots failed and one was still unseen.
        QCOMPARE(engine.totalSynced(), 1);
        QCOMPARE(recentIds(engine), QStringList{QStringLiteral("fine")});

        // Saved in whole seconds, truncated, before the oldest to retry.
        const QDateTime saved = engine.lastSyncDate();
        // The point is stored in whole seconds and matches config.json, and it lies before midRun,
        // so the next scan reaches "during-run".
        QCOMPARE(saved.time().msec(), 0);
        QCOMPARE(Config::load().lastSyncDate, std::optional<QDateTime>(saved));
        QVERIFY(saved < midRun);

        // "unreadable" now has data, and the new handler answers everything normally.
        f.library.setData(QStringLiteral("unreadable"), EngineFixture::imageBytes(QStringLiteral("unreadable")));
        f.service.setHandler([](const FakeService::Request &request) {
            return request.path == kAnalyze ? EngineFixture::analysisAnswer() : EngineFixture::storedAnswer();
        });
        f.service.clearRequests();
        EngineFixture::wait(engine.runSync());
        // The ids are sorted because with several uploads in flight the order they arrive in is
        // not fixed.
        QStringList retried = assetIds(f.requestsTo(kUpload));
        retried.sort();
        // The refused screenshot is not sent again; every other screenshot that failed or was
        // unseen is.
        QCOMPARE(retried,
                 (QStringList{QStringLiteral("during-run"), QStringLiteral("network"), QStringLiteral("server-down"),
                              QStringLiteral("unreadable")}));
        // Five = "fine" from the first run plus the four sent now.
        QCOMPARE(engine.totalSynced(), 5);
    }

    void screenshotTakenDuringARunIsSeenNext()
    {
        EngineFixture f;
        f.addScreenshot(QStringLiteral("before"), 5);
        holdAnalyses(f);
        SyncEngine &engine = f.makeEngine();
        engine.startScreenshotSync();
        // One screenshot means one held analysis; "during" is created while it is held.
        QTRY_COMPARE(f.service.deferredRequests().size(), 1);
        const QDateTime midRun = QDateTime::currentDateTimeUtc();
        f.library.add({QStringLiteral("during"), midRun, 800, 600},
                      EngineFixture::imageBytes(QStringLiteral("during")));
        QTRY_VERIFY(QDateTime::currentSecsSinceEpoch() > midRun.toSecsSinceEpoch());
        f.service.answerDeferred(0, EngineFixture::analysisAnswer());
        QTRY_VERIFY(!engine.isSyncing());
        // The point stays before "during", whose creation falls within the run.
        QVERIFY(engine.lastSyncDate() < midRun);

        f.service.setHandler([](const FakeService::Request &request) {
            return request.path == kAnalyze ? EngineFixture::analysisAnswer() : EngineFixture::storedAnswer();
        });
        EngineFixture::wait(engine.runSync());
        // The recent list is newest first, so "during" comes before "before".
        QCOMPARE(recentIds(engine), (QStringList{QStringLiteral("during"), QStringLiteral("before")}));
    }

    void alreadyTrackedMovesTheDateOnly()
    {
        EngineFixture f;
        f.addScreenshot(QStringLiteral("known"), 5);
        {
            SyncTracker tracker(f.trackerPath());
            tracker.markSynced(QStringLiteral("known"));
        }
        SyncEngine &engine = f.makeEngine();
        QSignalSpy dates(&engine, &SyncEngine::lastSyncDateChanged);
        EngineFixture::wait(engine.runSync());
        // A screenshot already in the tracker still moves the date once, but it sends nothing and
        // logs no completed run.
        QCOMPARE(dates.size(), 1);
        QVERIFY(f.service.requests().isEmpty());
        QVERIFY(EngineTestSupport::logLines(QStringLiteral("runSync complete")).isEmpty());
        QVERIFY(engine.lastSyncDate() <= QDateTime::currentDateTimeUtc());
    }

    void badAnswersRecordNothing_data()
    {
        QTest::addColumn<Response>("analysis");
        QTest::addColumn<Response>("upload");
        QTest::addColumn<int>("synced");
        // Columns are the analysis answer, the upload answer and the expected synced count; an
        // analysis that cannot be used still lets the upload go, while an upload that cannot be
        // used records nothing.
        QTest::newRow("analysis with wrong types, uploaded without it")
            << Response::json(200, R"({"summary":5,"topics":"x","urls":[]})") << EngineFixture::storedAnswer() << 1;
        QTest::newRow("upload answered with HTML")
            << EngineFixture::analysisAnswer() << Response::json(200, "<html><body>Bad gateway</body></html>") << 0;
        QTest::newRow("upload answered by something not HTTP")
            << EngineFixture::analysisAnswer() << Response::raw("\x01\x02garbage") << 0;
        QTest::newRow("analysis 500, upload refused")
            << Response::json(500, "oops") << Response::json(422, R"({"error":"no"})") << 0;
    }

    void badAnswersRecordNothing()
    {
        QFETCH(Response, analysis);
        QFETCH(Response, upload);
        QFETCH(int, synced);
        EngineFixture f;
        f.addScreenshot(QStringLiteral("bad-input"), 3);
        f.service.setHandler(
            [=](const FakeService::Request &request) { return request.path == kAnalyze ? analysis : upload; });
        SyncEngine &engine = f.makeEngine();
        EngineFixture::wait(engine.runSync());
        QCOMPARE(engine.totalSynced(), synced);
        QCOMPARE(engine.recentUploadList().size(), synced);
        // None of these answers sets lastError.
        QVERIFY(engine.lastError().isEmpty());
        if (synced) {
            const QByteArray body = f.requestsTo(kUpload).first().body;
            // When the analysis is dropped, the upload carries no summary field and the fallback
            // is logged once.
            QVERIFY(!body.contains("name=\"summary\""));
            QCOMPARE(EngineTestSupport::logLines(QStringLiteral("analyze error, uploading without analysis")).size(),
                     1);
        }
    }

    void accessDeniedAndNoToken()
    {
        EngineFixture f;
        f.addScreenshot(QStringLiteral("a"), 1);
        f.library.setAccessGranted(false);
        SyncEngine &engine = f.makeEngine();
        EngineFixture::wait(engine.runSync());
        QVERIFY(!engine.photosAccessGranted());
        QCOMPARE(engine.lastError(),
                 QStringLiteral("Screenshots access denied. Allow Halvest to read your Screenshots folder."));
        QVERIFY(!engine.isSyncing());
        // With access denied the run stops before any scan, and it sets the access error.
        QVERIFY(f.library.scans().isEmpty());

        f.credentials.deleteToken();
        f.library.setAccessGranted(true);
        const int asked = f.library.accessRequests();
        EngineFixture::wait(engine.runSync());
        QVERIFY(!engine.isAuthenticated());
        // With no token the run ends before asking for library access, so the request count does
        // not change.
        QCOMPARE(f.library.accessRequests(), asked);
    }

    // Two runs started while access is being asked for: only one proceeds.
    void secondRunDuringTheAccessWaitReturns()
    {
        EngineFixture f;
        f.addScreenshot(QStringLiteral("once"), 1);
        // holdAccess keeps the access request pending, so the second startScreenshotSync arrives
        // while the first run is still waiting.
        f.library.holdAccess();
        SyncEngine &engine = f.makeEngine();
        engine.startScreenshotSync();
        engine.startScreenshotSync();
        // Only one access request was made, and after release there is one scan and one upload.
        QCOMPARE(f.library.accessRequests(), 1);
        f.library.releaseAccess();
        QTRY_VERIFY(engine.totalSynced() == 1 && !engine.isSyncing());
        QCOMPARE(f.library.scans().size(), 1);
        QCOMPARE(f.requestsTo(kUpload).size(), 1);
    }

    // Settings saved by others while a run waits survive the run's save.
    void runsKeepOtherOperationsSettings()
    {
        EngineFixture f;
        f.addScreenshot(QStringLiteral("slow"), 1);
        holdAnalyses(f);
        SyncEngine &engine = f.makeEngine();
        engine.startScreenshotSync();
        QTRY_COMPARE(f.service.deferredRequests().size(), 1);

        const BrowserProfileRef profile{BrowserKind::firefox, QStringLiteral("abc.default"), QStringLiteral("Firefox")};
        // The profile update and the onboarding flag are both saved while the run's analysis is
        // held; the run saves after them, and all three values must survive.
        EngineFixture::wait(engine.updateEnabledBrowserProfiles({profile}));
        engine.markOnboardingComplete();
        f.service.answerDeferred(0, EngineFixture::analysisAnswer());
        QTRY_VERIFY(!engine.isSyncing());

        const Config::Data saved = Config::load();
        QVERIFY(saved.lastSyncDate);
        QVERIFY(saved.hasCompletedOnboarding);
        QCOMPARE(saved.enabledBrowserProfiles, QList<BrowserProfileRef>{profile});
    }

    // sync.db that cannot be opened: the engine starts and says why;
    // screenshot runs wait for it, history runs do not.
    void trackerThatCannotBeOpened()
    {
        EngineFixture f;
        f.addScreenshot(QStringLiteral("waiting"), 1);
        // 8192 bytes of the same letter at the tracker path, so the engine cannot open it as its
        // database.
        QVERIFY(TestSupport::writeFile(f.trackerPath(), QByteArray(8192, 'x')));
        SyncEngine &engine = f.makeEngine();
        QVERIFY(engine.lastError().startsWith(QStringLiteral("Failed to open sync database at ") + f.trackerPath()
                                              + QStringLiteral(": ")));
        QCOMPARE(engine.totalSynced(), 0);

        // While the tracker cannot be opened, a screenshot run neither scans nor sends, and the
        // error still names the path.
        EngineFixture::wait(engine.runSync());
        QVERIFY(f.service.requests().isEmpty());
        QVERIFY(f.library.scans().isEmpty());
        QVERIFY(engine.lastError().contains(f.trackerPath()));

        // Fixed between runs: the next run opens it and syncs.
        QVERIFY(QFile::remove(f.trackerPath()));
        // With the file gone, the next run opens a new tracker, syncs the screenshot and clears
        // the error.
        EngineFixture::wait(engine.runSync());
        QCOMPARE(engine.totalSynced(), 1);
        QVERIFY(engine.lastError().isEmpty());
    }

    void periodicSyncAndInterval()
    {
        EngineFixture f;
        SyncEngine &engine = f.makeEngine();
        // 0.05 seconds becomes a 50 ms timer once periodic sync starts; setting it alone creates
        // no timer.
        engine.setSyncInterval(0.05);
        QVERIFY(!engine.hasSyncTimer()); // no timer yet: only the value changed
        QCOMPARE(f.library.accessRequests(), 0);

        // A second call still leaves one QTimer child, but each call asked for access once, so
        // each started a run.
        engine.startPeriodicSync();
        engine.startPeriodicSync();
        QVERIFY(engine.hasSyncTimer());
        QCOMPARE(engine.syncTimerIntervalMs(), 50);
        QVERIFY(engine.findChildren<QTimer *>().size() == 1);
        QCOMPARE(f.library.accessRequests(), 2);
        // Ticks: each runs a screenshot run (a scan) and a history run.
        QTRY_VERIFY(f.library.scans().size() >= 3);

        // A new interval replaces the running timer and syncs at once.
        QSignalSpy intervals(&engine, &SyncEngine::syncIntervalChanged);
        // Changing the interval while the timer runs emits syncIntervalChanged once, resets the
        // period to 600000 ms and starts a run, which is the third access request.
        engine.setSyncInterval(600);
        QCOMPARE(intervals.size(), 1);
        QCOMPARE(engine.syncTimerIntervalMs(), 600000);
        QCOMPARE(f.library.accessRequests(), 3);

        // Paused: no timer, no ticks; an interval change does not make one.
        engine.togglePause();
        // Pausing drops the timer; an interval set while paused is stored but starts no timer.
        QVERIFY(engine.isPaused());
        QVERIFY(!engine.hasSyncTimer());
        engine.setSyncInterval(0.02);
        QVERIFY(!engine.hasSyncTimer());
        QTRY_VERIFY(!engine.isSyncing()); // the run already going finishes
        const qsizetype scans = f.library.scans().size();
        // runSync while paused does no scan.
        EngineFixture::wait(engine.runSync());
        QCOMPARE(f.library.scans().size(), scans);

        // Resumed: the timer is back with the new period and a run starts.
        engine.togglePause();
        // Resuming brings back the timer with the interval set during the pause, 0.02 s giving 20
        // ms.
        QVERIFY(engine.hasSyncTimer());
        QCOMPARE(engine.syncTimerIntervalMs(), 20);
        QTRY_VERIFY(f.library.scans().size() > scans);
        // Signing out also removes the timer.
        engine.signOut();
        QVERIFY(!engine.hasSyncTimer());
    }

    void signOutKeepsCounts()
    {
        EngineFixture f;
        f.addScreenshot(QStringLiteral("kept"), 2);
        SyncEngine &engine = f.makeEngine();
        EngineFixture::wait(engine.runSync());
        QCOMPARE(engine.recentUploadList().size(), 1);
        const QDateTime date = engine.lastSyncDate();

        QSignalSpy recent(&engine, &SyncEngine::recentUploadsChanged);
        QSignalSpy totals(&engine, &SyncEngine::totalSyncedChanged);
        // signOut deletes the stored token and clears the recent list, emitting once, but keeps
        // totalSynced, emitting nothing for it, and keeps the date.
        engine.signOut();
        QVERIFY(!engine.isAuthenticated());
        QVERIFY(!f.credentials.getToken());
        QVERIFY(engine.recentUploadList().isEmpty());
        QCOMPARE(recent.size(), 1);
        QCOMPARE(engine.totalSynced(), 1);
        QCOMPARE(totals.size(), 0);
        QCOMPARE(engine.lastSyncDate(), date);
        QVERIFY(engine.lastError().isEmpty());

        // Signing in again: signed in, error cleared, timer and a run.
        f.credentials.setToken(EngineFixture::kToken);
        // After sign-in the engine is authenticated again, has its timer back and runs a sync.
        engine.handleAuthSuccess();
        QVERIFY(engine.isAuthenticated());
        QVERIFY(engine.hasSyncTimer());
        QTRY_VERIFY(!engine.isSyncing());
    }

    void loginItemAndOnboarding()
    {
        EngineFixture f;
        SyncEngine &engine = f.makeEngine();
        engine.setLaunchAtLogin(true);
        QVERIFY(engine.launchAtLogin());
        QVERIFY(f.loginItem.isEnabled());

        // Once the login item fails, turning it off leaves launchAtLogin true and puts the failure
        // text into lastError.
        f.loginItem.setFailure(QStringLiteral("Cannot create the folder /x/autostart."));
        engine.setLaunchAtLogin(false);
        QVERIFY(engine.launchAtLogin());
        QCOMPARE(engine.lastError(),
                 QStringLiteral("Failed to update login item: Cannot create the folder /x/autostart."));

        // With config.json removed, the onboarding save writes the defaults plus the flag and
        // nothing else.
        QFile::remove(Config::configFile());
        engine.markOnboardingComplete();
        const Config::Data saved = Config::load();
        QVERIFY(saved.hasCompletedOnboarding);
        Config::Data expected = Config::Data::defaults();
        expected.hasCompletedOnboarding = true;
        QCOMPARE(saved, expected);
    }

    // The engine holds config.json in memory, but what another program
    // saved meanwhile (replacing the file, or rewriting it in place) is what
    // the engine's next save builds on.
    void savesKeepWhatOthersWrote_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("file replaced") << false;
        QTest::newRow("file rewritten in place") << true;
    }

    // Another writer changes deviceName and historyLookbackDays, either through Config::save or by
    // truncating and rewriting the same file.
    void savesKeepWhatOthersWrote()
    {
        QFETCH(bool, inPlace);
        EngineFixture f;
        SyncEngine &engine = f.makeEngine();
        Config::Data edited = Config::load();
        edited.deviceName = QStringLiteral("Renamed Desk");
        edited.historyLookbackDays = 7;
        if (inPlace) {
            QFile file(Config::configFile());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(file.write(edited.toJson()) > 0);
        } else {
            Config::save(edited);
        }
        // The engine's save must keep both external edits and add only the onboarding flag.
        engine.markOnboardingComplete();
        edited.hasCompletedOnboarding = true;
        QCOMPARE(Config::load(), edited);
    }

    // A tool that writes a hidden file and renames it when done gives the
    // finished file the hidden one's birth time, which may lie before the
    // point a run saved in between.
    void screenshotDatedBeforeTheSavedPointIsFound()
    {
        EngineFixture f;
        Config::Data config = Config::load();
        // The saved point is a minute back, truncated to seconds, and "sent-before" is already in
        // the tracker.
        config.lastSyncDate = SyncPoint::truncateToSeconds(QDateTime::currentDateTimeUtc().addSecs(-60));
        Config::save(config);
        f.addScreenshot(QStringLiteral("renamed-late"), 3);
        f.addScreenshot(QStringLiteral("sent-before"), 2);
        {
            SyncTracker tracker(f.trackerPath());
            tracker.markSynced(QStringLiteral("sent-before"));
        }
        SyncEngine &engine = f.makeEngine();
        EngineFixture::wait(engine.runSync());
        // "renamed-late" is still found and sent; "sent-before" is not sent again, so the total is
        // the tracker row plus this upload.
        QCOMPARE(assetIds(f.requestsTo(kUpload)), QStringList{QStringLiteral("renamed-late")});
        QCOMPARE(engine.totalSynced(), 2);
    }

    // One that can never be sent is tried over a day, then given up: the
    // point moves on, it is logged once and counted for the user.
    void screenshotThatNeverGoesIsGivenUp_data()
    {
        QTest::addColumn<int>("firstFailedDaysAgo");
        QTest::addColumn<bool>("givenUp");
        QTest::newRow("failing for two days") << 2 << true;
        QTest::newRow("failing since today") << 0 << false;
    }

    void screenshotThatNeverGoesIsGivenUp()
    {
        QFETCH(int, firstFailedDaysAgo);
        QFETCH(bool, givenUp);
        EngineFixture f;
        Config::Data config = Config::load();
        config.lastSyncDate = QDateTime::currentDateTimeUtc().addDays(-1);
        Config::save(config);
        // "empty-file" has no data, so every read of it fails.
        const ScannedScreenshot empty = f.addScreenshot(QStringLiteral("empty-file"), 30, false);
        f.addScreenshot(QStringLiteral("fine"), 20);
        {
            SyncTracker tracker(f.trackerPath());
            const QDateTime first = QDateTime::currentDateTimeUtc().addDays(-firstFailedDaysAgo);
            // kGiveUpAttempts - 1 failures are recorded, starting at first; none of them gives up,
            // so this run's failure is the deciding one.
            for (int i = 1; i < SyncTracker::kGiveUpAttempts; ++i)
                QVERIFY(!tracker.recordFailedAttempt(empty.assetId, first));
        }
        SyncEngine &engine = f.makeEngine();
        QCOMPARE(engine.unsendableScreenshotCount(), 0);
        QSignalSpy unsendable(&engine, &SyncEngine::unsendableScreenshotCountChanged);
        EngineFixture::wait(engine.runSync());
        // "fine" is sent in both rows; "empty-file" is given up only when its first failure is two
        // days old, not when it is from today.
        QCOMPARE(engine.totalSynced(), 1);
        QCOMPARE(engine.unsendableScreenshotCount(), givenUp ? 1 : 0);
        QCOMPARE(unsendable.size(), givenUp ? 1 : 0);
        QCOMPARE(engine.status().unsent, givenUp ? QStringLiteral("1 screenshot could not be sent") : QString());
        // Giving up lets the point move past the screenshot's creation date; otherwise the point
        // stays before it so it is scanned again.
        QCOMPARE(engine.lastSyncDate() > empty.creationDate, givenUp);
        QCOMPARE(EngineTestSupport::logLines(QStringLiteral("screenshot given up")).size(), givenUp ? 1 : 0);

        // A given-up screenshot is not read again, nor logged again.
        EngineFixture::wait(engine.runSync());
        // Reads of "empty-file": a given-up screenshot is read only in the first run, so 1 read,
        // while one still being retried is read in both runs, so 2.
        QCOMPARE(f.library.reads().count(empty.assetId), givenUp ? 1 : 2);
        QCOMPARE(EngineTestSupport::logLines(QStringLiteral("screenshot given up")).size(), givenUp ? 1 : 0);
        // The count is the tracker's: it is there after a restart.
        QCOMPARE(f.makeEngine().unsendableScreenshotCount(), givenUp ? 1 : 0);
    }

    // Asked for time, the service gets it: the screenshot is neither
    // refused nor counted, and comes again later (after a restart too).
    void temporaryRefusalsAreRetried_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("retryAfter");
        // Each of 408, 429 and 503 is tried with no Retry-After and with Retry-After: 600.
        for (const int status : {408, 429, 503}) {
            QTest::addRow("%d", status) << status << QByteArray();
            QTest::addRow("%d with Retry-After", status) << status << QByteArray("600");
        }
    }

    void temporaryRefusalsAreRetried()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, retryAfter);
        EngineFixture f;
        Config::Data config = Config::load();
        config.lastSyncDate = QDateTime::currentDateTimeUtc().addDays(-1);
        Config::save(config);
        const ScannedScreenshot shot = f.addScreenshot(QStringLiteral("asked-to-wait"), 30);
        Response busy = Response::json(status, R"({"error":"try again later"})");
        if (!retryAfter.isEmpty())
            busy.headers.append({"Retry-After", retryAfter});
        // busy is captured by reference, so the header appended above is part of every upload
        // answer.
        f.service.setHandler([&busy](const FakeService::Request &request) {
            return request.path == kAnalyze ? EngineFixture::analysisAnswer() : busy;
        });
        SyncEngine &engine = f.makeEngine();
        EngineFixture::wait(engine.runSync());
        QCOMPARE(engine.totalSynced(), 0);
        QCOMPARE(engine.unsendableScreenshotCount(), 0);
        // A temporary refusal neither counts the screenshot as unsendable nor moves the point past
        // it.
        QVERIFY(engine.lastSyncDate() < shot.creationDate);

        // Within Retry-After the run does not call; without it, it does.
        f.service.clearRequests();
        // With Retry-After set, the next run makes no upload within that wait; without it, the
        // upload is retried at once.
        EngineFixture::wait(engine.runSync());
        QCOMPARE(f.requestsTo(kUpload).size(), retryAfter.isEmpty() ? 1 : 0);

        f.service.setHandler([](const FakeService::Request &request) {
            return request.path == kAnalyze ? EngineFixture::analysisAnswer() : EngineFixture::storedAnswer();
        });
        // The restarted engine sends it in both rows, so the Retry-After wait does not hold it
        // back after a restart.
        SyncEngine &restarted = f.makeEngine();
        EngineFixture::wait(restarted.runSync());
        QCOMPARE(restarted.totalSynced(), 1);
        QCOMPARE(recentIds(restarted), QStringList{shot.assetId});
    }

    void refusalIsKeptAcrossRestarts()
    {
        EngineFixture f;
        f.addScreenshot(QStringLiteral("not-an-image"), 3);
        f.service.setHandler([](const FakeService::Request &request) {
            return request.path == kAnalyze ? EngineFixture::analysisAnswer()
                                            : Response::json(422, R"({"error":"not an image"})");
        });
        // A 422 refusal marks the screenshot unsendable, and the count is 1.
        EngineFixture::wait(f.makeEngine().runSync());
        QCOMPARE(f.engine().unsendableScreenshotCount(), 1);
        f.service.clearRequests();
        // The next run scans the refused one again (it lies in the overlap).
        EngineFixture::wait(f.makeEngine().runSync());
        // The rescan in the overlap does not upload it again, and the count is read back as 1 by
        // the new engine.
        QVERIFY(f.requestsTo(kUpload).isEmpty());
        QCOMPARE(f.engine().unsendableScreenshotCount(), 1);
    }

    // Quitting while a scan runs on its worker thread: the scan's end must
    // not reach the engine that is gone, nor send anything for it.
    void engineDestroyedDuringTheScan()
    {
        EngineFixture f;
        f.addScreenshot(QStringLiteral("pending"), 3);
        // holdScans keeps the scan running on its worker thread until releaseScans.
        f.library.holdScans();
        SyncEngine &engine = f.makeEngine();
        engine.startScreenshotSync();
        QTRY_COMPARE(f.library.scans().size(), 1);
        // The engine is destroyed while its scan is still held.
        f.dropEngine();
        f.library.releaseScans();
        QTRY_COMPARE(f.library.finishedScans(), 1);
        // processEvents delivers any queued scan-finished event; no request, read or tracker row
        // may follow from it.
        QCoreApplication::processEvents();
        QVERIFY(f.service.requests().isEmpty());
        QVERIFY(f.library.reads().isEmpty());
        QCOMPARE(SyncTracker(f.trackerPath()).count(), 0);
    }

    // A service that takes the connection and never answers: the run ends
    // with the service shown as unreachable once the requests time out.
    void serviceThatNeverAnswersEndsTheRun()
    {
        EngineFixture f;
        // Every service request times out after 300 ms.
        f.timeouts = ServiceTimeouts::all(std::chrono::milliseconds(300));
        const ScannedScreenshot shot = f.addScreenshot(QStringLiteral("unanswered"), 3);
        // The empty handler leaves every request to the default answer, which never replies.
        f.service.setDefaultResponse(Response::noAnswer());
        f.service.setHandler({});
        SyncEngine &engine = f.makeEngine();
        engine.syncNow();
        QTRY_VERIFY(engine.status().text.startsWith(QStringLiteral("Can't reach the archive service at 127.0.0.1:")));
        QVERIFY(!engine.isSyncing());
        // A second run against the silent service also ends without syncing anything, and the
        // unreachable status remains.
        EngineFixture::wait(engine.runSync());
        QVERIFY(!engine.isSyncing());
        QCOMPARE(engine.totalSynced(), 0);
        // The point is either unset or still before the screenshot, so the screenshot stays in
        // reach of a later scan.
        QVERIFY(!engine.lastSyncDate().isValid() || engine.lastSyncDate() < shot.creationDate);
        QVERIFY(engine.status().text.startsWith(QStringLiteral("Can't reach the archive service at 127.0.0.1:")));
    }
};

// Creates a QCoreApplication with no GUI and runs every private slot of the test object as a test.
QTEST_GUILESS_MAIN(TestEngineScreenshots)
#include "test_engine_screenshots.moc"
