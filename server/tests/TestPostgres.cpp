/*
 * Starts one private PostgreSQL cluster per test binary, hands out fresh databases on it, and
 * switches test runs between SQLite and PostgreSQL. shared() builds the server lazily: initialise
 * finds the binaries, hands the folder to nobody when running as root, runs initdb, puts a
 * password rule first in pg_hba.conf and starts the server. A failure is kept in failure(), so
 * later calls return null without trying again. runOnBoth runs the whole test object on SQLite and
 * then on PostgreSQL, ORs the two statuses, and shuts the server down before returning.
 */
#include "TestPostgres.h"

#include "storage/db/PostgresDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr auto kSuperuser = "halvest";
constexpr auto kPasswordRole = TestPostgres::kPasswordRole;

// Function-local statics are built on first use, so no static initialisation order between files
// comes into play.
std::unique_ptr<TestPostgres> &instance()
{
    static std::unique_ptr<TestPostgres> server;
    return server;
}

QString &failure()
{
    static QString reason;
    return reason;
}

TestBackend::Kind &backend()
{
    static TestBackend::Kind kind = TestBackend::Kind::Sqlite;
    return kind;
}

// The folder of initdb and pg_ctl: on PATH, else Debian's versioned folder.
QString findBinDir()
{
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("pg_ctl"));
    if (!onPath.isEmpty())
        return QFileInfo(onPath).absolutePath();
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList entries = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Version folders are sorted by number, highest first, so the newest installed major version
    // is tried first; a name that is not a number counts as 0.
    std::sort(entries.begin(), entries.end(), [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const QString &version : std::as_const(entries)) {
        const QString bin = versions.filePath(version + QStringLiteral("/bin"));
        if (QFileInfo(bin + QStringLiteral("/pg_ctl")).isExecutable())
            return bin;
    }
    return {};
}

} // namespace

TestPostgres *TestPostgres::shared()
{
    // Start-up is tried once: after a failure the reason is non-empty and shared() returns null
    // for the rest of the run.
    if (!instance() && failure().isEmpty()) {
        std::unique_ptr<TestPostgres> server(new TestPostgres);
        QString error;
        if (server->initialise(&error)) {
            instance() = std::move(server);
            // Static destruction order is not ours to choose: stop it at exit.
            std::atexit([] { instance().reset(); });
        } else {
            // Some failure paths can leave error empty; a fixed text keeps failure() non-empty so
            // the attempt is not repeated.
            failure() = error.isEmpty() ? QStringLiteral("cannot start PostgreSQL") : error;
        }
    }
    return instance().get();
}

void TestPostgres::shutdown()
{
    instance().reset();
}

QString TestPostgres::unavailableReason()
{
    return failure();
}

bool TestPostgres::run(const QStringList &command, QString *error) const
{
    QProcess process;
    QStringList arguments = command;
    // The first word names a program in the binary folder; the rest are its arguments.
    QString program = m_bin + QLatin1Char('/') + arguments.takeFirst();
    if (m_asNobody) {
        // runuser needs root, and m_asNobody is set only when the effective uid is 0.
        arguments
            = QStringList{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), program} + arguments;
        program = QStringLiteral("runuser");
    }
    // Merged channels put the command's error output into the same buffer quoted in the failure
    // message.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Each command gets two minutes; a timeout, a crash or a non-zero exit is a failure, reported
    // with the command's output.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("%1 failed: %2").arg(command.first(), QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

bool TestPostgres::initialise(QString *error)
{
    m_bin = findBinDir();
    if (m_bin.isEmpty()) {
        *error = QStringLiteral("PostgreSQL's initdb and pg_ctl are not installed (Debian: postgresql)");
        return false;
    }
    if (!m_dir.isValid()) {
        *error = QStringLiteral("cannot create a folder for PostgreSQL: %1").arg(m_dir.errorString());
        return false;
    }
    // PostgreSQL refuses to run as root, so the folder goes to nobody and every command below runs
    // through runuser as nobody.
    if (geteuid() == 0) {
        const passwd *nobody = getpwnam("nobody");
        if (!nobody || chown(QFile::encodeName(m_dir.path()).constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
            *error = QStringLiteral("running as root and cannot hand a folder to the user nobody");
            return false;
        }
        m_asNobody = true;
    }
    if (!run({QStringLiteral("initdb"), QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")),
              QStringLiteral("-U"), QString::fromLatin1(kSuperuser), QStringLiteral("--auth=trust"),
              QStringLiteral("--encoding=UTF8"), QStringLiteral("--locale=C.UTF-8"), QStringLiteral("--no-sync")},
             error))
        return false;
    // Every role signs in without a password, but this one, so a wrong
    // password can be tried.
    QFile hba(m_dir.filePath(QStringLiteral("data/pg_hba.conf")));
    if (!hba.open(QIODevice::ReadWrite)) {
        *error = QStringLiteral("cannot read pg_hba.conf: %1").arg(hba.errorString());
        return false;
    }
    // pg_hba.conf is matched from the top, so the password rule placed first applies to that role
    // before any rule initdb wrote.
    const QByteArray rules = "local all " + QByteArray(kPasswordRole) + " scram-sha-256\n" + hba.readAll();
    // The new text is longer than the old, so writing it from offset 0 replaces the file entirely
    // and leaves no old tail.
    if (!hba.seek(0) || hba.write(rules) != rules.size()) {
        *error = QStringLiteral("cannot write pg_hba.conf: %1").arg(hba.errorString());
        return false;
    }
    hba.close();
    return start();
}

bool TestPostgres::start()
{
    // No TCP at all, and no waiting for the disk. Commits still reach the
    // WAL before they return, so a test that stops the server abruptly
    // finds every committed row after the restart.
    const QString options
        = QStringLiteral("-h '' -k %1 -c fsync=off -c full_page_writes=off -c max_connections=60").arg(m_dir.path());
    QString error;
    m_running = run({QStringLiteral("pg_ctl"), QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")),
                     QStringLiteral("-l"), m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
                     QStringLiteral("-o"), options, QStringLiteral("start")},
                    &error);
    // A failed restart also becomes the reason shared() reports.
    if (!m_running)
        failure() = error;
    return m_running;
}

bool TestPostgres::stop()
{
    if (!m_running)
        return true;
    QString error;
    // Immediate mode stops the server without a clean shutdown, as a crash would; m_running stays
    // true only when pg_ctl itself fails.
    m_running = !run({QStringLiteral("pg_ctl"), QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")),
                      QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
                     &error);
    if (m_running)
        qWarning("%s", qPrintable(error));
    return !m_running;
}

TestPostgres::~TestPostgres()
{
    // Stopping here lets a server left running by a test be stopped when the object goes, whether
    // from shutdown() or at exit.
    stop();
}

QString TestPostgres::uri(const QString &databaseName) const
{
    return uri(databaseName, QString::fromLatin1(kSuperuser));
}

QString TestPostgres::uri(const QString &databaseName, const QString &role, const QString &password) const
{
    const QString userInfo = password.isEmpty()
        ? QString()
        : role + QLatin1Char(':') + QString::fromLatin1(QUrl::toPercentEncoding(password)) + QLatin1Char('@');
    // The host is the socket folder, percent-encoded so its slashes do not break the URI.
    QString text = QStringLiteral("postgresql://%1/%2?host=%3")
                       .arg(userInfo, databaseName, QString::fromLatin1(QUrl::toPercentEncoding(m_dir.path())));
    if (password.isEmpty())
        text += QStringLiteral("&user=") + role;
    return text;
}

QString TestPostgres::createDatabase()
{
    QString error;
    // The maintenance database "postgres" is used as the superuser, since a new database cannot be
    // created from inside itself.
    const auto admin = PostgresDatabase::connect(uri(QStringLiteral("postgres")), &error);
    if (!admin) {
        qWarning("cannot reach the tests' PostgreSQL: %s", qPrintable(error));
        return {};
    }
    // The name is ours, made of letters and digits: no input reaches this SQL.
    const QString name = QStringLiteral("archive_%1").arg(++m_databases);
    if (!admin->exec(QStringLiteral("CREATE DATABASE %1").arg(name).toLatin1().constData(), &error)) {
        qWarning("cannot create a database: %s", qPrintable(error));
        return {};
    }
    return uri(name);
}

namespace TestBackend {

Kind current()
{
    return backend();
}

void set(Kind kind)
{
    backend() = kind;
}

QString name()
{
    return backend() == Kind::Postgres ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite");
}

QString freshDatabase()
{
    // On SQLite an empty setting lets the service use its own file in the data folder.
    if (backend() != Kind::Postgres)
        return {};
    TestPostgres *server = TestPostgres::shared();
    return server ? server->createDatabase() : QString();
}

int runOnBoth(QObject *test, int argc, char **argv)
{
    set(Kind::Sqlite);
    int status = QTest::qExec(test, argc, argv);
    if (qEnvironmentVariableIntValue("HALVEST_SKIP_POSTGRES") == 1)
        return status;
    // If PostgreSQL cannot start, the run fails with status 1 even when the SQLite pass succeeded;
    // only HALVEST_SKIP_POSTGRES=1 avoids this.
    if (!TestPostgres::shared()) {
        std::fprintf(stderr, "PostgreSQL for the tests did not start: %s\n",
                     qPrintable(TestPostgres::unavailableReason()));
        return 1;
    }
    std::fprintf(stderr, "--- the same cases on PostgreSQL ---\n");
    set(Kind::Postgres);
    // OR keeps a non-zero status from either pass.
    status |= QTest::qExec(test, argc, argv);
    TestPostgres::shutdown();
    return status;
}

} // namespace TestBackend
