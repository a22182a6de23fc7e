// The zero-loss scenario over many seeds: the real engine against a real
// halvest-server through the fault-injecting proxy (see tests/test_zero_loss),
// reporting what the test asserts as numbers.
//
//   zero_loss_bench [seeds] [first seed]   (default 20 seeds from 1)
//
// Prints one line per seed, then the totals: runs, faults injected by kind,
// screenshots and visits expected, lost, sent twice.
#include "support/ZeroLoss.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 20;
    const quint64 first = argc > 2 ? QByteArray(argv[2]).toULongLong() : 1;

    // Everything, the "home" included, lives in a throw-away folder whose
    // name the test support recognises as a test's home.
    QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/halvest-test-bench-XXXXXX"));
    if (!sandbox.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(sandbox.path()));
    qunsetenv("XDG_CONFIG_HOME");

    ZeroLoss::Report total;
    int failedSetUps = 0;
    for (quint64 seed = first; seed < first + quint64(count); ++seed) {
        ZeroLoss::World world(seed, QStringLiteral(HALVEST_SERVER));
        QString error;
        if (!world.setUp(&error)) {
            std::fprintf(stderr, "seed %llu: %s\n", qulonglong(seed), qPrintable(error));
            ++failedSetUps;
            continue;
        }
        const ZeroLoss::Report report = ZeroLoss::runInProcess(world, {});
        std::printf("%s\n", qPrintable(report.summary()));
        std::fflush(stdout);

        total.runs += report.runs;
        for (auto it = report.faults.cbegin(); it != report.faults.cend(); ++it)
            total.faults[it.key()] += it.value();
        total.screenshotsExpected += report.screenshotsExpected;
        total.screenshotsLostRenamedLate += report.screenshotsLostRenamedLate;
        total.screenshotsLostPassingRefusal += report.screenshotsLostPassingRefusal;
        total.screenshotsLostOther += report.screenshotsLostOther;
        total.screenshotsSentTwice += report.screenshotsSentTwice;
        total.screenshotsResentAfterLostAnswer += report.screenshotsResentAfterLostAnswer;
        total.archiveScreenshots += report.archiveScreenshots;
        total.trackerCount += report.trackerCount;
        total.trackerDisagreements += report.trackerDisagreements;
        total.trackerDisagreementsPassingRefusal += report.trackerDisagreementsPassingRefusal;
        total.visitsExpected += report.visitsExpected;
        total.visitsLost += report.visitsLost;
        total.visitsWrongTime += report.visitsWrongTime;
        total.visitsSentTwice += report.visitsSentTwice;
        total.archiveVisits += report.archiveVisits;
        total.hungRuns += report.hungRuns;
        total.crashedRuns += report.crashedRuns;
    }

    int faults = 0;
    std::printf("\nseeds %d (%d could not start), runs %d\nfaults injected:", count, failedSetUps, total.runs);
    for (int kind = int(FaultProxy::Fault::closed); kind <= int(FaultProxy::Fault::stall); ++kind) {
        const auto fault = FaultProxy::Fault(kind);
        faults += total.faults.value(fault);
        std::printf(" %s %d,", qPrintable(FaultProxy::faultName(fault)), total.faults.value(fault));
    }
    std::printf(" total %d\n", faults);
    std::printf("screenshots: expected %d, lost %d (renamed late %d, 408/429 taken as final %d, other %d), "
                "sent twice %d, resent after a lost answer %d, tracker disagreements %d (+%d after 408/429)\n",
                total.screenshotsExpected, total.screenshotsLost(), total.screenshotsLostRenamedLate,
                total.screenshotsLostPassingRefusal, total.screenshotsLostOther, total.screenshotsSentTwice,
                total.screenshotsResentAfterLostAnswer, total.trackerDisagreements,
                total.trackerDisagreementsPassingRefusal);
    std::printf("visits: expected %d, lost %d, wrong time %d, sent twice %d\n", total.visitsExpected, total.visitsLost,
                total.visitsWrongTime, total.visitsSentTwice);
    std::printf("runs hung %d, crashed %d\n", total.hungRuns, total.crashedRuns);
    return 0;
}
