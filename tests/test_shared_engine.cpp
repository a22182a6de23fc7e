#include "core/engine/SyncEngine.h"

#include <QTest>

// The process's engine as the application gets it: the Linux services wired
// in, created once.
class TestSharedEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oneEngineForTheProcess()
    {
        SyncEngine &engine = SyncEngine::shared();
        QCOMPARE(&SyncEngine::shared(), &engine);
        // No Secret Service in this sandbox: signed out, not a failure.
        QVERIFY(!engine.isAuthenticated());
        QCOMPARE(engine.syncInterval(), 900.0);
        QVERIFY(!engine.launchAtLogin());
        QVERIFY(engine.isFirstRun());
        QVERIFY(engine.lastError().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSharedEngine)
#include "test_shared_engine.moc"
