#include "support/AppProcess.h"
#include "support/TestSupport.h"

#include "app/SingleInstance.h"
#include "core/settings/Config.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool listening(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

// The running Halvest's process id, from its instance lock.
qint64 instancePid()
{
    return TestSupport::readFile(SingleInstance::defaultDirectory() + QStringLiteral("/instance.lock"))
        .split('\n')
        .value(0)
        .toLongLong();
}

bool copyExecutable(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    return QFile::copy(from, to) && QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

// scripts/run where there is no systemd user session (a container, CI): it
// starts the archive service for the run, and the run ends with Halvest.
// The script runs from a copy of the checkout whose build step does nothing
// and whose build folder holds this build's programs.
class TestRunScript : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_root;
    quint16 m_port = 0;
    QProcessEnvironment m_environment;

    void startScript(QProcess &script)
    {
        script.setProcessEnvironment(m_environment);
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(QStringLiteral("bash"), {m_root + QStringLiteral("/scripts/run")});
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under xvfb-run");
        m_root = m_dir.filePath(QStringLiteral("checkout"));
        const QString source = QStringLiteral(HALVEST_SOURCE_DIR);
        QVERIFY(copyExecutable(source + QStringLiteral("/scripts/run"), m_root + QStringLiteral("/scripts/run")));
        QVERIFY(TestSupport::writeFile(m_root + QStringLiteral("/scripts/build"), "#!/bin/sh\nexit 0\n"));
        QVERIFY(QFile::setPermissions(m_root + QStringLiteral("/scripts/build"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        for (const char *file : {"/src/app/app.halvest.Halvest.desktop", "/src/app/icons/app.halvest.Halvest.svg"}) {
            QDir().mkpath(QFileInfo(m_root + QLatin1String(file)).absolutePath());
            QVERIFY(QFile::copy(source + QLatin1String(file), m_root + QLatin1String(file)));
        }
        const QString build = m_dir.filePath(QStringLiteral("build"));
        QDir().mkpath(build + QStringLiteral("/src/app"));
        QDir().mkpath(build + QStringLiteral("/server/src"));
        QVERIFY(QFile::link(AppProcess::binary(), build + QStringLiteral("/src/app/halvest")));
        QVERIFY(QFile::link(QStringLiteral(HALVEST_SERVER), build + QStringLiteral("/server/src/halvest-server")));

        // No user session: `systemctl --user` does not answer.
        const QString bin = m_dir.filePath(QStringLiteral("bin"));
        QVERIFY(TestSupport::writeFile(bin + QStringLiteral("/systemctl"), "#!/bin/sh\nexit 1\n"));
        QVERIFY(QFile::setPermissions(bin + QStringLiteral("/systemctl"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_environment = AppProcess::environment();
        m_environment.insert(QStringLiteral("PATH"), bin + u':' + m_environment.value(QStringLiteral("PATH")));
        m_environment.insert(QStringLiteral("HALVEST_BUILD_DIR"), build);

        m_port = freePort();
        QVERIFY(m_port != 0);
        const QString settings = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/halvest-server/server.json");
        QVERIFY(TestSupport::writeFile(settings,
                                       QStringLiteral("{\"port\": %1, \"dataDir\": \"%2\"}\n")
                                           .arg(m_port)
                                           .arg(m_dir.filePath(QStringLiteral("archive")))
                                           .toUtf8()));
        Config::Data config = Config::Data::defaults();
        config.hasCompletedOnboarding = true;
        Config::save(config);
    }

    // "Quit Halvest" (here SIGTERM, which quits the same way) ends the run:
    // the service stops and its port is free; the script says Halvest's
    // status.
    void theServiceStopsWithHalvest()
    {
        QProcess script;
        startScript(script);
        QTRY_VERIFY_WITH_TIMEOUT(instancePid() > 0 && listening(m_port), 60000);
        QVERIFY(!AppProcess::waitForWindow().isEmpty());
        QCOMPARE(::kill(pid_t(instancePid()), SIGTERM), 0);
        QVERIFY(script.waitForFinished(60000));
        const QByteArray output = script.readAll();
        QVERIFY2(script.exitCode() == 0, output.constData());
        QVERIFY2(output.contains("for this run only"), output.constData());
        QVERIFY(!listening(m_port));
    }

    // A Halvest already running gets the run's hand-over and uses the
    // service; the run, and the service, last until it quits.
    void aRunningHalvestKeepsTheService()
    {
        QProcess running;
        AppProcess::start(running);
        QTRY_VERIFY_WITH_TIMEOUT(instancePid() == running.processId(), 30000);
        QProcess script;
        startScript(script);
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += script.readAll()).contains("already running"), 60000);
        QVERIFY(listening(m_port));
        QCOMPARE(script.state(), QProcess::Running);

        running.terminate();
        QVERIFY(running.waitForFinished(15000));
        QVERIFY(script.waitForFinished(60000));
        QCOMPARE(script.exitCode(), 0);
        QVERIFY(!listening(m_port));
    }
};

QTEST_GUILESS_MAIN(TestRunScript)
#include "test_run_script.moc"
