/*
 * Tests SyncTracker, which keeps in an SQLite file the asset ids already uploaded, with their
 * upload time, and which ids have failed to send and been given up. Each case opens a tracker on a
 * path, mostly in a temporary directory. It acts through markSynced, giveUp or
 * recordFailedAttempt, then checks the tracker's answers and the file itself. The two helpers
 * reach the file directly with sqlite3: one reads a stored timestamp, the other plants rows or a
 * whole older table before the tracker opens it. Reopening a tracker on the same path shows what
 * was written to disk.
 */
#include "core/common/IsoDate.h"
#include "core/settings/ConfigPaths.h"
#include "core/sync/SyncTracker.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

namespace {

// Reads the file behind the tracker's back, as a later run of the app would.
QString uploadedAt(const QString &path, const QString &assetId)
{
    // Opened read-only, so a missing file is not created; a failed open, a missing row or a failed
    // prepare all give an empty string.
    sqlite3 *db = nullptr;
    QString result;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        const QByteArray id = assetId.toUtf8();
        if (sqlite3_prepare_v2(db, "SELECT uploaded_at FROM synced_assets WHERE asset_id = ?", -1, &statement, nullptr)
            == SQLITE_OK) {
            // The id is bound as a parameter with its byte length, so quotes in it never reach the
            // SQL text.
            sqlite3_bind_text(statement, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW)
                result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        }
        // Called even when prepare failed, when the statement is still null; SQLite accepts a null
        // statement here, and a null handle in the close below.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

// Opens read-write, so a missing file is created. sqlite3_exec runs every semicolon-separated
// statement, which lets one call build a table and fill it. False if the open or any statement
// fails.
bool execute(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK
        && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

} // namespace

class TestTracker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void freshDirectoryCreatesEmptyDatabase()
    {
        // The tracker built with no path puts sync.db under the config directory, and the file
        // must not exist there before the tracker is built.
        const QString path = QDir(Config::configDir()).filePath(QStringLiteral("sync.db"));
        QVERIFY(!QFile::exists(path));
        SyncTracker tracker;
        QVERIFY(QFile::exists(path));
        QCOMPARE(tracker.count(), 0);
        QVERIFY(!tracker.isSynced(QStringLiteral("anything")));
    }

    void markSyncedKeepsTheFirstTimestamp()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sync.db"));
        SyncTracker tracker(path);
        // Written after the tracker has built its table; the two-value insert relies on the
        // columns being asset_id then uploaded_at.
        QVERIFY(execute(path, "INSERT INTO synced_assets VALUES ('old', '2020-01-01T00:00:00Z')"));

        // An id already present gives false, and its stored time stays as it was.
        QVERIFY(!tracker.markSynced(QStringLiteral("old")));
        QCOMPARE(uploadedAt(path, QStringLiteral("old")), QStringLiteral("2020-01-01T00:00:00Z"));

        // Stamps are whole seconds, so the stored time can fall up to 999 ms before the call. For
        // example, a call at 12:00:00.700 stores 12:00:00, which is still after the bound of
        // 11:59:59.701.
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-999);
        QVERIFY(tracker.markSynced(QStringLiteral("new")));
        const QDateTime after = QDateTime::currentDateTimeUtc();
        const QString stamp = uploadedAt(path, QStringLiteral("new"));
        const auto written = IsoDate::parseWholeSeconds(stamp);
        QVERIFY2(written, qPrintable(stamp));
        QVERIFY(*written >= before && *written <= after);

        // A second mark of the same id gives false and leaves its first stamp, so the count is 2:
        // "old" and "new".
        QVERIFY(!tracker.markSynced(QStringLiteral("new")));
        QCOMPARE(uploadedAt(path, QStringLiteral("new")), stamp);
        QCOMPARE(tracker.count(), 2);
    }

    // The log is copied into the file off the writer's thread, but it is
    // copied: rows written well past one checkpoint's worth end up in the
    // file itself, and a tracker closed meanwhile loses none.
    void theLogIsCopiedIntoTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sync.db"));
        constexpr qint64 kPage = 4096;
        const QString padding(400, QLatin1Char('x'));
        // One row a commit, as uploads come: each adds two pages or more to
        // the log, so these fill it several times over.
        const int rows = 3 * SyncTracker::kCheckpointPages;
        {
            SyncTracker tracker(path);
            // The size just after opening, before any row, is the baseline the growth below is
            // measured against.
            const qint64 empty = QFileInfo(path).size();
            for (int i = 0; i < rows; ++i)
                QVERIFY(tracker.markSynced(padding + QString::number(i)));
            // At least the rows of the first full log (some 500, 100 pages)
            // are in the file; without checkpoints it stays a few pages.
            QTRY_VERIFY2(QFileInfo(path).size() >= empty + 64 * kPage,
                         qPrintable(QString::number(QFileInfo(path).size())));
            // Written after the log has been copied at least once; the tracker is then destroyed
            // at the end of the block.
            QVERIFY(tracker.markSynced(QStringLiteral("last")));
        }
        // A fresh tracker on the same file must see every row, the last one included, whether it
        // ended up in the file or in the log.
        SyncTracker reopened(path);
        QCOMPARE(reopened.count(), rows + 1);
        QVERIFY(reopened.isSynced(padding + QString::number(rows - 1)));
        QVERIFY(reopened.isSynced(QStringLiteral("last")));
    }

    void idsAreBoundNotSpliced_data()
    {
        QTest::addColumn<QString>("assetId");
        QTest::newRow("single quote") << QStringLiteral("it's");
        QTest::newRow("double quotes") << QStringLiteral("\"quoted\"/L0/001");
        QTest::newRow("always true") << QStringLiteral("x' OR '1'='1");
        // Each value would change the statement if pasted into the SQL: end a string early, add an
        // always-true condition, or start a second statement.
        QTest::newRow("statement") << QStringLiteral("a'); DROP TABLE synced_assets; --");
        QTest::newRow("non-ASCII") << QStringLiteral("Bildschirmfoto \u2014 Zoë");
    }

    void idsAreBoundNotSpliced()
    {
        QFETCH(QString, assetId);
        QTemporaryDir dir;
        SyncTracker tracker(dir.filePath(QStringLiteral("sync.db")));
        // A row of its own must exist first, so that a spliced always-true condition would find it
        // and make isSynced true before the id is marked.
        tracker.markSynced(QStringLiteral("a"));
        QVERIFY(!tracker.isSynced(assetId));

        tracker.markSynced(assetId);
        QVERIFY(tracker.isSynced(assetId));
        QVERIFY(tracker.isSynced(QStringLiteral("a")));
        // A count of 2 shows that no table was dropped and no extra row was made.
        QCOMPARE(tracker.count(), 2);
    }

    void openFailureIsReportedNotFatal_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<QByteArray>("blocker");
        // A missing parent folder, and a parent that is a file.
        QTest::newRow("missing folder") << QStringLiteral("missing-folder/sync.db") << QByteArray();
        QTest::newRow("parent is a file") << QStringLiteral("blocker/sync.db") << QByteArray("not a folder");
        // A file of 4096 'x' bytes exists but has no SQLite header.
        QTest::newRow("not a database") << QStringLiteral("sync.db") << QByteArray(4096, 'x');
    }

    void openFailureIsReportedNotFatal()
    {
        QFETCH(QString, relativePath);
        QFETCH(QByteArray, blocker);
        QTemporaryDir dir;
        if (!blocker.isEmpty()) {
            // The first path component is the file to write: "blocker" for the parent that is a
            // file, and sync.db itself for the not-a-database row.
            QFile file(dir.filePath(relativePath.section(QLatin1Char('/'), 0, 0)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(blocker);
        }
        const QString path = dir.filePath(relativePath);
        SyncTracker tracker(path);
        QVERIFY(!tracker.isOpen());
        QVERIFY2(tracker.openError().startsWith(QStringLiteral("Failed to open sync database at ") + path + ": "),
                 qPrintable(tracker.openError()));
        // The message must carry a reason after the ": ", not just the prefix and the path.
        QVERIFY(tracker.openError().size()
                > QStringLiteral("Failed to open sync database at ").size() + path.size() + 2);
        // A closed tracker answers like an empty one and records nothing.
        QCOMPARE(tracker.count(), 0);
        // Marking on a closed tracker must not fail loudly, and it leaves nothing that isSynced
        // finds.
        tracker.markSynced(QStringLiteral("a"));
        QVERIFY(!tracker.isSynced(QStringLiteral("a")));
    }

    void reopeningKeepsRows()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sync.db"));
        {
            SyncTracker tracker(path);
            tracker.markSynced(QStringLiteral("one"));
            tracker.markSynced(QStringLiteral("two"));
        }
        SyncTracker reopened(path);
        QCOMPARE(reopened.count(), 2);
        QVERIFY(reopened.isSynced(QStringLiteral("one")));
        QVERIFY(reopened.isSynced(QStringLiteral("two")));
        QVERIFY(!reopened.isSynced(QStringLiteral("three")));
    }

    // A file written before failures were tracked opens as it was and
    // gains what is new.
    void trackerFromBeforeFailuresKeepsWorking()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sync.db"));
        // Builds the table in the older two-column form, with nothing for failures; the tracker
        // must open it and add what it needs.
        QVERIFY(execute(path,
                        "CREATE TABLE synced_assets (asset_id TEXT PRIMARY KEY, uploaded_at TEXT NOT NULL);"
                        "INSERT INTO synced_assets VALUES ('old', '2020-01-01T00:00:00Z')"));
        SyncTracker tracker(path);
        QVERIFY2(tracker.isOpen(), qPrintable(tracker.openError()));
        QCOMPARE(tracker.count(), 1);
        QVERIFY(tracker.isSynced(QStringLiteral("old")));
        QCOMPARE(tracker.givenUpCount(), 0);
        // An id never sent counts as given up; "old" already has an upload time, so giving it up
        // adds nothing to the count.
        tracker.giveUp(QStringLiteral("refused"));
        // Sent after all (by an older version): not counted as unsendable.
        tracker.giveUp(QStringLiteral("old"));
        QCOMPARE(tracker.givenUpCount(), 1);
        // A second tracker on the same file gives the same count, so the count comes from the
        // file.
        QCOMPARE(SyncTracker(path).givenUpCount(), 1);
        QCOMPARE(uploadedAt(path, QStringLiteral("old")), QStringLiteral("2020-01-01T00:00:00Z"));
    }

    // Given up only after enough failures spread over enough time, and
    // said so once.
    void givingUpTakesAttemptsAndTime_data()
    {
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("hoursSpanned");
        QTest::addColumn<bool>("givenUp");
        QTest::newRow("many within an hour") << 20 << 1 << false;
        QTest::newRow("one short over two days") << SyncTracker::kGiveUpAttempts - 1 << 48 << false;
        QTest::newRow("enough over a day") << SyncTracker::kGiveUpAttempts << 24 << true;
    }

    void givingUpTakesAttemptsAndTime()
    {
        QFETCH(int, attempts);
        QFETCH(int, hoursSpanned);
        QFETCH(bool, givenUp);
        QTemporaryDir dir;
        SyncTracker tracker(dir.filePath(QStringLiteral("sync.db")));
        // All attempts but the last are dated at first and the last at now, so the failures span
        // hoursSpanned hours. For example, "enough over a day" makes kGiveUpAttempts - 1 failures
        // dated 24 hours ago and one now.
        const QDateTime first = QDateTime::currentDateTimeUtc().addSecs(-3600 * qint64(hoursSpanned));
        int saidGivenUp = 0;
        // The true returns are summed, so a tracker that reported giving up more than once would
        // fail the check below.
        for (int i = 0; i < attempts - 1; ++i)
            saidGivenUp += tracker.recordFailedAttempt(QStringLiteral("shot"), first) ? 1 : 0;
        saidGivenUp += tracker.recordFailedAttempt(QStringLiteral("shot"), QDateTime::currentDateTimeUtc()) ? 1 : 0;
        QCOMPARE(saidGivenUp, givenUp ? 1 : 0);
        QCOMPARE(tracker.isGivenUp(QStringLiteral("shot")), givenUp);
        QCOMPARE(tracker.failedAttempts(QStringLiteral("shot")), attempts);
        QCOMPARE(tracker.givenUpCount(), givenUp ? 1 : 0);
        // Once given up, later failures change nothing and say nothing.
        if (givenUp) {
            // Once an id is given up, a further failure returns false and its attempt count stays
            // the same.
            QVERIFY(!tracker.recordFailedAttempt(QStringLiteral("shot"), QDateTime::currentDateTimeUtc()));
            QCOMPARE(tracker.failedAttempts(QStringLiteral("shot")), attempts);
        }
    }
};

QTEST_GUILESS_MAIN(TestTracker)
#include "test_tracker.moc"
