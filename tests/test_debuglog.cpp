#include "core/log/DebugLog.h"
#include "core/settings/ConfigPaths.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTest>

#include <thread>
#include <vector>

namespace {

QString logPath()
{
    return QDir(Config::configDir()).filePath(QStringLiteral("debug.log"));
}

// Every line must be one whole JSON object; a torn or merged line fails here.
QList<QJsonObject> readLines()
{
    const QByteArray bytes = TestSupport::readFile(logPath());
    if (!bytes.isEmpty() && !bytes.endsWith('\n'))
        qWarning("debug.log does not end with a line feed");
    QList<QJsonObject> lines;
    for (const QByteArray &line : bytes.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            qWarning("unparseable line: %s", line.left(200).constData());
            return {};
        }
        lines.append(document.object());
    }
    return lines;
}

} // namespace

class TestDebugLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QFile::remove(logPath()); }

    void linesHaveMessageDataAndTimestamp()
    {
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        debugLog(QStringLiteral("first"));
        QCOMPARE(readLines().size(), 1);
        debugLog(QStringLiteral("history upload failed"),
                 {{"status", 500}, {"authFailed", true}, {"since", "2025-01-31T09:15:00Z"}});
        const qint64 after = QDateTime::currentMSecsSinceEpoch();

        const QByteArray bytes = TestSupport::readFile(logPath());
        QCOMPARE(bytes.count('\n'), 2);
        QVERIFY(bytes.endsWith('\n'));
        const QList<QJsonObject> lines = readLines();
        QCOMPARE(lines.size(), 2);

        QCOMPARE(lines[0].keys(), QStringList({"data", "message", "timestamp"}));
        QCOMPARE(lines[0].value("message").toString(), QStringLiteral("first"));
        QVERIFY(lines[0].value("data").isObject());
        QVERIFY(lines[0].value("data").toObject().isEmpty());
        QCOMPARE(lines[1].value("message").toString(), QStringLiteral("history upload failed"));
        QCOMPARE(lines[1].value("data").toObject(),
                 QJsonObject({{"status", 500}, {"authFailed", true}, {"since", "2025-01-31T09:15:00Z"}}));
        for (const QJsonObject &line : lines) {
            const QJsonValue timestamp = line.value("timestamp");
            QVERIFY(timestamp.isDouble());
            QCOMPARE(timestamp.toDouble(), double(timestamp.toInteger()));
            QVERIFY(timestamp.toInteger() >= before && timestamp.toInteger() <= after);
        }
    }

    void quotesAndNonAsciiStayOnOneLine()
    {
        const QString message = QStringLiteral("say \"hi\"\nto Zoë \u2014 \u65e5\u672c\t\\end");
        debugLog(message, {{"error", message}});
        const QByteArray bytes = TestSupport::readFile(logPath());
        QCOMPARE(bytes.count('\n'), 1);
        const QList<QJsonObject> lines = readLines();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].value("message").toString(), message);
        QCOMPARE(lines[0].value("data").toObject().value("error").toString(), message);
    }

    void concurrentWritersLeaveWholeLines()
    {
        constexpr int threads = 8;
        constexpr int perThread = 300;
        // Lines longer than a page make torn writes likely if writes interleave.
        const QString padding(6000, QLatin1Char('x'));
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([t, &padding] {
                for (int i = 0; i < perThread; ++i)
                    debugLog(QStringLiteral("worker"), {{"thread", t}, {"index", i}, {"padding", padding}});
            });
        }
        for (auto &worker : workers)
            worker.join();

        const QList<QJsonObject> lines = readLines();
        QCOMPARE(lines.size(), threads * perThread);
        QList<int> nextIndex(threads, 0);
        for (const QJsonObject &line : lines) {
            const QJsonObject data = line.value("data").toObject();
            const int thread = data.value("thread").toInt();
            // Each thread's own lines keep their order.
            QCOMPARE(data.value("index").toInt(), nextIndex[thread]++);
            QCOMPARE(data.value("padding").toString().size(), padding.size());
        }
    }
};

QTEST_GUILESS_MAIN(TestDebugLog)
#include "test_debuglog.moc"
