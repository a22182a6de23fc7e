/*
 * Tests the screenshot analysis client (AIProcessor) and the uploader (Uploader) against a local
 * FakeService. Each test queues canned answers, runs a send coroutine to its end through attempt,
 * then checks the recorded requests and the ServiceAttempt's value or error. The parts helper
 * splits a recorded multipart body so each field's order and content can be compared. init builds
 * a new service and clears the engine log before every test, so request lists and "analyze error"
 * lines start empty each time.
 */
#include "core/service/AIProcessor.h"
#include "core/service/ServiceAttempt.h"
#include "core/service/Uploader.h"
#include "support/EngineFixture.h"
#include "support/FakeService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

#include <cmath>
#include <limits>

using Response = FakeService::Response;

namespace {

// Sent as the bearer token; analysisRequestShape checks the exact Authorization header built from
// it.
const QString kToken = QStringLiteral("hv_client_token");

// Lets the test slots stay synchronous: the task runs to completion in place and the
// ServiceAttempt comes back holding either a value or an error.
template<typename T>
ServiceAttempt<T> attempt(QCoro::Task<ServiceAttempt<T>> call)
{
    return QCoro::waitFor(std::move(call));
}

// The parts of a multipart body in order: (disposition line, content).
QList<QPair<QByteArray, QByteArray>> parts(const FakeService::Request &request)
{
    // The boundary is whatever follows "boundary=" (9 characters), with "--" in front; for
    // "multipart/form-data; boundary=AB" the delimiter is "--AB".
    const QByteArray type = request.header("content-type");
    const QByteArray boundary = "--" + type.mid(type.indexOf("boundary=") + 9);
    QList<QPair<QByteArray, QByteArray>> result;
    qsizetype at = 0;
    while (true) {
        // Only a delimiter followed by CRLF opens a part; the closing "--AB--" is followed by
        // "--", so the search fails there and the loop ends.
        const qsizetype start = request.body.indexOf(boundary + "\r\n", at);
        if (start < 0)
            break;
        const qsizetype headersEnd = request.body.indexOf("\r\n\r\n", start);
        const qsizetype next = request.body.indexOf("\r\n" + boundary, headersEnd);
        // Headers start after the delimiter and its CRLF (the +2) and end at the blank line.
        const QByteArray headers
            = request.body.mid(start + boundary.size() + 2, headersEnd - start - boundary.size() - 2);
        // The first header line is taken as the disposition line; content runs from after the
        // blank line (the +4) up to the CRLF that precedes the next delimiter.
        result.append({headers.split('\r').first(), request.body.mid(headersEnd + 4, next - headersEnd - 4)});
        // Skipping only the CRLF leaves the next search starting right at the following delimiter.
        at = next + 2;
    }
    return result;
}

// Leading signature bytes of JPEG, WebP and PNG files followed by filler; the lengths are passed
// explicitly so embedded zero bytes such as those in kWebp are kept.
const QByteArray kJpeg("\xFF\xD8\xFF\xE0jpegdata", 12);
const QByteArray kWebp("RIFF\x1a\x00\x00\x00WEBPVP8L", 16);
const QByteArray kPng("\x89PNG\r\n\x1a\nrest", 12);

} // namespace

class TestScreenshotClients : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_service = std::make_unique<FakeService>();
        EngineTestSupport::clearLog();
    }

    // The expected type and filename follow the image's leading bytes; the HEIC sample and a JPEG
    // start cut to three bytes are not recognised, and both are expected to go out as PNG.
    void analysisRequestShape_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QByteArray>("mime");
        QTest::addColumn<QByteArray>("filename");
        QTest::newRow("jpeg") << kJpeg << QByteArray("image/jpeg") << QByteArray("screenshot.jpg");
        QTest::newRow("webp") << kWebp << QByteArray("image/webp") << QByteArray("screenshot.webp");
        QTest::newRow("png") << kPng << QByteArray("image/png") << QByteArray("screenshot.png");
        // The explicit length 12 keeps the four leading bytes, three of them zero, in the sample.
        QTest::newRow("heic") << QByteArray("\0\0\0\x18"
                                            "ftypheic",
                                            12)
                              << QByteArray("image/png") << QByteArray("screenshot.png");
        QTest::newRow("three bytes") << QByteArray("\xFF\xD8\xFF", 3) << QByteArray("image/png")
                                     << QByteArray("screenshot.png");
    }

    // The whole body is compared byte for byte: one "file" part, then the closing delimiter, with
    // a boundary that must be an uppercase UUID.
    void analysisRequestShape()
    {
        QFETCH(QByteArray, image);
        QFETCH(QByteArray, mime);
        QFETCH(QByteArray, filename);
        m_service->enqueue(EngineFixture::analysisAnswer());
        const AIProcessor processor(m_service->baseUrl(), kToken);
        const auto result = attempt(processor.send(AIProcessor::makeBody(image)));
        QVERIFY(result.value);

        const auto &request = m_service->requests().first();
        QCOMPARE(request.path, QStringLiteral("/api/ai/analyze"));
        QCOMPARE(request.header("authorization"), "Bearer " + kToken.toUtf8());
        const QByteArray type = request.header("content-type");
        static const QRegularExpression form(QStringLiteral(
            "^multipart/form-data; boundary=([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$"));
        const auto match = form.match(QString::fromLatin1(type));
        QVERIFY2(match.hasMatch(), type.constData());
        const QByteArray b = match.captured(1).toLatin1();
        const QByteArray expected = "--" + b + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\""
            + filename + "\"\r\n" + "Content-Type: " + mime + "\r\n\r\n" + image + "\r\n--" + b + "--\r\n";
        QCOMPARE(request.body, expected);
    }

    // Unknown members such as "extra" are ignored, and a missing app_name or embedding decodes as
    // an empty optional rather than failing.
    void analysisAnswers()
    {
        const AIProcessor processor(m_service->baseUrl(), kToken);
        m_service->enqueue(Response::json(200, R"({"summary":"s","topics":["a"],"urls":["u"],"extra":1})"));
        const auto minimal = attempt(processor.send(AIProcessor::makeBody(kPng)));
        QVERIFY(minimal.value);
        QCOMPARE(minimal.value->summary, QStringLiteral("s"));
        QVERIFY(!minimal.value->app_name && !minimal.value->embedding);
        QCOMPARE(minimal.value->urls, QStringList{QStringLiteral("u")});

        m_service->enqueue(
            Response::json(200, R"({"summary":"s","app_name":null,"topics":[],"urls":[],"embedding":[1,2.5]})"));
        const auto full = attempt(processor.send(AIProcessor::makeBody(kPng)));
        QCOMPARE(full.value->embedding, (QList<double>{1, 2.5}));

        // Two calls, two boundaries.
        QVERIFY(m_service->requests().at(0).header("content-type")
                != m_service->requests().at(1).header("content-type"));
    }

    // logged is both a flag and the expected status in the log line: 0 means no "analyze error"
    // line, while 201 and 204 must log one carrying that status. Malformed 200 bodies and 401 fail
    // without logging.
    void analysisFailures_data()
    {
        QTest::addColumn<Response>("answer");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("logged");
        const int decoding = int(ServiceError::Kind::decoding);
        const int bad = int(ServiceError::Kind::badServerResponse);
        QTest::newRow("no topics") << Response::json(200, R"({"summary":"s","urls":[]})") << decoding << 0;
        QTest::newRow("summary a number")
            << Response::json(200, R"({"summary":1,"topics":[],"urls":[]})") << decoding << 0;
        QTest::newRow("topics with a number")
            << Response::json(200, R"({"summary":"s","topics":[1],"urls":[]})") << decoding << 0;
        QTest::newRow("embedding of text")
            << Response::json(200, R"({"summary":"s","topics":[],"urls":[],"embedding":["x"]})") << decoding << 0;
        QTest::newRow("not JSON") << Response::json(200, "<html></html>") << decoding << 0;
        QTest::newRow("201") << Response::json(201, "{}") << bad << 201;
        QTest::newRow("204") << Response::json(204, "") << bad << 204;
        QTest::newRow("401") << Response::json(401, "{}") << int(ServiceError::Kind::unauthorized) << 0;
    }

    void analysisFailures()
    {
        QFETCH(Response, answer);
        QFETCH(int, kind);
        QFETCH(int, logged);
        m_service->enqueue(answer);
        const AIProcessor processor(m_service->baseUrl(), kToken);
        const auto result = attempt(processor.send(AIProcessor::makeBody(kPng)));
        QVERIFY(result.error);
        QCOMPARE(int(result.error->kind()), kind);
        const auto lines = EngineTestSupport::logLines(QStringLiteral("analyze error"));
        QCOMPARE(lines.size(), logged ? 1 : 0);
        // The status is read from the log entry's "data" object.
        if (logged)
            QCOMPARE(lines.first().value(QStringLiteral("data")).toObject().value(QStringLiteral("status")).toInt(),
                     logged);
    }

    // takenAt is 09:15:00.700 at UTC+1, so it must be sent as 2025-01-31T08:15:00Z, in UTC with
    // the milliseconds dropped. The ".png" name is sent as ".webp" because the bytes are WebP.
    void uploadWithEverything()
    {
        m_service->enqueue(EngineFixture::storedAnswer());
        const Uploader uploader(m_service->baseUrl(), kToken);
        const AnalysisResult analysis{QStringLiteral("Summary é"),
                                      QStringLiteral("Editor"),
                                      {QStringLiteral("t")},
                                      {QStringLiteral("u")},
                                      QList<double>{0.25, -1, 3}};
        const QDateTime takenAt(QDate(2025, 1, 31), QTime(9, 15, 0, 700), QTimeZone(3600));
        const auto result = attempt(uploader.send(Uploader::makeBody(kWebp, QStringLiteral("screenshot-0000abcd.png"),
                                                                     QStringLiteral("Desk"), takenAt, analysis)));
        QVERIFY(result.value);
        QCOMPARE(result.value->status, QStringLiteral("stored"));

        const auto sent = parts(m_service->requests().first());
        // Six parts: the file, then source_device, taken_at, summary, source_app and embedding, in
        // that order.
        QCOMPARE(sent.size(), 6);
        QCOMPARE(sent[0].first,
                 QByteArray("Content-Disposition: form-data; name=\"file\"; filename=\"screenshot-0000abcd.webp\""));
        QCOMPARE(sent[0].second, kWebp);
        QVERIFY(m_service->requests().first().body.contains("Content-Type: image/webp\r\n\r\n"));
        // "é" must arrive as its UTF-8 bytes C3 A9.
        const QList<QPair<QByteArray, QByteArray>> fields{
            {"source_device", "Desk"}, {"taken_at", "2025-01-31T08:15:00Z"}, {"summary", "Summary \xC3\xA9"},
            {"source_app", "Editor"},  {"embedding", "[0.25,-1,3]"},
        };
        for (qsizetype i = 0; i < fields.size(); ++i) {
            QCOMPARE(sent[i + 1].first, "Content-Disposition: form-data; name=\"" + fields[i].first + "\"");
            QCOMPARE(sent[i + 1].second, fields[i].second);
        }
        // Only the file part carries a Content-Type; topics and urls stay home.
        QCOMPARE(m_service->requests().first().body.count("Content-Type"), 1);
        QVERIFY(!m_service->requests().first().body.contains("name=\"topics\""));
    }

    // Each row lists the fields expected after the file part. A NaN in the embedding leaves the
    // embedding field out entirely, and only the summary is sent.
    void uploadWithout_data()
    {
        QTest::addColumn<std::optional<AnalysisResult>>("analysis");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("nothing but the file") << std::optional<AnalysisResult>() << QStringList{};
        QTest::newRow("analysis without app or embedding")
            << std::optional<AnalysisResult>(AnalysisResult{QStringLiteral("s"), std::nullopt, {}, {}, std::nullopt})
            << QStringList{QStringLiteral("summary")};
        QTest::newRow("embedding JSON cannot hold") << std::optional<AnalysisResult>(AnalysisResult{
            QStringLiteral("s"), std::nullopt, {}, {}, QList<double>{1, std::numeric_limits<double>::quiet_NaN()}})
                                                    << QStringList{QStringLiteral("summary")};
    }

    void uploadWithout()
    {
        QFETCH(std::optional<AnalysisResult>, analysis);
        QFETCH(QStringList, fields);
        const Uploader uploader(m_service->baseUrl(), kToken);
        // With a missing device, time and analysis, only the parts the row lists may appear.
        const auto result = attempt(uploader.send(
            Uploader::makeBody(kJpeg, QStringLiteral("name-without-extension"), std::nullopt, std::nullopt, analysis)));
        QVERIFY(result.value);
        const auto sent = parts(m_service->requests().first());
        QCOMPARE(sent.size(), 1 + fields.size());
        // A name without an extension is kept as given, even though the bytes are JPEG.
        QVERIFY(sent[0].first.endsWith("filename=\"name-without-extension\""));
        for (qsizetype i = 0; i < fields.size(); ++i)
            QVERIFY(sent[i + 1].first.endsWith("name=\"" + fields[i].toUtf8() + "\""));
        // The body must still end with the closing delimiter.
        QVERIFY(m_service->requests().first().body.endsWith("--\r\n"));
    }

    // kind -1 marks rows where the send succeeds and the service's "error" text and HTTP status
    // come back inside the value. Any other kind is the expected failure.
    void uploadAnswers_data()
    {
        QTest::addColumn<Response>("answer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("kind");
        QTest::newRow("500 with an error member")
            << Response::json(500, R"({"error":"disk full"})") << QStringLiteral("disk full") << -1;
        QTest::newRow("400 refusal") << Response::json(400, R"({"error":"not an image"})")
                                     << QStringLiteral("not an image") << -1;
        QTest::newRow("500 HTML") << Response::json(500, "<html>oops</html>") << QString()
                                  << int(ServiceError::Kind::decoding);
        QTest::newRow("error of the wrong type")
            << Response::json(200, R"({"error":5})") << QString() << int(ServiceError::Kind::decoding);
        QTest::newRow("401 whatever the body")
            << Response::json(401, R"({"error":"x"})") << QString() << int(ServiceError::Kind::unauthorized);
    }

    void uploadAnswers()
    {
        QFETCH(Response, answer);
        QFETCH(QString, error);
        QFETCH(int, kind);
        m_service->enqueue(answer);
        const Uploader uploader(m_service->baseUrl(), kToken);
        const auto result = attempt(
            uploader.send(Uploader::makeBody(kPng, QStringLiteral("s.png"), std::nullopt, std::nullopt, std::nullopt)));
        // A 400 or 500 with a string "error" member counts as an answer, not a failure.
        if (kind < 0) {
            QVERIFY(result.value);
            QCOMPARE(result.value->error, std::optional<QString>(error));
            QCOMPARE(result.value->httpStatus, answer.status);
        } else {
            QVERIFY(result.error);
            QCOMPARE(int(result.error->kind()), kind);
        }
        // A 401 becomes unauthorized whatever its body, and its description asks the user to sign
        // in again.
        if (kind == int(ServiceError::Kind::unauthorized))
            QCOMPARE(result.error->description(), QStringLiteral("Authentication failed. Sign in again."));
    }

    // A malformed endpoint gives invalidUrl, and plain http to this host gives insecureTransport.
    // Neither reaches the service, so no request is recorded.
    void invalidEndpointFailsBeforeSending()
    {
        const Uploader uploader(QStringLiteral("not a url"), kToken);
        const auto uploaded = attempt(
            uploader.send(Uploader::makeBody(kPng, QStringLiteral("s.png"), std::nullopt, std::nullopt, std::nullopt)));
        QCOMPARE(uploaded.error->kind(), ServiceError::Kind::invalidUrl);
        const AIProcessor processor(QStringLiteral("http://archive.example.com"), kToken);
        const auto analysed = attempt(processor.send(AIProcessor::makeBody(kPng)));
        QCOMPARE(analysed.error->kind(), ServiceError::Kind::insecureTransport);
        QVERIFY(m_service->requests().isEmpty());
    }

private:
    // Replaced in init, so requests() only holds the current test's calls.
    std::unique_ptr<FakeService> m_service;
};

QTEST_GUILESS_MAIN(TestScreenshotClients)
#include "test_screenshot_clients.moc"
