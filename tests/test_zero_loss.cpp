// Whatever fails between Halvest and the archive service, every screenshot
// and every visit reaches the archive once. The real engine runs against a
// real halvest-server through a proxy that spoils requests by a seeded plan,
// while screenshots keep appearing and history keeps growing; then in child
// processes killed mid-run. HALVEST_ZERO_LOSS_SEED=<n> replays one seed.
#include "support/ZeroLoss.h"

#include <QDir>
#include <QTest>

namespace {

QList<quint64> seeds(QList<quint64> defaults)
{
    bool ok = false;
    const quint64 replay = qEnvironmentVariable("HALVEST_ZERO_LOSS_SEED").toULongLong(&ok);
    return ok ? QList<quint64>{replay} : defaults;
}

void addSeedRows(const QList<quint64> &list)
{
    QTest::addColumn<quint64>("seed");
    for (const quint64 seed : list)
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
}

} // namespace

class TestZeroLoss : public QObject
{
    Q_OBJECT

    // What every scenario must show, whatever the engine's open faults.
    static void verifySound(const ZeroLoss::Report &report)
    {
        const QByteArray context = QStringLiteral("replay with HALVEST_ZERO_LOSS_SEED=%1 -- %2")
                                       .arg(report.seed)
                                       .arg(report.summary())
                                       .toUtf8();
        qInfo("%s", report.summary().toUtf8().constData());
        QVERIFY2(report.hungRuns == 0, context.constData());
        QVERIFY2(report.crashedRuns == 0, context.constData());
        QVERIFY2(report.screenshotsExpected > 0 && report.visitsExpected > 0, context.constData());
        QVERIFY2(report.screenshotsLostOther == 0, context.constData());
        QVERIFY2(report.archiveScreenshots == report.screenshotsExpected - report.screenshotsLost(),
                 context.constData());
        QVERIFY2(report.trackerDisagreements == 0, context.constData());
        QVERIFY2(report.trackerCount + report.trackerDisagreementsPassingRefusal == report.archiveScreenshots,
                 context.constData());
        QVERIFY2(report.visitsLost == 0, context.constData());
        QVERIFY2(report.visitsWrongTime == 0, context.constData());
        QVERIFY2(report.archiveVisits == report.visitsExpected, context.constData());
    }

    // The two ways screenshots used to be lost, told apart so a failure
    // names its cause.
    static void verifyNoLossByKnownCause(const ZeroLoss::Report &report)
    {
        const QByteArray context = QStringLiteral("replay with HALVEST_ZERO_LOSS_SEED=%1").arg(report.seed).toUtf8();
        // A file renamed from a temporary one keeps the temporary file's
        // birth time, which a run in between may have passed.
        QVERIFY2(report.screenshotsLostRenamedLate == 0, context.constData());
        // 408 and 429 are passing failures, not a refusal of the screenshot.
        QVERIFY2(report.screenshotsLostPassingRefusal == 0, context.constData());
        QVERIFY2(report.trackerDisagreementsPassingRefusal == 0, context.constData());
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(QDir::homePath().contains(QLatin1String("halvest-test-"))); }

    void underFaults_data() { addSeedRows(seeds({1, 2, 3})); }
    void underFaults()
    {
        QFETCH(quint64, seed);
        ZeroLoss::World world(seed, QStringLiteral(HALVEST_SERVER));
        QString error;
        QVERIFY2(world.setUp(&error), qPrintable(error));
        const ZeroLoss::Report report = ZeroLoss::runInProcess(world, {});
        // The plan did spoil requests, of several kinds.
        QVERIFY2(report.faults.size() >= 4, qPrintable(report.summary()));
        verifySound(report);
        // An answer that reached the engine is never followed by the same upload.
        QVERIFY2(report.screenshotsSentTwice == 0, qPrintable(report.summary()));
        verifyNoLossByKnownCause(report);
    }

    void killedMidRun_data() { addSeedRows(seeds({11, 12})); }
    void killedMidRun()
    {
        QFETCH(quint64, seed);
        ZeroLoss::World world(seed, QStringLiteral(HALVEST_SERVER));
        QString error;
        QVERIFY2(world.setUp(&error), qPrintable(error));
        const ZeroLoss::Report report = ZeroLoss::runWithKills(world, QStringLiteral(ENGINE_CHILD), 4);
        QVERIFY2(report.restarts == 4, qPrintable(report.summary()));
        verifySound(report);
        verifyNoLossByKnownCause(report);
    }
};

QTEST_MAIN(TestZeroLoss)
#include "test_zero_loss.moc"
