#include "BlankPictures.h"
#include "BlankPng.h"
#include "ForeignUserFlood.h"
#include "ServerProcess.h"
#include "core/common/MultipartWriter.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 60000;

// The goals for the service process as a whole, in MiB.
constexpr long kRefusedBodiesGoal = 100;
constexpr long kDecodeGoal = 600;
// Under AddressSanitizer freed memory waits in quarantine and every byte has
// its shadow: the peak says nothing of the service's own use there, so only
// the answers and the owner's service are checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeakMeaningful = false;
#else
constexpr bool kPeakMeaningful = true;
#endif

QPair<QByteArray, QByteArray> uploadForm(const QByteArray &image, const QString &name)
{
    MultipartWriter writer(MultipartWriter::newBoundary());
    writer.appendFile(QStringLiteral("file"), name,
                      image.startsWith("\x89PNG") ? QStringLiteral("image/png") : QStringLiteral("image/jpeg"), image);
    writer.appendLineBreak();
    writer.appendClosing();
    return {writer.contentType(), writer.body()};
}

int modeOf(const QString &path)
{
    struct stat status
    { };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

} // namespace

// The service as another local user would attack it, in a process of its
// own so its whole memory can be read: the attacker's requests come from a
// child dropped to another uid, as on a shared machine.
class TestServerAttacks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // 64 uploads without a token that declare 66 MiB each, send megabytes
    // at once and then keep trickling above the minimum rate after their
    // 401: none of it is kept, and the owner is served meanwhile.
    void refusedBodiesAreNeitherReadIntoMemoryNorKept()
    {
        if (geteuid() != 0)
            QSKIP("playing another OS user needs root");
        ServerProcess server(QStringLiteral(HALVEST_SERVER_BINARY));
        QVERIFY2(server.waitUntilListening(), server.log().constData());
        ForeignUserFlood::Plan plan;
        plan.uid = 65534;
        plan.port = server.port();
        plan.connections = 64;
        plan.expectAccepted = 64;
        plan.unauthorisedUpload = true;
        plan.bodyBytes = 66 * 1024 * 1024;
        plan.burstBytes = 4 * 1024 * 1024;
        plan.trickleBytes = 12 * 1024;
        plan.trickleMs = 1000;
        plan.ignoreAnswers = true;
        plan.deadlineMs = 8000;
        ForeignUserFlood flood(plan);
        QVERIFY(flood.started());
        QSignalSpy counted(&flood, &ForeignUserFlood::refusalsCounted);
        QVERIFY(counted.wait(kWaitMs));
        // Every connection took its burst and is still held open.
        QCOMPARE(flood.report().refused, 0);
        QCOMPARE(flood.report().stillOpen, 64);
        QCOMPARE(server.send("GET", QStringLiteral("/auth/desktop")).status, 200);
        QSignalSpy done(&flood, &ForeignUserFlood::finished);
        QVERIFY(done.wait(kWaitMs));
        const long peak = server.peakMiB();
        QVERIFY2(!kPeakMeaningful || (peak > 0 && peak < kRefusedBodiesGoal),
                 qPrintable(QStringLiteral("peak %1 MiB").arg(peak)));
    }

    // Pictures that declare far more pixels than their files hold, sent at
    // once: whatever their decoders keep (a progressive JPEG all its
    // coefficients, a grey PNG its rows) is counted, the header check
    // included, so the process stays within the goal.
    void decodeBombsStayWithinTheMemoryGoal_data()
    {
        QTest::addColumn<QByteArray>("bomb");
        QTest::addColumn<int>("copies");
        QTest::newRow("progressive JPEG, 6300x6300") << blankJpeg(6300, 6300, 3, true) << 4;
        QTest::newRow("grey PNG, 9000x9000") << blankPng(9000, 9000, 8, 1) << 4;
    }

    void decodeBombsStayWithinTheMemoryGoal()
    {
        QFETCH(QByteArray, bomb);
        QFETCH(int, copies);
        QVERIFY(bomb.size() < 2 * 1024 * 1024);
        ServerProcess server(QStringLiteral(HALVEST_SERVER_BINARY));
        QVERIFY2(server.waitUntilListening(), server.log().constData());
        const QByteArray token = server.signIn().token;
        QVERIFY(!token.isEmpty());
        QList<QNetworkReply *> replies;
        for (int i = 0; i < copies; ++i) {
            // Bytes after the image's end make each file distinct.
            const auto [type, body] = uploadForm(bomb + QByteArray::number(i), QStringLiteral("bomb"));
            replies << server.start("POST", QStringLiteral("/api/screenshots"), body,
                                    {{"Authorization", "Bearer " + token}, {"Content-Type", type}});
        }
        for (QNetworkReply *reply : replies) {
            const TestServer::Reply answer = TestServer::wait(reply);
            QVERIFY2(answer.status == 200 || answer.status == 413, answer.body.constData());
        }
        const long peak = server.peakMiB();
        QVERIFY2(!kPeakMeaningful || (peak > 0 && peak < kDecodeGoal),
                 qPrintable(QStringLiteral("peak %1 MiB").arg(peak)));
    }

    // Another user's progressive JPEG is checked and analysed off the
    // thread that serves everyone: the owner's requests meanwhile are all
    // answered (flood_probe times them).
    void theOwnerIsServedWhileAnotherUsersImageIsChecked()
    {
        if (geteuid() != 0)
            QSKIP("playing another OS user needs root");
        ServerProcess server(QStringLiteral(HALVEST_SERVER_BINARY));
        QVERIFY2(server.waitUntilListening(), server.log().constData());
        const QByteArray token = server.signIn().token;
        QVERIFY(!token.isEmpty());
        const auto [type, body] = uploadForm(blankJpeg(6300, 6300, 3, true), QStringLiteral("other.jpg"));
        const QByteArray request = "POST /api/screenshots HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
            + "\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\nConnection: close\r\n\r\n" + body;
        ForeignUserFlood::Plan plan;
        plan.uid = 65534;
        plan.port = server.port();
        plan.connections = 1;
        plan.expectAccepted = 1;
        plan.request = request.constData();
        plan.requestBytes = request.size();
        plan.deadlineMs = 300000;
        ForeignUserFlood other(plan);
        QVERIFY(other.started());
        QSignalSpy answered(&other, &ForeignUserFlood::finished);
        int served = 0;
        while (answered.isEmpty()) {
            QCOMPARE(server.send("GET", QStringLiteral("/auth/desktop")).status, 200);
            ++served;
        }
        QVERIFY(served > 0);
        QCOMPARE(other.report().otherwiseClosed, 1);
    }

    // Screenshots are private wherever their folder lives: the folders the
    // service makes (and old ones inside its images folder) are its user's
    // only, unless the settings share them with the group.
    void imagesOutsideTheDataFolderAreKeptFromOtherUsers_data()
    {
        QTest::addColumn<bool>("groupAccess");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("fileMode");
        QTest::newRow("owner only") << false << 0700 << 0600;
        QTest::newRow("shared with the group") << true << 0770 << 0640;
    }

    void imagesOutsideTheDataFolderAreKeptFromOtherUsers()
    {
        QFETCH(bool, groupAccess);
        QFETCH(int, folderMode);
        QFETCH(int, fileMode);
        QTemporaryDir outside;
        const QString images = outside.filePath(QStringLiteral("shared/images"));
        // A folder an earlier version made for anyone to read.
        const QString old = images + QStringLiteral("/ab");
        QVERIFY(QDir().mkpath(old));
        QVERIFY(QFile::setPermissions(old,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                          | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        QJsonObject settings{{QStringLiteral("imagesDir"), images}};
        if (groupAccess)
            settings.insert(QStringLiteral("imagesGroupAccess"), true);
        ServerProcess server(QStringLiteral(HALVEST_SERVER_BINARY), settings);
        QVERIFY2(server.waitUntilListening(), server.log().constData());
        QCOMPARE(modeOf(old), folderMode);
        const QByteArray token = server.signIn().token;
        const auto [type, body] = uploadForm(blankPng(640, 400, 8, 3), QStringLiteral("screen.png"));
        const auto stored = server.send("POST", QStringLiteral("/api/screenshots"), body,
                                        {{"Authorization", "Bearer " + token}, {"Content-Type", type}});
        QCOMPARE(stored.status, 200);
        const QFileInfoList folders = QDir(images).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(folders.size(), 2);
        for (const QFileInfo &folder : folders) {
            QCOMPARE(modeOf(folder.absoluteFilePath()), folderMode);
            for (const QFileInfo &file : QDir(folder.absoluteFilePath()).entryInfoList(QDir::Files))
                QCOMPARE(modeOf(file.absoluteFilePath()), fileMode);
        }
        QCOMPARE(modeOf(images), folderMode);
    }
};

QTEST_GUILESS_MAIN(TestServerAttacks)
#include "test_server_attacks.moc"
