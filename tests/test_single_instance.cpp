#include "app/SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

QString peerPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/instance_peer");
}

QByteArray frame(quint32 length, const QByteArray &payload)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(length, bytes.data());
    return bytes + payload;
}

} // namespace

// One Halvest per user, with real processes on both sides of the socket.
class TestSingleInstance : public QObject
{
    Q_OBJECT

    // Short, since a socket path may not exceed 107 bytes.
    QTemporaryDir m_root{QStringLiteral("/tmp/hv-XXXXXX")};
    QString m_dir;
    int m_case = 0;

    // Starts a peer and waits until it says which side it is.
    std::unique_ptr<QProcess> startPrimary()
    {
        auto process = std::make_unique<QProcess>();
        process->start(peerPath(), {m_dir});
        if (!process->waitForStarted())
            return nullptr;
        if (!process->waitForReadyRead(10000) || process->readLine().trimmed() != "primary")
            return nullptr;
        return process;
    }

    // Runs a second peer to its end; its exit code.
    int send(const QStringList &extra,
             const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(peerPath(), QStringList{m_dir} + extra);
        if (!process.waitForFinished(10000))
            return -1;
        return process.exitCode();
    }

    static QByteArray nextLine(QProcess &process)
    {
        if (!process.canReadLine() && !process.waitForReadyRead(10000))
            return {};
        return process.readLine().trimmed();
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_root.isValid());
        m_dir = m_root.path() + QStringLiteral("/%1").arg(++m_case);
    }

    void secondProcessHandsOverAndExits()
    {
        const auto primary = startPrimary();
        QVERIFY(primary);
        QCOMPARE(send({QStringLiteral("halvest://auth-callback?token=hv_one")}), 0);
        QCOMPARE(nextLine(*primary), QByteArray("message halvest://auth-callback?token=hv_one"));

        // Started again without a URL: a plain "show yourself", with the
        // desktop's activation token passed on.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("tok-42"));
        QCOMPARE(send({}, environment), 0);
        QCOMPARE(nextLine(*primary), QByteArray("message token=tok-42"));

        // The socket and its folder are the user's alone.
        QCOMPARE(QFileInfo(m_dir).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(QFileInfo::exists(m_dir + QStringLiteral("/instance.sock")));
        primary->kill();
        primary->waitForFinished();
    }

    void severalSendersAtOnce()
    {
        const auto primary = startPrimary();
        QVERIFY(primary);
        std::vector<std::unique_ptr<QProcess>> senders;
        for (int i = 0; i < 4; ++i) {
            senders.push_back(std::make_unique<QProcess>());
            senders.back()->start(peerPath(), {m_dir, QStringLiteral("u%1").arg(i)});
        }
        for (const auto &sender : senders) {
            QVERIFY(sender->waitForFinished(10000));
            QCOMPARE(sender->exitCode(), 0);
        }
        QSet<QByteArray> received;
        for (int i = 0; i < 4; ++i)
            received.insert(nextLine(*primary));
        QCOMPARE(received, (QSet<QByteArray>{"message u0", "message u1", "message u2", "message u3"}));
        primary->kill();
        primary->waitForFinished();
    }

    void badPeersAreDroppedAndTheInstanceCarriesOn_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("half a header") << QByteArray("\0\0", 2);
        QTest::newRow("zero length") << frame(0, {});
        QTest::newRow("oversized length") << frame(SingleInstance::kMaxMessageBytes + 1, "{}");
        QTest::newRow("huge length") << frame(0xffffffffu, "{}");
        QTest::newRow("truncated payload") << frame(100, "{\"url\":");
        QTest::newRow("not json") << frame(5, "hello");
        QTest::newRow("json array") << frame(2, "[]");
        QTest::newRow("url not a string") << frame(10, "{\"url\":42}");
        QTest::newRow("binary garbage") << QByteArray::fromHex("deadbeef00ff10") + QByteArray(200, '\x7f');
    }

    void badPeersAreDroppedAndTheInstanceCarriesOn()
    {
        QFETCH(QByteArray, bytes);
        // In-process instance, so the test can see that nothing was emitted.
        SingleInstance instance(m_dir);
        QCOMPARE(instance.start(), SingleInstance::Role::Primary);
        QSignalSpy received(&instance, &SingleInstance::messageReceived);

        QLocalSocket bad;
        bad.connectToServer(instance.socketPath());
        QVERIFY(bad.waitForConnected(2000));
        bad.write(bytes);
        bad.flush();
        // Dropped without an answer: at once for a bad frame, after the read
        // timeout for one that never completes.
        QTRY_COMPARE_WITH_TIMEOUT(bad.state(), QLocalSocket::UnconnectedState, 8000);
        QCOMPARE(bad.readAll(), QByteArray());
        QCOMPARE(received.count(), 0);

        // A well-formed message still gets through afterwards.
        QLocalSocket good;
        good.connectToServer(instance.socketPath());
        QVERIFY(good.waitForConnected(2000));
        good.write(SingleInstance::encode({QStringLiteral("after"), {}}));
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).value<SingleInstance::Message>().url, QStringLiteral("after"));
        QTRY_COMPARE(good.bytesAvailable(), qint64(1));
    }

    void crashedInstanceLeavesNothingInTheWay()
    {
        auto crashed = startPrimary();
        QVERIFY(crashed);
        crashed->kill(); // SIGKILL: lock file and socket stay behind
        crashed->waitForFinished();
        QVERIFY(QFileInfo::exists(m_dir + QStringLiteral("/instance.sock")));
        QVERIFY(QFileInfo::exists(m_dir + QStringLiteral("/instance.lock")));

        const auto primary = startPrimary();
        QVERIFY(primary);
        QCOMPARE(send({QStringLiteral("again")}), 0);
        QCOMPARE(nextLine(*primary), QByteArray("message again"));
        primary->kill();
        primary->waitForFinished();
    }

    void senderGivesUpWhenTheInstanceNeverAnswers()
    {
        // A live process holds the lock but never listens (hung at start-up).
        SingleInstance holder(m_dir);
        QCOMPARE(holder.start(), SingleInstance::Role::Primary);
        QLocalServer::removeServer(holder.socketPath());
        QCOMPARE(send({QStringLiteral("x")}), 1);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
