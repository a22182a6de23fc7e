#include "core/history/BrowserRoots.h"
#include "core/history/HistoryScannerDetail.h"
#include "core/history/ProfileDiscovery.h"
#include "support/BrowserFixtures.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <utime.h>

using namespace BrowserFixtures;
namespace Scanner = BrowserHistoryScanner;
namespace Detail = BrowserHistoryScanner::detail;

namespace {

QString home(const QString &relative)
{
    return QDir::homePath() + QLatin1Char('/') + relative;
}

bool touch(const QString &path, qint64 secondsSinceEpoch = 0)
{
    if (!TestSupport::writeFile(path, QByteArray()))
        return false;
    if (secondsSinceEpoch == 0)
        return true;
    struct utimbuf times
    {
        secondsSinceEpoch, secondsSinceEpoch
    };
    return ::utime(QFile::encodeName(path).constData(), &times) == 0;
}

QStringList ids(const QList<BrowserProfileRef> &refs)
{
    QStringList list;
    for (const auto &ref : refs)
        list.append(ref.id());
    return list;
}

} // namespace

class TestDiscovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QDir::homePath().contains(QLatin1String("halvest-test-")));
        qunsetenv("XDG_CONFIG_HOME");
    }

    void init() { resetHome(); }

    void chromiumProfilesSortedAndNamed()
    {
        const QString root = home(".config/google-chrome");
        for (const char *dir : {"Profile 2", "Guest Profile", "Default", "System Profile", "Profile 10", "Profile 4",
                                ".Profile 5", "profile 6"})
            QVERIFY(touch(root + '/' + dir + "/History"));
        QVERIFY(QDir().mkpath(root + "/Profile 3")); // named in Local State, but without history
        QVERIFY(touch(root + "/Profile 7/Cookies"));
        QVERIFY(touch(root + "/Profile 8")); // a file, not a profile folder
        QVERIFY(TestSupport::writeFile(
            root + "/Local State",
            localState({{"Default", "Personal"}, {"Profile 3", "Ghost"}, {"Profile 10", "Work — ünicode"}})));

        const auto profiles = Detail::discoverChromiumProfiles(BrowserKind::chrome);
        const QList<BrowserProfileRef> expected{
            {BrowserKind::chrome, "Default", u"Google Chrome — Personal"_qs},
            {BrowserKind::chrome, "Guest Profile", u"Google Chrome — Guest Profile"_qs},
            {BrowserKind::chrome, "Profile 10", u"Google Chrome — Work — ünicode"_qs},
            {BrowserKind::chrome, "Profile 2", u"Google Chrome — Profile 2"_qs},
            {BrowserKind::chrome, "Profile 4", u"Google Chrome — Profile 4"_qs},
        };
        QCOMPARE(profiles, expected);
    }

    void malformedLocalState_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("defaultName");
        QTest::newRow("not json") << QByteArray("{\"profile\": ") << "Default";
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe garbage", 12) << "Default";
        QTest::newRow("array root") << QByteArray("[{\"profile\":{}}]") << "Default";
        QTest::newRow("no profile") << QByteArray("{\"browser\":{}}") << "Default";
        QTest::newRow("info_cache is a list")
            << QByteArray("{\"profile\":{\"info_cache\":[{\"name\":\"X\"}]}}") << "Default";
        QTest::newRow("name not a string")
            << QByteArray("{\"profile\":{\"info_cache\":{\"Default\":{\"name\":7}}}}") << "Default";
        QTest::newRow("entry not an object, others kept")
            << QByteArray("{\"profile\":{\"info_cache\":{\"Profile 1\":\"Work\",\"Default\":{\"name\":\"Home\"}}}}")
            << "Home";
        QTest::newRow("empty file") << QByteArray() << "Default";
    }

    void malformedLocalState()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, defaultName);
        const QString root = home(".config/BraveSoftware/Brave-Browser");
        QVERIFY(touch(root + "/Default/History"));
        QVERIFY(touch(root + "/Profile 1/History"));
        QVERIFY(TestSupport::writeFile(root + "/Local State", content));
        const auto profiles = Detail::discoverChromiumProfiles(BrowserKind::brave);
        QCOMPARE(profiles.size(), 2);
        QCOMPARE(profiles[0].displayName, u"Brave — "_qs + defaultName);
        QCOMPARE(profiles[1].displayName, u"Brave — Profile 1"_qs);
    }

    void firefoxLabels_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("label");
        QTest::newRow("default") << "k3x9f2ab.default"
                                 << "Default";
        QTest::newRow("no dot") << "work"
                                << "work";
        QTest::newRow("several dots") << "abc.default-release.old"
                                      << "Default-release.old";
        QTest::newRow("words") << "abc.my WORK  profile"
                               << "My Work  Profile";
        QTest::newRow("empty parts") << "abc..x.."
                                     << "X";
        QTest::newRow("nothing after the dot") << "abc."
                                               << "abc.";
        QTest::newRow("leading dot") << ".hidden.name"
                                     << "Name";
        QTest::newRow("accented") << "abc.élan ÉCOLE"
                                  << "Élan École";
    }

    void firefoxLabels()
    {
        QFETCH(QString, folder);
        QFETCH(QString, label);
        QCOMPARE(Detail::firefoxProfileLabel(folder), label);
    }

    void firefoxProfiles()
    {
        const QString root = home(".mozilla/firefox");
        QVERIFY(touch(root + "/k3x9f2ab.default/places.sqlite"));
        QVERIFY(touch(root + "/work/places.sqlite"));
        QVERIFY(touch(root + "/zz.empty/cookies.sqlite"));
        QVERIFY(touch(root + "/profiles.ini"));
        QStringList names;
        for (const auto &ref : Detail::discoverFirefoxProfiles())
            names.append(ref.displayName);
        names.sort();
        QCOMPARE(names, (QStringList{u"Firefox — Default"_qs, u"Firefox — work"_qs}));
    }

    void everythingInKindOrder()
    {
        QVERIFY(Scanner::discoverProfiles().isEmpty());

        QVERIFY(touch(home(".mozilla/firefox/a.default/places.sqlite")));
        QVERIFY(touch(home("snap/chromium/common/chromium/Default/History")));
        QVERIFY(touch(home(".var/app/com.microsoft.Edge/config/microsoft-edge/Profile 1/History")));
        QVERIFY(touch(home(".config/google-chrome/Default/History")));
        QVERIFY(touch(home(".config/google-chrome-unstable/Default/History")));
        // Neither Arc nor Safari exists on Linux, even where macOS keeps them.
        QVERIFY(touch(home("Library/Safari/History.db")));
        QVERIFY(touch(home("Library/Application Support/Arc/User Data/Default/History")));

        QCOMPARE(ids(Scanner::discoverProfiles()),
                 (QStringList{"chrome:Default", "chrome_canary:Default", "edge:Profile 1", "chromium:Default",
                              "firefox:a.default"}));
    }

    void rootChoice()
    {
        // None exists: the first listed.
        QCOMPARE(BrowserRoots::userDataRoot(BrowserKind::chromium), home(".config/chromium"));
        QVERIFY(!BrowserRoots::userDataRoot(BrowserKind::arc));
        QVERIFY(!BrowserRoots::userDataRoot(BrowserKind::safari));

        // Several exist: the most recent history wins, wherever it is listed.
        QVERIFY(touch(home(".config/chromium/Default/History"), 1'600'000'000));
        QVERIFY(touch(home("snap/chromium/common/chromium/Profile 1/History"), 1'700'000'000));
        QVERIFY(QDir().mkpath(home(".var/app/org.chromium.Chromium/config/chromium/Default")));
        QCOMPARE(BrowserRoots::userDataRoot(BrowserKind::chromium), home("snap/chromium/common/chromium"));
        // A running browser writes its log first.
        QVERIFY(touch(home(".config/chromium/Default/History-journal"), 1'750'000'000));
        QCOMPARE(BrowserRoots::userDataRoot(BrowserKind::chromium), home(".config/chromium"));

        // An existing root without history beats one that does not exist.
        QVERIFY(QDir().mkpath(home(".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser")));
        QCOMPARE(BrowserRoots::userDataRoot(BrowserKind::brave),
                 home(".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser"));

        // Newer Firefox follows XDG_CONFIG_HOME.
        const QString xdg = home("xdg-config");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg));
        QVERIFY(touch(home(".mozilla/firefox/a.default/places.sqlite"), 1'600'000'000));
        QVERIFY(touch(xdg + "/mozilla/firefox/b.default/places.sqlite", 1'700'000'000));
        const auto firefox = BrowserRoots::userDataRoot(BrowserKind::firefox);
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(firefox, xdg + "/mozilla/firefox");
    }
};

QTEST_GUILESS_MAIN(TestDiscovery)
#include "test_discovery.moc"
