#include "core/common/IsoDate.h"
#include "core/common/MimeType.h"
#include "core/common/MultipartWriter.h"

#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

class TestCommon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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
        QCOMPARE(IsoDate::parseWholeSeconds(text).has_value(), wholeSeconds);
        QCOMPARE(IsoDate::parseInternet(text).has_value(), internet);
    }

    void isoRoundTrip()
    {
        const QDateTime date(QDate(2025, 1, 31), QTime(9, 15, 0, 123), QTimeZone::utc());
        QCOMPARE(IsoDate::formatWholeSeconds(date), QStringLiteral("2025-01-31T09:15:00Z"));
        QCOMPARE(IsoDate::formatMilliseconds(date), QStringLiteral("2025-01-31T09:15:00.123Z"));
        QCOMPARE(IsoDate::formatMilliseconds(date.addMSecs(-123)), QStringLiteral("2025-01-31T09:15:00.000Z"));
        // A local time is written as the same instant in UTC.
        const QDateTime offset = date.toTimeZone(QTimeZone(3600));
        QCOMPARE(IsoDate::formatWholeSeconds(offset), QStringLiteral("2025-01-31T09:15:00Z"));
        QCOMPARE(*IsoDate::parseInternet(QStringLiteral("2025-01-31T09:15:00.123Z")), date);
    }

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
        QCOMPARE(writer.contentType(), QByteArray("multipart/form-data; boundary=B"));
    }

    void boundariesAreFreshUpperCaseUuids()
    {
        const QString a = MultipartWriter::newBoundary();
        const QString b = MultipartWriter::newBoundary();
        QVERIFY(a != b);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(a)
                    .hasMatch());
    }
};

QTEST_GUILESS_MAIN(TestCommon)
#include "test_common.moc"
