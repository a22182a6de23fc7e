/*
 * Tests the engine's browser-history sync against a FakeService through EngineFixture. Each test
 * writes Chromium history files with BrowserFixtures, enables profiles in the saved configuration,
 * then awaits runHistorySync. The checks cover three things: the visit bodies the fake service
 * recorded, the per-profile points saved in lastHistorySyncPerProfile, and the engine's structured
 * log lines. init resets the home directory and the log before every test, so files and log lines
 * never carry over from one test to the next.
 */
#include "core/common/IsoDate.h"
#include "core/engine/SyncPoint.h"
#include "core/settings/Config.h"
#include "support/BrowserFixtures.h"
#include "support/EngineFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using Response = FakeService::Response;

namespace {

// Handlers answer this path themselves and hand every other path to the fixture's account answers,
// or 404.
const QString kHistory = QStringLiteral("/api/memories/history");
const QString kProfiles = QStringLiteral("/api/memories/browser-profiles");

// The display name comes from BrowserKinds. The saved points are keyed by the reference's id(),
// which the tests look up.
BrowserProfileRef profile(BrowserKind kind, const QString &dir = QStringLiteral("Default"))
{
    return {kind, dir, BrowserKinds::displayName(kind)};
}

// count visits to distinct pages of one site, the newest at newest, one
// minute apart going back.
bool writeHistory(const BrowserProfileRef &ref, int count, const QDateTime &newest, const QString &site)
{
    QList<BrowserFixtures::Visit> visits;
    visits.reserve(count);
    for (int i = 0; i < count; ++i) {
        BrowserFixtures::Visit visit;
        visit.url = QStringLiteral("https://%1/page/%2").arg(site).arg(i);
        visit.title = QStringLiteral("Page %1").arg(i);
        // Page i lies i minutes before newest, so page 0 is the newest and page count-1 the
        // oldest. With count 3 and newest at now-100 s the times are now-100, now-160 and now-220
        // s.
        visit.time = BrowserFixtures::chromiumTime(newest.addSecs(-60 * qint64(i)));
        visits.append(visit);
    }
    return BrowserFixtures::createChromiumHistory(BrowserFixtures::historyPath(ref.browser, ref.profileDir), visits);
}

// Replaces both the enabled list and the saved points. The default {} clears every point, so each
// profile starts with no point of its own.
void enable(const QList<BrowserProfileRef> &profiles, const QMap<QString, QDateTime> &points = {})
{
    Config::Data config = Config::load();
    config.enabledBrowserProfiles = profiles;
    config.lastHistorySyncPerProfile = points;
    Config::save(config);
}

// A body that is not a JSON object, or has no "visits", gives an empty array.
QJsonArray visitsIn(const FakeService::Request &request)
{
    return QJsonDocument::fromJson(request.body).object().value(QStringLiteral("visits")).toArray();
}

// A set, so a visit sent twice counts once. Tests that care about counts check totalHistorySynced
// as well.
QSet<QString> urlsSent(const QList<FakeService::Request> &requests)
{
    QSet<QString> urls;
    for (const auto &request : requests) {
        for (const QJsonValue &visit : visitsIn(request))
            urls.insert(visit.toObject().value(QStringLiteral("url")).toString());
    }
    return urls;
}

// The "browser" of each "history scan" log line, in log order, shows which profiles were read and
// in what order.
QStringList scannedProfiles()
{
    QStringList profiles;
    for (const QJsonObject &line : EngineTestSupport::logLines(QStringLiteral("history scan")))
        profiles.append(line.value(QStringLiteral("data")).toObject().value(QStringLiteral("browser")).toString());
    return profiles;
}

// Drops the sub-second part; saved points are compared against this whole-second form.
QDateTime wholeSeconds(const QDateTime &date)
{
    return QDateTime::fromSecsSinceEpoch(date.toSecsSinceEpoch(), Qt::UTC);
}

} // namespace

class TestEngineHistory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function, so each starts with a fresh home directory and an empty
    // log.
    void init()
    {
        BrowserFixtures::resetHome();
        EngineTestSupport::clearLog();
    }

    void threeProfilesWithUnauthorizedOnTheSecond()
    {
        EngineFixture f;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const auto chrome = profile(BrowserKind::chrome);
        const auto brave = profile(BrowserKind::brave);
        const auto edge = profile(BrowserKind::edge);
        QVERIFY(writeHistory(chrome, 3, now.addSecs(-100), QStringLiteral("chrome.example")));
        QVERIFY(writeHistory(brave, 3, now.addSecs(-200), QStringLiteral("brave.example")));
        QVERIFY(writeHistory(edge, 3, now.addSecs(-300), QStringLiteral("edge.example")));
        enable({chrome, brave, edge});
        // The profile is taken from the first visit of each upload, so every brave upload gets 401
        // and every other profile gets 200.
        f.service.setHandler([&f](const FakeService::Request &request) {
            if (request.path != kHistory)
                return f.accountAnswer(request).value_or(Response::json(404, "{}"));
            const QString browser = visitsIn(request).first().toObject().value(QStringLiteral("browser")).toString();
            if (browser == QLatin1String("brave"))
                return Response::json(401, "{}");
            return Response::json(200, QByteArrayLiteral("{\"inserted\":3}"));
        });
        SyncEngine &engine = f.makeEngine();
        QSignalSpy syncing(&engine, &SyncEngine::isSyncingHistoryChanged);
        EngineFixture::wait(engine.runHistorySync());

        // Two emissions: history syncing turned on once and off once, even though the run ended on
        // a 401.
        QCOMPARE(syncing.size(), 2);
        QVERIFY(!engine.isSyncingHistory());
        QVERIFY(!engine.isAuthenticated());
        QCOMPARE(engine.lastError(), QStringLiteral("Authentication failed. Sign in again."));
        // 3 are counted, which are chrome's only. Brave's visits were refused and edge was never
        // read.
        QCOMPARE(engine.totalHistorySynced(), 3);
        // Edge never appears: the 401 on brave ends the run before the third profile is scanned.
        QCOMPARE(scannedProfiles(), (QStringList{QStringLiteral("chrome"), QStringLiteral("brave")}));
        const auto points = Config::load().lastHistorySyncPerProfile;
        QCOMPARE(points.keys(), QStringList{chrome.id()});
        // Chrome's point is its newest visit, now-100 s, cut to the whole second. Brave has no
        // point because its upload failed.
        QCOMPARE(points.value(chrome.id()), wholeSeconds(now.addSecs(-100)));
        const auto complete = EngineTestSupport::logLines(QStringLiteral("runHistorySync complete"));
        QCOMPARE(complete.size(), 1);
        // The completion line reports 3, the number of enabled profiles, even though only two were
        // scanned.
        QCOMPARE(complete.first().value(QStringLiteral("data")).toObject().value(QStringLiteral("profiles")).toInt(),
                 3);
    }

    void lookbackFloorAndNextRunFromThePoint()
    {
        EngineFixture f;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const auto chrome = profile(BrowserKind::chrome);
        QList<BrowserFixtures::Visit> visits;
        // Visits 29 and 31 days old, with no saved point, so only the lookback floor limits the
        // first scan.
        for (const int daysAgo : {29, 31}) {
            BrowserFixtures::Visit visit;
            visit.url = QStringLiteral("https://days.example/%1").arg(daysAgo);
            visit.time = BrowserFixtures::chromiumTime(now.addDays(-daysAgo));
            visits.append(visit);
        }
        QVERIFY(BrowserFixtures::createChromiumHistory(BrowserFixtures::historyPath(BrowserKind::chrome, "Default"),
                                                       visits));
        enable({chrome});
        SyncEngine &engine = f.makeEngine();
        EngineFixture::wait(engine.runHistorySync());
        // Only the 29-day visit goes. The scan starts about 30 days back, within 2 s, as the
        // "since" check below shows.
        QCOMPARE(urlsSent(f.requestsTo(kHistory)), QSet<QString>{QStringLiteral("https://days.example/29")});
        const QDateTime point = Config::load().lastHistorySyncPerProfile.value(chrome.id());
        QCOMPARE(point, wholeSeconds(now.addDays(-29)));
        const auto firstScan = EngineTestSupport::logLines(QStringLiteral("history scan")).first();
        const auto since = IsoDate::parseWholeSeconds(
            firstScan.value(QStringLiteral("data")).toObject().value(QStringLiteral("since")).toString());
        QVERIFY(since && qAbs(since->secsTo(now.addDays(-30))) <= 2);

        EngineTestSupport::clearLog();
        f.service.clearRequests();
        // The second run scans from exactly the saved point, as the formatted "since" shows.
        EngineFixture::wait(engine.runHistorySync());
        const auto again = EngineTestSupport::logLines(QStringLiteral("history scan"));
        QCOMPARE(again.first().value(QStringLiteral("data")).toObject().value(QStringLiteral("since")).toString(),
                 IsoDate::formatWholeSeconds(point));
        // Only the visit of the saved second is read again; nothing new otherwise.
        QVERIFY(f.requestsTo(kHistory).size() <= 1);
        // 1 is the first run's visit; the rest is whatever this run sent, which is at most the
        // visit at the saved second.
        QCOMPARE(engine.totalHistorySynced(), 1 + urlsSent(f.requestsTo(kHistory)).size());
    }

    // More new visits than one read holds: every one is sent, over pages,
    // and a failure leaves the point after the last page that was sent.
    void longHistoryIsSentInPages()
    {
        EngineFixture f;
        const QDateTime newest = QDateTime::currentDateTimeUtc().addSecs(-60);
        const auto chrome = profile(BrowserKind::chrome);
        // 12000 visits one minute apart span about 8.3 days. Every one is newer than the point set
        // 10 days back.
        QVERIFY(writeHistory(chrome, 12000, newest, QStringLiteral("long.example")));
        enable({chrome}, {{chrome.id(), newest.addDays(-10)}});
        int batches = 0;
        f.service.setHandler([&batches, &f](const FakeService::Request &request) {
            if (request.path != kHistory)
                return f.accountAnswer(request).value_or(Response::json(404, "{}"));
            // The second page's first batch fails once.
            if (++batches == 26)
                return Response::json(503, "{}");
            return Response::json(
                200, QByteArrayLiteral("{\"inserted\":") + QByteArray::number(visitsIn(request).size()) + "}");
        });
        SyncEngine &engine = f.makeEngine();
        EngineFixture::wait(engine.runHistorySync());
        // Only the first page of 5000 counts; the failed batch ended the run.
        QCOMPARE(engine.totalHistorySynced(), 5000);
        const QDateTime afterFailure = Config::load().lastHistorySyncPerProfile.value(chrome.id());
        // The oldest 5000 went first; the point stops after them.
        QCOMPARE(afterFailure, wholeSeconds(newest.addSecs(-60 * 7000)));
        // One error line: the run stops at the failure instead of trying the following batches.
        QCOMPARE(EngineTestSupport::logLines(QStringLiteral("history upload error")).size(), 1);

        // The run resumes from the point, and the union of both runs covers every page from 0 to
        // 11999.
        EngineFixture::wait(engine.runHistorySync());
        QSet<QString> expected;
        for (int i = 0; i < 12000; ++i)
            expected.insert(QStringLiteral("https://long.example/page/%1").arg(i));
        QCOMPARE(urlsSent(f.requestsTo(kHistory)), expected);
        QCOMPARE(Config::load().lastHistorySyncPerProfile.value(chrome.id()), wholeSeconds(newest));
    }

    // Browsers keep microseconds: the newest visit lies after its own
    // second, and must still not be sent again by the next run, nor after a
    // restart, nor counted twice.
    void newestVisitIsSentOnce()
    {
        EngineFixture f;
        const auto chrome = profile(BrowserKind::chrome);
        const QDateTime newest = SyncPoint::truncateToSeconds(QDateTime::currentDateTimeUtc().addSecs(-600));
        QList<BrowserFixtures::Visit> visits;
        for (int i = 0; i < 3; ++i) {
            BrowserFixtures::Visit visit;
            visit.url = QStringLiteral("https://micro.example/%1").arg(i);
            // Chromium times count microseconds, so each visit lies 0.123456 s after its whole
            // second.
            visit.time = BrowserFixtures::chromiumTime(newest.addSecs(-60 * i)) + 123456;
            visits.append(visit);
        }
        QVERIFY(BrowserFixtures::createChromiumHistory(BrowserFixtures::historyPath(BrowserKind::chrome, "Default"),
                                                       visits));
        enable({chrome});
        SyncEngine &engine = f.makeEngine();
        EngineFixture::wait(engine.runHistorySync());
        QCOMPARE(urlsSent(f.requestsTo(kHistory)).size(), 3);
        QCOMPARE(engine.totalHistorySynced(), 3);
        // config.json keeps its whole-second form.
        QCOMPARE(Config::load().lastHistorySyncPerProfile.value(chrome.id()), newest);

        f.service.clearRequests();
        // Neither another run on this engine nor a run on a newly made engine sends anything,
        // though the newest visit lies after the saved second.
        EngineFixture::wait(engine.runHistorySync());
        EngineFixture::wait(f.makeEngine().runHistorySync());
        QVERIFY(f.requestsTo(kHistory).isEmpty());
        QCOMPARE(f.engine().totalHistorySynced(), 3);
    }

    // The account's never-keep sites: a visit to one of them or to a
    // subdomain of one is never in an upload body, also while the rules
    // cannot be fetched and the last copy applies, after a restart too. A
    // host that only ends in the same letters is kept. A dropped visit moves
    // the point like a sent one and is not sent later, once the rule is gone.
    void neverKeepSitesStayOnTheComputer()
    {
        EngineFixture f;
        // One site in mixed case and one wildcard rule. The cases below show matching is not
        // case-sensitive and covers subdomains.
        f.neverKeepSites = QStringList{QStringLiteral("Bank.Example"), QStringLiteral("*.private.example")};
        const auto chrome = profile(BrowserKind::chrome);
        const QString historyPath = BrowserFixtures::historyPath(chrome.browser, chrome.profileDir);
        const QDateTime start = SyncPoint::truncateToSeconds(QDateTime::currentDateTimeUtc().addSecs(-3600));
        QList<BrowserFixtures::Visit> visits;
        // Each step's visits are newer than the last step's, one minute apart.
        const auto visitAll = [&](const QStringList &urls) {
            for (const QString &url : urls) {
                BrowserFixtures::Visit visit;
                visit.url = url;
                visit.title = QStringLiteral("Title");
                // Times follow the running list size across all steps. The first six visits fall
                // at start+60 s up to start+360 s, and the later steps continue from there.
                visit.time = BrowserFixtures::chromiumTime(start.addSecs(60 * (visits.size() + 1)));
                visits.append(visit);
            }
            // The history file is rewritten with every visit so far, so each run also sees the
            // older ones and has to leave them out by the point.
            QFile::remove(historyPath);
            return BrowserFixtures::createChromiumHistory(historyPath, visits);
        };
        const auto sentNow = [&f] {
            const QSet<QString> urls = urlsSent(f.requestsTo(kHistory));
            f.service.clearRequests();
            return urls;
        };
        const auto point = [&chrome] { return Config::load().lastHistorySyncPerProfile.value(chrome.id()); };

        // The newest visit is a dropped one: the point still moves past it.
        QVERIFY(visitAll({QStringLiteral("https://notbank.example/offers"), QStringLiteral("https://docs.example/a"),
                          QStringLiteral("https://mail.private.example/inbox"),
                          QStringLiteral("https://www.bank.example/statement"),
                          QStringLiteral("https://BANK.example./cards"), QStringLiteral("https://bank.example/")}));
        enable({chrome});
        SyncEngine &engine = f.makeEngine();
        EngineFixture::wait(engine.runHistorySync());
        QCOMPARE(sentNow(),
                 (QSet<QString>{QStringLiteral("https://notbank.example/offers"),
                                QStringLiteral("https://docs.example/a")}));
        QCOMPARE(engine.totalHistorySynced(), 2);
        // start+360 s is the sixth visit, a dropped one, yet the point moves past it.
        QCOMPARE(point(), start.addSecs(60 * 6));
        const QString copy = QFileInfo(f.trackerPath()).dir().filePath(QStringLiteral("never-keep-sites.json"));
        // With the user bits masked out, exactly owner read and write must remain, so the group
        // and others have no bits on the saved copy.
        QCOMPARE(QFile::permissions(copy) & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);

        // The service is down: nothing is sent, nothing is lost.
        QVERIFY(visitAll({QStringLiteral("https://docs.example/b"), QStringLiteral("https://bank.example/transfer")}));
        f.service.stopListening();
        EngineFixture::wait(engine.runHistorySync());
        QVERIFY(f.service.requests().isEmpty());
        // No request reached the service, and the point stays at start+360 s, so both new visits
        // are still ahead.
        QCOMPARE(point(), start.addSecs(60 * 6));
        QVERIFY(QFile::exists(copy));

        // Back, after a restart, but its rules cannot be had: the copy applies.
        QVERIFY(f.service.listenAgain());
        f.service.setHandler([&f](const FakeService::Request &request) {
            if (request.path == QLatin1String("/api/rules"))
                return Response::json(500, "{}");
            if (request.path == kHistory)
                return Response::json(
                    200, QByteArrayLiteral("{\"inserted\":") + QByteArray::number(visitsIn(request).size()) + "}");
            return f.accountAnswer(request).value_or(Response::json(404, "{}"));
        });
        EngineFixture::wait(f.makeEngine().runHistorySync());
        QCOMPARE(sentNow(), QSet<QString>{QStringLiteral("https://docs.example/b")});
        // start+480 s is the dropped bank transfer; the point moves past it as well.
        QCOMPARE(point(), start.addSecs(60 * 8));
        QCOMPARE(EngineTestSupport::logLines(QStringLiteral("never-keep sites not fetched")).size(), 2);

        // A service without rules leaves the copy in force.
        f.neverKeepSites.reset();
        f.service.setHandler([&f](const FakeService::Request &request) {
            if (request.path == kHistory)
                return Response::json(
                    200, QByteArrayLiteral("{\"inserted\":") + QByteArray::number(visitsIn(request).size()) + "}");
            return f.accountAnswer(request).value_or(Response::json(404, "{}"));
        });
        QVERIFY(visitAll({QStringLiteral("https://bank.example/loans"), QStringLiteral("https://docs.example/c")}));
        EngineFixture::wait(f.engine().runHistorySync());
        QCOMPARE(sentNow(), QSet<QString>{QStringLiteral("https://docs.example/c")});

        // The rules are lifted: a new visit goes, the dropped ones stay behind.
        f.neverKeepSites = QStringList();
        QVERIFY(visitAll({QStringLiteral("https://bank.example/new")}));
        EngineFixture::wait(f.engine().runHistorySync());
        QCOMPARE(sentNow(), QSet<QString>{QStringLiteral("https://bank.example/new")});
        // 5 = notbank offers, docs a, docs b, docs c and bank new.
        QCOMPARE(f.engine().totalHistorySynced(), 5);
    }

    void farFutureVisitKeepsTheConfigurationReadable()
    {
        EngineFixture f;
        const auto chrome = profile(BrowserKind::chrome);
        BrowserFixtures::Visit visit;
        visit.url = QStringLiteral("https://future.example/");
        // A year beyond what the saved form can hold. The point is stored as the latest
        // whole-second ISO date instead, so the configuration still loads.
        visit.time = BrowserFixtures::chromiumTime(QDateTime(QDate(10500, 1, 1), QTime(0, 0), Qt::UTC));
        QVERIFY(BrowserFixtures::createChromiumHistory(BrowserFixtures::historyPath(BrowserKind::chrome, "Default"),
                                                       {visit}));
        enable({chrome});
        SyncEngine &engine = f.makeEngine();
        EngineFixture::wait(engine.runHistorySync());
        QCOMPARE(engine.totalHistorySynced(), 1);
        const Config::Data saved = Config::load();
        QCOMPARE(saved.enabledBrowserProfiles.size(), 1); // still decodes: not the defaults
        QCOMPARE(IsoDate::formatWholeSeconds(saved.lastHistorySyncPerProfile.value(chrome.id())),
                 QStringLiteral("9999-12-31T23:59:59Z"));
    }

    void refusesWithoutAccessTokenOrProfiles()
    {
        EngineFixture f;
        const auto chrome = profile(BrowserKind::chrome);
        QVERIFY(writeHistory(chrome, 2, QDateTime::currentDateTimeUtc(), QStringLiteral("quiet.example")));
        SyncEngine &engine = f.makeEngine();
        QSignalSpy syncing(&engine, &SyncEngine::isSyncingHistoryChanged);
        // Three runs that must not start: one with no profiles, one without browser data access,
        // and one without a token. None of them reaches the service, toggles syncing, sets an
        // error or logs completion.
        EngineFixture::wait(engine.runHistorySync()); // no profiles enabled
        enable({chrome});
        f.access.setGranted(false);
        EngineFixture::wait(engine.runHistorySync());
        QVERIFY(!engine.fullDiskAccessGranted());
        f.access.setGranted(true);
        f.credentials.deleteToken();
        EngineFixture::wait(engine.runHistorySync());
        QVERIFY(f.service.requests().isEmpty());
        QCOMPARE(syncing.size(), 0);
        QVERIFY(engine.lastError().isEmpty());
        QVERIFY(EngineTestSupport::logLines(QStringLiteral("runHistorySync complete")).isEmpty());
    }

    void profileListIsSavedAndReported_data()
    {
        QTest::addColumn<QList<BrowserProfileRef>>("profiles");
        QTest::newRow("none") << QList<BrowserProfileRef>{};
        QTest::newRow("two") << QList<BrowserProfileRef>{profile(BrowserKind::firefox, QStringLiteral("x.default")),
                                                         profile(BrowserKind::chrome, QStringLiteral("Profile 1"))};
    }

    void profileListIsSavedAndReported()
    {
        QFETCH(QList<BrowserProfileRef>, profiles);
        EngineFixture f;
        // Starting from a different profile shows that the update replaces the saved list rather
        // than adding to it.
        enable({profile(BrowserKind::brave)});
        SyncEngine &engine = f.makeEngine();
        QCOMPARE(engine.enabledBrowserProfileCount(), 1);
        EngineFixture::wait(engine.updateEnabledBrowserProfiles(profiles));
        QCOMPARE(Config::load().enabledBrowserProfiles, profiles);
        QCOMPARE(engine.enabledBrowserProfileCount(), profiles.size());
        const auto reports = f.requestsTo(kProfiles);
        // Each update sends exactly one report, carrying every enabled profile in the order given.
        QCOMPARE(reports.size(), 1);
        const QJsonArray sent
            = QJsonDocument::fromJson(reports.first().body).object().value(QStringLiteral("profiles")).toArray();
        QCOMPARE(sent.size(), profiles.size());
        for (qsizetype i = 0; i < sent.size(); ++i) {
            const QJsonObject entry = sent.at(i).toObject();
            QCOMPARE(entry.value(QStringLiteral("browser")).toString(), BrowserKinds::rawValue(profiles[i].browser));
            QCOMPARE(entry.value(QStringLiteral("profile_dir")).toString(), profiles[i].profileDir);
            QCOMPARE(entry.value(QStringLiteral("device_id")).toString(), QStringLiteral("Test Desk"));
            QVERIFY(entry.value(QStringLiteral("enabled")).toBool());
        }

        // A failed report is only logged.
        f.service.setHandler([](const FakeService::Request &) { return Response::json(401, "{}"); });
        EngineFixture::wait(engine.updateEnabledBrowserProfiles(profiles));
        QCOMPARE(EngineTestSupport::logLines(QStringLiteral("syncProfiles error")).size(), 1);
        QVERIFY(engine.isAuthenticated());
        QVERIFY(engine.lastError().isEmpty());
    }

    // A profile choice saved while a history run waits is not undone by the
    // run's save, and the run's points are kept too.
    void historyRunKeepsOtherSettings()
    {
        EngineFixture f;
        const auto chrome = profile(BrowserKind::chrome);
        const QDateTime newest = QDateTime::currentDateTimeUtc().addSecs(-30);
        QVERIFY(writeHistory(chrome, 2, newest, QStringLiteral("keep.example")));
        enable({chrome});
        f.service.setHandler([](const FakeService::Request &request) {
            // History uploads are held until the test answers them, while every other path answers
            // at once.
            return request.path == kHistory ? Response::deferredAnswer() : Response::json(200, "{}");
        });
        SyncEngine &engine = f.makeEngine();
        QCoro::Task<> run = engine.runHistorySync();
        // Waits until the run is blocked on its upload before changing settings behind its back.
        QTRY_COMPARE(f.service.deferredRequests().size(), 1);
        const auto firefox = profile(BrowserKind::firefox, QStringLiteral("y.default"));
        EngineFixture::wait(engine.updateEnabledBrowserProfiles({chrome, firefox}));
        engine.markOnboardingComplete();
        // Releasing the upload lets the run save its point, which must merge with the settings
        // saved meanwhile.
        f.service.answerDeferred(0, Response::json(200, "{\"inserted\":2}"));
        EngineFixture::wait(std::move(run));

        const Config::Data saved = Config::load();
        QCOMPARE(saved.enabledBrowserProfiles, (QList<BrowserProfileRef>{chrome, firefox}));
        QVERIFY(saved.hasCompletedOnboarding);
        QCOMPARE(saved.lastHistorySyncPerProfile.value(chrome.id()), wholeSeconds(newest));
    }
};

// The engine needs an event loop but no GUI, so a core application is enough.
QTEST_GUILESS_MAIN(TestEngineHistory)
#include "test_engine_history.moc"
