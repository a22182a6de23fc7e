/*
 * Builds multipart forms the way the desktop app does and round-trips them through the server's
 * parser, which must return each part's name, filename, content type and data byte for byte. A
 * data table of broken forms checks that each is refused with an error message; most rows come
 * from a real upload body so that only one thing is wrong in each. Image sniffing is checked to
 * accept only a few known signatures and nothing that merely resembles them.
 */
#include "core/common/MimeType.h"
#include "core/common/MultipartWriter.h"
#include "http/ImageSniffer.h"
#include "http/MultipartParser.h"

#include <QTest>

namespace {

// Named for PNG; its tail adds a CRLF and a dash-led line, so the parser is tested on file data
// that looks like a boundary line but is not the form's boundary.
const QByteArray kPng = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray("\0\0\0\rIHDR--\r\n--not-a-boundary\r\n", 31);

// The analysis request exactly as the desktop app lays it out: one file part,
// no CRLF of its own after the data, the closing line after one.
MultipartWriter analyzeBody(const QByteArray &image)
{
    // A fresh boundary for each form, carried in its content type.
    MultipartWriter writer(MultipartWriter::newBoundary());
    // The filename extension follows the detected type, so kPng gives "screenshot.png", as the
    // test expects.
    const ImageType type = detectMimeType(image);
    writer.appendFile(QStringLiteral("file"), QStringLiteral("screenshot.") + type.extension, type.mimeType, image);
    writer.appendLineBreak();
    writer.appendClosing();
    return writer;
}

// The upload with every optional field, in the app's order.
MultipartWriter uploadBody(const QByteArray &image)
{
    MultipartWriter writer(MultipartWriter::newBoundary());
    writer.appendFile(QStringLiteral("file"), QStringLiteral("screenshot-ab12cd34.png"), QStringLiteral("image/png"),
                      image);
    writer.appendLineBreak();
    writer.appendField(QStringLiteral("source_device"), QStringLiteral("Desk — Büro"));
    writer.appendField(QStringLiteral("taken_at"), QStringLiteral("2025-01-31T09:15:00Z"));
    // An empty value, which must come back as an empty field rather than a missing one.
    writer.appendField(QStringLiteral("summary"), QString());
    writer.appendField(QStringLiteral("source_app"), QStringLiteral("Firefox"));
    writer.appendField(QStringLiteral("embedding"), QStringLiteral("[0.5,-0.25,1]"));
    writer.appendClosing();
    return writer;
}

} // namespace

class TestServerMultipart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsTheAnalysisRequestByteExact()
    {
        const MultipartWriter writer = analyzeBody(kPng);
        QString error;
        // Gives an empty optional and fills error on failure, so the reason shows in the failure
        // message.
        const auto parts = MultipartParser::parse(writer.contentType(), writer.body(), &error);
        QVERIFY2(parts, qPrintable(error));
        QCOMPARE(parts->size(), 1);
        QCOMPARE(parts->at(0).name, QStringLiteral("file"));
        QCOMPARE(parts->at(0).filename, std::optional<QString>(QStringLiteral("screenshot.png")));
        QCOMPARE(parts->at(0).contentType, QByteArray("image/png"));
        // Data that contains CRLF and dashes survives unchanged.
        QCOMPARE(parts->at(0).data, kPng);
    }

    void readsTheUploadWithAllFields()
    {
        const MultipartWriter writer = uploadBody(kPng);
        QString error;
        const auto parts = MultipartParser::parse(writer.contentType(), writer.body(), &error);
        QVERIFY2(parts, qPrintable(error));
        QCOMPARE(parts->size(), 6);
        QCOMPARE(parts->at(0).data, kPng);
        QCOMPARE(parts->at(0).filename, std::optional<QString>(QStringLiteral("screenshot-ab12cd34.png")));
        // "<missing>" stands for an absent field, so it can't be mistaken for the empty summary.
        const auto field = [&](const char *name) {
            const auto *part = MultipartParser::find(*parts, QString::fromLatin1(name));
            return part ? QString::fromUtf8(part->data) : QStringLiteral("<missing>");
        };
        QCOMPARE(field("source_device"), QStringLiteral("Desk — Büro"));
        QCOMPARE(field("taken_at"), QStringLiteral("2025-01-31T09:15:00Z"));
        QCOMPARE(field("summary"), QString());
        QCOMPARE(field("embedding"), QStringLiteral("[0.5,-0.25,1]"));
        // Plain fields carry no filename, unlike the file part.
        QVERIFY(!MultipartParser::find(*parts, QStringLiteral("source_device"))->filename);
    }

    void acceptsQuotedBoundaryAndPreamble()
    {
        const QByteArray body
            = "preamble\r\n--b'q\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--b'q--\r\nepilogue";
        QString error;
        // The media type is in mixed case and the boundary is quoted and contains an apostrophe.
        // The preamble before the first delimiter and the epilogue after the closing one must be
        // skipped.
        const auto parts = MultipartParser::parse("Multipart/Form-Data; boundary=\"b'q\"", body, &error);
        QVERIFY2(parts, qPrintable(error));
        QCOMPARE(parts->at(0).data, QByteArray("x"));
    }

    void refusesBrokenForms_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");

        const MultipartWriter writer = uploadBody(kPng);
        const QByteArray type = writer.contentType();
        const QByteArray body = writer.body();
        const QByteArray boundary = writer.boundary().toLatin1();

        QTest::newRow("not multipart") << QByteArray("application/json") << body;
        QTest::newRow("no boundary") << QByteArray("multipart/form-data") << body;
        // The MIME standard limits boundaries to 70 characters, so 71 is one over.
        QTest::newRow("boundary too long")
            << QByteArray("multipart/form-data; boundary=" + QByteArray(71, 'a')) << body;
        QTest::newRow("wrong boundary") << QByteArray("multipart/form-data; boundary=OTHER") << body;
        // 120 bytes end inside the file part, before any closing delimiter.
        QTest::newRow("truncated in the file") << type << body.left(120);
        // Everything before the closing delimiter, so the last part never ends.
        QTest::newRow("truncated before closing") << type << body.left(body.lastIndexOf("--" + boundary + "--"));
        // Assumes the body ends with the two closing dashes and a CRLF. Cutting four bytes and
        // adding a CRLF leaves a plain delimiter where the closing one was.
        QTest::newRow("closing without dashes") << type << body.left(body.size() - 4) + "\r\n";
        QTest::newRow("empty body") << type << QByteArray();
        // A closing delimiter alone is a form with no parts.
        QTest::newRow("only closing") << type << QByteArray("--" + boundary + "--\r\n");
        QTest::newRow("part without disposition")
            << type
            << QByteArray("--" + boundary + "\r\nContent-Type: text/plain\r\n\r\nx\r\n--" + boundary + "--\r\n");
        QTest::newRow("disposition not form-data")
            << type
            << QByteArray("--" + boundary + "\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--" + boundary
                          + "--\r\n");
        QTest::newRow("unterminated quote")
            << type
            << QByteArray("--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--" + boundary
                          + "--\r\n");
        // Headers must be separated by CRLF; a lone LF between two headers is refused.
        QTest::newRow("bare LF in headers")
            << type
            << QByteArray("--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\nX: y\r\n\r\nx\r\n--"
                          + boundary + "--\r\n");
        // The same field name twice is refused.
        QTest::newRow("field twice")
            << type
            << QByteArray("--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--" + boundary
                          + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\ny\r\n--" + boundary + "--\r\n");
    }

    void refusesBrokenForms()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QString error;
        // Every row must fail and give a reason.
        QVERIFY(!MultipartParser::parse(contentType, body, &error));
        QVERIFY(!error.isEmpty());
    }

    void sniffsOnlyRealImageSignatures_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("mime");
        QTest::newRow("png") << kPng << QStringLiteral("image/png");
        QTest::newRow("jpeg") << QByteArray("\xFF\xD8\xFF\xE0\0\x10JFIF", 10) << QStringLiteral("image/jpeg");
        QTest::newRow("webp") << QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16) << QStringLiteral("image/webp");
        // Shares the RIFF container with WebP but names another format, so it is not an image
        // here.
        QTest::newRow("wav is RIFF too") << QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16) << QString();
        QTest::newRow("text") << QByteArray("hello, this is not a picture") << QString();
        // Too short for any signature.
        QTest::newRow("three bytes") << QByteArray("\x89PN") << QString();
        // GIF is not among the accepted types.
        QTest::newRow("gif") << QByteArray("GIF89a....") << QString();
    }

    void sniffsOnlyRealImageSignatures()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, mime);
        const auto type = sniffImageType(data);
        // A null QString stands for "no type" in the table.
        QCOMPARE(type ? type->mimeType : QString(), mime);
    }
};

QTEST_GUILESS_MAIN(TestServerMultipart)
#include "test_server_multipart.moc"
