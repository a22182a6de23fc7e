#include "core/engine/SyncEngine.h"
#include "platform/LinuxSyncServices.h"

#include <QTest>

// The engine as the application builds it: the Linux services wired in.
class TestSharedEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void engineOnTheLinuxServices()
    {
        LinuxSyncServices services;
        SyncEngine engine(services.services());
        QCOMPARE(&engine.screenshotLibrary(), services.services().screenshots);
        QCOMPARE(&engine.credentialStore(), services.services().credentials);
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
