/*
 * Drives a running test server over HTTP and checks the answers, the stored rows and the image
 * files for the screenshot, analysis, history, browser-profile and dashboard routes. The helpers
 * in the anonymous namespace build request bodies the way the desktop app does, along with real,
 * broken and forged images, and each test sends them through the TestServer held in m_server. init
 * builds a fresh server and signs in before every test, so row counts and the images directory
 * start empty each time. Some tests hold the shared decode budget, stop the shared Postgres
 * instance or refuse connections to it, and each one restores that state before it checks results.
 */
#include "BlankPng.h"
#include "test_server_support.h"

#include "TestPostgres.h"
#include "analysis/Embedding.h"
#include "analysis/ImageCheck.h"
#include "core/common/IsoDate.h"
#include "core/common/MimeType.h"
#include "core/common/MultipartWriter.h"
#include "routes/DecodeBudget.h"
#include "server/ServerContext.h"
#include "storage/db/Database.h"
#include "storage/db/PostgresDatabase.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <webp/encode.h>

namespace {

// Bitwise CRC of the kind PNG chunks carry, computed one bit at a time with no table;
// pngHeaderThenHtml uses it so its forged header passes a CRC check.
quint32 crc32(const QByteArray &bytes)
{
    // The register starts with all bits set and is inverted on return, so an empty input returns
    // zero.
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        // quint8 stops a negative char from sign-extending into the high bits before the XOR.
        crc ^= quint8(byte);
        // The term 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in only on those shifts, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A small picture in one of the forms screenshot tools write.
QByteArray encoded(const QString &kind)
{
    // The interlaced and 16-bit forms come from blankPng; every other kind is drawn as a white 320
    // by 200 QImage.
    if (kind == QLatin1String("interlaced png"))
        return blankPng(320, 200, 8, 3, true);
    if (kind == QLatin1String("16-bit grey png"))
        return blankPng(320, 200, 16, 1);
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    // Both WebP kinds take RGBA rows with their real stride; the lossy one uses quality 80.
    if (kind.startsWith(QLatin1String("webp"))) {
        uint8_t *out = nullptr;
        const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
        // A failed encode returns size 0, which gives an empty array here; the caller checks for
        // that.
        const size_t size = kind.endsWith(QLatin1String("lossless"))
            ? WebPEncodeLosslessRGBA(rgba.constBits(), rgba.width(), rgba.height(), int(rgba.bytesPerLine()), &out)
            : WebPEncodeRGBA(rgba.constBits(), rgba.width(), rgba.height(), int(rgba.bytesPerLine()), 80, &out);
        const QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(size));
        // The encoder's buffer belongs to libwebp, so it is copied into the QByteArray before
        // WebPFree releases it.
        WebPFree(out);
        return bytes;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Any kind naming jpeg is written as JPEG and every other kind as PNG; only "progressive jpeg"
    // turns on progressive scans.
    QImageWriter writer(&buffer, kind.contains(QLatin1String("jpeg")) ? "jpg" : "png");
    writer.setProgressiveScanWrite(kind == QLatin1String("progressive jpeg"));
    writer.write(image);
    return bytes;
}

// A PNG signature and a well-formed header declaring a picture, followed by
// a web page instead of pixels.
QByteArray pngHeaderThenHtml(quint32 width, quint32 height)
{
    // The chunk CRC covers the type as well as the data, so "IHDR" goes into the bytes handed to
    // crc32.
    QByteArray chunk = "IHDR";
    // Width and height are written big-endian, most significant byte first, as PNG requires.
    for (const quint32 value : {width, height})
        chunk += QByteArray(1, char(value >> 24)) + char(value >> 16) + char(value >> 8) + char(value);
    chunk += QByteArray("\x08\x06\x00\x00\x00", 5);
    const quint32 crc = crc32(chunk);
    QByteArray png("\x89PNG\r\n\x1a\n\x00\x00\x00\x0d", 12);
    // Only the header chunk is real; no image data chunk follows, just markup a browser could run
    // as a page.
    png += chunk + char(crc >> 24) + char(crc >> 16) + char(crc >> 8) + char(crc);
    return png + "<html><script>alert(document.cookie)</script></html>";
}

// The analysis request byte for byte as the desktop app sends it.
QPair<QByteArray, QByteArray> analyzeForm(const QByteArray &image)
{
    // A fresh boundary is drawn for every call, and the analyzeRefusesWhatIsNotAnImage data relies
    // on two calls disagreeing.
    MultipartWriter writer(MultipartWriter::newBoundary());
    const ImageType type = detectMimeType(image);
    // The part's filename extension and MIME type come from the detected content, so a text file
    // is labelled with whatever detectMimeType reports for it.
    writer.appendFile(QStringLiteral("file"), QStringLiteral("screenshot.") + type.extension, type.mimeType, image);
    writer.appendLineBreak();
    writer.appendClosing();
    return {writer.contentType(), writer.body()};
}

// Defaults to the app's usual file name; every other field stays a null QString, and uploadForm
// leaves those out.
struct UploadFields
{
    // The name stays .png even for JPEG or WebP bytes, so the MIME type the server stores must
    // come from the content, as realImagesOfEveryFormAreStored checks.
    QString filename = QStringLiteral("screenshot-ab12cd34.png");
    QString sourceDevice;
    QString takenAt;
    QString summary;
    QString sourceApp;
    QString embedding;
};

// The upload in the app's order: file, source_device, taken_at, summary,
// source_app, embedding; absent fields are left out.
QPair<QByteArray, QByteArray> uploadForm(const QByteArray &image, const UploadFields &fields = {})
{
    MultipartWriter writer(MultipartWriter::newBoundary());
    // Unlike analyzeForm, the part type follows the content while the file name is taken from
    // fields.
    writer.appendFile(QStringLiteral("file"), fields.filename, detectMimeType(image).mimeType, image);
    writer.appendLineBreak();
    const auto field = [&](const char *name, const QString &value) {
        // Only a null value is left out; an empty string is still sent as an empty field.
        if (!value.isNull())
            writer.appendField(QString::fromLatin1(name), value);
    };
    field("source_device", fields.sourceDevice);
    field("taken_at", fields.takenAt);
    field("summary", fields.summary);
    field("source_app", fields.sourceApp);
    field("embedding", fields.embedding);
    writer.appendClosing();
    return {writer.contentType(), writer.body()};
}

// Builds the history batch body: a device id plus the visits array, in compact JSON.
QByteArray visitsJson(const QString &device, const QJsonArray &visits)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("device_id"), device}, {QStringLiteral("visits"), visits}})
        .toJson(QJsonDocument::Compact);
}

// One visit as the app reports it, with profile "Default"; the browser defaults to chrome, and the
// title is a QJsonValue so tests can send null or a number.
QJsonObject visit(const QString &url, const QJsonValue &title, int count, const QString &last,
                  const QString &browser = QStringLiteral("chrome"))
{
    return {{QStringLiteral("browser"), browser},   {QStringLiteral("profile_dir"), QStringLiteral("Default")},
            {QStringLiteral("url"), url},           {QStringLiteral("title"), title},
            {QStringLiteral("visit_count"), count}, {QStringLiteral("last_visit_at"), last}};
}

// Lower-case hex digest; the storage path checks compare against it.
QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Lists every file below dir, including hidden ones in subdirectories, as paths relative to dir;
// the tests compare it with an empty list to prove nothing was written.
QStringList filesUnder(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(dir).relativeFilePath(it.next());
    return files;
}

} // namespace

class TestServerApi : public QObject
{
    Q_OBJECT

private:
    // Rebuilt by init for each test, so each test runs against an empty database and images
    // directory.
    std::unique_ptr<TestServer> m_server;
    // The bearer token from the sign-in in init, sent by formHeaders and jsonHeaders.
    QByteArray m_token;
    // The ordinary screenshot most tests send; its text is what analysis must find, and the upload
    // test expects its stored width to be 1280.
    const QByteArray m_image = renderScreenshot(
        {QStringLiteral("Quarterly invoice pelican"), QStringLiteral("https://example.org/invoices")});

    // Bearer auth together with the multipart Content-Type that carries the boundary of the body
    // being sent.
    TestServer::Headers formHeaders(const QByteArray &contentType) const
    {
        return {{"Authorization", "Bearer " + m_token}, {"Content-Type", contentType}};
    }
    TestServer::Headers jsonHeaders() const
    {
        return {{"Authorization", "Bearer " + m_token}, {"Content-Type", "application/json"}};
    }

private Q_SLOTS:
    // Limits uploads to 2 MiB (2,097,152 bytes); the over-size row and the 16-bit bomb test are
    // sized against this.
    void init()
    {
        m_server
            = std::make_unique<TestServer>([](ServerSettings &settings) { settings.maxUploadBytes = 2 * 1024 * 1024; });
        QVERIFY(m_server->isRunning());
        m_token = m_server->signIn().token;
        // Tokens are expected to carry the hv_ prefix.
        QVERIFY(m_token.startsWith("hv_"));
    }

    // Four ways to lack a valid token for each of five paths, 20 rows in all; the unknown path is
    // expected to answer 401 too, not 404.
    void everyApiRouteNeedsAValidToken_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("authorization");
        const QStringList paths{QStringLiteral("/api/ai/analyze"), QStringLiteral("/api/screenshots"),
                                QStringLiteral("/api/memories/history"),
                                QStringLiteral("/api/memories/browser-profiles"), QStringLiteral("/api/unknown")};
        for (const QString &path : paths) {
            QTest::addRow("%s none", qPrintable(path)) << path << QByteArray();
            // A well-formed bearer token that was never issued.
            QTest::addRow("%s not issued", qPrintable(path))
                << path << QByteArray("Bearer hv_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
            // "revoked" is a marker, not a header: the test function replaces it with a real token
            // it revokes first.
            QTest::addRow("%s revoked", qPrintable(path)) << path << QByteArray("revoked");
            // Right credentials field, wrong scheme.
            QTest::addRow("%s wrong scheme", qPrintable(path)) << path << QByteArray("Basic aHY6eA==");
        }
    }

    void everyApiRouteNeedsAValidToken()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, authorization);
        if (authorization == "revoked") {
            // Signs in a second time, revokes the first token that tokens.list(1) returns, then
            // presents the newly issued token.
            const QByteArray token = m_server->signIn().token;
            QVERIFY(m_server->context().tokens.revoke(1, 
                m_server->context().tokens.list(1).first().toObject().value(QStringLiteral("id")).toInteger()));
            authorization = "Bearer " + token;
        }
        // The Authorization header is left out entirely for the "none" rows.
        TestServer::Headers headers{{"Content-Type", "application/json"}};
        if (!authorization.isEmpty())
            headers.append({"Authorization", authorization});
        // The same JSON body goes to every path, including the multipart ones, so the expected 401
        // has to come before any body parsing.
        const auto reply = m_server->send("POST", path, visitsJson(QStringLiteral("d"), {}), headers);
        QCOMPARE(reply.status, 401);
        QCOMPARE(reply.json().value(QStringLiteral("error")).toString(), QStringLiteral("unauthorized"));
    }

    void analyzeAnswersInTheShapeTheAppDecodes()
    {
        // Sent exactly as the app sends it, so the JSON keys checked below are the ones the app
        // decodes.
        const auto [type, body] = analyzeForm(m_image);
        const auto reply = m_server->send("POST", QStringLiteral("/api/ai/analyze"), body, formHeaders(type));
        QCOMPARE(reply.status, 200);
        const QJsonObject json = reply.json();
        QVERIFY(json.value(QStringLiteral("summary")).isString());
        QVERIFY(
            json.value(QStringLiteral("summary")).toString().contains(QStringLiteral("pelican"), Qt::CaseInsensitive));
        QVERIFY(json.value(QStringLiteral("topics")).isArray());
        QVERIFY(json.value(QStringLiteral("urls")).toArray().contains(QStringLiteral("https://example.org/invoices")));
        QCOMPARE(json.value(QStringLiteral("embedding")).toArray().size(), kEmbeddingDimensions);
        // app_name is optional, but if present it must be a string.
        QVERIFY(!json.contains(QStringLiteral("app_name")) || json.value(QStringLiteral("app_name")).isString());
        // The result is kept so the upload can attach the OCR text.
        QCOMPARE(m_server->count("analyses"), 1);
    }

    void analyzeRefusesWhatIsNotAnImage_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        const auto [type, body] = analyzeForm(m_image);
        // Each row must be refused with 400 and leave no row in analyses.
        QTest::newRow("text file") << analyzeForm("plain text").first << analyzeForm("plain text").second;
        // Dropping the last 8 bytes leaves the closing delimiter incomplete.
        QTest::newRow("missing closing delimiter") << type << body.left(body.size() - 8);
        // A second analyzeForm call picks another boundary, so this Content-Type names a boundary
        // the body never uses.
        QTest::newRow("boundary of another request") << analyzeForm(m_image).first << body;
    }

    void analyzeRefusesWhatIsNotAnImage()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        const auto reply = m_server->send("POST", QStringLiteral("/api/ai/analyze"), body, formHeaders(contentType));
        QCOMPARE(reply.status, 400);
        QVERIFY(!reply.json().value(QStringLiteral("error")).toString().isEmpty());
        QCOMPARE(m_server->count("analyses"), 0);
    }

    void uploadStoresTheImageOnceByContent()
    {
        // Analyses first, as the app does, to get the summary and embedding it attaches to the
        // upload.
        const auto [analyzeType, analyzeBody] = analyzeForm(m_image);
        const QJsonObject analysis
            = m_server->send("POST", QStringLiteral("/api/ai/analyze"), analyzeBody, formHeaders(analyzeType)).json();
        UploadFields fields;
        fields.sourceDevice = QStringLiteral("Desk");
        fields.takenAt = QStringLiteral("2025-01-31T09:15:00Z");
        fields.summary = analysis.value(QStringLiteral("summary")).toString();
        fields.sourceApp = QStringLiteral("Firefox");
        // The embedding travels as a compact JSON array inside a text field.
        fields.embedding = QString::fromUtf8(
            QJsonDocument(analysis.value(QStringLiteral("embedding")).toArray()).toJson(QJsonDocument::Compact));
        const auto [type, body] = uploadForm(m_image, fields);

        const auto first = m_server->send("POST", QStringLiteral("/api/screenshots"), body, formHeaders(type));
        QCOMPARE(first.status, 200);
        QCOMPARE(first.json().value(QStringLiteral("status")).toString(), QStringLiteral("stored"));
        QVERIFY(!first.json().contains(QStringLiteral("error")));
        const QString id = first.json().value(QStringLiteral("id")).toString();
        QVERIFY(!id.isEmpty());

        // Sent again, under another name: the same row, no error.
        fields.filename = QStringLiteral("other.png");
        const auto [type2, body2] = uploadForm(m_image, fields);
        const auto second = m_server->send("POST", QStringLiteral("/api/screenshots"), body2, formHeaders(type2));
        QCOMPARE(second.status, 200);
        QCOMPARE(second.json().value(QStringLiteral("status")).toString(), QStringLiteral("duplicate"));
        QCOMPARE(second.json().value(QStringLiteral("id")).toString(), id);
        QVERIFY(!second.json().contains(QStringLiteral("error")));

        // The duplicate neither adds a row nor writes a second file.
        QCOMPARE(m_server->count("screenshots"), 1);
        const QString sha = sha256(m_image);
        // Files are stored by content hash, under a directory named after its first two hex
        // digits, with the extension of the detected type.
        QCOMPARE(filesUnder(m_server->context().storage->imagesDir()),
                 QStringList{sha.left(2) + QLatin1Char('/') + sha + QStringLiteral(".png")});

        const QStringList row = m_server->context().storage->withConnection([&](Database &db) {
            // Reads the eight columns of the single row back; length(embedding) is the stored byte
            // count.
            SqlStatement query(db,
                               "SELECT source_device, taken_at, summary, source_app, ocr_text, mime_type, "
                               "length(embedding), width FROM screenshots");
            QStringList values;
            // With no row the list stays empty and the size check below fails.
            if (query.next()) {
                for (int i = 0; i < 8; ++i)
                    values << query.text(i);
            }
            return values;
        });
        QCOMPARE(row.size(), 8);
        QCOMPARE(row[0], QStringLiteral("Desk"));
        QCOMPARE(row[1], QStringLiteral("2025-01-31T09:15:00Z"));
        QCOMPARE(row[2], fields.summary);
        QCOMPARE(row[3], QStringLiteral("Firefox"));
        // No OCR text was sent; it comes from the analysis kept by the earlier analyze call.
        QVERIFY(row[4].contains(QStringLiteral("pelican"), Qt::CaseInsensitive));
        QCOMPARE(row[5], QStringLiteral("image/png"));
        // The stored embedding takes four bytes per dimension.
        QCOMPARE(row[6].toInt(), kEmbeddingDimensions * 4);
        QCOMPARE(row[7].toInt(), 1280);
    }

    void uploadWithoutAnalysisAnalysesItself()
    {
        // Only the file and the closing line, as the app sends it when the
        // analysis failed and no device name is configured.
        const auto [type, body] = uploadForm(m_image);
        const auto reply = m_server->send("POST", QStringLiteral("/api/screenshots"), body, formHeaders(type));
        QCOMPARE(reply.json().value(QStringLiteral("status")).toString(), QStringLiteral("stored"));
        // The stored summary must come from the server's own analysis, since none was sent.
        const QString summary = m_server->context().storage->withConnection([](Database &db) {
            SqlStatement query(db, "SELECT summary FROM screenshots");
            return query.next() ? query.text(0) : QString();
        });
        QVERIFY(summary.contains(QStringLiteral("pelican"), Qt::CaseInsensitive));
    }

    // What cannot be decoded within the budget is refused by both routes
    // alike: its first rows prove nothing about the rest, so it is never
    // stored and served back.
    void imagesThatCannotBeCheckedWithinTheBudgetAreRefused_data()
    {
        // All three rows pass ImageCheck::check, so the 413 expected in the test comes from the
        // decode budget, not from the header check.
        QTest::addColumn<QByteArray>("image");
        // 12000 by 9000 is 108,000,000 pixels; in one-bit form the encoded PNG stays small while
        // its pixel count is past the limit.
        QImage huge(12000, 9000, QImage::Format_Mono);
        huge.fill(1);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        huge.save(&buffer, "PNG");
        QTest::newRow("past the pixel limit") << png;
        // 7745 by 7745 is 59,985,025 pixels; at eight bytes each, four 16-bit channels, that is
        // 479,880,200 decoded bytes from a small file.
        QTest::newRow("16-bit RGBA bomb") << blankPng(7745, 7745, 16, 4);
        // Twice kCheckedRows real rows, then markup; passing the checked rows says nothing about
        // the rest of the 20000 rows.
        QTest::newRow("real rows, then a web page")
            << truncatedPng(20000, 20000, 8, 4, 2 * ImageCheck::kCheckedRows,
                            "<html><body><script>alert(document.cookie)</script></body></html>");
    }

    void imagesThatCannotBeCheckedWithinTheBudgetAreRefused()
    {
        QFETCH(QByteArray, image);
        QString error;
        // The header check must pass first, so what refuses the image afterwards is the budget.
        QVERIFY2(ImageCheck::check(image, &error), qPrintable(error));
        const auto [analyzeType, analyzeBody] = analyzeForm(image);
        const auto analyzed
            = m_server->send("POST", QStringLiteral("/api/ai/analyze"), analyzeBody, formHeaders(analyzeType));
        QCOMPARE(analyzed.status, 413);
        QVERIFY(!analyzed.json().value(QStringLiteral("error")).toString().isEmpty());

        // Uses a designated initializer, so the file name keeps its default and only the summary
        // is set.
        const auto [type, body] = uploadForm(image, {.summary = QStringLiteral("a very large capture")});
        const auto reply = m_server->send("POST", QStringLiteral("/api/screenshots"), body, formHeaders(type));
        QCOMPARE(reply.status, 413);
        // Neither a row nor a file may be left behind.
        QCOMPARE(m_server->count("screenshots"), 0);
        QCOMPARE(filesUnder(m_server->context().storage->imagesDir()), QStringList());
    }

    void concurrentUploadsOfOneImageStoreOneRowAndOneFile()
    {
        // A picture of its own, so no earlier upload in this test could have stored it.
        const QByteArray image = renderScreenshot({QStringLiteral("Concurrent walrus")}, QSize(640, 400));
        QList<QNetworkReply *> pending;
        // All four requests are started before any is waited on, so the server handles them at
        // once.
        for (int i = 0; i < 4; ++i) {
            const auto [type, body] = uploadForm(image);
            pending << m_server->start("POST", QStringLiteral("/api/screenshots"), body, formHeaders(type));
        }
        QStringList statuses;
        QSet<QString> ids;
        for (QNetworkReply *reply : pending) {
            const auto result = TestServer::wait(reply);
            QCOMPARE(result.status, 200);
            statuses << result.json().value(QStringLiteral("status")).toString();
            ids << result.json().value(QStringLiteral("id")).toString();
        }
        // Exactly one wins the insert; the other three must report duplicate with the same id.
        QCOMPARE(statuses.count(QStringLiteral("stored")), 1);
        QCOMPARE(statuses.count(QStringLiteral("duplicate")), 3);
        QCOMPARE(ids.size(), 1);
        QCOMPARE(m_server->count("screenshots"), 1);
        QCOMPARE(filesUnder(m_server->context().storage->imagesDir()).size(), 1);
    }

    void badUploadsAreRefusedAndNothingIsStored_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");

        const auto [type, body] = uploadForm(m_image);
        // The boundary is whatever follows the '=' in the multipart Content-Type.
        const QByteArray boundary = type.mid(type.indexOf('=') + 1);
        // The bytes are text, but the part is still sent under the default .png file name.
        QTest::newRow("text file named png") << uploadForm("just some text, not a picture").first
                                             << uploadForm("just some text, not a picture").second << 400;
        // Half the body cuts it off in the middle of the file part, well before the closing
        // delimiter.
        QTest::newRow("truncated body") << type << body.left(body.size() / 2) << 400;
        QTest::newRow("wrong boundary") << QByteArray("multipart/form-data; boundary=ELSEWHERE") << body << 400;
        QTest::newRow("json instead of form") << QByteArray("application/json") << QByteArray("{}") << 400;
        // A well-formed form with the same boundary that only has a summary field and no file
        // part.
        QTest::newRow("no file part") << type
                                      << QByteArray(
                                             "--" + boundary
                                             + "\r\nContent-Disposition: form-data; name=\"summary\"\r\n\r\nx\r\n--"
                                             + boundary + "--\r\n")
                                      << 400;
        // Any date the server cannot parse refuses the whole upload, unlike the history route,
        // which only skips that visit.
        UploadFields badDate;
        badDate.takenAt = QStringLiteral("yesterday");
        QTest::newRow("bad taken_at") << uploadForm(m_image, badDate).first << uploadForm(m_image, badDate).second
                                      << 400;
        UploadFields badEmbedding;
        badEmbedding.embedding = QStringLiteral("{\"not\":\"an array\"}");
        QTest::newRow("embedding not an array")
            << uploadForm(m_image, badEmbedding).first << uploadForm(m_image, badEmbedding).second << 400;
        // The first 64 bytes of a real PNG, then 4096 bytes of filler in place of the rest.
        QByteArray corrupt = m_image.left(64);
        corrupt.append(QByteArray(4096, 'x'));
        QTest::newRow("png signature, broken data") << uploadForm(corrupt).first << uploadForm(corrupt).second << 400;
        // Files that only start like images: stored, they would be served
        // back as pictures to a browser that might sniff them as pages.
        const QByteArray fakes[] = {
            QByteArray("\x89PNG\r\n\x1a\n<html><body><script>alert(document.cookie)</script></body></html>"),
            pngHeaderThenHtml(640, 400),
            // Too large to analyse, so only the check keeps it out.
            pngHeaderThenHtml(20000, 20000),
            QByteArray("\xFF\xD8\xFF\xE0<html><script>alert(1)</script></html>"),
            QByteArray("RIFF\x30\x00\x00\x00", 8) + "WEBPVP8 <html><script>alert(1)</script></html>",
        };
        // Names pair with fakes by index; the loop runs over all five, and the " and html" suffix
        // makes the test also demand an error that mentions the image.
        const char *const names[] = {"png signature and html", "png header and html", "huge png header and html",
                                     "jpeg signature and html", "webp header and html"};
        for (int i = 0; i < 5; ++i) {
            const auto [fakeType, fakeBody] = uploadForm(fakes[i]);
            QTest::newRow(names[i]) << fakeType << fakeBody << 400;
        }
        // The boundary is valid but the body runs 10 bytes past maxUploadBytes, so the size limit
        // answers 413.
        QTest::newRow("over the size limit") << type << QByteArray(2 * 1024 * 1024 + 10, 'a') << 413;
    }

    void badUploadsAreRefusedAndNothingIsStored()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const auto reply = m_server->send("POST", QStringLiteral("/api/screenshots"), body, formHeaders(contentType));
        QCOMPARE(reply.status, status);
        QVERIFY(!reply.json().value(QStringLiteral("error")).toString().isEmpty());
        // For the forged images the refusal has to say it concerns the image; the reply body is
        // shown if it does not.
        if (QByteArray(QTest::currentDataTag()).endsWith(" and html"))
            QVERIFY2(reply.json().value(QStringLiteral("error")).toString().contains(QStringLiteral("image")),
                     reply.body.constData());
        QCOMPARE(m_server->count("screenshots"), 0);
        QCOMPARE(filesUnder(m_server->context().storage->imagesDir()), QStringList());
    }

    // Every form of picture the tools write passes the check and is kept.
    void realImagesOfEveryFormAreStored_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("mimeType");
        QTest::newRow("png") << QStringLiteral("png") << QStringLiteral("image/png");
        QTest::newRow("interlaced png") << QStringLiteral("interlaced png") << QStringLiteral("image/png");
        QTest::newRow("16-bit grey png") << QStringLiteral("16-bit grey png") << QStringLiteral("image/png");
        QTest::newRow("jpeg") << QStringLiteral("jpeg") << QStringLiteral("image/jpeg");
        QTest::newRow("progressive jpeg") << QStringLiteral("progressive jpeg") << QStringLiteral("image/jpeg");
        QTest::newRow("webp") << QStringLiteral("webp") << QStringLiteral("image/webp");
        QTest::newRow("webp lossless") << QStringLiteral("webp lossless") << QStringLiteral("image/webp");
    }

    void realImagesOfEveryFormAreStored()
    {
        QFETCH(QString, kind);
        QFETCH(QString, mimeType);
        // An empty result means the encoder failed, which is checked before anything is sent.
        const QByteArray image = encoded(kind);
        QVERIFY(!image.isEmpty());
        QString error;
        // Every form has to pass the header check on its own before the route is tried.
        QVERIFY2(ImageCheck::check(image, &error), qPrintable(error));
        const auto [type, body] = uploadForm(image);
        const auto reply = m_server->send("POST", QStringLiteral("/api/screenshots"), body, formHeaders(type));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json().value(QStringLiteral("status")).toString(), QStringLiteral("stored"));
        // A new server per test means the table holds only this upload.
        const QString stored = m_server->context().storage->withConnection([](Database &db) {
            SqlStatement query(db, "SELECT mime_type FROM screenshots");
            return query.next() ? query.text(0) : QString();
        });
        QCOMPARE(stored, mimeType);
    }

    // A stored image is served back as the type it is, and never sniffed.
    void storedImagesAreServedAsTheirOwnType()
    {
        const auto [type, body] = uploadForm(m_image);
        // Stores the ordinary screenshot first, to get an id to fetch.
        const auto stored = m_server->send("POST", QStringLiteral("/api/screenshots"), body, formHeaders(type));
        QCOMPARE(stored.status, 200);
        const QByteArray id = stored.json().value(QStringLiteral("id")).toString().toLatin1();
        // The dashboard route uses the session cookie from a new sign-in, not the bearer token.
        const auto image = m_server->send(
            "GET", QStringLiteral("/dashboard/api/screenshots/") + QString::fromLatin1(id) + QStringLiteral("/image"),
            {}, {{"Cookie", m_server->signIn().cookie}});
        QCOMPARE(image.status, 200);
        QCOMPARE(image.header("content-type"), QByteArray("image/png"));
        // nosniff keeps a browser from treating the bytes as anything but the declared type.
        QCOMPARE(image.header("x-content-type-options"), QByteArray("nosniff"));
        // The bytes served are the very bytes uploaded.
        QCOMPARE(image.body, m_image);
    }

    // The decode budget counts bytes at the depth the decoder produces: a
    // 16-bit RGBA picture costs far more than a grey one of the same size,
    // and one whose decode would not fit at all is never decoded.
    void sixteenBitBombsStayWithinTheDecodeBudget()
    {
        const QByteArray bomb = blankPng(7745, 7745, 16, 4);
        // The file fits under the 2 MiB upload limit, so only the decode budget can refuse it.
        QVERIFY(bomb.size() < 2 * 1024 * 1024);
        QString error;
        const auto header = ImageCheck::check(bomb, &error);
        QVERIFY2(header, qPrintable(error));
        QCOMPARE(header->bitsPerSample, 16);
        QCOMPARE(header->channels, 4);
        // The same size read as one 8-bit channel; the 16-bit RGBA cost must be more than twice
        // that.
        ImageHeader grey = *header;
        grey.channels = 1;
        grey.bitsPerSample = 8;
        QVERIFY(DecodeBudget::bytesFor(*header) > 2 * DecodeBudget::bytesFor(grey));
        DecodeBudget &budget = m_server->context().decodeBudget;
        // The bomb's cost is above the whole budget, so waiting for room would never help, and it
        // is refused.
        QVERIFY(DecodeBudget::bytesFor(*header) > budget.totalBytes());

        const auto [analyzeType, analyzeBody] = analyzeForm(bomb);
        const auto analyzed
            = m_server->send("POST", QStringLiteral("/api/ai/analyze"), analyzeBody, formHeaders(analyzeType));
        QCOMPARE(analyzed.status, 413);
        QCOMPARE(m_server->count("analyses"), 0);

        // A 16-bit picture that fits is decoded and read like any other.
        const QByteArray deep = blankPng(1200, 800, 16, 4);
        const auto [deepType, deepBody] = analyzeForm(deep);
        QCOMPARE(m_server->send("POST", QStringLiteral("/api/ai/analyze"), deepBody, formHeaders(deepType)).status,
                 200);
        // No request may be left queued on the budget once both answers are in.
        QCOMPARE(budget.waiting(), 0);
    }

    void clientFileNamesNeverBecomePaths()
    {
        UploadFields fields;
        // The client file name tries to climb out of the images directory.
        fields.filename = QStringLiteral("../../../escape.png");
        const auto [type, body] = uploadForm(m_image, fields);
        const auto reply = m_server->send("POST", QStringLiteral("/api/screenshots"), body, formHeaders(type));
        QCOMPARE(reply.json().value(QStringLiteral("status")).toString(), QStringLiteral("stored"));
        // Searches every file below the server's whole data directory, not just the images one.
        QVERIFY(!filesUnder(m_server->dataDir()).join(QLatin1Char(' ')).contains(QStringLiteral("escape")));
    }

    void farOversizedBodiesAreCutOffAndServingGoesOn()
    {
        // Far past the limit the connection is dropped before the body is
        // buffered; either way nothing is stored and the next request works.
        const QByteArray huge(8 * 1024 * 1024, 'z');
        const auto [type, body] = uploadForm(huge);
        const auto reply = m_server->send("POST", QStringLiteral("/api/screenshots"), body, formHeaders(type));
        // Either a 413 answer or a dropped connection is accepted.
        QVERIFY(reply.status == 413 || reply.error != QNetworkReply::NoError);
        QCOMPARE(m_server->count("screenshots"), 0);
        // A plain request afterwards proves the server still answers.
        QCOMPARE(m_server->send("GET", QStringLiteral("/auth/desktop")).status, 200);
    }

    void analysisDoesNotHoldUpOtherRequests()
    {
        // A large picture with text, so the analysis takes noticeable time.
        const QByteArray big = renderScreenshot({QStringLiteral("A large screenshot that takes a while"),
                                                 QStringLiteral("to read, line after line after line")},
                                                QSize(2880, 1800));
        const auto [type, body] = analyzeForm(big);
        // Both requests run at once; the quick one must finish within 60 seconds while the slow
        // one is still being analysed.
        QNetworkReply *slow = m_server->start("POST", QStringLiteral("/api/ai/analyze"), body, formHeaders(type));
        QNetworkReply *quick = m_server->start("GET", QStringLiteral("/auth/desktop"));
        QSignalSpy quickDone(quick, &QNetworkReply::finished);
        QVERIFY(quickDone.wait(60000));
        QVERIFY(!slow->isFinished());
        QCOMPARE(TestServer::wait(slow).status, 200);
        // Waits on the quick reply as well, so it is finished with before the test ends.
        TestServer::wait(quick);
    }

    // Decoding waits while the images being decoded on other workers leave
    // no room in the shared budget, then goes on.
    void decodingWaitsForRoomInTheBudget()
    {
        DecodeBudget &budget = m_server->context().decodeBudget;
        // Holds all of the budget but 1000 bytes, less than decoding a 600 by 200 picture takes,
        // so the analysis must queue.
        auto held = budget.take(budget.totalBytes() - 1000);
        QVERIFY(held);
        const auto [type, body] = analyzeForm(renderScreenshot({QStringLiteral("Waiting for room")}, QSize(600, 200)));
        QNetworkReply *waiting = m_server->start("POST", QStringLiteral("/api/ai/analyze"), body, formHeaders(type));
        // Polls for up to 60 seconds until exactly one decode is waiting on the budget.
        QTRY_COMPARE_WITH_TIMEOUT(budget.waiting(), 1, 60000);
        QVERIFY(!waiting->isFinished());
        // Releasing the held share lets the waiting decode go on.
        held.reset();
        QCOMPARE(TestServer::wait(waiting).status, 200);
        QCOMPARE(budget.waiting(), 0);

        // A share larger than the whole budget could never be granted: it is
        // refused at once instead of waiting for good.
        QVERIFY(!budget.take(budget.totalBytes() + 1));
        QVERIFY(budget.take(budget.totalBytes()));
    }

    void aClientThatHangsUpDuringAnalysisDoesNotHurtTheServer()
    {
        const auto [type, body]
            = analyzeForm(renderScreenshot({QStringLiteral("Gone before the answer")}, QSize(1600, 1000)));
        QNetworkReply *reply = m_server->start("POST", QStringLiteral("/api/ai/analyze"), body, formHeaders(type));
        // Waits until every byte of the body has gone out, so the server has the whole request
        // before the client leaves.
        QSignalSpy sent(reply, &QNetworkReply::uploadProgress);
        QTRY_VERIFY(!sent.isEmpty() && sent.last().at(0).toLongLong() == body.size());
        // Aborting while the analysis runs; deleteLater because the reply may still be delivering
        // signals.
        reply->abort();
        reply->deleteLater();
        // Lets the worker that was analysing finish before the server is checked.
        m_server->context().workers.waitForDone();
        QCOMPARE(m_server->send("GET", QStringLiteral("/auth/desktop")).status, 200);
        // The analysis still completes and is kept even though nobody receives the answer.
        QCOMPARE(m_server->count("analyses"), 1);
    }

    void historyCountsInsertedUpdatedSkipped()
    {
        // Three new visits: one with a title, one with a null title, one with an empty title.
        const QJsonArray first{
            visit(QStringLiteral("https://a.example/"), QStringLiteral("Alpha"), 1,
                  QStringLiteral("2025-01-31T09:15:00.123Z")),
            visit(QStringLiteral("https://b.example/"), QJsonValue::Null, 2,
                  QStringLiteral("2025-01-31T09:16:00.000Z")),
            visit(QStringLiteral("https://c.example/"), QString(""), 3, QStringLiteral("2025-01-31T09:17:00.000Z")),
        };
        const auto post = [&](const QJsonArray &visits) {
            return m_server->send("POST", QStringLiteral("/api/memories/history"),
                                  visitsJson(QStringLiteral("Desk"), visits), jsonHeaders());
        };
        // A missing count turns into -1, so it cannot match an expected value.
        const auto counts = [](const TestServer::Reply &reply) {
            const QJsonObject json = reply.json();
            return QList<int>{json.value(QStringLiteral("inserted")).toInt(-1),
                              json.value(QStringLiteral("updated")).toInt(-1),
                              json.value(QStringLiteral("skipped")).toInt(-1)};
        };
        QCOMPARE(counts(post(first)), (QList<int>{3, 0, 0}));
        // The same batch again changes nothing: every visit is counted as skipped.
        QCOMPARE(counts(post(first)), (QList<int>{0, 0, 3}));

        // The expected counts are one inserted for the firefox copy, two updated for a and b, and
        // one skipped for the older copy of c.
        const QJsonArray second{
            // newer visit
            visit(QStringLiteral("https://a.example/"), QStringLiteral("Alpha"), 2,
                  QStringLiteral("2025-02-01T10:00:00.000Z")),
            // same time, a title appeared
            visit(QStringLiteral("https://b.example/"), QStringLiteral("Beta"), 2,
                  QStringLiteral("2025-01-31T09:16:00Z")),
            // an older copy must not roll the archive back
            visit(QStringLiteral("https://c.example/"), QStringLiteral("Old"), 1,
                  QStringLiteral("2025-01-01T00:00:00.000Z")),
            // same URL from another browser is its own visit
            visit(QStringLiteral("https://a.example/"), QStringLiteral("Alpha"), 1,
                  QStringLiteral("2025-01-31T09:15:00.123Z"), QStringLiteral("firefox")),
        };
        QCOMPARE(counts(post(second)), (QList<int>{1, 2, 1}));

        const QStringList rows = m_server->context().storage->withConnection([](Database &db) {
            SqlStatement query(
                db,
                "SELECT browser, url, coalesce(title, '<null>'), visit_count, last_visit_at FROM visits ORDER BY id");
            QStringList values;
            while (query.next())
                values << QStringList{query.text(0), query.text(1), query.text(2), query.text(3), query.text(4)}.join(
                    QLatin1Char('|'));
            return values;
        });
        // Rows follow insertion order; b's whole-second time is stored with .000 milliseconds, and
        // c keeps its newer count, date and empty title rather than the older copy.
        QCOMPARE(rows,
                 (QStringList{
                     QStringLiteral("chrome|https://a.example/|Alpha|2|2025-02-01T10:00:00.000Z"),
                     QStringLiteral("chrome|https://b.example/|Beta|2|2025-01-31T09:16:00.000Z"),
                     QStringLiteral("chrome|https://c.example/||3|2025-01-31T09:17:00.000Z"),
                     QStringLiteral("firefox|https://a.example/|Alpha|1|2025-01-31T09:15:00.123Z"),
                 }));
    }

    void longUrlsAreStoredLikeAnyOther()
    {
        // Dashboards and search pages keep their state in the query; such a
        // visit must not refuse the batch the app would then resend forever.
        const QString longUrl
            = QStringLiteral("https://logs.example/app/discover?_a=") + QString(20000, QLatin1Char('x'));
        const QJsonArray visits{
            visit(longUrl, QStringLiteral("Discover"), 1, QStringLiteral("2025-01-31T09:15:00.000Z")),
            visit(QStringLiteral("https://short.example/"), QStringLiteral("Short"), 1,
                  QStringLiteral("2025-01-31T09:16:00.000Z")),
        };
        const auto reply = m_server->send("POST", QStringLiteral("/api/memories/history"),
                                          visitsJson(QStringLiteral("Desk"), visits), jsonHeaders());
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json().value(QStringLiteral("inserted")).toInt(), 2);
        const QString stored = m_server->context().storage->withConnection([](Database &db) {
            SqlStatement query(db, "SELECT url FROM visits WHERE title = 'Discover'");
            return query.next() ? query.text(0) : QString();
        });
        // The URL must come back whole, not shortened.
        QCOMPARE(stored, longUrl);

        // The same holds for a page whose title runs on: it is kept, shortened.
        const QJsonArray longTitle{visit(QStringLiteral("https://title.example/"), QString(20000, QLatin1Char('t')), 1,
                                         QStringLiteral("2025-01-31T09:17:00.000Z"))};
        const auto titled = m_server->send("POST", QStringLiteral("/api/memories/history"),
                                           visitsJson(QStringLiteral("Desk"), longTitle), jsonHeaders());
        QCOMPARE(titled.status, 200);
        QCOMPARE(titled.json().value(QStringLiteral("inserted")).toInt(), 1);
        const qint64 titleLength = m_server->context().storage->withConnection([](Database &db) {
            SqlStatement query(db, "SELECT length(title) FROM visits WHERE url = 'https://title.example/'");
            return query.next() ? query.int64(0) : qint64(-1);
        });
        // The title is kept but shortened to fewer than its 20000 characters.
        QVERIFY(titleLength > 0 && titleLength < 20000);
    }

    // Any RFC 3339 date-time is taken and stored in the one UTC form; a visit
    // whose date is still unusable, or more than a day ahead, is skipped
    // and the rest of the batch stored.
    void visitDatesInAnyInternetFormAndOddOnesSkipped_data()
    {
        QTest::addColumn<QJsonValue>("date");
        // A null stored string marks a visit that must be skipped.
        QTest::addColumn<QString>("stored"); // null: skipped
        // Builds a date the given number of seconds after the current UTC time, in whole seconds.
        const auto ahead = [](qint64 seconds) {
            return QJsonValue(IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc().addSecs(seconds)));
        };
        QTest::newRow("UTC, milliseconds")
            << QJsonValue(QStringLiteral("2025-01-31T09:15:00.123Z")) << QStringLiteral("2025-01-31T09:15:00.123Z");
        QTest::newRow("whole seconds") << QJsonValue(QStringLiteral("2025-01-31T09:15:00Z"))
                                       << QStringLiteral("2025-01-31T09:15:00.000Z");
        // A +01:00 offset is taken off, so the stored time is an hour earlier.
        QTest::newRow("ahead of UTC") << QJsonValue(QStringLiteral("2025-01-31T10:15:00+01:00"))
                                      << QStringLiteral("2025-01-31T09:15:00.000Z");
        // A -09:30 offset adds nine and a half hours, which carries the time into the next day;
        // the half second becomes .500.
        QTest::newRow("behind UTC, across midnight")
            << QJsonValue(QStringLiteral("2025-01-30T23:45:00.5-09:30")) << QStringLiteral("2025-01-31T09:15:00.500Z");
        // Extra fraction digits are cut off, not rounded: .123999999 is stored as .123.
        QTest::newRow("nine fraction digits") << QJsonValue(QStringLiteral("2025-01-31T09:15:00.123999999Z"))
                                              << QStringLiteral("2025-01-31T09:15:00.123Z");
        // Lower-case separators are accepted.
        QTest::newRow("lower-case t and z")
            << QJsonValue(QStringLiteral("2025-01-31t09:15:00z")) << QStringLiteral("2025-01-31T09:15:00.000Z");
        // Each of these is not an RFC 3339 date-time with an offset, or not a real date, so the
        // visit is skipped.
        QTest::newRow("no offset") << QJsonValue(QStringLiteral("2025-01-31T09:15:00")) << QString();
        QTest::newRow("space for T") << QJsonValue(QStringLiteral("2025-01-31 09:15:00Z")) << QString();
        QTest::newRow("no seconds") << QJsonValue(QStringLiteral("2025-01-31T09:15Z")) << QString();
        QTest::newRow("30 February") << QJsonValue(QStringLiteral("2025-02-30T09:15:00Z")) << QString();
        QTest::newRow("offset of 24 hours") << QJsonValue(QStringLiteral("2025-01-31T09:15:00+24:00")) << QString();
        // A number is refused even if it could be read as epoch seconds.
        QTest::newRow("number") << QJsonValue(1738314900) << QString();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QString();
        QTest::newRow("two days ahead") << ahead(2 * 86400) << QString();
        // 86400 - 600 seconds is 23 hours 50 minutes ahead, inside the one-day allowance; the
        // expected value is the same instant parsed and formatted to milliseconds.
        const QJsonValue almostADay = ahead(86400 - 600);
        QTest::newRow("almost a day ahead")
            << almostADay << IsoDate::formatMilliseconds(*IsoDate::parseWholeSeconds(almostADay.toString()));
    }

    void visitDatesInAnyInternetFormAndOddOnesSkipped()
    {
        QFETCH(QJsonValue, date);
        QFETCH(QString, stored);
        // The date is first left empty and then replaced by the raw JSON value, so non-string
        // dates can be sent too.
        QJsonObject odd = visit(QStringLiteral("https://odd.example/"), QStringLiteral("odd"), 1, QString());
        odd.insert(QStringLiteral("last_visit_at"), date);
        // A good visit comes first, so a skipped odd one must not keep the rest of the batch from
        // being stored.
        const QJsonArray batch{
            visit(QStringLiteral("https://ok.example/"), QStringLiteral("ok"), 1,
                  QStringLiteral("2025-01-31T09:15:00.000Z")),
            odd,
        };
        const auto reply = m_server->send("POST", QStringLiteral("/api/memories/history"),
                                          visitsJson(QStringLiteral("Desk"), batch), jsonHeaders());
        QCOMPARE(reply.status, 200);
        // With the odd visit skipped only the good one is inserted; otherwise both are.
        QCOMPARE(reply.json().value(QStringLiteral("inserted")).toInt(), stored.isNull() ? 1 : 2);
        QCOMPARE(reply.json().value(QStringLiteral("skipped")).toInt(), stored.isNull() ? 1 : 0);
        const QString last = m_server->context().storage->withConnection([](Database &db) {
            SqlStatement query(db, "SELECT last_visit_at FROM visits WHERE url = 'https://odd.example/'");
            return query.next() ? query.text(0) : QString();
        });
        // A skipped visit leaves no row, and the query gives a null string to match.
        QCOMPARE(last, stored);
    }

    void badHistoryBatchesStoreNothing_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        const QJsonObject good = visit(QStringLiteral("https://ok.example/"), QStringLiteral("ok"), 1,
                                       QStringLiteral("2025-01-31T09:15:00.000Z"));
        // Copies the good visit under another URL and sets one bad field, so the batch holds one
        // good and one bad visit.
        const auto withBad = [&](const char *key, const QJsonValue &value) {
            QJsonObject bad = good;
            bad.insert(QStringLiteral("url"), QStringLiteral("https://bad.example/"));
            bad.insert(QString::fromLatin1(key), value);
            return visitsJson(QStringLiteral("Desk"), {good, bad});
        };
        // The JSON is cut off mid-array.
        QTest::newRow("not json") << QByteArray("{\"device_id\": \"x\", \"visits\": [") << 400;
        QTest::newRow("array body") << QByteArray("[]") << 400;
        QTest::newRow("no device") << QByteArray("{\"visits\": []}") << 400;
        QTest::newRow("visits not array") << QByteArray("{\"device_id\": \"x\", \"visits\": {}}") << 400;
        // The second element is a number instead of an object.
        QTest::newRow("visit not object") << visitsJson(QStringLiteral("x"), {good, 5}) << 400;
        QTest::newRow("count as string") << withBad("visit_count", QStringLiteral("3")) << 400;
        QTest::newRow("fractional count") << withBad("visit_count", 1.5) << 400;
        QTest::newRow("negative count") << withBad("visit_count", -1) << 400;
        QTest::newRow("unknown browser") << withBad("browser", QStringLiteral("netscape")) << 400;
        QTest::newRow("title as number") << withBad("title", 7) << 400;
        QTest::newRow("empty url") << withBad("url", QString("")) << 400;
        // The loop runs from 0 to 1000 inclusive, 1001 visits, one more than the batch may hold,
        // so the answer is 413.
        QJsonArray many;
        for (int i = 0; i <= 1000; ++i)
            many.append(visit(QStringLiteral("https://many.example/%1").arg(i), QStringLiteral("t"), 1,
                              QStringLiteral("2025-01-31T09:15:00.000Z")));
        QTest::newRow("too many visits") << visitsJson(QStringLiteral("Desk"), many) << 413;
    }

    void badHistoryBatchesStoreNothing()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const auto reply = m_server->send("POST", QStringLiteral("/api/memories/history"), body, jsonHeaders());
        QCOMPARE(reply.status, status);
        QVERIFY(!reply.json().value(QStringLiteral("error")).toString().isEmpty());
        // Any refused batch, even one with a good visit in it, stores nothing.
        QCOMPARE(m_server->count("visits"), 0);
    }

    // The newest lists come a page at a time, newest first, without gaps or
    // repeats between pages.
    // The database server goes away under a running service: requests are
    // answered 503 with a plain reason (never a 401 that would sign the app
    // out), nothing of them is stored, and the service resumes by itself
    // once the database is back.
    void aLostDatabaseAnswers503UntilItReturns()
    {
        // Only a Postgres server can be stopped while the service runs.
        if (TestBackend::current() != TestBackend::Kind::Postgres)
            QSKIP("a file database cannot go away");
        const QByteArray batch = visitsJson(QStringLiteral("d"),
                                            {visit(QStringLiteral("https://lost.example/"), QStringLiteral("Lost"), 1,
                                                   QStringLiteral("2025-01-31T09:15:00.000Z"))});
        // Stops the shared Postgres instance; it is started again before any check, so a failed
        // comparison cannot leave it down for the tests that follow.
        QVERIFY(TestPostgres::shared()->stop());
        const auto refused = m_server->send("POST", QStringLiteral("/api/memories/history"), batch, jsonHeaders());
        const bool restarted = TestPostgres::shared()->start();
        QVERIFY(restarted);
        QCOMPARE(refused.status, 503);
        QVERIFY2(refused.json().value(QStringLiteral("error")).toString().contains(QStringLiteral("database")),
                 refused.body.constData());
        // Asks the client to retry after 30 seconds.
        QCOMPARE(refused.header("retry-after"), QByteArray("30"));
        QCOMPARE(m_server->count("visits"), 0);
        // The same batch is accepted once the database is back, with no restart of the service.
        const auto stored = m_server->send("POST", QStringLiteral("/api/memories/history"), batch, jsonHeaders());
        QCOMPARE(stored.status, 200);
        QCOMPARE(m_server->count("visits"), 1);
    }

    // The dashboard's reads say the same as the API when the database is
    // out of reach: whether the whole server is gone, or only new
    // connections (the dashboard's own) are refused while the service's
    // stays up.
    void dashboardReadsDuringAnOutageAnswer503()
    {
        if (TestBackend::current() != TestBackend::Kind::Postgres)
            QSKIP("a file database cannot go away");
        // Dashboard reads use a session cookie.
        const TestServer::Headers session{{"Cookie", m_server->signIn().cookie}};
        // Each outage reply must carry the same 503, reason text and Retry-After.
        const auto expectUnavailable = [](const TestServer::Reply &reply) {
            QCOMPARE(reply.status, 503);
            QCOMPARE(reply.json().value(QStringLiteral("error")).toString(),
                     QStringLiteral("the archive's database cannot be reached; try again shortly"));
            QCOMPARE(reply.header("retry-after"), QByteArray("30"));
        };

        QString error;
        // From another database: none may turn away connections to its own.
        const auto admin = PostgresDatabase::connect(TestPostgres::shared()->uri(QStringLiteral("postgres")), &error);
        QVERIFY2(admin, qPrintable(error));
        // The database name is the path of the configured URI without its leading slash.
        const QByteArray name = QUrl(m_server->context().settings.database).path().mid(1).toUtf8();
        const QByteArray allow = "ALTER DATABASE \"" + name + "\" ALLOW_CONNECTIONS ";
        // Stops new connections to the archive's database while existing ones stay open; it is
        // allowed again before the replies are checked, so a failure cannot leave it blocked.
        QVERIFY2(admin->exec((allow + "false").constData(), &error), qPrintable(error));
        const auto refused = m_server->send("GET", QStringLiteral("/dashboard/api/overview"), {}, session);
        const auto searched = m_server->send("GET", QStringLiteral("/dashboard/api/search?q=lost"), {}, session);
        QVERIFY2(admin->exec((allow + "true").constData(), &error), qPrintable(error));
        expectUnavailable(refused);
        expectUnavailable(searched);

        // Then the whole server goes away, and a different dashboard read must answer the same
        // way.
        QVERIFY(TestPostgres::shared()->stop());
        const auto stopped = m_server->send("GET", QStringLiteral("/dashboard/api/visits"), {}, session);
        QVERIFY(TestPostgres::shared()->start());
        expectUnavailable(stopped);
        // Once the database is back the dashboard reads again.
        QCOMPARE(m_server->send("GET", QStringLiteral("/dashboard/api/overview"), {}, session).status, 200);
    }

    // A restart of the database server with no traffic closes the
    // service's idle connections; the first request after it and the first
    // dashboard read are answered on new ones, not with a 503.
    void theFirstRequestsAfterADatabaseRestartAreAnswered()
    {
        if (TestBackend::current() != TestBackend::Kind::Postgres)
            QSKIP("a file database does not restart");
        const TestServer::Headers session{{"Cookie", m_server->signIn().cookie}};
        // Both kinds of connection open and idle: the service's own, and one
        // kept for the dashboard.
        QCOMPARE(m_server->send("GET", QStringLiteral("/dashboard/api/overview"), {}, session).status, 200);
        const auto batch = [](const QString &url) {
            return visitsJson(QStringLiteral("d"),
                              {visit(url, QStringLiteral("Restart"), 1, QStringLiteral("2025-01-31T09:15:00.000Z"))});
        };
        QCOMPARE(m_server
                     ->send("POST", QStringLiteral("/api/memories/history"),
                            batch(QStringLiteral("https://before.example/")), jsonHeaders())
                     .status,
                 200);
        QVERIFY(TestPostgres::shared()->stop());
        QVERIFY(TestPostgres::shared()->start());
        const auto stored = m_server->send("POST", QStringLiteral("/api/memories/history"),
                                           batch(QStringLiteral("https://after.example/")), jsonHeaders());
        // The body is shown if the request fails, to explain why.
        QVERIFY2(stored.status == 200, stored.body.constData());
        const auto read = m_server->send("GET", QStringLiteral("/dashboard/api/overview"), {}, session);
        QVERIFY2(read.status == 200, read.body.constData());
        // Both the visit before the restart and the one after it are stored.
        QCOMPARE(m_server->count("visits"), 2);
    }

    void dashboardListsComeAPageAtATime()
    {
        QJsonArray visits;
        // Forty visits one minute apart, so their order by time is fixed: visit 39 is the newest.
        for (int i = 0; i < 40; ++i)
            visits.append(visit(QStringLiteral("https://page.example/%1").arg(i), QStringLiteral("visit %1").arg(i), 1,
                                IsoDate::formatMilliseconds(
                                    QDateTime(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc()).addSecs(60 * i))));
        QCOMPARE(m_server
                     ->send("POST", QStringLiteral("/api/memories/history"), visitsJson(QStringLiteral("Desk"), visits),
                            jsonHeaders())
                     .status,
                 200);
        const TestServer::Headers session{{"Cookie", m_server->signIn().cookie}};
        const auto pageOf = [&](const QString &query) {
            return m_server->send("GET", QStringLiteral("/dashboard/api/visits") + query, {}, session).json();
        };

        QStringList seen;
        // Pages of 15: pages 0 and 1 are full and page 2 holds the last 10, so "more" is true only
        // for the first two.
        for (int page = 0; page < 3; ++page) {
            const QJsonObject answer = pageOf(QStringLiteral("?page=%1").arg(page));
            QCOMPARE(answer.value(QStringLiteral("page")).toInt(), page);
            const QJsonArray items = answer.value(QStringLiteral("items")).toArray();
            QCOMPARE(items.size(), page < 2 ? 15 : 10);
            QCOMPARE(answer.value(QStringLiteral("more")).toBool(), page < 2);
            for (const QJsonValue &item : items)
                seen << item.toObject().value(QStringLiteral("title")).toString();
        }
        QStringList expected;
        // Newest first across all pages, with no gaps or repeats.
        for (int i = 39; i >= 0; --i)
            expected << QStringLiteral("visit %1").arg(i);
        QCOMPARE(seen, expected);
        QCOMPARE(pageOf(QStringLiteral("?page=3")).value(QStringLiteral("items")).toArray().size(), 0);
        // A negative or non-numeric page is treated as page 0.
        QCOMPARE(pageOf(QStringLiteral("?page=-2")).value(QStringLiteral("page")).toInt(), 0);
        QCOMPARE(pageOf(QStringLiteral("?page=x")).value(QStringLiteral("page")).toInt(), 0);

        // The first screen shows the first page only.
        const QJsonObject overview
            = m_server->send("GET", QStringLiteral("/dashboard/api/overview"), {}, session).json();
        QCOMPARE(overview.value(QStringLiteral("visits")).toArray().size(), 15);
        QVERIFY(overview.value(QStringLiteral("visits_more")).toBool());
        // No screenshots were uploaded, so there is no further page of them and page 0 is empty.
        QVERIFY(!overview.value(QStringLiteral("screenshots_more")).toBool());
        const QJsonObject shots
            = m_server->send("GET", QStringLiteral("/dashboard/api/screenshots?page=0"), {}, session).json();
        QCOMPARE(shots.value(QStringLiteral("items")).toArray().size(), 0);
        // Without the session cookie the dashboard refuses the read.
        QCOMPARE(m_server->send("GET", QStringLiteral("/dashboard/api/visits")).status, 401);
    }

    void browserProfilesReplaceTheDevicesReport()
    {
        // One Chrome profile on device Desk, named after its directory.
        const auto profile = [](const char *dir, bool enabled) {
            return QJsonObject{
                {QStringLiteral("browser"), QStringLiteral("chrome")},
                {QStringLiteral("profile_dir"), QString::fromLatin1(dir)},
                {QStringLiteral("display_name"), QStringLiteral("Google Chrome — ") + QString::fromLatin1(dir)},
                {QStringLiteral("device_id"), QStringLiteral("Desk")},
                {QStringLiteral("enabled"), enabled}};
        };
        const auto post = [&](const QJsonArray &profiles) {
            return m_server->send(
                "POST", QStringLiteral("/api/memories/browser-profiles"),
                QJsonDocument(QJsonObject{{QStringLiteral("profiles"), profiles}}).toJson(QJsonDocument::Compact),
                jsonHeaders());
        };
        // The answer reports how many profiles were taken.
        const auto reply = post({profile("Default", true), profile("Profile 1", true)});
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json(),
                 (QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("profiles"), 2}}));
        // A second report with one profile replaces the first, leaving one row.
        QCOMPARE(post({profile("Profile 1", true)}).status, 200);
        QCOMPARE(m_server->count("browser_profiles"), 1);
        QCOMPARE(post({}).json().value(QStringLiteral("profiles")).toInt(-1), 0);

        // enabled must be a JSON boolean; a string is refused.
        QJsonObject wrong = profile("Default", true);
        wrong.insert(QStringLiteral("enabled"), QStringLiteral("yes"));
        QCOMPARE(post({wrong}).status, 400);
        // A body cut off mid-JSON is refused too.
        QCOMPARE(
            m_server->send("POST", QStringLiteral("/api/memories/browser-profiles"), "{\"profiles\":", jsonHeaders())
                .status,
            400);
        QCOMPARE(m_server->count("browser_profiles"), 1);
    }
};

// The tests that need Postgres skip themselves when TestBackend::current() reports another
// backend.
HALVEST_TEST_MAIN_BOTH_BACKENDS(TestServerApi, QGuiApplication)
#include "test_server_api.moc"
