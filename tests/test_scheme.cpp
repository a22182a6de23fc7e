#include "support/AppProcess.h"
#include "support/TestSupport.h"

#include "app/SingleInstance.h"
#include "core/settings/Config.h"
#include "platform/SecretServiceCredentialStore.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <csignal>

using TestSupport::Run;
using TestSupport::run;

// Halvest as the desktop knows it: installed by `cmake --install`, its entry
// registered for halvest: links with xdg-mime, and started by xdg-open.
class TestScheme : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_prefix;
    QString m_opened;
    QProcessEnvironment m_environment;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under xvfb-run");
        m_prefix = m_dir.filePath(QStringLiteral("prefix"));
        // The "browser" records what Halvest opens; halvest: links go through
        // the real xdg-open, which the test calls by its full path.
        m_opened = m_dir.filePath(QStringLiteral("opened.txt"));
        m_environment = AppProcess::withRecordingOpener(m_dir.filePath(QStringLiteral("bin")), m_opened);
        m_environment.insert(QStringLiteral("PATH"),
                             m_prefix + QStringLiteral("/bin:") + m_environment.value(QStringLiteral("PATH")));

        Config::Data config = Config::Data::defaults();
        config.hasCompletedOnboarding = true;
        Config::save(config);
    }

    void installsAValidEntryAndIcon()
    {
        const Run install = run(
            QStringLiteral(HALVEST_CMAKE),
            {QStringLiteral("--install"), QStringLiteral(HALVEST_BUILD_DIR), QStringLiteral("--prefix"), m_prefix},
            m_environment);
        QVERIFY2(install.exitCode == 0, install.output.constData());
        QVERIFY(QFileInfo(m_prefix + QStringLiteral("/bin/halvest")).isExecutable());
        QVERIFY(
            QFileInfo::exists(m_prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/app.halvest.Halvest.svg")));
        const QString entry = m_prefix + QStringLiteral("/share/applications/app.halvest.Halvest.desktop");
        const Run validate = run(QStringLiteral("desktop-file-validate"), {entry}, m_environment);
        QCOMPARE(validate.exitCode, 0);
        QCOMPARE(validate.output, QByteArray());
        const QByteArray text = TestSupport::readFile(entry);
        QVERIFY(text.contains("\nMimeType=x-scheme-handler/halvest;\n"));
        QVERIFY(text.contains("\nExec=halvest %u\n"));
        // The AppStream component is the same app as the entry.
        const QByteArray metainfo
            = TestSupport::readFile(m_prefix + QStringLiteral("/share/metainfo/app.halvest.Halvest.metainfo.xml"));
        QVERIFY(metainfo.contains("<id>app.halvest.Halvest</id>"));
        QVERIFY(metainfo.contains("<launchable type=\"desktop-id\">app.halvest.Halvest.desktop</launchable>"));

        // Registered for this user, as the run command does it.
        const QString applications = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
        QVERIFY(QDir().mkpath(applications));
        QVERIFY(QFile::copy(entry, applications + QStringLiteral("/app.halvest.Halvest.desktop")));
        QCOMPARE(run(QStringLiteral("xdg-mime"),
                     {QStringLiteral("default"), QStringLiteral("app.halvest.Halvest.desktop"),
                      QStringLiteral("x-scheme-handler/halvest")},
                     m_environment)
                     .exitCode,
                 0);
        const Run query
            = run(QStringLiteral("xdg-mime"),
                  {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/halvest")},
                  m_environment);
        QCOMPARE(query.output.trimmed(), QByteArray("app.halvest.Halvest.desktop"));
    }

    // Started by a link while none runs, Halvest becomes the instance; the
    // link itself is refused (nobody started a sign-in) without a trace.
    // Started by a link for a sign-in the instance began, it signs in.
    void linksReachTheInstance()
    {
        QProcess cold;
        cold.setProcessEnvironment(m_environment);
        cold.start(QStringLiteral("/usr/bin/xdg-open"), {QStringLiteral("halvest://auth-callback?token=hv_unasked")});
        const QString window = AppProcess::waitForWindow();
        QVERIFY(!window.isEmpty());
        QCOMPARE(cold.state(), QProcess::Running); // xdg-open waits for the instance it started
        // The window's class is what the entry says it is, so an X11 shell
        // shows Halvest's name and icon for it.
        const QByteArray entry
            = TestSupport::readFile(m_prefix + QStringLiteral("/share/applications/app.halvest.Halvest.desktop"));
        const qsizetype wmClassAt = entry.indexOf("\nStartupWMClass=");
        QVERIFY(wmClassAt >= 0);
        const QByteArray wmClass = entry.mid(wmClassAt + 16, entry.indexOf('\n', wmClassAt + 1) - wmClassAt - 16);
        const Run classOf
            = run(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("WM_CLASS")}, m_environment);
        QCOMPARE(classOf.output.trimmed(), "WM_CLASS(STRING) = \"halvest\", \"" + wmClass + '"');
        QCOMPARE(SecretServiceCredentialStore().getToken(), std::nullopt);

        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"),
                                   {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}),
                 0);
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("space")}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!TestSupport::readFile(m_opened).isEmpty(), 15000);
        const QString state = QUrlQuery(QUrl(QString::fromUtf8(TestSupport::readFile(m_opened).trimmed())))
                                  .queryItemValue(QStringLiteral("state"));
        QVERIFY(!state.isEmpty());

        // A page that did not start this sign-in cannot finish it. The
        // instance takes one start at a time, each to its end: once a later
        // start has been answered, the link has been handled.
        const Run forged = run(QStringLiteral("/usr/bin/xdg-open"),
                               {QStringLiteral("halvest://auth-callback?token=hv_forged&state=guess")}, m_environment);
        QCOMPARE(forged.exitCode, 0);
        QCOMPARE(AppProcess::runToEnd({}), 0);
        QCOMPARE(SecretServiceCredentialStore().getToken(), std::nullopt);

        const Run link = run(QStringLiteral("/usr/bin/xdg-open"),
                             {QStringLiteral("halvest://auth-callback?token=hv_scheme&state=") + state}, m_environment);
        QCOMPARE(link.exitCode, 0);
        QTRY_COMPARE_WITH_TIMEOUT(SecretServiceCredentialStore().getToken(),
                                  std::optional<QString>(QStringLiteral("hv_scheme")), 15000);

        // The instance's process id is the first line of its lock file.
        const qint64 instance
            = TestSupport::readFile(SingleInstance::defaultDirectory() + QStringLiteral("/instance.lock"))
                  .split('\n')
                  .value(0)
                  .toLongLong();
        QVERIFY(instance > 0);
        QCOMPARE(::kill(pid_t(instance), SIGTERM), 0);
        QVERIFY(cold.waitForFinished(15000));
    }
};

QTEST_GUILESS_MAIN(TestScheme)
#include "test_scheme.moc"
