#include "platform/DesktopIdentity.h"
#include "platform/XdgAutostartLoginItem.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

TestSupport::Run xdgMime(const QStringList &arguments, const QString &configHome, const QString &dataHome)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    // The generic lists, whatever desktop the tests run under.
    environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    environment.remove(QStringLiteral("DESKTOP_SESSION"));
    environment.remove(QStringLiteral("KDE_FULL_SESSION"));
    environment.remove(QStringLiteral("GNOME_DESKTOP_SESSION_ID"));
    return TestSupport::run(QStringLiteral("xdg-mime"), arguments, environment);
}

} // namespace

// What an earlier Halvest registered under its old name, "app.halvest.desktop",
// moves to the new one when Halvest starts.
class TestDesktopIdentity : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_config;
    QString m_data;

    QString config(const QString &path) const { return m_config + u'/' + path; }
    QString data(const QString &path) const { return m_data + u'/' + path; }

private Q_SLOTS:
    void init()
    {
        QDir(m_dir.path()).removeRecursively();
        m_config = m_dir.filePath(QStringLiteral("config"));
        m_data = m_dir.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(m_config) && QDir().mkpath(m_data));
    }

    void theIdIsNotTakenForAFileExtension()
    {
        QVERIFY(!DesktopIdentity::id().endsWith(QLatin1String(".desktop")));
        QCOMPARE(DesktopIdentity::entryName(), DesktopIdentity::id() + QStringLiteral(".desktop"));
        QVERIFY(DesktopIdentity::id() != DesktopIdentity::legacyId());
    }

    // The entry keeps what the user or the desktop set; its icon is renamed.
    void autostartEntryKeepsItsState_data()
    {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("enabled") << QByteArray() << true;
        QTest::newRow("switched off by the desktop") << QByteArray("Hidden=true\n") << false;
        QTest::newRow("switched off in GNOME") << QByteArray("X-GNOME-Autostart-enabled=false\n") << false;
    }

    void autostartEntryKeepsItsState()
    {
        QFETCH(QByteArray, extra);
        QFETCH(bool, enabled);
        const QString legacy = config(QStringLiteral("autostart/app.halvest.desktop.desktop"));
        const QByteArray text = "[Desktop Entry]\nType=Application\nName=Halvest\nIcon=app.halvest.desktop\n"
                                "Exec=\"/opt/old place/halvest\"\n"
            + extra;
        QVERIFY(TestSupport::writeFile(legacy, text));

        const QStringList changed = DesktopIdentity::moveLegacyRegistrations(m_config, m_data);
        XdgAutostartLoginItem item(QStringLiteral("/usr/bin/halvest"), m_config);
        QCOMPARE(changed, (QStringList{item.entryPath(), legacy}));
        QVERIFY(!QFileInfo::exists(legacy));
        QByteArray expected = text;
        expected.replace("Icon=app.halvest.desktop\n", "Icon=app.halvest.Halvest\n");
        QCOMPARE(TestSupport::readFile(item.entryPath()), expected);
        QCOMPARE(item.isEnabled(), enabled);

        // Once moved, a second start finds nothing to do.
        QCOMPARE(DesktopIdentity::moveLegacyRegistrations(m_config, m_data), QStringList());
    }

    // An entry of the new name stands; the old one only goes away.
    void newEntryWins()
    {
        const QString legacy = config(QStringLiteral("autostart/app.halvest.desktop.desktop"));
        const QString current = config(QStringLiteral("autostart/app.halvest.Halvest.desktop"));
        QVERIFY(TestSupport::writeFile(legacy, "[Desktop Entry]\nExec=old\n"));
        QVERIFY(TestSupport::writeFile(current, "[Desktop Entry]\nExec=new\nHidden=true\n"));
        QCOMPARE(DesktopIdentity::moveLegacyRegistrations(m_config, m_data), QStringList{legacy});
        QVERIFY(!QFileInfo::exists(legacy));
        QCOMPARE(TestSupport::readFile(current), QByteArray("[Desktop Entry]\nExec=new\nHidden=true\n"));
    }

    // Lists of desktop ids: the old id becomes the new one wherever it
    // stands, without doubling an id already there; other lines, comments
    // and other apps stay byte for byte.
    void associationsAreRenamedInPlace()
    {
        const QByteArray list = "# kept\n[Default Applications]\n"
                                "x-scheme-handler/halvest=app.halvest.desktop.desktop\n"
                                "text/plain=org.gnome.TextEditor.desktop;\n"
                                "[Added Associations]\n"
                                "x-scheme-handler/halvest=app.halvest.Halvest.desktop;app.halvest.desktop.desktop;\n"
                                "[Removed Associations]\n"
                                "x-scheme-handler/other=app.halvest.desktop.desktop;not-app.halvest.desktop.desktop;\n";
        const QByteArray moved
            = "# kept\n[Default Applications]\n"
              "x-scheme-handler/halvest=app.halvest.Halvest.desktop\n"
              "text/plain=org.gnome.TextEditor.desktop;\n"
              "[Added Associations]\n"
              "x-scheme-handler/halvest=app.halvest.Halvest.desktop;\n"
              "[Removed Associations]\n"
              "x-scheme-handler/other=app.halvest.Halvest.desktop;not-app.halvest.desktop.desktop;\n";
        const QByteArray unrelated = "[Default Applications]\ntext/plain=org.gnome.TextEditor.desktop;\n";
        QVERIFY(TestSupport::writeFile(config(QStringLiteral("mimeapps.list")), list));
        QVERIFY(TestSupport::writeFile(config(QStringLiteral("gnome-mimeapps.list")), list));
        QVERIFY(TestSupport::writeFile(config(QStringLiteral("kde-mimeapps.list")), unrelated));
        QVERIFY(TestSupport::writeFile(data(QStringLiteral("applications/mimeapps.list")), list));
        const QDateTime untouched = QFileInfo(config(QStringLiteral("kde-mimeapps.list"))).lastModified();

        const QStringList changed = DesktopIdentity::moveLegacyRegistrations(m_config, m_data);
        QCOMPARE(changed.size(), 3);
        QCOMPARE(TestSupport::readFile(config(QStringLiteral("mimeapps.list"))), moved);
        QCOMPARE(TestSupport::readFile(config(QStringLiteral("gnome-mimeapps.list"))), moved);
        QCOMPARE(TestSupport::readFile(data(QStringLiteral("applications/mimeapps.list"))), moved);
        QCOMPARE(TestSupport::readFile(config(QStringLiteral("kde-mimeapps.list"))), unrelated);
        QCOMPARE(QFileInfo(config(QStringLiteral("kde-mimeapps.list"))).lastModified(), untouched);
    }

    // What an earlier `scripts/run` left: its desktop entry and icon in the
    // user's data folder, registered with xdg-mime. After the move xdg-mime
    // itself names the new entry as the handler of halvest: links.
    void userRegistrationMovesAsAWhole()
    {
        const QString legacyEntry = data(QStringLiteral("applications/app.halvest.desktop.desktop"));
        QVERIFY(TestSupport::writeFile(legacyEntry,
                                       "[Desktop Entry]\nType=Application\nName=Halvest\n"
                                       "Exec=\"/home/me/halvest/build/src/app/halvest\" %u\n"
                                       "Icon=app.halvest.desktop\n"
                                       "MimeType=x-scheme-handler/halvest;\n"));
        QVERIFY(TestSupport::writeFile(data(QStringLiteral("icons/hicolor/scalable/apps/app.halvest.desktop.svg")),
                                       "<svg/>"));
        const TestSupport::Run registered
            = xdgMime({QStringLiteral("default"), QStringLiteral("app.halvest.desktop.desktop"),
                       QStringLiteral("x-scheme-handler/halvest")},
                      m_config, m_data);
        QCOMPARE(registered.exitCode, 0);
        QVERIFY(QProcess::execute(QStringLiteral("update-desktop-database"),
                                  {QStringLiteral("-q"), data(QStringLiteral("applications"))})
                == 0);

        DesktopIdentity::moveLegacyRegistrations(m_config, m_data);
        QVERIFY(!QFileInfo::exists(legacyEntry));
        const QByteArray entry
            = TestSupport::readFile(data(QStringLiteral("applications/app.halvest.Halvest.desktop")));
        QVERIFY(entry.contains("\nIcon=app.halvest.Halvest\n"));
        QVERIFY(entry.contains("\nExec=\"/home/me/halvest/build/src/app/halvest\" %u\n"));
        QCOMPARE(TestSupport::readFile(data(QStringLiteral("icons/hicolor/scalable/apps/app.halvest.Halvest.svg"))),
                 QByteArray("<svg/>"));
        QVERIFY(!QFileInfo::exists(data(QStringLiteral("icons/hicolor/scalable/apps/app.halvest.desktop.svg"))));
        QVERIFY(!TestSupport::readFile(data(QStringLiteral("applications/mimeinfo.cache")))
                     .contains("app.halvest.desktop.desktop"));

        const TestSupport::Run query
            = xdgMime({QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/halvest")},
                      m_config, m_data);
        QCOMPARE(query.output.trimmed(), QByteArray("app.halvest.Halvest.desktop"));
    }
};

QTEST_GUILESS_MAIN(TestDesktopIdentity)
#include "test_desktop_identity.moc"
