#include "TestPostgres.h"
#include "auth/SessionStore.h"
#include "auth/TokenStore.h"
#include "core/common/IsoDate.h"
#include "dashboard/DashboardApi.h"
#include "server/ServiceSchema.h"
#include "settings/ServerSettings.h"
#include "storage/Migrations.h"
#include "storage/Storage.h"
#include "storage/db/DatabaseSetting.h"
#include "storage/db/PostgresDatabase.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUrl>

namespace {

bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

struct Run
{
    int status = -1;
    QByteArray output; // stdout and stderr
};

Run runServer(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(HALVEST_SERVER_BINARY), arguments);
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput() + process.readAllStandardError();
    return run;
}

// A row's value in the copy, as text.
QString valueIn(Storage &storage, const char *sql, const QString &parameter)
{
    return storage.withConnection([&](Database &db) {
        SqlStatement query(db, sql);
        query.bind(1, parameter);
        return query.next() ? query.text(0) : QString();
    });
}

// Cases about settings, processes and SQLite's own files run once, in the
// SQLite pass; the archive's cases run on both databases.
#define ONCE_ONLY()                                                                                                    \
    if (TestBackend::current() != TestBackend::Kind::Sqlite)                                                           \
    QSKIP("runs once, with SQLite")

QStringList ftsRows(Storage &storage)
{
    return storage.withConnection([](Database &db) {
        SqlStatement query(db,
                           "SELECT kind, ref_id, title, lead, body, topics, url FROM memory_fts ORDER BY kind, ref_id");
        QStringList rows;
        while (query.next()) {
            QStringList values;
            for (int i = 0; i < 7; ++i)
                values << query.text(i);
            rows << values.join(QLatin1Char('|'));
        }
        return rows;
    });
}

} // namespace

class TestServerStorage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void settingsDefaultWhenTheFileIsMissing()
    {
        ONCE_ONLY();
        QTemporaryDir dir;
        QString error;
        const auto settings = ServerSettings::load(dir.filePath(QStringLiteral("none.json")), &error);
        QVERIFY(settings);
        QCOMPARE(settings->port, quint16(8750));
        QCOMPARE(settings->bindAddress, QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(settings->maxUploadBytes, qint64(52428800));
        QCOMPARE(settings->magicLinkMinutes, 15);
        QCOMPARE(settings->ocrLanguages, QStringLiteral("eng"));
        QVERIFY(settings->dataDir.endsWith(QLatin1String("/halvest-server")));
        QCOMPARE(settings->baseUrl(), QStringLiteral("http://127.0.0.1:8750"));
    }

    void settingsRoundTrip()
    {
        ONCE_ONLY();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("server.json"));
        const QByteArray text = "{\"port\": 9000, \"bindAddress\": \"::1\", \"dataDir\": \"/srv/archive\","
                                "\"maxUploadBytes\": 1048576, \"magicLinkMinutes\": 5,"
                                "\"publicUrl\": \"https://archive.example/\", \"ocrLanguages\": \"eng+deu\"}";
        QVERIFY(writeText(path, text));
        QString error;
        const auto settings = ServerSettings::load(path, &error);
        QVERIFY2(settings, qPrintable(error));
        QCOMPARE(settings->port, quint16(9000));
        QCOMPARE(settings->bindAddress, QHostAddress(QHostAddress::LocalHostIPv6));
        QCOMPARE(settings->dataDir, QStringLiteral("/srv/archive"));
        QCOMPARE(settings->maxUploadBytes, qint64(1048576));
        QCOMPARE(settings->magicLinkMinutes, 5);
        QCOMPARE(settings->baseUrl(), QStringLiteral("https://archive.example"));

        QVERIFY(settings->save(path, &error));
        const auto again = ServerSettings::load(path, &error);
        QVERIFY(again);
        QCOMPARE(again->port, settings->port);
        QCOMPARE(again->publicUrl, settings->publicUrl);
        QCOMPARE(again->ocrLanguages, QStringLiteral("eng+deu"));
    }

    void badSettingsAreErrors_data()
    {
        ONCE_ONLY();
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("not json") << QByteArray("port = 8750");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("port as text") << QByteArray("{\"port\": \"8750\"}");
        QTest::newRow("port too big") << QByteArray("{\"port\": 70000}");
        QTest::newRow("bind not an address") << QByteArray("{\"bindAddress\": \"everywhere\"}");
        QTest::newRow("relative data dir") << QByteArray("{\"dataDir\": \"archive\"}");
        QTest::newRow("fractional limit") << QByteArray("{\"maxUploadBytes\": 1048576.5}");
        QTest::newRow("tiny limit") << QByteArray("{\"maxUploadBytes\": 10}");
        QTest::newRow("zero minutes") << QByteArray("{\"magicLinkMinutes\": 0}");
        QTest::newRow("public url not http") << QByteArray("{\"publicUrl\": \"ftp://x\"}");
        QTest::newRow("languages as a list") << QByteArray("{\"ocrLanguages\": [\"eng\"]}");
        QTest::newRow("language as a path") << QByteArray("{\"ocrLanguages\": \"../../tmp/x\"}");
        QTest::newRow("misspelt key") << QByteArray("{\"prot\": 8750}");
        QTest::newRow("database of another kind") << QByteArray("{\"database\": \"mysql://db/archive\"}");
        QTest::newRow("database as a number") << QByteArray("{\"database\": 5432}");
        QTest::newRow("database uri libpq cannot read") << QByteArray("{\"database\": \"postgresql://db/a?nosuch=1\"}");
        QTest::newRow("relative images folder") << QByteArray("{\"imagesDir\": \"images\"}");
    }

    void badSettingsAreErrors()
    {
        QFETCH(QByteArray, text);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("server.json"));
        QVERIFY(writeText(path, text));
        QString error;
        QVERIFY(!ServerSettings::load(path, &error));
        QVERIFY(error.contains(path));
    }

    void executableRefusesABadSettingsFile()
    {
        ONCE_ONLY();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("server.json"));
        const QByteArray text = "{\"port\": \"eighty\"}";
        QVERIFY(writeText(path, text));
        QProcess process;
        process.start(QStringLiteral(HALVEST_SERVER_BINARY), {QStringLiteral("--config"), path});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardError().contains("\"port\""));
    }

    // A one-off --data-dir or --port on the first start is what the settings
    // keep, so the next plain start opens the same archive.
    void executableWritesTheValuesOfItsFirstStart()
    {
        ONCE_ONLY();
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("config/server.json"));
        const QString data = dir.filePath(QStringLiteral("data"));
        QProcess process;
        process.start(QStringLiteral(HALVEST_SERVER_BINARY),
                      {QStringLiteral("--config"), config, QStringLiteral("--port"), QStringLiteral("0"),
                       QStringLiteral("--data-dir"), data});
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += process.readAllStandardError()).contains("listening on http://127.0.0.1:"),
                                 30000);
        process.kill();
        process.waitForFinished();
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("data/archive.db"))));
        // Where the archive is and which port answers, said at every start.
        QVERIFY2(log.contains("archive in " + data.toUtf8()), log.constData());
        QVERIFY2(QRegularExpression(QStringLiteral("\\(port [1-9]\\d*\\)")).match(QString::fromUtf8(log)).hasMatch(),
                 log.constData());
        QFile file(config);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(saved.value(QStringLiteral("dataDir")).toString(), data);
        QCOMPARE(saved.value(QStringLiteral("port")).toInt(), 0);
        QCOMPARE(saved.value(QStringLiteral("magicLinkMinutes")).toInt(), 15);
        // A database password added to it later stays the owner's.
        QCOMPARE(QFileInfo(config).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
    }

    // The service starts itself again once to settle its OCR threads; it
    // must still be found by its name afterwards (pgrep, top, systemctl).
    void theProcessKeepsItsNameAfterItsRestart()
    {
        ONCE_ONLY();
        QTemporaryDir dir;
        QProcess process;
        QProcessEnvironment unlimited = QProcessEnvironment::systemEnvironment();
        unlimited.remove(QStringLiteral("OMP_THREAD_LIMIT"));
        process.setProcessEnvironment(unlimited);
        process.start(QStringLiteral(HALVEST_SERVER_BINARY),
                      {QStringLiteral("--config"), dir.filePath(QStringLiteral("server.json")),
                       QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"),
                       dir.filePath(QStringLiteral("data"))});
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += process.readAllStandardError()).contains("listening on"), 30000);
        const QString proc = QStringLiteral("/proc/%1/").arg(process.processId());
        QFile environment(proc + QStringLiteral("environ"));
        QVERIFY(environment.open(QIODevice::ReadOnly));
        QVERIFY(environment.readAll().split('\0').contains("OMP_THREAD_LIMIT=1"));
        QFile comm(proc + QStringLiteral("comm"));
        QVERIFY(comm.open(QIODevice::ReadOnly));
        QCOMPARE(comm.readAll().trimmed(), QByteArray("halvest-server"));
        process.kill();
        process.waitForFinished();
    }

    void aBusyPortIsSaidPlainlyAndNothingIsCreated()
    {
        ONCE_ONLY();
        QTcpServer occupant;
        QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("config/server.json"));
        const QString data = dir.filePath(QStringLiteral("data"));
        QProcess process;
        process.start(QStringLiteral(HALVEST_SERVER_BINARY),
                      {QStringLiteral("--config"), config, QStringLiteral("--port"),
                       QString::number(occupant.serverPort()), QStringLiteral("--data-dir"), data});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 1);
        const QByteArray error = process.readAllStandardError();
        QVERIFY2(error.contains("already in use"), error.constData());
        QVERIFY2(error.contains(QByteArray::number(occupant.serverPort())), error.constData());
        QVERIFY(!QFileInfo::exists(data));
        QVERIFY(!QFileInfo::exists(config));
    }

    // A database URI may hold a password: the settings file that keeps it is
    // the owner's alone, and the log shows the URI without it.
    void databaseSettingsRoundTripPrivately()
    {
        ONCE_ONLY();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("server.json"));
        QVERIFY(writeText(path,
                          "{\"database\": \"postgresql://halvest:pw%40rd@db.example:5433/archive\", "
                          "\"imagesDir\": \"/srv/shared/images/\"}"));
        QString error;
        auto settings = ServerSettings::load(path, &error);
        QVERIFY2(settings, qPrintable(error));
        QCOMPARE(settings->imagesDir, QStringLiteral("/srv/shared/images"));
        QCOMPARE(DatabaseSetting::redacted(settings->database),
                 QStringLiteral("postgresql://halvest@db.example:5433/archive"));
        QCOMPARE(DatabaseSetting::redacted(QStringLiteral("postgresql:///archive?host=/run/pg&password=pw&user=h")),
                 QStringLiteral("postgresql://h@%2Frun%2Fpg/archive"));
        const QString saved = dir.filePath(QStringLiteral("saved.json"));
        QVERIFY(settings->save(saved, &error));
        QCOMPARE(QFileInfo(saved).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        const auto again = ServerSettings::load(saved, &error);
        QVERIFY(again);
        QCOMPARE(again->database, settings->database);
        QCOMPARE(again->imagesDir, settings->imagesDir);
    }

    // Nothing answers at the database's address: the service says so with
    // its own exit status, never shows the password, and creates nothing.
    void anUnreachableDatabaseIsSaidPlainlyAndNothingIsCreated()
    {
        ONCE_ONLY();
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("server.json"));
        const QString data = dir.filePath(QStringLiteral("data"));
        const QByteArray socketDir = QUrl::toPercentEncoding(dir.filePath(QStringLiteral("no-server-here")));
        QVERIFY(writeText(
            config, "{\"port\": 0, \"database\": \"postgresql://halvest:Sesame-77@/archive?host=" + socketDir + "\"}"));
        QProcess process;
        process.start(QStringLiteral(HALVEST_SERVER_BINARY),
                      {QStringLiteral("--config"), config, QStringLiteral("--data-dir"), data});
        QVERIFY(process.waitForFinished(30000));
        const QByteArray error = process.readAllStandardError();
        QCOMPARE(process.exitCode(), 3);
        QVERIFY2(error.contains("cannot reach the database postgresql://halvest@"), error.constData());
        QVERIFY2(!error.contains("Sesame-77"), error.constData());
        QVERIFY(!QFileInfo::exists(data));
    }

    void migrationsAreIdempotentAndRefuseNewerSchemas()
    {
        QTemporaryDir parent;
        const StorageLocation location{parent.filePath(QStringLiteral("archive")), TestBackend::freshDatabase(), {}};
        QString error;
        {
            auto storage = Storage::open(location, serviceSchema(), &error);
            QVERIFY2(storage, qPrintable(error));
        }
        // History and screenshots are private to the owner.
        QCOMPARE(QFileInfo(location.dataDir).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
                 QFile::Permissions());
        auto reopened = Storage::open(location, serviceSchema(), &error);
        QVERIFY2(reopened, qPrintable(error));
        QCOMPARE(reopened->withConnection([](Database &db) { return Migrations::currentVersion(db); }),
                 Migrations::latestVersion(serviceSchema()));
        if (!reopened->isPostgres()) {
            QCOMPARE(reopened->withConnection([](Database &db) {
                SqlStatement query(db, "PRAGMA journal_mode");
                return query.next() ? query.text(0) : QString();
            }),
                     QStringLiteral("wal"));
        }
        QVERIFY(reopened->withConnection([](Database &db) {
            return db.exec(db.isPostgres() ? "UPDATE schema_version SET version = 99" : "PRAGMA user_version = 99");
        }));
        reopened.reset();
        QVERIFY(!Storage::open(location, serviceSchema(), &error));
        QVERIFY(error.contains(QStringLiteral("newer")));
    }

    // An archive moves from its file to PostgreSQL with its rows, its ids and
    // its images; a second run copies nothing again, and a database that
    // holds another archive is refused.
    void anArchiveCopiesToPostgresOnceAndAgainHarmlessly()
    {
        if (TestBackend::current() != TestBackend::Kind::Postgres)
            QSKIP("copies into the tests' PostgreSQL");
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        const QString shared = dir.filePath(QStringLiteral("shared-images"));
        const QByteArray image = "not decoded by the copy";
        QString token;
        QString error;
        {
            auto storage = Storage::open(data, serviceSchema(), &error);
            QVERIFY2(storage, qPrintable(error));
            ScreenshotRecord shot;
            shot.sha256 = QStringLiteral("cd").repeated(32);
            shot.mimeType = QStringLiteral("image/png");
            shot.byteSize = image.size();
            shot.ocrText = QStringLiteral("Heron migration map");
            shot.topics = {QStringLiteral("heron")};
            QVERIFY(storage->insertScreenshot(1, shot));
            QVERIFY(QDir().mkpath(QFileInfo(storage->imagePath(shot.sha256, QStringLiteral("png"))).path()));
            QVERIFY(writeText(storage->imagePath(shot.sha256, QStringLiteral("png")), image));
            QVERIFY(storage->upsertVisits(1, 
                QStringLiteral("Desk"),
                {{QStringLiteral("chrome"), QStringLiteral("Default"), QStringLiteral("https://egret.example/"),
                  QStringLiteral("Egret sightings"), 3, QStringLiteral("2025-01-31T09:15:00.000Z")},
                 {QStringLiteral("chrome"), QStringLiteral("Default"), QStringLiteral("https://ibis.example/"),
                  QString(), 1, QStringLiteral("2025-01-31T09:16:00.000Z")}}));
            token = TokenStore(*storage).issue(1, QStringLiteral("Laptop")).value_or(QString());
            QVERIFY(!token.isEmpty());
        }
        const QString config = dir.filePath(QStringLiteral("server.json"));
        QVERIFY(writeText(config,
                          "{\"dataDir\": \"" + data.toUtf8() + "\", \"imagesDir\": \"" + shared.toUtf8()
                              + "\", \"imagesGroupAccess\": true}"));
        const QString uri = TestBackend::freshDatabase();
        const auto copy = [&](const QString &configPath) {
            QProcess process;
            process.start(QStringLiteral(HALVEST_SERVER_BINARY),
                          {QStringLiteral("--config"), configPath, QStringLiteral("--copy-archive-to"), uri});
            process.waitForFinished(60000);
            return QPair<int, QByteArray>(process.exitCode(),
                                          process.readAllStandardOutput() + process.readAllStandardError());
        };
        const auto first = copy(config);
        QVERIFY2(first.first == 0, first.second.constData());
        QVERIFY2(first.second.contains("screenshots: 1 copied, 0 updated, 0 already there"), first.second.constData());
        QVERIFY2(first.second.contains("visits: 2 copied, 0 updated, 0 already there"), first.second.constData());
        QVERIFY2(first.second.contains("tokens: 1 copied"), first.second.constData());
        QVERIFY2(first.second.contains("image files: 1 copied"), first.second.constData());
        // Copied images get the access the settings give the shared folder.
        QDirIterator copiedImages(shared, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(copiedImages.hasNext());
        QCOMPARE(QFileInfo(copiedImages.next()).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::ReadGroup);
        const auto second = copy(config);
        QVERIFY2(second.first == 0, second.second.constData());
        QVERIFY2(second.second.contains("screenshots: 0 copied, 0 updated, 1 already there"),
                 second.second.constData());
        QVERIFY2(second.second.contains("visits: 0 copied, 0 updated, 2 already there"), second.second.constData());
        QVERIFY2(second.second.contains("image files: 0 copied, 0 updated, 1 already there"),
                 second.second.constData());

        // The copy serves: the token signs in, search finds the rows, and new
        // rows take ids after the copied ones.
        auto copied = Storage::open(StorageLocation{dir.filePath(QStringLiteral("copy")), uri, shared}, serviceSchema(),
                                    &error);
        QVERIFY2(copied, qPrintable(error));
        QVERIFY(TokenStore(*copied).verify(token.toLatin1()));
        QCOMPARE(
            DashboardApi(*copied).search(1, QStringLiteral("egret"), 5).value(QStringLiteral("results")).toArray().size(),
            1);
        QCOMPARE(
            DashboardApi(*copied).search(1, QStringLiteral("heron"), 5).value(QStringLiteral("results")).toArray().size(),
            1);
        QFile stored(copied->imagePath(QStringLiteral("cd").repeated(32), QStringLiteral("png")));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), image);
        ScreenshotRecord next;
        next.sha256 = QStringLiteral("ef").repeated(32);
        next.mimeType = QStringLiteral("image/png");
        const auto inserted = copied->insertScreenshot(1, next);
        QVERIFY(inserted && inserted->inserted);
        QCOMPARE(inserted->id, 2);

        // Another archive does not mix into this one.
        QTemporaryDir otherDir;
        {
            auto other = Storage::open(otherDir.filePath(QStringLiteral("data")), serviceSchema(), &error);
            QVERIFY(other);
            ScreenshotRecord shot;
            shot.sha256 = QStringLiteral("01").repeated(32);
            shot.mimeType = QStringLiteral("image/png");
            QVERIFY(other->insertScreenshot(1, shot));
        }
        const QString otherConfig = otherDir.filePath(QStringLiteral("server.json"));
        QVERIFY(
            writeText(otherConfig, "{\"dataDir\": \"" + otherDir.filePath(QStringLiteral("data")).toUtf8() + "\"}"));
        const auto refused = copy(otherConfig);
        QCOMPARE(refused.first, 1);
        QVERIFY2(refused.second.contains("another archive"), refused.second.constData());
    }

    // The archive goes on after a first copy (a sign-in revoked, a browser
    // signed out, a page visited again, a new screenshot) while the copy
    // took an upload and a sign-in of its own: a second run brings all of
    // the archive's changes over and loses nothing of the copy's.
    void aSecondCopyBringsTheCopyUpToDate()
    {
        if (TestBackend::current() != TestBackend::Kind::Postgres)
            QSKIP("copies into the tests' PostgreSQL");
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        const QString shared = dir.filePath(QStringLiteral("shared-images"));
        const QString uri = TestBackend::freshDatabase();
        const QString config = dir.filePath(QStringLiteral("server.json"));
        QVERIFY(writeText(config,
                          "{\"dataDir\": \"" + data.toUtf8() + "\", \"imagesDir\": \"" + shared.toUtf8()
                              + "\", \"imagesGroupAccess\": true}"));
        const auto copy = [&] {
            return runServer({QStringLiteral("--config"), config, QStringLiteral("--copy-archive-to"), uri});
        };
        const auto screenshot = [](const QString &hex, const QString &text) {
            ScreenshotRecord shot;
            shot.sha256 = hex.repeated(32);
            shot.mimeType = QStringLiteral("image/png");
            shot.byteSize = 7;
            shot.ocrText = text;
            return shot;
        };
        const auto store = [](Storage &storage, const ScreenshotRecord &shot, const QByteArray &bytes) {
            const QString path = storage.imagePath(shot.sha256, QStringLiteral("png"));
            return storage.insertScreenshot(1, shot) && QDir().mkpath(QFileInfo(path).path()) && writeText(path, bytes);
        };
        const auto visitAt = [](int count, const QString &at) {
            return VisitRecord{QStringLiteral("chrome"),
                               QStringLiteral("Default"),
                               QStringLiteral("https://egret.example/"),
                               QStringLiteral("Egret sightings"),
                               count,
                               at};
        };

        QString error;
        auto archive = Storage::open(data, serviceSchema(), &error);
        QVERIFY2(archive, qPrintable(error));
        QVERIFY(store(*archive, screenshot(QStringLiteral("a1"), QStringLiteral("Heron")), "image A"));
        QVERIFY(
            archive->upsertVisits(1, QStringLiteral("Desk"), {visitAt(3, QStringLiteral("2025-01-31T09:15:00.000Z"))}));
        QVERIFY(archive->replaceBrowserProfiles(1, {{QStringLiteral("Desk"), QStringLiteral("chrome"),
                                                  QStringLiteral("Default"), QStringLiteral("Person 1"), true},
                                                 {QStringLiteral("Desk"), QStringLiteral("chrome"),
                                                  QStringLiteral("Profile 2"), QStringLiteral("Work"), true}}));
        qint64 laptopId = 0;
        const QString laptop = TokenStore(*archive).issue(1, QStringLiteral("Laptop"), &laptopId).value_or(QString());
        const QString phone = TokenStore(*archive).issue(1, QStringLiteral("Phone")).value_or(QString());
        const QByteArray browser = SessionStore(*archive).create(1, QStringLiteral("Browser")).value_or(QByteArray());
        const QByteArray laptopBrowser
            = SessionStore(*archive).create(1, QStringLiteral("Laptop browser"), laptopId).value_or(QByteArray());
        QVERIFY(!laptop.isEmpty() && !phone.isEmpty() && !browser.isEmpty() && !laptopBrowser.isEmpty());
        const Run first = copy();
        QVERIFY2(first.status == 0, first.output.constData());
        QVERIFY2(first.output.contains("sessions: 2 copied"), first.output.constData());

        // The copy serves for a while: an upload takes the next id, and a
        // browser signs in there.
        auto copied = Storage::open(StorageLocation{dir.filePath(QStringLiteral("copy")), uri, shared}, serviceSchema(),
                                    &error);
        QVERIFY2(copied, qPrintable(error));
        const ScreenshotRecord upload = screenshot(QStringLiteral("b2"), QStringLiteral("Bittern"));
        QVERIFY(store(*copied, upload, "image B"));
        QCOMPARE(copied->screenshotIdForHash(1, upload.sha256), 2);
        const QByteArray copyBrowser
            = SessionStore(*copied).create(1, QStringLiteral("Copy browser")).value_or(QByteArray());
        QVERIFY(!copyBrowser.isEmpty());

        // Meanwhile the archive: the laptop's sign-in revoked (and with it its
        // browser), a browser signed out, the page visited again, and a new
        // screenshot, whose id the copy has given to its upload.
        QVERIFY(TokenStore(*archive).revoke(1, laptopId));
        QCOMPARE(SessionStore(*archive).endForToken(1, laptopId), 1);
        QVERIFY(SessionStore(*archive).end(browser));
        QVERIFY(
            archive->upsertVisits(1, QStringLiteral("Desk"), {visitAt(5, QStringLiteral("2025-02-02T10:00:00.000Z"))}));
        // The desk reports one profile, renamed, and no longer the other:
        // a later report than the one copied.
        QVERIFY(archive->replaceBrowserProfiles(1, {{QStringLiteral("Desk"), QStringLiteral("chrome"),
                                                  QStringLiteral("Default"), QStringLiteral("Me"), true}}));
        QVERIFY(archive->withConnection(
            [](Database &db) { return db.exec("UPDATE browser_profiles SET reported_at = '2030-01-01T00:00:00Z'"); }));
        const ScreenshotRecord later = screenshot(QStringLiteral("c3"), QStringLiteral("Ibis colony"));
        QVERIFY(store(*archive, later, "image C"));
        QCOMPARE(archive->screenshotIdForHash(1, later.sha256), 2);

        const Run second = copy();
        QVERIFY2(second.status == 0, second.output.constData());
        for (const QByteArray &line :
             {QByteArray("screenshots: 1 copied (1 under a new id, theirs being taken in the copy), 0 updated, "
                         "1 already there"),
              QByteArray("visits: 0 copied, 1 updated, 0 already there"),
              QByteArray("tokens: 0 copied, 1 updated, 1 already there"),
              QByteArray("sessions: 0 copied, 0 updated, 0 already there, 2 removed"),
              QByteArray("browser_profiles: 0 copied, 1 updated, 0 already there, 1 removed"),
              QByteArray("image files: 1 copied, 0 updated, 1 already there")})
            QVERIFY2(second.output.contains(line), second.output.constData());

        QVERIFY(!TokenStore(*copied).verify(laptop.toLatin1()));
        QVERIFY(TokenStore(*copied).verify(phone.toLatin1()));
        QVERIFY(!SessionStore(*copied).isValid(browser));
        QVERIFY(!SessionStore(*copied).isValid(laptopBrowser));
        QVERIFY(SessionStore(*copied).isValid(copyBrowser));
        QCOMPARE(
            valueIn(*copied, "SELECT visit_count FROM visits WHERE url = ?1", QStringLiteral("https://egret.example/")),
            QStringLiteral("5"));
        QCOMPARE(valueIn(*copied,
                         "SELECT string_agg(profile_dir || '=' || display_name, ',') FROM browser_profiles "
                         "WHERE device_id = ?1",
                         QStringLiteral("Desk")),
                 QStringLiteral("Default=Me"));
        QCOMPARE(copied->screenshotIdForHash(1, upload.sha256), 2);
        QCOMPARE(copied->screenshotIdForHash(1, later.sha256), 3);
        QFile image(copied->imagePath(later.sha256, QStringLiteral("png")));
        QVERIFY(image.open(QIODevice::ReadOnly));
        QCOMPARE(image.readAll(), QByteArray("image C"));
        QCOMPARE(
            DashboardApi(*copied).search(1, QStringLiteral("ibis"), 5).value(QStringLiteral("results")).toArray().size(),
            1);

        // Up to date: a third run changes nothing, and the copy's own sign-in
        // still stands.
        const Run third = copy();
        QVERIFY2(third.status == 0, third.output.constData());
        QVERIFY2(third.output.contains("screenshots: 0 copied, 0 updated, 2 already there"), third.output.constData());
        QVERIFY2(third.output.contains("tokens: 0 copied, 0 updated, 2 already there"), third.output.constData());
        QVERIFY2(!third.output.contains("removed"), third.output.constData());
        QVERIFY(SessionStore(*copied).isValid(copyBrowser));
    }

    // A database that turns this role away is not worth another try, one
    // that does not answer may be: two exit statuses, and neither leaves a
    // folder or a table behind, nor shows the password.
    void aDatabaseThatRefusesIsToldFromOneThatIsAway_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        QTest::newRow("wrong password") << "password" << 4 << "password authentication failed";
        QTest::newRow("no such database") << "database" << 4 << "does not exist";
        QTest::newRow("no such role") << "role" << 4 << "does not exist";
        QTest::newRow("no right to connect") << "connect" << 4 << "permission denied";
        QTest::newRow("may connect but not create tables") << "create" << 4 << "not create the archive's tables";
        QTest::newRow("no server there") << "away" << 3 << "cannot reach the database";
    }

    void aDatabaseThatRefusesIsToldFromOneThatIsAway()
    {
        if (TestBackend::current() != TestBackend::Kind::Postgres)
            QSKIP("needs the tests' PostgreSQL");
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QString, says);
        TestPostgres *postgres = TestPostgres::shared();
        QString error;
        const auto admin = PostgresDatabase::connect(postgres->uri(QStringLiteral("postgres")), &error);
        QVERIFY2(admin, qPrintable(error));
        // Roles belong to the whole server: made once, whichever case is first.
        QVERIFY2(admin->exec("DO $$ BEGIN "
                             "IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'halvest_password') THEN "
                             "CREATE ROLE halvest_password LOGIN PASSWORD 'Right-Horse-9'; END IF; "
                             "IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'halvest_reader') THEN "
                             "CREATE ROLE halvest_reader LOGIN; END IF; END $$",
                             &error),
                 qPrintable(error));
        const QString database = QUrl(TestBackend::freshDatabase()).path().mid(1);
        QVERIFY(!database.isEmpty());
        const QString wrongPassword = QStringLiteral("Wrong-Horse-7");
        QString uri;
        if (kind == QLatin1String("password")) {
            uri = postgres->uri(database, QString::fromLatin1(TestPostgres::kPasswordRole), wrongPassword);
        } else if (kind == QLatin1String("database")) {
            uri = postgres->uri(QStringLiteral("no_such_archive"));
        } else if (kind == QLatin1String("role")) {
            uri = postgres->uri(database, QStringLiteral("no_such_role"));
        } else if (kind == QLatin1String("connect")) {
            // The name is ours: no input reaches this SQL.
            const QByteArray revoke = "REVOKE CONNECT ON DATABASE " + database.toLatin1() + " FROM PUBLIC";
            QVERIFY2(admin->exec(revoke.constData(), &error), qPrintable(error));
            uri = postgres->uri(database, QStringLiteral("halvest_reader"));
        } else if (kind == QLatin1String("create")) {
            uri = postgres->uri(database, QStringLiteral("halvest_reader"));
        } else {
            uri = QStringLiteral("postgresql://halvest:%1@/archive?host=%2")
                      .arg(wrongPassword,
                           QString::fromLatin1(QUrl::toPercentEncoding(
                               QDir(postgres->socketDir()).filePath(QStringLiteral("elsewhere")))));
        }
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("server.json"));
        const QString data = dir.filePath(QStringLiteral("data"));
        const QString images = dir.filePath(QStringLiteral("images"));
        QVERIFY(writeText(config,
                          QJsonDocument(QJsonObject{{QStringLiteral("port"), 0},
                                                    {QStringLiteral("database"), uri},
                                                    {QStringLiteral("imagesDir"), images}})
                              .toJson()));
        const Run run = runServer({QStringLiteral("--config"), config, QStringLiteral("--data-dir"), data});
        QVERIFY2(run.status == status, run.output.constData());
        QVERIFY2(run.output.contains(says.toUtf8()), run.output.constData());
        QVERIFY2(!run.output.contains(wrongPassword.toUtf8()), run.output.constData());
        QVERIFY(!QFileInfo::exists(data));
        QVERIFY(!QFileInfo::exists(images));
        const auto owner = PostgresDatabase::connect(postgres->uri(database), &error);
        QVERIFY2(owner, qPrintable(error));
        SqlStatement tables(*owner, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'");
        QVERIFY(tables.next());
        QCOMPARE(tables.int64(0), 0);
    }

    // libpq quotes what it cannot read, the whole URI at times, and a URI
    // it misreads may put a piece of the password where a host or port
    // goes: no message of the service shows any of it, whether the URI
    // comes from the settings or the command line.
    void thePasswordIsInNoMessage_data()
    {
        QTest::addColumn<QString>("uri");
        const QString nowhere = QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("/nonexistent/socket")));
        QTest::newRow("bad percent-escape") << "postgresql://halvest:Ses%zzame77@db.example/archive";
        QTest::newRow("stray character after ]") << "postgresql://halvest:Sesame77@[::1]x/archive";
        QTest::newRow("unclosed [") << "postgresql://halvest:Sesame77@[::1/archive";
        QTest::newRow("password parameter with a bad escape")
            << "postgresql://halvest@db.example/archive?password=Ses%zzame77";
        QTest::newRow("password parameter then a bad one")
            << "postgresql://halvest@db.example/archive?password=Sesame77&nosuch=1";
        QTest::newRow("%00 in the password") << "postgresql://halvest:Ses%00ame77@db.example/archive";
        QTest::newRow("a slash in the password") << "postgresql://halvest:Ses/ame77@/archive?host=" + nowhere;
        QTest::newRow("an @ in the password") << "postgresql://halvest:Ses@ame77@/archive?host=" + nowhere;
    }

    void thePasswordIsInNoMessage()
    {
        ONCE_ONLY();
        QFETCH(QString, uri);
        const auto leaks = [](const QByteArray &text) {
            return text.contains("ame77") || text.contains("Sesame") || text.contains("\"Ses\"");
        };
        QString error;
        QVERIFY(!PostgresDatabase::connect(uri, &error));
        QVERIFY2(!leaks(error.toUtf8()), qPrintable(error));
        QVERIFY2(!leaks(DatabaseSetting::problem(uri).toUtf8()), qPrintable(DatabaseSetting::problem(uri)));

        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("server.json"));
        QVERIFY(writeText(
            config,
            QJsonDocument(QJsonObject{{QStringLiteral("port"), 0}, {QStringLiteral("database"), uri}}).toJson()));
        const Run started = runServer(
            {QStringLiteral("--config"), config, QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("data"))});
        QVERIFY2(started.status == 2 || started.status == 3, started.output.constData());
        QVERIFY2(!leaks(started.output), started.output.constData());

        const QString plain = dir.filePath(QStringLiteral("plain.json"));
        QVERIFY(writeText(plain, "{\"dataDir\": \"" + dir.filePath(QStringLiteral("archive")).toUtf8() + "\"}"));
        const Run copied = runServer({QStringLiteral("--config"), plain, QStringLiteral("--copy-archive-to"), uri});
        QVERIFY2(copied.status == 2 || copied.status == 3, copied.output.constData());
        QVERIFY2(!leaks(copied.output), copied.output.constData());
    }

    // The service writes its settings for its owner only; a file written by
    // hand that shows a database password to others is warned about.
    void aSettingsFileOthersCanReadWithAPasswordIsWarnedAbout()
    {
        ONCE_ONLY();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("server.json"));
        QVERIFY(writeText(path, "{\"database\": \"postgresql://halvest:Sesame77@db.example/archive\"}"));
        QVERIFY(
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        QString error;
        const auto settings = ServerSettings::load(path, &error);
        QVERIFY2(settings, qPrintable(error));
        const QString warning = ServerSettings::passwordExposure(path, *settings);
        QVERIFY2(warning.contains(QStringLiteral("chmod 600")) && warning.contains(QStringLiteral(".pgpass")),
                 qPrintable(warning));
        QVERIFY(!warning.contains(QStringLiteral("Sesame77")));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(ServerSettings::passwordExposure(path, *settings), QString());
        // Without a password in it, the file has nothing to hide.
        ServerSettings withoutPassword = *settings;
        withoutPassword.database = QStringLiteral("postgresql://halvest@db.example/archive");
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QCOMPARE(ServerSettings::passwordExposure(path, withoutPassword), QString());
    }

    void anArchiveOfTheLastVersionKeepsEverythingAndGainsTitles()
    {
        ONCE_ONLY();
        // An archive written before screenshots had titles: every owner's
        // steps up to version 2, rows written as that version wrote them.
        QTemporaryDir dir;
        QList<SchemaSteps> older = serviceSchema();
        for (SchemaSteps &steps : older) {
            steps.sqlite = steps.sqlite.mid(0, 2);
            steps.postgres = steps.postgres.mid(0, 2);
        }
        QString error;
        {
            auto storage = Storage::open(dir.path(), older, &error);
            QVERIFY2(storage, qPrintable(error));
            QVERIFY(storage->withConnection([](Database &db) {
                return db.exec(R"SQL(
                    INSERT INTO screenshots(sha256, mime_type, byte_size, uploaded_at, summary, ocr_text, topics, urls)
                    VALUES ('aa', 'image/png', 1, '2025-01-01T00:00:00Z', 'middle sentence',
                            'Ibis field guide' || char(10) || 'middle sentence', '["ibis"]', '[]');
                    INSERT INTO visits(device_id, browser, profile_dir, url, title, visit_count, last_visit_at,
                                       first_seen_at)
                    VALUES ('Desk', 'chrome', 'Default', 'https://c.example/', 'Heron notes', 1,
                            '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00Z');
                    INSERT INTO tokens(token_hash, label, created_at) VALUES ('h', 'old label', '2025-01-01T00:00:00Z');
                )SQL");
            }));
        }
        auto storage = Storage::open(dir.path(), serviceSchema(), &error);
        QVERIFY2(storage, qPrintable(error));
        QCOMPARE(ftsRows(*storage),
                 (QStringList{QStringLiteral("screenshot|1|Ibis field guide|middle sentence\nIbis field guide\nmiddle "
                                             "sentence|Ibis field guide\nmiddle sentence|ibis|"),
                              QStringLiteral("visit|1|Heron notes||||https://c.example/")}));
        QCOMPARE(storage->withConnection([](Database &db) {
            SqlStatement query(db, "SELECT label || '|' || coalesce(device, '') FROM tokens");
            return query.next() ? query.text(0) : QString();
        }),
                 QStringLiteral("old label|"));
    }

    // The dashboard's connections are reused from one request to the next,
    // two requests at once get two, and one found lost on the way is closed
    // rather than handed to the next request.
    void readerConnectionsAreReusedButNeverALostOne()
    {
        QTemporaryDir dir;
        QString error;
        auto storage
            = Storage::open(StorageLocation{dir.path(), TestBackend::freshDatabase(), {}}, serviceSchema(), &error);
        QVERIFY2(storage, qPrintable(error));
        // Which connection a reader is: PostgreSQL's server process, or on
        // SQLite a number kept in the connection's own temporary table.
        int nextMark = 0;
        const auto identity = [&](Database &db) -> qint64 {
            if (db.isPostgres()) {
                SqlStatement pid(db, "SELECT pg_backend_pid()");
                return pid.next() ? pid.int64(0) : -1;
            }
            SqlStatement read(db, "SELECT mark FROM temp.reader_mark");
            if (read.next())
                return read.int64(0);
            db.exec("CREATE TEMP TABLE reader_mark(mark INTEGER)");
            SqlStatement write(db, "INSERT INTO temp.reader_mark VALUES (?1)");
            write.bind(1, qint64(++nextMark));
            return write.exec() ? nextMark : -1;
        };

        qint64 first = 0;
        {
            auto reader = storage->openReader(&error);
            QVERIFY2(reader, qPrintable(error));
            first = identity(*reader);
            QVERIFY(first > 0);
        }
        auto again = storage->openReader(&error);
        QVERIFY2(again, qPrintable(error));
        QCOMPARE(identity(*again), first);
        auto meanwhile = storage->openReader(&error);
        QVERIFY2(meanwhile, qPrintable(error));
        QVERIFY(identity(*meanwhile) != first);
        meanwhile.reset();

        if (!again->isPostgres())
            return;
        // The server ends that connection's process, as a restart or an
        // administrator would; the reader finds it gone.
        QVERIFY(storage->withConnection([&](Database &db) {
            SqlStatement end(db, "SELECT pg_terminate_backend(?1::int)");
            end.bind(1, first);
            return end.next();
        }));
        // Whether the server's goodbye has reached the idle reader before its
        // next statement is a race: seen, the reader takes a new connection;
        // not yet seen, the statement fails and the loss is counted. Either
        // way the lost connection never serves again.
        {
            SqlStatement afterwards(*again, "SELECT pg_backend_pid()");
            if (afterwards.next())
                QVERIFY(afterwards.int64(0) != first);
            else
                QVERIFY(again->connectionLosses() > 0);
        }
        again.reset();
        for (int i = 0; i < 3; ++i) {
            auto next = storage->openReader(&error);
            QVERIFY2(next, qPrintable(error));
            QCOMPARE(next->connectionLosses(), quint64(0));
            const qint64 pid = identity(*next);
            QVERIFY(pid > 0 && pid != first);
        }
    }

    void searchIndexFollowsScreenshotsAndVisits()
    {
        ONCE_ONLY();
        QTemporaryDir dir;
        QString error;
        auto storage = Storage::open(dir.path(), serviceSchema(), &error);
        QVERIFY2(storage, qPrintable(error));

        ScreenshotRecord shot;
        shot.sha256 = QStringLiteral("ab").repeated(32);
        shot.mimeType = QStringLiteral("image/png");
        shot.byteSize = 10;
        shot.summary = QStringLiteral("Quarterly invoice");
        shot.ocrText = QStringLiteral("Quarterly invoice pelican");
        shot.topics = {QStringLiteral("invoice"), QStringLiteral("pelican")};
        shot.urls = {QStringLiteral("https://a.example/x")};
        const auto inserted = storage->insertScreenshot(1, shot);
        QVERIFY(inserted && inserted->inserted);
        const auto again = storage->insertScreenshot(1, shot);
        QVERIFY(again && !again->inserted);
        QCOMPARE(again->id, inserted->id);

        const QString when = IsoDate::formatMilliseconds(QDateTime(QDate(2025, 1, 31), QTime(9, 15), QTimeZone::utc()));
        QVERIFY(storage->upsertVisits(1, QStringLiteral("Desk"),
                                      {{QStringLiteral("chrome"), QStringLiteral("Default"),
                                        QStringLiteral("https://b.example/"), QString(), 1, when}}));
        QCOMPARE(ftsRows(*storage),
                 (QStringList{
                     // Without a heading, the first line of words is the title;
                     // the summary and first lines are a field of their own.
                     QStringLiteral("screenshot|1|Quarterly invoice pelican|Quarterly invoice\nQuarterly invoice "
                                    "pelican|Quarterly invoice pelican|invoice pelican|https://a.example/x"),
                     QStringLiteral("visit|1|||||https://b.example/"),
                 }));
        const QString later = IsoDate::formatMilliseconds(QDateTime(QDate(2025, 2, 1), QTime(9, 15), QTimeZone::utc()));
        QVERIFY(
            storage->upsertVisits(1, QStringLiteral("Desk"),
                                  {{QStringLiteral("chrome"), QStringLiteral("Default"),
                                    QStringLiteral("https://b.example/"), QStringLiteral("Beta walrus"), 2, later}}));
        QCOMPARE(ftsRows(*storage).last(), QStringLiteral("visit|1|Beta walrus||||https://b.example/"));
        storage->withConnection([](Database &db) { return db.exec("DELETE FROM visits; DELETE FROM screenshots"); });
        QCOMPARE(ftsRows(*storage), QStringList());
    }
};

HALVEST_TEST_MAIN_BOTH_BACKENDS(TestServerStorage, QCoreApplication)
#include "test_server_storage.moc"
