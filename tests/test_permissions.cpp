#include "core/history/Permissions.h"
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
        QVERIFY(Permissions::hasFullDiskAccess());

        // A root that exists but cannot be listed (here a file in its place).
        QVERIFY(TestSupport::writeFile(home(".config/google-chrome"), "not a folder"));
        QVERIFY(!Permissions::hasFullDiskAccess());

        // Any later browser whose root opens is enough.
        QVERIFY(QDir().mkpath(home(".mozilla/firefox")));
        QVERIFY(Permissions::hasFullDiskAccess());
    }

    void probeUnreadableRoot()
    {
        if (::geteuid() == 0)
            QSKIP("file modes do not stop root from listing");
        const QString root = home(".config/chromium");
        QVERIFY(QDir().mkpath(root));
        QVERIFY(QFile::setPermissions(root, {}));
        const bool granted = Permissions::hasFullDiskAccess();
        QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!granted);
    }

    void settingsLink()
    {
        RecordingUrlOpener opener;
        // Outside a sandbox, with every browser folder readable, there is
        // nothing to fix and nothing opens.
        QVERIFY(QDir().mkpath(home(".mozilla/firefox")));
        Permissions::openFullDiskAccessSettings(opener, false);
        QVERIFY(opener.openedUrls().isEmpty());
        // One that cannot be read: its parent folder opens, where the file
        // manager shows and changes its permissions.
        QVERIFY(TestSupport::writeFile(home(".config/chromium"), "not a folder"));
        Permissions::openFullDiskAccessSettings(opener, false);
        QCOMPARE(opener.openedUrls(), QList<QUrl>{QUrl::fromLocalFile(home(".config"))});
        opener = RecordingUrlOpener();

        Permissions::openFullDiskAccessSettings(opener, true);
        Permissions::openFullDiskAccessSettings(opener, true);
        const QUrl page(QStringLiteral("appstream://app.halvest.desktop"));
        QCOMPARE(opener.openedUrls(), (QList<QUrl>{page, page}));

        const QString marker = home("flatpak-info");
        QVERIFY(!Permissions::isInsideFlatpak(marker));
        QVERIFY(TestSupport::writeFile(marker, "[Application]\nname=app.halvest.desktop\n"));
        QVERIFY(Permissions::isInsideFlatpak(marker));
    }
};

QTEST_GUILESS_MAIN(TestPermissions)
#include "test_permissions.moc"
