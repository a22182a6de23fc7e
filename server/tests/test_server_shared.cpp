/*
 * Starts two server processes against one fresh PostgreSQL database and one shared images
 * directory. Sign-ins, sessions, sign-in forms, invitation links, uploads and history written
 * through one must be honoured or found through the other. Both processes start in initTestCase
 * and live across all tests, so later tests build on the state earlier ones left; cleanupTestCase
 * stops them before PostgreSQL. Concurrent uploads of the same screenshot or the same history
 * batch must end as one stored copy, which countRows checks directly in the database.
 */
#include "ServerProcess.h"
#include "TestPostgres.h"
#include "core/common/MimeType.h"
#include "core/common/MultipartWriter.h"
#include "storage/db/PostgresDatabase.h"
#include "test_server_support.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <unistd.h>

namespace {

// Returns the content type with its boundary and the body of an upload that carries the file and a
// device name.
QPair<QByteArray, QByteArray> uploadForm(const QByteArray &image)
{
    MultipartWriter writer(MultipartWriter::newBoundary());
    writer.appendFile(QStringLiteral("file"), QStringLiteral("screenshot-shared.png"), detectMimeType(image).mimeType,
                      image);
    writer.appendLineBreak();
    writer.appendField(QStringLiteral("source_device"), QStringLiteral("Desk"));
    writer.appendClosing();
    return {writer.contentType(), writer.body()};
}

// Counts regular files at any depth, so images stored in subdirectories count too.
int filesUnder(const QString &dir)
{
    int count = 0;
    for (QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++count;
    return count;
}

} // namespace

// Two service processes in front of one PostgreSQL database serve the same
// people: whatever one of them issued or stored, the other honours and finds.
class TestServerShared : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_shared;
    QString m_database;
    std::unique_ptr<ServerProcess> m_a;
    std::unique_ptr<ServerProcess> m_b;
    TestServer::SignIn m_signIn;

    // Opens its own connection on each call; returns -1 if it cannot connect or the query gives no
    // row.
    qint64 countRows(const char *sql)
    {
        QString error;
        const auto db = PostgresDatabase::connect(m_database, &error);
        if (!db)
            return -1;
        SqlStatement query(*db, sql);
        return query.next() ? query.int64(0) : -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        TestPostgres *postgres = TestPostgres::shared();
        QVERIFY2(postgres, qPrintable(TestPostgres::unavailableReason()));
        // A new database for each run, so counts start at zero.
        m_database = postgres->createDatabase();
        QVERIFY(!m_database.isEmpty());
        const QString images = m_shared.filePath(QStringLiteral("images"));
        // Both start at once: one creates the tables, the other waits for it.
        const QJsonObject settings{{QStringLiteral("database"), m_database}, {QStringLiteral("imagesDir"), images}};
        m_a = std::make_unique<ServerProcess>(QStringLiteral(HALVEST_SERVER_BINARY), settings);
        m_b = std::make_unique<ServerProcess>(QStringLiteral(HALVEST_SERVER_BINARY), settings);
        // Each waits for its own listening port; a failed start shows that process's log.
        QVERIFY2(m_a->waitUntilListening() > 0, m_a->log().constData());
        QVERIFY2(m_b->waitUntilListening() > 0, m_b->log().constData());
        // A sign-in on A, which the tests below use through B.
        m_signIn = m_a->signIn();
        QVERIFY(m_signIn.token.startsWith("hv_"));
    }

    void aTokenOrSessionFromOneWorksOnTheOther()
    {
        // The bearer token issued by A authorises an API call on B.
        const auto profiles
            = m_b->send("POST", QStringLiteral("/api/memories/browser-profiles"), "{\"profiles\":[]}",
                        {{"Authorization", "Bearer " + m_signIn.token}, {"Content-Type", "application/json"}});
        QCOMPARE(profiles.status, 200);
        // A's session cookie also opens the dashboard on B.
        const auto overview
            = m_b->send("GET", QStringLiteral("/dashboard/api/overview"), {}, {{"Cookie", m_signIn.cookie}});
        QCOMPARE(overview.status, 200);
        // The password a URI may hold is never written out; this one has none,
        // but the database is named without it all the same.
        QVERIFY(m_a->log().contains("archive in postgresql://halvest@"));
    }

    void aSignInFormFromOneIsAcceptedByTheOther()
    {
        const TestServer::SignIn signIn = m_b->signIn(m_a.get());
        QVERIFY(signIn.token.startsWith("hv_"));
        QVERIFY(signIn.cookie.startsWith("hv_session="));
        // The other way round, and the key was never written to a log.
        QVERIFY(m_a->signIn(m_b.get()).token.startsWith("hv_"));
        QString error;
        const auto db = PostgresDatabase::connect(m_database, &error);
        QVERIFY2(db, qPrintable(error));
        // The key lives in the shared database, where both processes can read it.
        SqlStatement key(*db, "SELECT key FROM form_key");
        QVERIFY(key.next());
        // The key must be at least 43 characters and appear in neither the stderr output nor the
        // log file of either process.
        QVERIFY(key.text(0).size() >= 43);
        for (ServerProcess *process : {m_a.get(), m_b.get()})
            QVERIFY(!(process->log() + process->logFile()).contains(key.text(0).toLatin1()));
    }

    void aLinkFromOneIsRedeemedOnTheOther()
    {
        // An admin's invitation, made on the command line beside the running
        // services.
        QProcess invite;
        // A separate run of the binary with A's settings creates the invitation and prints its
        // link.
        invite.start(QStringLiteral(HALVEST_SERVER_BINARY),
                     {QStringLiteral("--config"), m_a->configPath(), QStringLiteral("--invite"), QStringLiteral("bea")});
        QVERIFY(invite.waitForFinished(60000));
        QCOMPARE(invite.exitCode(), 0);
        // The code consists of letters, digits, underscores and hyphens.
        static const QRegularExpression line(QStringLiteral("/auth/magic\\?code=([A-Za-z0-9_-]+)"));
        const QByteArray code = line.match(QString::fromUtf8(invite.readAllStandardOutput())).captured(1).toLatin1();
        QVERIFY(!code.isEmpty());

        const auto redeemed = m_b->send("POST", QStringLiteral("/auth/magic/continue"), "code=" + code,
                                        {{"Content-Type", "application/x-www-form-urlencoded"}});
        // Redeeming the code on B signs the person in and redirects.
        QCOMPARE(redeemed.status, 302);
        QVERIFY(redeemed.header("set-cookie").startsWith("hv_session="));
        // Spent everywhere, not only where it was used.
        const auto again = m_a->send("POST", QStringLiteral("/auth/magic/continue"), "code=" + code,
                                     {{"Content-Type", "application/x-www-form-urlencoded"}});
        // A refuses the same code with 400, so its use was recorded in the shared database.
        QCOMPARE(again.status, 400);
    }

    void anUploadThroughOneIsFoundThroughTheOther()
    {
        const QByteArray visits
            = QJsonDocument(
                  QJsonObject{{QStringLiteral("device_id"), QStringLiteral("Desk")},
                              {QStringLiteral("visits"),
                               QJsonArray{QJsonObject{
                                   {QStringLiteral("browser"), QStringLiteral("firefox")},
                                   {QStringLiteral("profile_dir"), QStringLiteral("abcd.default")},
                                   {QStringLiteral("url"), QStringLiteral("https://axolotl.example/")},
                                   {QStringLiteral("title"), QStringLiteral("Axolotl care sheet")},
                                   {QStringLiteral("visit_count"), 2},
                                   {QStringLiteral("last_visit_at"), QStringLiteral("2025-03-02T08:00:00.000Z")}}}}})
                  .toJson(QJsonDocument::Compact);
        const auto stored
            = m_a->send("POST", QStringLiteral("/api/memories/history"), visits,
                        {{"Authorization", "Bearer " + m_signIn.token}, {"Content-Type", "application/json"}});
        QCOMPARE(stored.status, 200);
        // "axolo" only begins the stored title and URL, so the search must match partial words.
        const auto found
            = m_b->send("GET", QStringLiteral("/dashboard/api/search?q=axolo"), {}, {{"Cookie", m_signIn.cookie}});
        QCOMPARE(found.status, 200);
        const QJsonArray results = found.json().value(QStringLiteral("results")).toArray();
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first().toObject().value(QStringLiteral("title")).toString(),
                 QStringLiteral("Axolotl care sheet"));
    }

    void theSameScreenshotThroughBothAtOnceIsStoredOnce()
    {
        const auto [type, body] = uploadForm(
            renderScreenshot({QStringLiteral("Shared archive"), QStringLiteral("uploaded twice at once")}));
        const TestServer::Headers headers{{"Authorization", "Bearer " + m_signIn.token}, {"Content-Type", type}};
        // Both requests start before either is waited on, so the two servers handle them at the
        // same time.
        QNetworkReply *throughA = m_a->start("POST", QStringLiteral("/api/screenshots"), body, headers);
        QNetworkReply *throughB = m_b->start("POST", QStringLiteral("/api/screenshots"), body, headers);
        const auto a = TestServer::wait(throughA);
        const auto b = TestServer::wait(throughB);
        QCOMPARE(a.status, 200);
        QCOMPARE(b.status, 200);
        // Both answers name the same screenshot id.
        QCOMPARE(a.json().value(QStringLiteral("id")), b.json().value(QStringLiteral("id")));
        QCOMPARE(countRows("SELECT count(*) FROM screenshots"), 1);
        // Only one image file was written to the shared directory.
        QCOMPARE(filesUnder(m_shared.filePath(QStringLiteral("images"))), 1);
    }

    // Both store the same new visits at the same moment (the app retrying
    // through the other instance, two of its windows): both batches succeed
    // and each visit is stored once.
    void theSameHistoryThroughBothAtOnceIsStoredOnce()
    {
        const TestServer::Headers headers{{"Authorization", "Bearer " + m_signIn.token},
                                          {"Content-Type", "application/json"}};
        // Each round sends 150 URLs not seen before, since the round number is in the host. The
        // count therefore grows by 150 a round: 150, 300, 450.
        for (int round = 0; round < 3; ++round) {
            QJsonArray visits;
            for (int i = 0; i < 150; ++i)
                visits.append(QJsonObject{
                    {QStringLiteral("browser"), QStringLiteral("firefox")},
                    {QStringLiteral("profile_dir"), QStringLiteral("abcd.default")},
                    {QStringLiteral("url"), QStringLiteral("https://race%1.example/%2").arg(round).arg(i)},
                    {QStringLiteral("title"), QStringLiteral("Race %1").arg(i)},
                    {QStringLiteral("visit_count"), 1 + round},
                    {QStringLiteral("last_visit_at"), QStringLiteral("2025-04-0%1T10:00:00.000Z").arg(round + 1)}});
            const QByteArray batch = QJsonDocument(QJsonObject{{QStringLiteral("device_id"), QStringLiteral("Race")},
                                                               {QStringLiteral("visits"), visits}})
                                         .toJson(QJsonDocument::Compact);
            // The same batch goes through both servers at once.
            QNetworkReply *throughA = m_a->start("POST", QStringLiteral("/api/memories/history"), batch, headers);
            QNetworkReply *throughB = m_b->start("POST", QStringLiteral("/api/memories/history"), batch, headers);
            const auto a = TestServer::wait(throughA);
            const auto b = TestServer::wait(throughB);
            QVERIFY2(a.status == 200, a.body.constData());
            QVERIFY2(b.status == 200, b.body.constData());
            QCOMPARE(countRows("SELECT count(*) FROM visits WHERE device_id = 'Race'"), 150 * (round + 1));
        }
    }

    void cleanupTestCase()
    {
        // The servers stop before the database they use is shut down.
        m_a.reset();
        m_b.reset();
        TestPostgres::shutdown();
    }
};

QTEST_MAIN(TestServerShared)
#include "test_server_shared.moc"
