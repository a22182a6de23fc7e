/*
 * Tests a login item that creates and removes an XDG autostart desktop entry under a given config
 * folder. It also checks which entries count as switched off by the desktop, and how a folder that
 * cannot be created is reported. A data-driven test checks how the executable path is escaped for
 * the Exec key. Each test builds the item over a fresh temporary folder, so no test touches the
 * real user config or sees another test's files.
 */
#include "platform/XdgAutostartLoginItem.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestLoginItem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void enableWritesTheAutostartEntry()
    {
        QTemporaryDir config;
        // The second argument is used as the config folder, and the entry goes into its autostart
        // subfolder. The path contains a space, so the Exec check below also shows that such a
        // path is quoted.
        XdgAutostartLoginItem item(QStringLiteral("/opt/Halvest App/bin/halvest"), config.path());
        QVERIFY(!item.isEnabled());
        QString error;
        QVERIFY(item.setEnabled(true, error));
        QCOMPARE(item.entryPath(), config.filePath(QStringLiteral("autostart/app.halvest.Halvest.desktop")));
        const QByteArray text = TestSupport::readFile(item.entryPath());
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY(text.contains("\nType=Application\n"));
        QVERIFY(text.contains("\nExec=\"/opt/Halvest App/bin/halvest\"\n"));
        QVERIFY(text.contains("\nIcon=app.halvest.Halvest\n"));
        // Only the key's presence is checked here, not the delay it is given.
        QVERIFY(text.contains("\nX-GNOME-Autostart-Delay="));
        QVERIFY(item.isEnabled());
        // Written through a temporary file: nothing else is left behind.
        QCOMPARE(QDir(config.filePath(QStringLiteral("autostart"))).entryList(QDir::Files | QDir::Hidden).size(), 1);

        QVERIFY(item.setEnabled(false, error));
        QVERIFY(!QFile::exists(item.entryPath()));
        QVERIFY(!item.isEnabled());
        // Disabling when no entry file exists still returns true.
        QVERIFY(item.setEnabled(false, error)); // nothing to remove is fine
    }

    // Hidden=true, or the desktop-specific enabled key set to false, switches the entry off when
    // the key sits in the main [Desktop Entry] group. The same key under another group does not.
    void entrySwitchedOffByTheDesktop()
    {
        QTemporaryDir config;
        XdgAutostartLoginItem item(QStringLiteral("/usr/bin/halvest"), config.path());
        QVERIFY(
            TestSupport::writeFile(item.entryPath(), "[Desktop Entry]\nType=Application\nExec=halvest\nHidden=true\n"));
        QVERIFY(!item.isEnabled());
        QVERIFY(TestSupport::writeFile(item.entryPath(),
                                       "[Desktop Entry]\nExec=halvest\nX-GNOME-Autostart-enabled=false\n"));
        QVERIFY(!item.isEnabled());
        // Here Hidden=true belongs to the [Desktop Action x] group, not the main one, so isEnabled
        // must still report true.
        QVERIFY(TestSupport::writeFile(item.entryPath(),
                                       "[Desktop Entry]\nExec=halvest\n[Desktop Action x]\nHidden=true\n"));
        QVERIFY(item.isEnabled());
    }

    void unwritableFolderIsReported()
    {
        QTemporaryDir config;
        // A regular file named autostart stands where the folder must be created. setEnabled has
        // to fail, fill error and leave the item disabled.
        QVERIFY(TestSupport::writeFile(config.filePath(QStringLiteral("autostart")), "a file where the folder goes"));
        XdgAutostartLoginItem item(QStringLiteral("/usr/bin/halvest"), config.path());
        QString error;
        QVERIFY(!item.setEnabled(true, error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!item.isEnabled());
    }

    void execArguments_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << QStringLiteral("/usr/bin/halvest") << QStringLiteral("/usr/bin/halvest");
        QTest::newRow("space") << QStringLiteral("/a b/halvest") << QStringLiteral("\"/a b/halvest\"");
        // The path is quoted, and each quote or dollar gets two backslashes in front: one from
        // quoting inside Exec and one from the file's own string escaping of that backslash.
        QTest::newRow("quote and dollar") << QStringLiteral("/a\"$b") << QStringLiteral("\"/a\\\\\"\\\\$b\"");
        // By the same two escaping steps, a single backslash in the path becomes four in the file.
        QTest::newRow("backslash") << QStringLiteral("/a\\b") << QStringLiteral("\"/a\\\\\\\\b\"");
        // A percent sign is doubled because Exec treats % as the start of a field code. The path
        // has no space or reserved character, so it is not quoted.
        QTest::newRow("percent") << QStringLiteral("/100%/halvest") << QStringLiteral("/100%%/halvest");
    }

    void execArguments()
    {
        QFETCH(QString, argument);
        QFETCH(QString, written);
        // execArgument is static, so it is checked without building an item or a folder.
        QCOMPARE(XdgAutostartLoginItem::execArgument(argument), written);
    }
};

QTEST_GUILESS_MAIN(TestLoginItem)
#include "test_login_item.moc"
