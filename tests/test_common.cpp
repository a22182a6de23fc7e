/*
 * Checks the core helpers through Qt Test data-driven slots: date parsing and formatting, image
 * type detection from leading bytes, multipart form bodies, range-checked whole numbers read from
 * JSON, and a SQLite statement wrapper. Each _data slot builds a table of rows, and its partner
 * slot fetches one row at a time with QFETCH. The columns must therefore be added in the same
 * order and with the same types that the partner fetches. The SQLite test opens its own in-memory
 * database, so no test here depends on files or on another test's state.
 */
#include "core/common/IsoDate.h"
#include "core/common/JsonNumber.h"
#include "core/common/MimeType.h"
#include "core/common/MultipartWriter.h"
#include "core/common/SqliteStatement.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

#include <limits>
#include <sqlite3.h>

class TestCommon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row says whether the stricter whole-second parser and the internet parser accept the
    // text. Only the plain Z form passes both, and the millisecond form passes only the internet
    // one. A fraction-free offset, a missing zone, an impossible date or a trailing line feed
    // fails both.
    void isoDates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("wholeSeconds");
        QTest::addColumn<bool>("internet");
        QTest::newRow("whole seconds") << "2025-01-31T09:15:00Z" << true << true;
        QTest::newRow("milliseconds") << "2025-01-31T09:15:00.123Z" << false << true;
        QTest::newRow("offset") << "2025-01-31T09:15:00+00:00" << false << false;
        QTest::newRow("no zone") << "2025-01-31T09:15:00" << false << false;
        QTest::newRow("impossible day") << "2025-02-30T09:15:00Z" << false << false;
        QTest::newRow("garbage") << "yesterday" << false << false;
        QTest::newRow("trailing line feed") << "2025-01-31T09:15:00Z\n" << false << false;
    }

    void isoDates()
    {
        QFETCH(QString, text);
        QFETCH(bool, wholeSeconds);
        QFETCH(bool, internet);
        // Both parsers see the same text, so one row pins down how they differ. Rejection is an
        // empty optional, so has_value is what gets compared.
        QCOMPARE(IsoDate::parseWholeSeconds(text).has_value(), wholeSeconds);
        QCOMPARE(IsoDate::parseInternet(text).has_value(), internet);
    }

    // The expected text is the parsed instant written back in UTC with milliseconds, and an empty
    // expectation marks text that must be refused. For example, 23:30 at -02:00 becomes 01:30 UTC
    // on the next day, and .123999 becomes .123 because the extra digits are cut.
    void rfc3339Dates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("utc");
        QTest::newRow("Z") << "2025-01-31T09:15:00Z"
                           << "2025-01-31T09:15:00.000Z";
        QTest::newRow("lower case") << "2025-01-31t09:15:00z"
                                    << "2025-01-31T09:15:00.000Z";
        QTest::newRow("offset east") << "2025-01-31T10:15:00+01:00"
                                     << "2025-01-31T09:15:00.000Z";
        QTest::newRow("offset west, next day") << "2025-01-31T23:30:00-02:00"
                                               << "2025-02-01T01:30:00.000Z";
        QTest::newRow("fraction cut, not rounded") << "2025-01-31T09:15:00.123999Z"
                                                   << "2025-01-31T09:15:00.123Z";
        QTest::newRow("one fraction digit") << "2025-01-31T09:15:00.5Z"
                                            << "2025-01-31T09:15:00.500Z";
        QTest::newRow("no offset") << "2025-01-31T09:15:00"
                                   << "";
        QTest::newRow("space for T") << "2025-01-31 09:15:00Z"
                                     << "";
        QTest::newRow("offset hours 24") << "2025-01-31T09:15:00+24:00"
                                         << "";
        QTest::newRow("February 30") << "2025-02-30T09:15:00Z"
                                     << "";
        QTest::newRow("trailing line feed") << "2025-01-31T09:15:00Z\n"
                                            << "";
    }

    void rfc3339Dates()
    {
        QFETCH(QString, text);
        QFETCH(QString, utc);
        const auto parsed = IsoDate::parseRfc3339(text);
        // A refused parse yields a null QString, which compares equal to the empty expectation, so
        // the failure rows need no separate flag.
        QCOMPARE(parsed ? IsoDate::formatMilliseconds(*parsed) : QString(), utc);
    }

    void isoRoundTrip()
    {
        const QDateTime date(QDate(2025, 1, 31), QTime(9, 15, 0, 123), QTimeZone::utc());
        // Whole-second formatting drops the 123 ms.
        QCOMPARE(IsoDate::formatWholeSeconds(date), QStringLiteral("2025-01-31T09:15:00Z"));
        QCOMPARE(IsoDate::formatMilliseconds(date), QStringLiteral("2025-01-31T09:15:00.123Z"));
        // With the milliseconds removed, the fraction is still written, as .000.
        QCOMPARE(IsoDate::formatMilliseconds(date.addMSecs(-123)), QStringLiteral("2025-01-31T09:15:00.000Z"));
        // A local time is written as the same instant in UTC.
        const QDateTime offset = date.toTimeZone(QTimeZone(3600));
        // The +3600 second zone shows 10:15 locally, yet the output is 09:15Z because the instant
        // is formatted, not the wall clock.
        QCOMPARE(IsoDate::formatWholeSeconds(offset), QStringLiteral("2025-01-31T09:15:00Z"));
        // Parsing the millisecond text gives back the original instant, milliseconds included.
        QCOMPARE(*IsoDate::parseInternet(QStringLiteral("2025-01-31T09:15:00.123Z")), date);
    }

    // Rows the detector does not recognise expect the PNG type and extension. These include a JPEG
    // prefix only three bytes long and empty data.
    void mimeTypes_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("ext");
        QTest::newRow("jpeg") << QByteArray("\xFF\xD8\xFF\xE0rest") << "image/jpeg"
                              << "jpg";
        QTest::newRow("riff") << QByteArray("RIFF\x10\0\0\0WEBP") << "image/webp"
                              << "webp";
        QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1a\n") << "image/png"
                             << "png";
        // The length 12 is passed explicitly because the const char* constructor stops at the
        // first zero byte, and here the data starts with one.
        QTest::newRow("heic") << QByteArray("\0\0\0\x18"
                                            "ftypheic",
                                            12)
                              << "image/png"
                              << "png";
        QTest::newRow("three bytes of jpeg") << QByteArray("\xFF\xD8\xFF") << "image/png"
                                             << "png";
        QTest::newRow("empty") << QByteArray() << "image/png"
                               << "png";
    }

    void mimeTypes()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, mime);
        QFETCH(QString, ext);
        const ImageType type = detectMimeType(data);
        QCOMPARE(type.mimeType, mime);
        QCOMPARE(type.extension, ext);
    }

    // The boundary is fixed as B so the whole body can be compared byte for byte. Each part opens
    // with --B and CRLF, its headers end with a blank line, the field text is written as UTF-8,
    // and the closing boundary carries two extra dashes.
    void multipartBytes()
    {
        MultipartWriter writer(QStringLiteral("B"));
        writer.appendFile(QStringLiteral("file"), QStringLiteral("a.png"), QStringLiteral("image/png"), "DATA");
        writer.appendLineBreak();
        writer.appendField(QStringLiteral("summary"), QStringLiteral("caf\u00e9"));
        writer.appendClosing();
        QCOMPARE(writer.body(),
                 QByteArray("--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
                            "Content-Type: image/png\r\n\r\nDATA\r\n"
                            "--B\r\nContent-Disposition: form-data; name=\"summary\"\r\n\r\ncaf\xC3\xA9\r\n"
                            "--B--\r\n"));
        // The content type names the same boundary that separates the parts in the body.
        QCOMPARE(writer.contentType(), QByteArray("multipart/form-data; boundary=B"));
    }

    // Two calls must differ, and the first must be an upper-case hexadecimal UUID in 8-4-4-4-12
    // groups without braces.
    void boundariesAreFreshUpperCaseUuids()
    {
        const QString a = MultipartWriter::newBoundary();
        const QString b = MultipartWriter::newBoundary();
        QVERIFY(a != b);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(a)
                    .hasMatch());
    }

    // Bounds are passed per row, so the same reader is tested against the int range, the
    // exact-limit range and the full qint64 range. Whole values written with a fraction or an
    // exponent are accepted, so -0.0 gives 0 and 3e1 gives 30. The reader refuses 30.5, values one
    // past a bound, 1e300, text, booleans and null.
    void jsonWholeNumbers_data()
    {
        constexpr qint64 intMin = std::numeric_limits<int>::min();
        constexpr qint64 intMax = std::numeric_limits<int>::max();
        constexpr qint64 int64Min = std::numeric_limits<qint64>::min();
        constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
        constexpr qint64 exact = JsonNumber::kExactLimit;
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("min");
        QTest::addColumn<qint64>("max");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("zero") << QByteArray("0") << intMin << intMax << true << qint64(0);
        QTest::newRow("negative zero") << QByteArray("-0.0") << intMin << intMax << true << qint64(0);
        QTest::newRow("fraction") << QByteArray("30.5") << intMin << intMax << false << qint64(0);
        QTest::newRow("exponent whole") << QByteArray("3e1") << intMin << intMax << true << qint64(30);
        QTest::newRow("int max") << QByteArray("2147483647") << intMin << intMax << true << intMax;
        QTest::newRow("past int max") << QByteArray("2147483648") << intMin << intMax << false << qint64(0);
        QTest::newRow("int min") << QByteArray("-2147483648") << intMin << intMax << true << intMin;
        // The row expects kExactLimit to equal 2^53, 9007199254740992, and accepts it at both
        // signs. The next even integer above it is refused.
        QTest::newRow("2^53") << QByteArray("9007199254740992") << -exact << exact << true << exact;
        QTest::newRow("-2^53") << QByteArray("-9007199254740992") << -exact << exact << true << -exact;
        QTest::newRow("past 2^53") << QByteArray("9007199254740994") << -exact << exact << false << qint64(0);
        QTest::newRow("2^63 (past qint64)")
            << QByteArray("9223372036854775807") << int64Min << int64Max << false << qint64(0);
        QTest::newRow("-2^63") << QByteArray("-9223372036854775808") << int64Min << int64Max << true << int64Min;
        QTest::newRow("1e300") << QByteArray("1e300") << int64Min << int64Max << false << qint64(0);
        QTest::newRow("-1e300") << QByteArray("-1e300") << int64Min << int64Max << false << qint64(0);
        QTest::newRow("below min") << QByteArray("-1") << qint64(0) << qint64(65535) << false << qint64(0);
        QTest::newRow("text") << QByteArray("\"5\"") << intMin << intMax << false << qint64(0);
        QTest::newRow("bool") << QByteArray("true") << intMin << intMax << false << qint64(0);
        QTest::newRow("null") << QByteArray("null") << intMin << intMax << false << qint64(0);
    }

    void jsonWholeNumbers()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, min);
        QFETCH(qint64, max);
        QFETCH(bool, accepted);
        QFETCH(qint64, expected);
        // The value is wrapped in an array so a bare scalar can be parsed, then read back as
        // element 0.
        const QJsonDocument document = QJsonDocument::fromJson("[" + json + "]");
        QVERIFY(document.isArray());
        const auto number = JsonNumber::wholeNumber(document.array().at(0), min, max);
        QCOMPARE(number.has_value(), accepted);
        // Refused rows are checked only for an empty result.
        if (accepted)
            QCOMPARE(*number, expected);
    }

    // A value that does not bind must keep the statement from running with the rest.
    void statementWithFailedBindNeverRuns()
    {
        // An in-memory database keeps the test off disk and disappears once closed.
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(":memory:", &db), SQLITE_OK);
        QVERIFY(sqliteExec(db, "CREATE TABLE t (a TEXT, b TEXT)"));
        {
            SqliteStatement insert(db, "INSERT INTO t (a, b) VALUES (?1, ?2)");
            insert.bind(1, QStringLiteral("kept out"));
            // Index 3 is beyond the two parameters in the statement, so this bind marks the
            // statement failed even though parameter 1 was bound.
            insert.bind(3, QStringLiteral("no such parameter"));
            QVERIFY(insert.failed());
            QVERIFY(!insert.exec());
            // The next exec is expected to succeed, so reset must clear the recorded failure.
            insert.reset();
            insert.bind(1, QStringLiteral("a"));
            // An empty string is bound so the select can show it reads back as empty text, not as
            // NULL.
            insert.bind(2, QStringLiteral(""));
            QVERIFY(insert.exec());
        }
        {
            // The literal NULL column must give nullopt from optionalText, beside the empty but
            // present column 1.
            SqliteStatement select(db, "SELECT a, b, NULL FROM t");
            QVERIFY(select.next());
            QCOMPARE(select.text(0), QStringLiteral("a"));
            QCOMPARE(select.optionalText(1), std::optional<QString>(QString()));
            QCOMPARE(select.optionalText(2), std::nullopt);
            // Only one row exists because the failed exec never ran. Running past the last row
            // returns false without setting failed.
            QVERIFY(!select.next());
            QVERIFY(!select.failed());
        }
        // The inner scopes end each statement's lifetime before the connection is closed.
        sqlite3_close(db);
    }
};

QTEST_GUILESS_MAIN(TestCommon)
#include "test_common.moc"
