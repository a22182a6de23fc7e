#pragma once

#include "FaultProxy.h"
#include "ServerProcess.h"

#include "core/common/BrowserProfileRef.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QList>
#include <QRandomGenerator>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The promise users care about most, checked end to end: whatever fails on
// the way, every screenshot and every visit reaches the archive once.
//
// A world is a real halvest-server behind a FaultProxy, a private home with
// a screenshots folder and two browser profiles (Chrome and Firefox, real
// SQLite files), and what the test made in them. The engine runs against
// the proxy, in this process (runInProcess) or in child processes that are
// killed (runWithKills); check() then compares the archive with what was made.
namespace ZeroLoss {

struct Report
{
    quint64 seed = 0;
    int runs = 0;
    int restarts = 0;
    QHash<FaultProxy::Fault, int> faults;

    int screenshotsExpected = 0;
    // Lost, split by cause: a temporary file renamed after a run had passed
    // its birth time; a screenshot whose upload was answered 408 or 429
    // (taken as a final refusal); anything else.
    int screenshotsLostRenamedLate = 0;
    int screenshotsLostPassingRefusal = 0;
    int screenshotsLostOther = 0;
    // Sent again after the service's "stored" answer reached the engine.
    int screenshotsSentTwice = 0;
    // Sent again because the answer to the first upload was lost on the way
    // (the service keeps one copy; the engine could not know).
    int screenshotsResentAfterLostAnswer = 0;
    int archiveScreenshots = 0;
    int trackerCount = 0;
    // Screenshots the tracker and the archive disagree on (in one and not
    // the other).
    int trackerDisagreements = 0;
    // The same, for screenshots refused with a 408 or 429 on the way.
    int trackerDisagreementsPassingRefusal = 0;

    int visitsExpected = 0;
    int visitsLost = 0;
    // In the archive with another time than the browser's, to the millisecond.
    int visitsWrongTime = 0;
    // Visits the service received more than once (one count per extra time).
    int visitsSentTwice = 0;
    int archiveVisits = 0;

    // Runs that did not end within their deadline, children that crashed.
    int hungRuns = 0;
    int crashedRuns = 0;
    // How the service itself answered what reached it, by status (0: the
    // request never reached it): whether a loss came from the engine not
    // sending or from the service not taking.
    QMap<int, int> serviceAnswers;
    QStringList problems;

    int screenshotsLost() const
    {
        return screenshotsLostRenamedLate + screenshotsLostPassingRefusal + screenshotsLostOther;
    }
    QString summary() const;
};

class World
{
public:
    World(quint64 seed, const QString &serverBinary);
    ~World();

    // Starts the service and the proxy, signs in, creates the profiles with
    // a few visits and a few screenshots, and writes the configuration.
    bool setUp(QString *error);

    quint64 seed() const { return m_seed; }
    QRandomGenerator &random() { return m_random; }
    FaultProxy &proxy() { return *m_proxy; }
    ServerProcess &server() { return *m_server; }
    QString token() const { return m_token; }
    // A new token from a new sign-in, as a user signing in again gets.
    QString signInAgain();
    QString trackerPath() const;
    QList<BrowserProfileRef> profiles() const;

    // What a user does between runs: takes screenshots (some written to a
    // hidden temporary file first, renamed only after the next run) and
    // browses (visits added to both profiles, with microseconds).
    void userActivity();
    // Renames the temporary files userActivity left.
    void finishTemporaryFiles();

    Report check();

private:
    void takeScreenshot(bool throughTemporaryFile);
    QString picturesDir() const;

    quint64 m_seed;
    QRandomGenerator m_random;
    QTemporaryDir m_dir;
    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<FaultProxy> m_proxy;
    QString m_token;
    int m_shotCount = 0;
    int m_visitCount = 0;
    // Temporary path to final path, for files not renamed yet.
    QList<std::pair<QString, QString>> m_pendingRenames;
    QSet<QString> m_renamedLate;
    // browser|profileDir|url -> the visit's time to the millisecond.
    QHash<QString, QDateTime> m_visits;
    QDateTime m_lastVisitAt;
};

struct Options
{
    int faultyRuns = 8;
    int cleanRuns = 3;
    double faultRate = 0.35;
    // Every request's timeout: a stalled request ends the engine's wait.
    int requestTimeoutMs = 3000;
    // A run that has not ended by then counts as hung.
    int runDeadlineMs = 90000;
};

// The engine of this process, run after run, faults on, then off.
Report runInProcess(World &world, const Options &options);

// The engine in child processes (engineChild: the helper executable): one
// that makes the first run, then several each killed at a random request of
// its runs (when the request arrives or when the service has answered it),
// then one that runs to the end.
Report runWithKills(World &world, const QString &engineChild, int kills);

} // namespace ZeroLoss
