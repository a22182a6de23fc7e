#pragma once

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// A PostgreSQL server of the tests' own: initdb and pg_ctl into a temporary
// folder, reached only through a Unix socket in that folder (no TCP port to
// collide with anyone's), run as "nobody" when the tests run as root, since
// PostgreSQL refuses to. One per test binary, started when first needed and
// stopped when the binary exits, whether its tests passed or not.
class TestPostgres
{
public:
    // nullptr when it cannot start; unavailableReason() says why.
    static TestPostgres *shared();
    static QString unavailableReason();
    // Stops the shared server now (runOnBoth does, while Qt is still up).
    static void shutdown();
    ~TestPostgres();

    // A new, empty database, as a URI for the "database" setting.
    QString createDatabase();
    // The URI of a database on this server.
    QString uri(const QString &databaseName) const;
    // The same for another role; with a password when it is not empty.
    QString uri(const QString &databaseName, const QString &role, const QString &password = {}) const;
    // The one role that must give a password (any other signs in without).
    static constexpr auto kPasswordRole = "halvest_password";
    QString socketDir() const { return m_dir.path(); }

    // Takes the server away and brings it back, for what a lost database does.
    bool stop();
    bool start();

private:
    TestPostgres() = default;
    bool initialise(QString *error);
    bool run(const QStringList &command, QString *error) const;

    QTemporaryDir m_dir{QStringLiteral("/tmp/halvest-pg-XXXXXX")};
    QString m_bin;
    bool m_asNobody = false;
    bool m_running = false;
    int m_databases = 0;
};

// Which database this run of the tests puts archives in.
namespace TestBackend {

enum class Kind { Sqlite, Postgres };
Kind current();
void set(Kind kind);
QString name();
// The "database" setting for a fresh archive: empty on SQLite, a new
// database on the tests' PostgreSQL server.
QString freshDatabase();

// Runs the test object's every case once on SQLite and once on PostgreSQL:
// one table of cases for both. HALVEST_SKIP_POSTGRES=1 runs SQLite only.
int runOnBoth(QObject *test, int argc, char **argv);

} // namespace TestBackend

#define HALVEST_TEST_MAIN_BOTH_BACKENDS(TestObject, Application)                                                       \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        Application app(argc, argv);                                                                                   \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject test;                                                                                               \
        return TestBackend::runOnBoth(&test, argc, argv);                                                              \
    }
