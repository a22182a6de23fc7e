/*
 * Tests the service client against a local FakeService that records each request and answers from
 * queued responses, a handler or a default response. It covers history upload in batches, profile
 * sync, the sign-in check, never-keep site rules, plain ServiceRequest calls and ServiceError.
 * init gives each test a fresh fake and deletes debug.log, so request counts and logLines() see
 * only the current test. Each call returns a ServiceAttempt holding either an error or a value.
 * The tests check the exact wire form, how answers are decoded, which failures are logged, and
 * that bad or plain-http remote endpoints are refused before any byte is sent.
 */
#include "core/service/HistoryUploader.h"
#include "core/service/NeverKeepRules.h"
#include "core/service/ServiceError.h"
#include "core/service/ServiceRequest.h"
#include "core/service/SignInCheck.h"
#include "core/settings/ConfigPaths.h"
#include "support/FakeService.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>
#include <QTimeZone>

#include <QCoroTask>

using namespace std::chrono_literals;

namespace {

// Every call under test resolves with a value, never throws.
template<typename T>
ServiceAttempt<T> capture(QCoro::Task<ServiceAttempt<T>> task)
{
    // waitFor runs an event loop until the task finishes and hands back its result. Because
    // failures come back as ServiceAttempt errors, no test needs to catch anything.
    return QCoro::waitFor(std::move(task));
}

// Every request must carry this token as "Bearer hv_test_token" in the Authorization header.
const QString kToken = QStringLiteral("hv_test_token");

// The index goes into the URL and title, so batch tests can check order from the URL alone.
// Browser, profile, visit count 1 and the UTC time are the same for every visit.
HistoryVisit visit(int index)
{
    return {BrowserKind::chrome,
            QStringLiteral("Default"),
            QStringLiteral("https://example.com/%1").arg(index),
            QStringLiteral("Page %1").arg(index),
            1,
            QDateTime(QDate(2025, 1, 31), QTime(9, 15, 0), QTimeZone::utc())};
}

QList<HistoryVisit> visits(int count)
{
    QList<HistoryVisit> list;
    for (int i = 0; i < count; ++i)
        list.append(visit(i));
    return list;
}

QJsonObject bodyOf(const FakeService::Request &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

QString logPath()
{
    return QDir(Config::configDir()).filePath(QStringLiteral("debug.log"));
}

// Parses each non-empty line of debug.log as one JSON object. The log is written one JSON object
// per line, with a message and a data object.
QList<QJsonObject> logLines()
{
    QList<QJsonObject> lines;
    for (const QByteArray &line : TestSupport::readFile(logPath()).split('\n')) {
        if (!line.isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    }
    return lines;
}

} // namespace

class TestService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A fresh fake per test keeps recorded requests and queued answers from leaking between tests.
    // A non-empty baseUrl shows it is listening.
    void init()
    {
        m_service = std::make_unique<FakeService>();
        QVERIFY(!m_service->baseUrl().isEmpty());
        // Tests that assert "nothing logged" depend on this file starting absent.
        QFile::remove(logPath());
    }

    // An unauthorized error carries the service error code and a fixed sign-in message.
    // badServerResponse carries no service error code at all.
    void errorDescriptions()
    {
        const ServiceError unauthorized(HalvestError::unauthorized);
        QVERIFY(unauthorized.isUnauthorized());
        QCOMPARE(unauthorized.halvestError(), HalvestError::unauthorized);
        QCOMPARE(unauthorized.description(), QStringLiteral("Authentication failed. Sign in again."));
        QVERIFY(!ServiceError::badServerResponse().halvestError());
    }

    // The three visits cover a missing title (sent as JSON null), an empty title (sent as ""), a
    // time with a +2 h offset, and non-ASCII text with quotes that must round-trip unchanged.
    void historyRequestShape()
    {
        HistoryVisit untitled = visit(0);
        untitled.browser = BrowserKind::firefox;
        untitled.profileDir = QStringLiteral("abcd.default-release");
        untitled.title = std::nullopt;
        untitled.visitCount = 7;
        HistoryVisit emptyTitle = visit(1);
        emptyTitle.title = QString();
        // Not UTC: the wire form is always converted.
        emptyTitle.lastVisitAt = QDateTime(QDate(2025, 1, 31), QTime(11, 15, 0, 123), QTimeZone(2 * 3600));
        HistoryVisit unicode = visit(2);
        unicode.url = QStringLiteral("https://example.com/Zoë?q=\"x\"");
        unicode.title = QStringLiteral("Caf\u00e9 \u2014 \u65e5\u672c");

        const HistoryUploader uploader(m_service->baseUrl(), kToken);
        const auto outcome = capture(uploader.upload({untitled, emptyTitle, unicode}, QStringLiteral("desk")));
        // With no response configured, the fake's answer yields a stored count of 0.
        QVERIFY(!outcome.error);
        QCOMPARE(*outcome.value, 0);

        QCOMPARE(m_service->requests().size(), 1);
        const FakeService::Request &request = m_service->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QStringLiteral("/api/memories/history"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer hv_test_token"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // The body must be compact JSON, with no newlines and no ": " separators.
        QVERIFY(!request.body.contains('\n'));
        QVERIFY(!request.body.contains("\": "));

        const QJsonObject body = bodyOf(request);
        QCOMPARE(body.value("device_id").toString(), QStringLiteral("desk"));
        const QJsonArray sent = body.value("visits").toArray();
        QCOMPARE(sent.size(), 3);
        // Field names are snake_case, the browser is a lower-case name, and the time is UTC with
        // milliseconds and a Z suffix.
        QCOMPARE(sent[0].toObject(),
                 QJsonObject({
                     {"browser", "firefox"},
                     {"profile_dir", "abcd.default-release"},
                     {"url", "https://example.com/0"},
                     {"title", QJsonValue::Null},
                     {"visit_count", 7},
                     {"last_visit_at", "2025-01-31T09:15:00.000Z"},
                 }));
        QCOMPARE(sent[1].toObject().value("title"), QJsonValue(QString()));
        // 11:15:00.123 at +02:00 becomes 09:15:00.123Z, keeping the milliseconds.
        QCOMPARE(sent[1].toObject().value("last_visit_at").toString(), QStringLiteral("2025-01-31T09:15:00.123Z"));
        QCOMPARE(sent[2].toObject().value("url").toString(), unicode.url);
        QCOMPARE(sent[2].toObject().value("title").toString(), *unicode.title);
    }

    // Batches hold at most 200 visits. The rows test both sides of that boundary (200 gives one
    // request, 201 gives two), and 0 visits gives no request at all.
    void batches_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("batchSizes");
        QTest::newRow("none") << 0 << QList<int>{};
        QTest::newRow("one") << 1 << QList<int>{1};
        QTest::newRow("exactly one batch") << 200 << QList<int>{200};
        QTest::newRow("one over") << 201 << QList<int>{200, 1};
        QTest::newRow("three") << 450 << QList<int>{200, 200, 50};
    }

    void batches()
    {
        QFETCH(int, count);
        QFETCH(QList<int>, batchSizes);
        // The fake stores every visit it gets, so the total must add up.
        m_service->setHandler([](const FakeService::Request &request) {
            const auto size = QJsonDocument::fromJson(request.body).object().value("visits").toArray().size();
            return FakeService::Response::json(200, "{\"inserted\":" + QByteArray::number(size) + "}");
        });

        const auto outcome = capture(HistoryUploader(m_service->baseUrl(), kToken).upload(visits(count), "desk"));
        QVERIFY(!outcome.error);
        QCOMPARE(*outcome.value, count);

        QCOMPARE(m_service->requests().size(), batchSizes.size());
        // next runs across all batches, so visits must be sent in order with none repeated or
        // dropped.
        int next = 0;
        for (int i = 0; i < batchSizes.size(); ++i) {
            const QJsonArray sent = bodyOf(m_service->requests()[i]).value("visits").toArray();
            QCOMPARE(sent.size(), batchSizes[i]);
            for (const QJsonValue &entry : sent)
                QCOMPARE(entry.toObject().value("url").toString(),
                         QStringLiteral("https://example.com/%1").arg(next++));
        }
    }

    // The stored count is inserted plus updated. For example, inserted 3 and updated 2 give 5,
    // while skipped 7 adds nothing. A null count is treated as 0, unknown keys (even "error") are
    // ignored, and any 2xx status is accepted.
    void acceptedAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("stored");
        QTest::newRow("empty object") << 200 << QByteArray("{}") << qint64(0);
        QTest::newRow("inserted and updated")
            << 200 << QByteArray(R"({"inserted":3,"updated":2,"skipped":7})") << qint64(5);
        QTest::newRow("null counts as none") << 200 << QByteArray(R"({"inserted":null,"updated":4})") << qint64(4);
        QTest::newRow("other keys ignored")
            << 200 << QByteArray(R"({"inserted":1,"error":"partial","extra":[1]})") << qint64(1);
        QTest::newRow("any 2xx") << 201 << QByteArray(R"({"updated":2})") << qint64(2);
    }

    void acceptedAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(qint64, stored);
        // The default response answers both batches of a 201-visit upload. For inserted 3 and
        // updated 2 the result is 2 × 5 = 10. A successful upload logs nothing.
        m_service->setDefaultResponse(FakeService::Response::json(status, body));
        // Two batches, so the counts are summed rather than taken from the last answer.
        const auto outcome = capture(HistoryUploader(m_service->baseUrl(), kToken).upload(visits(201), "desk"));
        QVERIFY(!outcome.error);
        QCOMPARE(*outcome.value, 2 * stored);
        QVERIFY(logLines().isEmpty());
    }

    // An answer is undecodable when it is not a JSON object, when a count is a string or has a
    // fraction, or when error is not a string.
    void undecodableAnswerStopsTheUpload_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not JSON") << QByteArray("<html>ok</html>");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("count as string") << QByteArray(R"({"inserted":"3"})");
        QTest::newRow("fractional count") << QByteArray(R"({"updated":1.5})");
        QTest::newRow("error not a string") << QByteArray(R"({"error":5})");
    }

    void undecodableAnswerStopsTheUpload()
    {
        QFETCH(QByteArray, body);
        // Only the first answer is queued. The 450 visits would need three batches, but the
        // decoding error ends the upload after the first request.
        m_service->enqueue(FakeService::Response::json(200, body));
        const auto outcome = capture(HistoryUploader(m_service->baseUrl(), kToken).upload(visits(450), "desk"));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), ServiceError::Kind::decoding);
        QCOMPARE(m_service->requests().size(), 1);
    }

    // The first batch succeeds and the second gets 500, so the third is never sent. The single log
    // line holds only the status; the service's error text is not copied into it.
    void failedBatchIsLoggedAndStopsTheUpload()
    {
        m_service->enqueue(FakeService::Response::json(200, R"({"inserted":200})"));
        m_service->enqueue(FakeService::Response::json(500, R"({"error":"database down"})"));
        const auto outcome = capture(HistoryUploader(m_service->baseUrl(), kToken).upload(visits(450), "desk"));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), ServiceError::Kind::badServerResponse);
        QCOMPARE(m_service->requests().size(), 2);

        const QList<QJsonObject> lines = logLines();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].value("message").toString(), QStringLiteral("history upload failed"));
        QCOMPARE(lines[0].value("data").toObject(), QJsonObject({{"status", 500}}));
    }

    // A 401 on the first of two batches stops the upload at once. It gives the sign-in message and
    // writes nothing to the log.
    void unauthorizedUploadIsNotLogged()
    {
        m_service->enqueue(FakeService::Response::json(401, R"({"error":"bad token"})"));
        const auto outcome = capture(HistoryUploader(m_service->baseUrl(), kToken).upload(visits(201), "desk"));
        QVERIFY(outcome.error);
        QVERIFY(outcome.error->isUnauthorized());
        QCOMPARE(outcome.error->description(), QStringLiteral("Authentication failed. Sign in again."));
        QCOMPARE(m_service->requests().size(), 1);
        QVERIFY(logLines().isEmpty());
    }

    // All profiles go out in one POST with the same headers and compact body as the history
    // upload. An empty list is still sent, and its exact bytes are checked.
    void syncProfilesBody()
    {
        const QList<BrowserProfileSyncState> profiles = {
            {QStringLiteral("chrome"), QStringLiteral("Profile 1"), QStringLiteral("Google Chrome \u2014 Work"),
             QStringLiteral("desk"), true},
            {QStringLiteral("firefox"), QStringLiteral("x.default"), QStringLiteral("Firefox \u2014 default"),
             QStringLiteral("desk"), false},
        };
        const HistoryUploader uploader(m_service->baseUrl(), kToken);
        QVERIFY(!capture(uploader.syncProfiles(profiles)).error);
        QVERIFY(!capture(uploader.syncProfiles({})).error);

        QCOMPARE(m_service->requests().size(), 2);
        const FakeService::Request &request = m_service->requests()[0];
        QCOMPARE(request.path, QStringLiteral("/api/memories/browser-profiles"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer hv_test_token"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(!request.body.contains('\n'));
        QCOMPARE(bodyOf(request),
                 QJsonObject({{"profiles",
                               QJsonArray{
                                   QJsonObject{{"browser", "chrome"},
                                               {"profile_dir", "Profile 1"},
                                               {"display_name", "Google Chrome \u2014 Work"},
                                               {"device_id", "desk"},
                                               {"enabled", true}},
                                   QJsonObject{{"browser", "firefox"},
                                               {"profile_dir", "x.default"},
                                               {"display_name", "Firefox \u2014 default"},
                                               {"device_id", "desk"},
                                               {"enabled", false}},
                               }}}));
        QCOMPARE(m_service->requests()[1].body, QByteArray(R"({"profiles":[]})"));
    }

    // syncProfiles fails only on 401. 500 and 404 count as success even with an empty or non-JSON
    // body, and nothing is logged.
    void syncProfilesOnlyFailsOnUnauthorized_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("unauthorized");
        QTest::newRow("ok") << 200 << QByteArray("{}") << false;
        QTest::newRow("server error") << 500 << QByteArray("boom") << false;
        QTest::newRow("not found") << 404 << QByteArray() << false;
        QTest::newRow("unauthorized") << 401 << QByteArray() << true;
    }

    void syncProfilesOnlyFailsOnUnauthorized()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, unauthorized);
        m_service->enqueue(FakeService::Response::json(status, body));
        const auto outcome = capture(HistoryUploader(m_service->baseUrl(), kToken).syncProfiles({}));
        QCOMPARE(outcome.error.has_value(), unauthorized);
        if (unauthorized)
            QCOMPARE(outcome.error->halvestError(), HalvestError::unauthorized);
        QVERIFY(logLines().isEmpty());
    }

    // The sign-in check asks who the token signs in as. Whatever the service
    // says, except 401 and no answer at all, it reached the service; only a
    // service from before accounts (no such route) signs in without a name.
    void signInCheckAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("name"); // "-": no name
        QTest::addColumn<int>("errorKind"); // -1: none
        const int none = -1;
        QTest::newRow("named") << 200 << QByteArray(R"({"name":"alice","screenshots":12,"visits":3400})") << "alice"
                               << none;
        // Both 404 and 405 mean the account route does not exist. The check succeeds and returns
        // no name.
        QTest::newRow("service from before accounts: not found") << 404 << QByteArray("{}") << "-" << none;
        QTest::newRow("service from before accounts: method") << 405 << QByteArray() << "-" << none;
        QTest::newRow("refused token") << 401 << QByteArray(R"({"error":"unauthorized"})") << "-"
                                       << int(ServiceError::Kind::unauthorized);
        QTest::newRow("server error") << 500 << QByteArray("boom") << "-" << int(ServiceError::Kind::badServerResponse);
        QTest::newRow("no name") << 200 << QByteArray(R"({"screenshots":1})") << "-"
                                 << int(ServiceError::Kind::decoding);
        // A name made only of spaces is treated like a missing name and fails decoding.
        QTest::newRow("blank name") << 200 << QByteArray(R"({"name":"  "})") << "-"
                                    << int(ServiceError::Kind::decoding);
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "-" << int(ServiceError::Kind::decoding);
    }

    void signInCheckAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, name);
        QFETCH(int, errorKind);
        m_service->enqueue(FakeService::Response::json(status, body));
        // Whatever the answer, exactly one GET to /api/account is sent, with the bearer token and
        // an empty body.
        const auto checked = capture(SignInCheck::verify(m_service->baseUrl(), kToken));

        QCOMPARE(m_service->requests().size(), 1);
        const FakeService::Request &sent = m_service->requests().constFirst();
        QCOMPARE(sent.method, QByteArray("GET"));
        QCOMPARE(sent.path, QStringLiteral("/api/account"));
        QCOMPARE(sent.header("Authorization"), "Bearer " + kToken.toUtf8());
        QVERIFY(sent.body.isEmpty());

        if (errorKind < 0) {
            QVERIFY2(!checked.error, qPrintable(checked.error ? checked.error->description() : QString()));
            // A missing name is compared through the "-" marker used in the data rows.
            QCOMPARE(checked.value->name.value_or(QStringLiteral("-")), name);
        } else {
            QVERIFY(checked.error);
            QCOMPARE(int(checked.error->kind()), errorKind);
            // Every one of them is an answer: the service is there.
            QVERIFY(checked.reachedService());
        }
    }

    // Listening and then closing at once gives a local port that refuses connections. Unlike every
    // HTTP answer above, this counts as unreachable and not as having reached the service.
    void signInCheckWithoutAnAnswer()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        const auto checked = capture(SignInCheck::verify(QStringLiteral("http://127.0.0.1:%1").arg(port), kToken));
        QVERIFY(checked.error);
        QVERIFY(checked.error->isUnreachable());
        QVERIFY(!checked.reachedService());
    }

    // Only the sites list is returned, and words is ignored. A 404 yields no rule list at all (an
    // empty optional), which is distinct from an empty list. A missing sites key, or any entry
    // that is not a string, fails decoding.
    void neverKeepSitesAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("sites"); // {"-"}: no rules at all
        QTest::addColumn<int>("errorKind"); // -1: none
        const int none = -1;
        QTest::newRow("sites and words") << 200
                                         << QByteArray(R"({"sites":["example.com","bank.example"],"words":["secret"]})")
                                         << QStringList{"example.com", "bank.example"} << none;
        QTest::newRow("none yet") << 200 << QByteArray(R"({"sites":[],"words":[]})") << QStringList() << none;
        QTest::newRow("service without rules") << 404 << QByteArray("{}") << QStringList{"-"} << none;
        QTest::newRow("refused token") << 401 << QByteArray() << QStringList() << int(ServiceError::Kind::unauthorized);
        QTest::newRow("server error") << 500 << QByteArray() << QStringList()
                                      << int(ServiceError::Kind::badServerResponse);
        QTest::newRow("no sites") << 200 << QByteArray(R"({"words":[]})") << QStringList()
                                  << int(ServiceError::Kind::decoding);
        QTest::newRow("a site that is not text")
            << 200 << QByteArray(R"({"sites":["a.example",7]})") << QStringList() << int(ServiceError::Kind::decoding);
    }

    void neverKeepSitesAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, sites);
        QFETCH(int, errorKind);
        m_service->enqueue(FakeService::Response::json(status, body));
        const auto fetched = capture(NeverKeepRules::fetchSites(m_service->baseUrl(), kToken));

        const FakeService::Request &sent = m_service->requests().constFirst();
        QCOMPARE(sent.method, QByteArray("GET"));
        QCOMPARE(sent.path, QStringLiteral("/api/rules"));
        QCOMPARE(sent.header("Authorization"), "Bearer " + kToken.toUtf8());
        if (errorKind < 0) {
            QVERIFY(!fetched.error);
            // The value is an optional list. An empty optional is compared as {"-"}, matching the
            // marker in the data rows.
            QCOMPARE(fetched.value->value_or(QStringList{QStringLiteral("-")}), sites);
        } else {
            QVERIFY(fetched.error);
            QCOMPARE(int(fetched.error->kind()), errorKind);
        }
    }

    // Nothing may be sent when the address is unusable or would expose the token.
    void refusedBeforeSending_data()
    {
        // The first six rows are rejected as invalid URLs: empty, no scheme, a space in the host,
        // a port above 65535, a non-http scheme, and file. The last three use plain http to a host
        // that is not loopback, including a name that merely starts with loopback digits, and are
        // refused as insecure.
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<ServiceError::Kind>("kind");
        QTest::newRow("empty") << QString() << ServiceError::Kind::invalidUrl;
        QTest::newRow("no scheme") << QStringLiteral("archive.example.com") << ServiceError::Kind::invalidUrl;
        QTest::newRow("space in host") << QStringLiteral("https://arch ive.example.com")
                                       << ServiceError::Kind::invalidUrl;
        QTest::newRow("port out of range")
            << QStringLiteral("http://127.0.0.1:99999") << ServiceError::Kind::invalidUrl;
        // The ftp row points at the fake's real port, so a request that slipped through would show
        // up in requests().
        QTest::newRow("not http") << QStringLiteral("ftp://127.0.0.1:%PORT%") << ServiceError::Kind::invalidUrl;
        QTest::newRow("file") << QStringLiteral("file:///etc") << ServiceError::Kind::invalidUrl;
        QTest::newRow("plain http, remote name")
            << QStringLiteral("http://example.invalid") << ServiceError::Kind::insecureTransport;
        QTest::newRow("plain http, remote address")
            << QStringLiteral("http://192.0.2.1:8750") << ServiceError::Kind::insecureTransport;
        QTest::newRow("plain http, loopback lookalike")
            << QStringLiteral("http://127.0.0.1.example.invalid") << ServiceError::Kind::insecureTransport;
    }

    void refusedBeforeSending()
    {
        QFETCH(QString, endpoint);
        QFETCH(ServiceError::Kind, kind);
        endpoint.replace(QStringLiteral("%PORT%"), m_service->baseUrl().section(QLatin1Char(':'), -1));
        const HistoryUploader uploader(endpoint, kToken);

        const auto upload = capture(uploader.upload(visits(1), "desk"));
        QVERIFY(upload.error);
        QCOMPARE(upload.error->kind(), kind);
        QVERIFY(!upload.error->description().isEmpty());
        const auto report = capture(uploader.syncProfiles({}));
        QVERIFY(report.error);
        QCOMPARE(report.error->kind(), kind);
        const auto check = capture(SignInCheck::verify(endpoint, kToken));
        QVERIFY(check.error);
        QCOMPARE(check.error->kind(), kind);
        const auto rules = capture(NeverKeepRules::fetchSites(endpoint, kToken));
        QVERIFY(rules.error);
        QCOMPARE(rules.error->kind(), kind);
        // All four entry points refuse with the same kind, and the fake records no request at all.
        QVERIFY(m_service->requests().isEmpty());
    }

    void transportErrorsPassThrough()
    {
        // A port nobody listens on: the connection is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        // Nothing is listening on this port, so the error is a transport error that keeps Qt's
        // ConnectionRefusedError.
        const auto refused = capture(
            HistoryUploader(QStringLiteral("http://127.0.0.1:%1").arg(port), kToken).upload(visits(1), "desk"));
        QVERIFY(refused.error);
        QCOMPARE(refused.error->kind(), ServiceError::Kind::transport);
        QCOMPARE(refused.error->networkError(), QNetworkReply::ConnectionRefusedError);
        QVERIFY(!refused.error->description().isEmpty());

        // A connection closed without an answer (every time: Qt retries once).
        m_service->setDefaultResponse(FakeService::Response::raw(QByteArray()));
        // syncProfiles ignores HTTP error statuses but still reports a connection closed without
        // an answer as a transport error. Transport errors are not logged.
        const auto closedEarly = capture(HistoryUploader(m_service->baseUrl(), kToken).syncProfiles({}));
        QVERIFY(closedEarly.error);
        QCOMPARE(closedEarly.error->kind(), ServiceError::Kind::transport);
        QVERIFY(logLines().isEmpty());
    }

    void requestTimesOut()
    {
        // The fake accepts the request but never answers. The 200 ms timeout turns that into a
        // transport error, and the single recorded request shows no retry.
        m_service->enqueue(FakeService::Response::noAnswer());
        ServiceRequest request(m_service->baseUrl(), QStringLiteral("/api/slow"));
        request.setBearerToken(kToken);
        request.setTimeout(200ms);
        const auto outcome = capture(request.send());
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), ServiceError::Kind::transport);
        QCOMPARE(m_service->requests().size(), 1);
    }

    // A plain ServiceRequest returns any status, even 418, as a value along with its raw body.
    // With a body set it is sent as POST, and the custom Content-Type is passed through unchanged.
    void generalRequestReturnsAnyStatus()
    {
        m_service->enqueue(FakeService::Response::json(418, "teapot"));
        ServiceRequest request(m_service->baseUrl(), QStringLiteral("/api/ai/analyze"));
        request.setBearerToken(kToken);
        request.setHeader("Content-Type", "multipart/form-data; boundary=B");
        request.setBody("--B--\r\n");
        const auto outcome = capture(request.send());
        QVERIFY(!outcome.error);
        QCOMPARE(outcome.value->status, 418);
        QCOMPARE(outcome.value->body, QByteArray("teapot"));
        const FakeService::Request &sent = m_service->requests().first();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.header("Content-Type"), QByteArray("multipart/form-data; boundary=B"));
        QCOMPARE(sent.body, QByteArray("--B--\r\n"));
    }

    // 408, 429 and 503 ask for time: one error kind for every endpoint,
    // with the answer's Retry-After.
    void busyAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<qint64>("seconds");
        // Retry-After in seconds is kept as given. A value that is not a number gives none. Large
        // values are capped at 6 hours, so 999999 becomes 21600.
        QTest::newRow("408") << 408 << QByteArray() << qint64(-1);
        QTest::newRow("429 in seconds") << 429 << QByteArray("120") << qint64(120);
        QTest::newRow("503 with junk") << 503 << QByteArray("soon") << qint64(-1);
        QTest::newRow("503 for days is capped") << 503 << QByteArray("999999") << qint64(6 * 3600);
    }

    void busyAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, retryAfter);
        QFETCH(qint64, seconds);
        FakeService::Response busy = FakeService::Response::json(status, R"({"error":"later"})");
        if (!retryAfter.isEmpty())
            busy.headers.append({"Retry-After", retryAfter});
        // The default response answers every request, so any retry also gets the busy answer.
        m_service->setDefaultResponse(busy);
        const HistoryUploader uploader(m_service->baseUrl(), kToken);
        const ServiceAttempt<qint64> outcome = capture(uploader.upload(visits(1), "desk"));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), ServiceError::Kind::busy);
        // A busy answer counts as having reached the service and is never reported as unreachable.
        QVERIFY(outcome.reachedService());
        QVERIFY(!outcome.error->isUnreachable());
        QCOMPARE(outcome.error->retryAfter().has_value(), seconds >= 0);
        if (seconds >= 0)
            QCOMPARE(outcome.error->retryAfter()->count(), seconds);
    }

    void retryAfterAsAnHttpDate()
    {
        const QDateTime now(QDate(2025, 1, 31), QTime(9, 0, 0), QTimeZone::utc());
        // An HTTP date is measured from now: 09:01:30 against 09:00:00 gives 90 s. A date already
        // past gives 0. A negative number of seconds is rejected.
        QCOMPARE(ServiceRequest::retryAfter("Fri, 31 Jan 2025 09:01:30 GMT", now), std::chrono::seconds(90));
        QCOMPARE(ServiceRequest::retryAfter("Fri, 31 Jan 2025 08:00:00 GMT", now), std::chrono::seconds(0));
        QVERIFY(!ServiceRequest::retryAfter("-5", now));
    }

    void tokenDoesNotFollowRedirectsElsewhere()
    {
        // A second fake on another port stands in for the redirect target. Its empty request list
        // proves the token never reached it.
        FakeService elsewhere;
        FakeService::Response redirect = FakeService::Response::json(307, {});
        redirect.headers.append({"Location", elsewhere.baseUrl().toUtf8() + "/api/memories/history"});
        m_service->enqueue(redirect);

        const auto outcome = capture(HistoryUploader(m_service->baseUrl(), kToken).upload(visits(1), "desk"));
        QVERIFY(outcome.error);
        // The 307 is refused inside Qt as InsecureRedirectError and surfaces as a transport error.
        QCOMPARE(outcome.error->kind(), ServiceError::Kind::transport);
        QCOMPARE(outcome.error->networkError(), QNetworkReply::InsecureRedirectError);
        QVERIFY(elsewhere.requests().isEmpty());
    }

private:
    // init recreates this for each test. Replacing the pointer destroys the previous test's
    // server.
    std::unique_ptr<FakeService> m_service;
};

// Uses a QCoreApplication main, since neither the fake server nor the network calls need a GUI.
QTEST_GUILESS_MAIN(TestService)
#include "test_service.moc"
