/*
 * Runs zero-loss trials of the sync engine against a real server. A World sets up that server, a
 * fault-injecting proxy in front of it, and a fake home with two browser histories and a
 * screenshot folder, then simulates a user who keeps adding screenshots and visits. runInProcess
 * drives the engine's runs in this process, first with faults and then cleanly. runWithKills
 * instead starts engine child processes and kills them at chosen requests. Both end with
 * World::check, which compares what the user made against the server's SQLite archive, the
 * engine's tracker and the proxy's exchange log, and sorts every gap into a Report.
 */
#include "ZeroLoss.h"

#include "BrowserFixtures.h"
#include "InMemoryCredentialStore.h"
#include "InMemoryLoginItem.h"

#include "core/common/SqliteStatement.h"
#include "core/engine/SyncEngine.h"
#include "core/settings/Config.h"
#include "core/sync/SyncTracker.h"
#include "platform/BrowserDataAccessProbe.h"
#include "platform/ScreenshotFolderLibrary.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

#include <sqlite3.h>

namespace ZeroLoss {

namespace {

// These folder names must match those that profiles() returns and that setUp creates.
const QString kChromeProfile = QStringLiteral("Default");
const QString kFirefoxProfile = QStringLiteral("zl.default-release");

QString visitKey(const QString &browser, const QString &profileDir, const QString &url)
{
    return browser + QLatin1Char('|') + profileDir + QLatin1Char('|') + url;
}

QByteArray sha256Hex(const QByteArray &bytes)
{
    // Lowercase hex, compared as text with the archive's sha256 column.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Rows of the archive, read through its own SQLite file.
template<typename Row>
void forEachRow(const QString &archive, const char *sql, Row row)
{
    sqlite3 *db = nullptr;
    // Opened read-only. If the open fails no rows are visited, so the archive looks empty;
    // sqlite3_close_v2 accepts the handle in either case.
    if (sqlite3_open_v2(QFile::encodeName(archive).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        SqliteStatement statement(db, sql);
        while (statement.next())
            row(statement);
    }
    sqlite3_close_v2(db);
}

// The flag is shared so that it stays valid after finishWithin has returned while the task is
// still running.
QCoro::Task<> markDone(QCoro::Task<> task, std::shared_ptr<bool> done)
{
    co_await std::move(task);
    *done = true;
}

// Waits for the task while the event loop runs; false when the deadline
// passed first (the task goes on unobserved).
bool finishWithin(QCoro::Task<> task, int deadlineMs)
{
    auto done = std::make_shared<bool>(false);
    markDone(std::move(task), done);
    // For example, a task that finishes 2 s into a 1 s deadline returns false, but still sets the
    // flag later.
    return QTest::qWaitFor([done] { return *done; }, deadlineMs);
}

} // namespace

// Faults are sorted by name and service answers are listed by status code, so the summary of a
// seed reads the same each time.
QString Report::summary() const
{
    QStringList faultList;
    for (auto it = faults.cbegin(); it != faults.cend(); ++it)
        faultList << FaultProxy::faultName(it.key()) + QLatin1Char('=') + QString::number(it.value());
    faultList.sort();
    QStringList answerList;
    for (auto it = serviceAnswers.cbegin(); it != serviceAnswers.cend(); ++it)
        answerList << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
    // Each arg() fills the lowest remaining placeholder number, so %22, %23 and %24 are filled
    // last however they are placed in the text.
    return QStringLiteral("seed %1: runs %2, restarts %3, faults {%4}, service answers {%24}; screenshots expected %5, lost %6 "
                          "(renamed late %7, 408/429 %8, other %9), sent twice %10, resent after a lost answer %11, "
                          "archive %12, tracker %13, disagreements %14 (+%23 after 408/429); visits expected %15, lost "
                          "%16, wrong time %17, "
                          "sent twice %18, archive %19; hung %20, crashed %21%22")
        .arg(seed)
        .arg(runs)
        .arg(restarts)
        .arg(faultList.join(QStringLiteral(", ")))
        .arg(screenshotsExpected)
        .arg(screenshotsLost())
        .arg(screenshotsLostRenamedLate)
        .arg(screenshotsLostPassingRefusal)
        .arg(screenshotsLostOther)
        .arg(screenshotsSentTwice)
        .arg(screenshotsResentAfterLostAnswer)
        .arg(archiveScreenshots)
        .arg(trackerCount)
        .arg(trackerDisagreements)
        .arg(visitsExpected)
        .arg(visitsLost)
        .arg(visitsWrongTime)
        .arg(visitsSentTwice)
        .arg(archiveVisits)
        .arg(hungRuns)
        .arg(crashedRuns)
        .arg(problems.isEmpty() ? QString() : QStringLiteral("; ") + problems.join(QStringLiteral("; ")))
        .arg(trackerDisagreementsPassingRefusal)
        .arg(answerList.join(QStringLiteral(", ")));
}

// The generator is seeded from the seed, so screenshot colours, counts and kill points repeat for
// a given seed.
World::World(quint64 seed, const QString &serverBinary)
    : m_seed(seed)
    , m_random(seed)
    , m_server(std::make_unique<ServerProcess>(serverBinary))
{ }

World::~World() = default;

bool World::setUp(QString *error)
{
    // The home is reset before anything is created in it.
    BrowserFixtures::resetHome();
    if (!m_dir.isValid() || !m_server->start()) {
        *error = QStringLiteral("the service did not start: ") + QString::fromUtf8(m_server->output());
        return false;
    }
    // The token comes straight from the server, not through the proxy.
    m_token = m_server->signIn();
    if (m_token.isEmpty()) {
        *error = QStringLiteral("no token from the one-click sign-in");
        return false;
    }
    // The proxy forwards to the server's port, and the engine is pointed at the proxy, so every
    // request can be faulted and is logged.
    m_proxy = std::make_unique<FaultProxy>(m_server->port());
    if (!m_proxy->listen()) {
        *error = QStringLiteral("the proxy cannot listen");
        return false;
    }
    // A rate of 0 injects no faults until a run sets a rate.
    m_proxy->setPlan(m_seed, 0);
    if (!BrowserFixtures::createChromiumHistory(BrowserFixtures::historyPath(BrowserKind::chrome, kChromeProfile))
        || !BrowserFixtures::createFirefoxPlaces(BrowserFixtures::historyPath(BrowserKind::firefox, kFirefoxProfile))) {
        *error = QStringLiteral("the browser profiles could not be made");
        return false;
    }
    if (!QDir().mkpath(picturesDir())) {
        *error = QStringLiteral("no screenshots folder");
        return false;
    }

    Config::Data config = Config::Data::defaults();
    config.apiEndpoint = m_proxy->baseUrl();
    config.deviceName = QStringLiteral("Zero Loss desk");
    config.hasCompletedOnboarding = true;
    config.enabledBrowserProfiles = profiles();
    // Onboarding is marked done and both profiles are enabled, so the engine syncs straight away.
    Config::save(config);

    // Before the first run: fewer screenshots than the first run takes.
    for (int i = 0; i < 3; ++i)
        takeScreenshot(false);
    // This adds the first activity: more screenshots and the first visits.
    userActivity();
    return true;
}

QString World::signInAgain()
{
    // A failed sign-in keeps the old token, so callers always receive one, possibly stale.
    const QString token = m_server->signIn();
    if (!token.isEmpty())
        m_token = token;
    return m_token;
}

QString World::trackerPath() const
{
    return m_dir.filePath(QStringLiteral("sync.db"));
}

QList<BrowserProfileRef> World::profiles() const
{
    return {{BrowserKind::chrome, kChromeProfile, QStringLiteral("Google Chrome \u2014 Person 1")},
            {BrowserKind::firefox, kFirefoxProfile, QStringLiteral("Firefox \u2014 Zero loss")}};
}

QString World::picturesDir() const
{
    return QDir::homePath() + QStringLiteral("/Pictures/Screenshots");
}

void World::takeScreenshot(bool throughTemporaryFile)
{
    const int number = ++m_shotCount;
    QImage image(240, 140, QImage::Format_RGB32);
    // Alpha is forced opaque; with the seed and shot number drawn on it, each PNG differs from
    // every other and so hashes differently.
    image.fill(QColor::fromRgb(m_random.generate() | 0xFF000000u));
    QPainter painter(&image);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("seed %1 shot %2").arg(m_seed).arg(number));
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");

    // The number is padded to four digits, e.g. 7 gives "0007", so name order is shot order.
    const QString finalPath
        = picturesDir() + QStringLiteral("/Screenshot from zero-loss %1.png").arg(number, 4, 10, QLatin1Char('0'));
    // A temporary file is written under a hidden ".part" name and gets its final name only at the
    // next userActivity or finishTemporaryFiles.
    const QString path
        = throughTemporaryFile ? picturesDir() + QStringLiteral("/.zero-loss-%1.png.part").arg(number) : finalPath;
    QFile file(path);
    // NewOnly refuses to overwrite an existing file.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        file.write(png);
    if (throughTemporaryFile)
        m_pendingRenames.append({path, finalPath});
}

void World::finishTemporaryFiles()
{
    // Each was written before at least one run: its birth time is older
    // than that run's scan.
    for (const auto &[temporary, final] : std::as_const(m_pendingRenames)) {
        // Only successful renames are remembered; check counts losses of those files separately.
        if (QFile::rename(temporary, final))
            m_renamedLate.insert(final);
    }
    m_pendingRenames.clear();
}

void World::userActivity()
{
    finishTemporaryFiles();
    // One or two shots per round, each written through a temporary file with probability 3 in 10.
    const int shots = 1 + int(m_random.bounded(2));
    for (int i = 0; i < shots; ++i)
        takeScreenshot(m_random.bounded(10) < 3);

    // Browsers stamp a visit with the time it happened, to the microsecond,
    // always later than the visits before it.
    for (const BrowserProfileRef &profile : profiles()) {
        // Two to four visits per profile per round.
        const int visits = 2 + int(m_random.bounded(3));
        QList<BrowserFixtures::Visit> added;
        for (int i = 0; i < visits; ++i) {
            const int number = ++m_visitCount;
            // At least 1 ms after the previous visit, so times rise even when the clock has not
            // moved.
            const QDateTime at = std::max(QDateTime::currentDateTimeUtc(), m_lastVisitAt.addMSecs(1));
            m_lastVisitAt = at;
            // Up to 999 µs are added to the browser's stamp but not to `at`, so the archive's
            // millisecond time is expected to equal `at`.
            const qint64 micros = m_random.bounded(1000);
            BrowserFixtures::Visit visit;
            visit.url = QStringLiteral("https://zero-loss.example/%1/page-%2").arg(m_seed).arg(number);
            visit.title = QStringLiteral("Zero loss page %1").arg(number);
            visit.time = (profile.browser == BrowserKind::firefox ? BrowserFixtures::firefoxTime(at)
                                                                  : BrowserFixtures::chromiumTime(at))
                + micros;
            added.append(visit);
            // The URL carries the seed and a running number, so each key is new.
            m_visits.insert(visitKey(BrowserKinds::rawValue(profile.browser), profile.profileDir, *visit.url), at);
        }
        BrowserFixtures::Database db(BrowserFixtures::historyPath(profile.browser, profile.profileDir));
        if (profile.browser == BrowserKind::firefox)
            db.insertFirefox(added);
        else
            db.insertChromium(added);
    }
}

Report World::check()
{
    Report report;
    report.seed = m_seed;
    QHash<FaultProxy::Fault, int> faults = m_proxy->faultCounts();
    // Unfaulted exchanges are dropped, so only injected faults are reported.
    faults.remove(FaultProxy::Fault::pass);
    report.faults = faults;
    const QString archive = m_server->archivePath();

    // --- Screenshots ----------------------------------------------------
    QSet<QByteArray> archived;
    forEachRow(archive, "SELECT sha256 FROM screenshots",
               [&](const SqliteStatement &row) { archived.insert(row.text(0).toLatin1()); });
    report.archiveScreenshots = int(archived.size());

    const QList<FaultProxy::Exchange> &exchanges = m_proxy->exchanges();
    // Tallies how often the service answered with each status.
    for (const FaultProxy::Exchange &exchange : exchanges)
        ++report.serviceAnswers[exchange.serviceStatus];
    // Whether an upload of these bytes was answered 408 or 429.
    const auto passingRefusal = [&](const QByteArray &bytes) {
        // An upload matches when its body contains the file's exact bytes.
        for (const FaultProxy::Exchange &exchange : exchanges) {
            if (exchange.path == "/api/screenshots" && exchange.requestBody.contains(bytes)
                && (exchange.fault == FaultProxy::Fault::status408 || exchange.fault == FaultProxy::Fault::status429))
                return true;
        }
        return false;
    };
    // Every file in the folder is expected in the archive; both runs rename their temporaries
    // before calling check.
    const QFileInfoList files = QDir(picturesDir()).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &info : files) {
        const QByteArray bytes = readAll(info.filePath());
        ++report.screenshotsExpected;
        if (archived.contains(sha256Hex(bytes)))
            continue;
        // A loss is classed in this order: renamed late, then refused with 408 or 429, else other.
        if (m_renamedLate.contains(info.filePath()))
            ++report.screenshotsLostRenamedLate;
        else if (passingRefusal(bytes))
            ++report.screenshotsLostPassingRefusal;
        else
            ++report.screenshotsLostOther;
        report.problems << QStringLiteral("lost %1").arg(info.fileName());
    }

    // The service answers a screenshot it holds already "duplicate", with
    // the id of the first copy.
    QHash<QString, bool> storedAnswerDelivered;
    // Exchanges are taken in order. For example, a "stored" answer that is dropped and then a
    // "duplicate" on the retry counts as a resend after a lost answer; any further "duplicate"
    // after a delivered answer counts as sent twice.
    for (const FaultProxy::Exchange &exchange : exchanges) {
        if (exchange.path != "/api/screenshots" || exchange.serviceStatus / 100 != 2)
            continue;
        const QJsonObject answer = QJsonDocument::fromJson(exchange.serviceBody).object();
        const QString id = answer.value(QStringLiteral("id")).toString();
        const QString status = answer.value(QStringLiteral("status")).toString();
        if (status == QLatin1String("stored")) {
            storedAnswerDelivered.insert(id, exchange.answerDelivered);
        } else if (status == QLatin1String("duplicate")) {
            if (storedAnswerDelivered.value(id, false))
                ++report.screenshotsSentTwice;
            else
                ++report.screenshotsResentAfterLostAnswer;
            // Acknowledged now, if this answer got through.
            if (exchange.answerDelivered)
                storedAnswerDelivered.insert(id, true);
        }
    }

    // The tracker's view against the archive's, screenshot by screenshot.
    SyncTracker tracker(trackerPath());
    report.trackerCount = tracker.count();
    ScreenshotFolderLibrary library(QDir::homePath() + QStringLiteral("/Pictures"));
    // The folder is scanned with the library class that runInProcess gives the engine, so asset
    // ids line up with the tracker's.
    for (const ScannedScreenshot &shot : library.scanScreenshots(std::nullopt, std::nullopt)) {
        const std::optional<QByteArray> bytes = library.getImageData(shot.assetId);
        const bool inArchive = bytes && archived.contains(sha256Hex(*bytes));
        // Both directions count: synced but not archived, and archived but not synced.
        if (tracker.isSynced(shot.assetId) != inArchive) {
            // Stored by an upload whose answer was lost, then refused by a
            // 408 or 429 on the retry, and never tried again.
            if (bytes && passingRefusal(*bytes))
                ++report.trackerDisagreementsPassingRefusal;
            else
                ++report.trackerDisagreements;
            report.problems << QStringLiteral("tracker says %1, archive says %2 for %3")
                                   .arg(tracker.isSynced(shot.assetId))
                                   .arg(inArchive)
                                   .arg(shot.assetId);
        }
    }

    // --- Visits -----------------------------------------------------------
    QHash<QString, QDateTime> archivedVisits;
    // A time that does not parse becomes an invalid QDateTime and then shows up as a wrong time.
    forEachRow(archive, "SELECT browser, profile_dir, url, last_visit_at FROM visits", [&](const SqliteStatement &row) {
        archivedVisits.insert(visitKey(row.text(0), row.text(1), row.text(2)),
                              QDateTime::fromString(row.text(3), Qt::ISODateWithMs));
    });
    report.archiveVisits = int(archivedVisits.size());
    report.visitsExpected = int(m_visits.size());
    for (auto it = m_visits.cbegin(); it != m_visits.cend(); ++it) {
        const auto found = archivedVisits.constFind(it.key());
        if (found == archivedVisits.cend()) {
            ++report.visitsLost;
            report.problems << QStringLiteral("lost visit %1").arg(it.key());
        } else if (*found != it.value()) {
            ++report.visitsWrongTime;
            report.problems << QStringLiteral("visit %1 at %2, browser says %3")
                                   .arg(it.key(), found->toString(Qt::ISODateWithMs),
                                        it.value().toString(Qt::ISODateWithMs));
        }
    }
    QHash<QString, int> received;
    // Only history requests that the service accepted with a 2xx count as received.
    for (const FaultProxy::Exchange &exchange : exchanges) {
        if (exchange.path != "/api/memories/history" || exchange.serviceStatus / 100 != 2)
            continue;
        const QJsonArray visits
            = QJsonDocument::fromJson(exchange.requestBody).object().value(QStringLiteral("visits")).toArray();
        for (const QJsonValue &value : visits) {
            const QJsonObject visit = value.toObject();
            ++received[visitKey(visit.value(QStringLiteral("browser")).toString(),
                                visit.value(QStringLiteral("profile_dir")).toString(),
                                visit.value(QStringLiteral("url")).toString())];
        }
    }
    // For example, a key received three times adds 2.
    for (const int times : std::as_const(received))
        report.visitsSentTwice += times - 1;
    // What the service logged, for a loss nothing above explains.
    if (report.screenshotsLostOther > 0 || report.visitsLost > 0)
        report.problems << QStringLiteral("the service's output ends: ")
                + QString::fromUtf8(m_server->output().right(4000));
    return report;
}

Report runInProcess(World &world, const Options &options)
{
    // The credential store and login item are in-memory fakes, while the screenshot library and
    // access probe are real and read the test's home.
    InMemoryCredentialStore credentials;
    credentials.setToken(world.token());
    ScreenshotFolderLibrary library(QDir::homePath() + QStringLiteral("/Pictures"));
    InMemoryLoginItem loginItem;
    BrowserDataAccessProbe access;
    int runs = 0;
    int hung = 0;
    {
        // The engine lives in this block, so it is gone before check() opens the same tracker
        // file.
        SyncEngine engine({&credentials, &library, &loginItem, &access, world.trackerPath(),
                           ServiceTimeouts::all(std::chrono::milliseconds(options.requestTimeoutMs))});
        // The result is not checked, so a hang here is not counted.
        finishWithin(engine.updateEnabledBrowserProfiles(world.profiles()), options.runDeadlineMs);

        // The next run comes after the wait a busy service asked for, as
        // the periodic one would; the engine skips runs before it.
        const auto afterAskedWait = [&] {
            // Adds 500 ms to the proxy's busy-until time and waits up to 10 s; a longer wait
            // counts as a hang.
            const QDateTime until = world.proxy().busyUntil().addMSecs(500);
            if (!QTest::qWaitFor([&] { return !(QDateTime::currentDateTimeUtc() < until); }, 10000))
                ++hung;
        };
        const auto run = [&] {
            ++runs;
            afterAskedWait();
            if (!finishWithin(engine.runSync(), options.runDeadlineMs))
                ++hung;
            afterAskedWait();
            if (!finishWithin(engine.runHistorySync(), options.runDeadlineMs))
                ++hung;
            // After each run, a lost sign-in is renewed and the engine is told about it.
            if (!engine.isAuthenticated()) {
                // The panel asks the user to sign in again; they do.
                credentials.setToken(world.signInAgain());
                engine.handleAuthSuccess();
            }
        };

        // Faulty runs come first, each after new activity; the rate then drops to 0 so the clean
        // runs can drain the backlog.
        world.proxy().setPlan(world.seed(), options.faultRate);
        for (int i = 0; i < options.faultyRuns; ++i) {
            world.userActivity();
            run();
        }
        world.proxy().setRate(0);
        // Outstanding temporaries are renamed so the clean runs see them under their final names.
        world.finishTemporaryFiles();
        // A sync started by a sign-in may still be on its way.
        const auto idle = [&] { return !engine.isSyncing() && !engine.isSyncingHistory(); };
        if (!QTest::qWaitFor(idle, options.runDeadlineMs))
            ++hung;
        for (int i = 0; i < options.cleanRuns; ++i)
            run();
        if (!QTest::qWaitFor(idle, options.runDeadlineMs))
            ++hung;
    }
    Report report = world.check();
    report.runs = runs;
    report.hungRuns = hung;
    return report;
}

Report runWithKills(World &world, const QString &engineChild, int kills)
{
    int runs = 0;
    int restarts = 0;
    int hung = 0;
    int crashed = 0;
    // The child gets the token through its environment and stderr passes through to this process.
    // Each "run done" line on its stdout adds a run; the connection lives only as long as the
    // child.
    const auto startChild = [&](QProcess &child, int childRuns) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HALVEST_TEST_TOKEN"), world.token());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&child, &QProcess::readyReadStandardOutput, &child, [&] {
            while (child.canReadLine()) {
                if (child.readLine().startsWith("run done"))
                    ++runs;
            }
        });
        child.start(engineChild, {world.trackerPath(), QString::number(childRuns)});
    };

    // The first run ends: a first run that never does keeps its window of
    // the newest screenshots sliding, and older ones drop out by design.
    {
        // The first child runs once and is never killed; it gets 180 s.
        QProcess first;
        startChild(first, 1);
        if (!first.waitForStarted()
            || !QTest::qWaitFor([&] { return first.state() == QProcess::NotRunning; }, 180000)) {
            ++hung;
            first.kill();
            first.waitForFinished();
        } else if (first.exitStatus() != QProcess::NormalExit || first.exitCode() != 0) {
            ++crashed;
        }
    }

    for (int round = 0; round < kills; ++round) {
        world.userActivity();
        // Killed when a chosen request of this child arrives, or when the
        // service has answered it and the answer is not yet on its way back.
        const int target = int(world.proxy().exchanges().size()) + 1 + int(world.random().bounded(14));
        // Half the time the kill waits for the service's answer instead of the request.
        const bool afterAnswer = world.random().bounded(2) == 1;
        QProcess child;
        bool killed = false;
        const auto killAt = [&](int index) {
            if (index == target && !killed) {
                killed = true;
                child.kill();
            }
        };
        // The child is the context object, and the connection is also dropped once the child has
        // ended.
        const QMetaObject::Connection watching = afterAnswer
            ? QObject::connect(&world.proxy(), &FaultProxy::serviceAnswered, &child, killAt)
            : QObject::connect(&world.proxy(), &FaultProxy::requestRead, &child, killAt);
        startChild(child, 3);
        if (!child.waitForStarted()
            || !QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 180000)) {
            ++hung;
            child.kill();
            child.waitForFinished();
        } else if (!killed && (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)) {
            ++crashed;
        }
        QObject::disconnect(watching);
        ++restarts;
    }

    // A final round of activity, then an unkilled child of three runs that should carry everything
    // to the archive.
    world.userActivity();
    world.finishTemporaryFiles();
    QProcess last;
    startChild(last, 3);
    if (!last.waitForStarted() || !QTest::qWaitFor([&] { return last.state() == QProcess::NotRunning; }, 180000)) {
        ++hung;
        last.kill();
        last.waitForFinished();
    } else if (last.exitStatus() != QProcess::NormalExit || last.exitCode() != 0) {
        ++crashed;
    }

    Report report = world.check();
    report.runs = runs;
    report.restarts = restarts;
    report.hungRuns = hung;
    report.crashedRuns = crashed;
    return report;
}

} // namespace ZeroLoss
