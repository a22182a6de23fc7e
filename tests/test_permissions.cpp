#include "platform/BrowserDataAccessProbe.h"
#include "support/BrowserFixtures.h"
#include "support/RecordingUrlOpener.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

namespace {

QString home(const QString &relative)
{
    return QDir::homePath() + QLatin1Char('/') + relative;
}

} // namespace

class TestPermissions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(QDir::homePath().contains(QLatin1String("halvest-test-"))); }
    void init() { BrowserFixtures::resetHome(); }

    void probe()
    {
        // No browser at all: nothing is withheld.
        QVERIFY(BrowserDataAccessProbe().hasFullDiskAccess());

        // A root that exists but cannot be listed (here a file in its place).
        QVERIFY(TestSupport::writeFile(home(".config/google-chrome"), "not a folder"));
        QVERIFY(!BrowserDataAccessProbe().hasFullDiskAccess());

        // Any later browser whose root opens is enough.
        QVERIFY(QDir().mkpath(home(".mozilla/firefox")));
        QVERIFY(BrowserDataAccessProbe().hasFullDiskAccess());
    }

    void probeUnreadableRoot()
    {
        if (::geteuid() == 0)
            QSKIP("file modes do not stop root from listing");
        const QString root = home(".config/chromium");
        QVERIFY(QDir().mkpath(root));
        QVERIFY(QFile::setPermissions(root, {}));
        const bool granted = BrowserDataAccessProbe().hasFullDiskAccess();
        QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!granted);
    }

    void settingsLink()
    {
        const QString marker = home("flatpak-info");
        BrowserDataAccessProbe outside(marker);
        QVERIFY(!outside.isInsideFlatpak());
        RecordingUrlOpener opener;
        // Outside a sandbox, with every browser folder readable, there is
        // nothing to fix and nothing opens.
        QVERIFY(QDir().mkpath(home(".mozilla/firefox")));
        outside.openFullDiskAccessSettings(opener);
        QVERIFY(opener.openedUrls().isEmpty());
        // One that cannot be read: its parent folder opens, where the file
        // manager shows and changes its permissions.
        QVERIFY(TestSupport::writeFile(home(".config/chromium"), "not a folder"));
        QCOMPARE(BrowserDataAccessProbe::firstUnreadableRoot(), home(".config/chromium"));
        outside.openFullDiskAccessSettings(opener);
        QCOMPARE(opener.openedUrls(), QList<QUrl>{QUrl::fromLocalFile(home(".config"))});
        opener = RecordingUrlOpener();

        // Inside one, the software centre's page, every time it is asked.
        QVERIFY(TestSupport::writeFile(marker, "[Application]\nname=app.halvest.Halvest\n"));
        BrowserDataAccessProbe inside(marker);
        QVERIFY(inside.isInsideFlatpak());
        FullDiskAccessProbe &port = inside;
        port.openFullDiskAccessSettings(opener);
        port.openFullDiskAccessSettings(opener);
        const QUrl page(QStringLiteral("appstream://app.halvest.Halvest"));
        QCOMPARE(opener.openedUrls(), (QList<QUrl>{page, page}));
    }
};

QTEST_GUILESS_MAIN(TestPermissions)
#include "test_permissions.moc"
