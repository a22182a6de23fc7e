#include "test_server_support.h"

#include "server/ServerContext.h"
#include "core/common/SqliteStatement.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

namespace {

const QHostAddress kOtherMachine(QStringLiteral("192.0.2.7"));

HttpRequest request(const QByteArray &method, const QString &path, const QHostAddress &peer,
                    const QByteArray &body = {}, const QString &query = {})
{
    HttpRequest r;
    r.method = method;
    r.path = path;
    r.query = QUrlQuery(query);
    r.peer = peer;
    r.body = body;
    r.headers = {{"Host", "archive.example:8750"}, {"Content-Type", "application/x-www-form-urlencoded"}};
    return r;
}

QByteArray codeFrom(const QByteArray &log)
{
    static const QRegularExpression line(QStringLiteral("magic link: (\\S+)"));
    const auto match = line.match(QString::fromUtf8(log));
    return QUrlQuery(QUrl(match.captured(1))).queryItemValue(QStringLiteral("code")).toLatin1();
}

} // namespace

class TestServerAuth : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestServer> m_server;

    HttpReply call(const HttpRequest &r) { return m_server->server().handle(r).result(); }

    // Asks for a link as another machine would and reads it from the log.
    QByteArray requestMagicCode(const QString &next = {})
    {
        StderrCapture log;
        const QByteArray form = next.isEmpty() ? QByteArray() : "next=" + QUrl::toPercentEncoding(next);
        const HttpReply reply = call(request("POST", QStringLiteral("/auth/magic"), kOtherMachine, form));
        if (reply.status != 200)
            return {};
        return codeFrom(log.text());
    }

    int apiStatus(const QByteArray &token)
    {
        return m_server
            ->send("POST", QStringLiteral("/api/memories/browser-profiles"), "{\"profiles\":[]}",
                   {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}})
            .status;
    }

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<TestServer>();
        QVERIFY(m_server->isRunning());
    }

    void oneClickOnTheOwnMachineSignsTheAppIn()
    {
        StderrCapture log;
        const auto page = m_server->send("GET", QStringLiteral("/auth/desktop"));
        QCOMPARE(page.status, 200);
        QVERIFY(page.header("content-type").startsWith("text/html"));
        const QString nonce = QRegularExpression(QStringLiteral("name=\"nonce\" value=\"([^\"]+)\""))
                                  .match(QString::fromUtf8(page.body))
                                  .captured(1);
        QVERIFY(!nonce.isEmpty());

        const TestServer::Headers form{{"Content-Type", "application/x-www-form-urlencoded"},
                                       {"User-Agent", "Halvest test"}};
        const auto done = m_server->send("POST", QStringLiteral("/auth/desktop"), "nonce=" + nonce.toLatin1(), form);
        QCOMPARE(done.status, 302);
        const QUrl callback(QString::fromLatin1(done.header("location")));
        QCOMPARE(callback.scheme(), QStringLiteral("halvest"));
        QCOMPARE(callback.host(), QStringLiteral("auth-callback"));
        const QByteArray token = QUrlQuery(callback).queryItemValue(QStringLiteral("token")).toLatin1();
        // "hv_" and 32 random bytes in base64url: 256 bits.
        QVERIFY(
            QRegularExpression(QStringLiteral("^hv_[A-Za-z0-9_-]{43}$")).match(QString::fromLatin1(token)).hasMatch());
        const QByteArray cookie = done.header("set-cookie");
        QVERIFY(cookie.startsWith("hv_session="));
        QVERIFY(cookie.contains("HttpOnly"));
        QVERIFY(cookie.contains("SameSite=Strict"));

        QCOMPARE(apiStatus(token), 200);
        // The nonce is spent; the next sign-in gets a different token.
        QCOMPARE(m_server->send("POST", QStringLiteral("/auth/desktop"), "nonce=" + nonce.toLatin1(), form).status,
                 403);
        QVERIFY(m_server->signIn().token != token);

        // Only hashes are stored, and neither token nor cookie reaches the log.
        const QString stored = m_server->context().storage->withConnection([](sqlite3 *db) {
            SqliteStatement query(db, "SELECT group_concat(token_hash, ' ') FROM tokens");
            return query.next() ? query.text(0) : QString();
        });
        QVERIFY(!stored.contains(QString::fromLatin1(token)));
        QVERIFY(!log.text().contains(token.mid(3)));
        QVERIFY(!log.text().contains(cookie.mid(11, 20)));
    }

    void oneClickIsRefusedOutsideTheOwnMachine_data()
    {
        QTest::addColumn<QHostAddress>("peer");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<TestServer::Headers>("proxyHeaders");
        const QHostAddress loopback(QHostAddress::LocalHost);
        QTest::newRow("other machine") << kOtherMachine << QByteArray("127.0.0.1:8750") << TestServer::Headers();
        // A foreign name resolved to 127.0.0.1 by a hostile page (DNS rebinding).
        QTest::newRow("foreign host name") << loopback << QByteArray("attacker.example:8750") << TestServer::Headers();
        // A reverse proxy on this machine connects from loopback for anyone.
        QTest::newRow("local proxy, X-Forwarded-For")
            << loopback << QByteArray("127.0.0.1:8750") << TestServer::Headers{{"X-Forwarded-For", "198.51.100.4"}};
        QTest::newRow("local proxy, Forwarded") << loopback << QByteArray("localhost:8750")
                                                << TestServer::Headers{{"Forwarded", "for=198.51.100.4;proto=https"}};
        QTest::newRow("local proxy, X-Real-IP")
            << loopback << QByteArray("127.0.0.1:8750") << TestServer::Headers{{"X-Real-IP", "198.51.100.4"}};
    }

    void oneClickIsRefusedOutsideTheOwnMachine()
    {
        QFETCH(QHostAddress, peer);
        QFETCH(QByteArray, host);
        QFETCH(TestServer::Headers, proxyHeaders);
        HttpRequest page = request("GET", QStringLiteral("/auth/desktop"), peer);
        page.headers = TestServer::Headers{{"Host", host}} + proxyHeaders;
        const HttpReply shown = call(page);
        QCOMPARE(shown.status, 200);
        QVERIFY(!shown.body.contains("name=\"nonce\""));
        QVERIFY(shown.body.contains("/auth/magic"));

        // Even with a nonce obtained legitimately, the post is refused.
        const QByteArray nonce = m_server->context().nonces.issue();
        HttpRequest post = request("POST", QStringLiteral("/auth/desktop"), peer, "nonce=" + nonce);
        post.headers = TestServer::Headers{{"Host", host}} + proxyHeaders;
        const HttpReply refused = call(post);
        QCOMPARE(refused.status, 403);
        QVERIFY(refused.header("location").isEmpty());
        QCOMPARE(m_server->count("tokens"), 0);
    }

    void oneClickNeedsTheFormsNonce_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("none") << QByteArray();
        QTest::newRow("made up") << QByteArray("nonce=aGVsbG8");
    }

    void oneClickNeedsTheFormsNonce()
    {
        QFETCH(QByteArray, body);
        const auto reply = m_server->send("POST", QStringLiteral("/auth/desktop"), body,
                                          {{"Content-Type", "application/x-www-form-urlencoded"}});
        QCOMPARE(reply.status, 403);
        QCOMPARE(m_server->count("tokens"), 0);
    }

    void magicLinkSignsInOnceFromAnotherMachine()
    {
        const QByteArray code = requestMagicCode();
        QVERIFY(code.size() >= 40);
        QCOMPARE(m_server->count("magic_links"), 1);

        const auto first = m_server->send("GET", QStringLiteral("/auth/magic?code=") + QString::fromLatin1(code));
        QCOMPARE(first.status, 302);
        const QByteArray token = QUrlQuery(QUrl(QString::fromLatin1(first.header("location"))))
                                     .queryItemValue(QStringLiteral("token"))
                                     .toLatin1();
        QVERIFY(token.startsWith("hv_"));
        QCOMPARE(apiStatus(token), 200);

        const auto again = m_server->send("GET", QStringLiteral("/auth/magic?code=") + QString::fromLatin1(code));
        QCOMPARE(again.status, 400);
        QVERIFY(again.header("location").isEmpty());
        QCOMPARE(m_server->send("GET", QStringLiteral("/auth/magic?code=nonsense")).status, 400);
        QCOMPARE(m_server->send("GET", QStringLiteral("/auth/magic")).status, 400);
    }

    void magicLinkRequestsAreCapped()
    {
        StderrCapture quiet;
        for (int i = 0; i < MagicLinkStore::kMaxOutstanding; ++i)
            QCOMPARE(call(request("POST", QStringLiteral("/auth/magic"), kOtherMachine)).status, 200);
        QCOMPARE(call(request("POST", QStringLiteral("/auth/magic"), kOtherMachine)).status, 429);
        QCOMPARE(m_server->count("magic_links"), MagicLinkStore::kMaxOutstanding);
    }

    void magicLinkExpires()
    {
        const QByteArray code = requestMagicCode();
        QVERIFY(!code.isEmpty());
        // Age the link instead of waiting for it.
        m_server->context().storage->withConnection([](sqlite3 *db) {
            SqliteStatement age(db, "UPDATE magic_links SET expires_at = '2020-01-01T00:00:00Z'");
            return age.exec();
        });
        QCOMPARE(m_server->send("GET", QStringLiteral("/auth/magic?code=") + QString::fromLatin1(code)).status, 400);
        QCOMPARE(m_server->count("tokens"), 0);
    }

    void magicLinkWithNextOpensTheDashboard()
    {
        const QByteArray code = requestMagicCode(QStringLiteral("/dashboard?q=pelican"));
        const auto reply = m_server->send("GET", QStringLiteral("/auth/magic?code=") + QString::fromLatin1(code));
        QCOMPARE(reply.status, 302);
        QCOMPARE(reply.header("location"), QByteArray("/dashboard?q=pelican"));
        const QByteArray cookie = reply.header("set-cookie").split(';').first();
        QCOMPARE(m_server->send("GET", QStringLiteral("/dashboard"), {}, {{"Cookie", cookie}}).status, 200);
    }

    void nextMustStayInsideTheDashboard_data()
    {
        QTest::addColumn<QString>("next");
        QTest::newRow("absolute url") << QStringLiteral("https://evil.example/dashboard");
        QTest::newRow("scheme relative") << QStringLiteral("//evil.example/dashboard");
        QTest::newRow("backslash") << QStringLiteral("/\\evil.example");
        QTest::newRow("double slash inside") << QStringLiteral("/dashboard//evil.example");
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)");
        QTest::newRow("prefix only") << QStringLiteral("/dashboardevil");
        QTest::newRow("dot segments") << QStringLiteral("/dashboard/../auth/desktop");
        QTest::newRow("header injection") << QStringLiteral("/dashboard\r\nSet-Cookie: x=y");
        QTest::newRow("api route") << QStringLiteral("/api/screenshots");
    }

    void nextMustStayInsideTheDashboard()
    {
        QFETCH(QString, next);
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(next));
        QCOMPARE(m_server->send("GET", QStringLiteral("/auth/desktop?next=") + encoded).status, 400);

        const QByteArray nonce = m_server->context().nonces.issue();
        const auto post
            = m_server->send("POST", QStringLiteral("/auth/desktop"), "nonce=" + nonce + "&next=" + encoded.toLatin1(),
                             {{"Content-Type", "application/x-www-form-urlencoded"}});
        QCOMPARE(post.status, 400);
        QVERIFY(post.header("location").isEmpty());

        const HttpReply magic
            = call(request("POST", QStringLiteral("/auth/magic"), kOtherMachine, "next=" + encoded.toLatin1()));
        QCOMPARE(magic.status, 400);
        QCOMPARE(m_server->count("magic_links"), 0);
    }

    void dashboardIsForTheSignedInOwnerOnly()
    {
        const auto page = m_server->send("GET", QStringLiteral("/dashboard?q=invoice"));
        QCOMPARE(page.status, 302);
        QCOMPARE(page.header("location"), QByteArray("/auth/desktop?next=%2Fdashboard%3Fq%3Dinvoice"));

        const QStringList jsonRoutes{QStringLiteral("/dashboard/api/overview"),
                                     QStringLiteral("/dashboard/api/search?q=x"), QStringLiteral("/dashboard/api/map"),
                                     QStringLiteral("/dashboard/api/tokens"),
                                     QStringLiteral("/dashboard/api/screenshots/1/image")};
        for (const QString &route : jsonRoutes) {
            for (const QByteArray &cookie : {QByteArray(), QByteArray("hv_session=forged")}) {
                const auto reply = m_server->send("GET", route, {}, {{"Cookie", cookie}});
                QCOMPARE(reply.status, 401);
                QCOMPARE(reply.json().value(QStringLiteral("error")).toString(), QStringLiteral("unauthorized"));
            }
        }
        QCOMPARE(m_server->send("POST", QStringLiteral("/dashboard/api/tokens/1/revoke")).status, 401);

        const auto owner = m_server->signIn();
        const TestServer::Headers session{{"Cookie", owner.cookie}};
        const auto html = m_server->send("GET", QStringLiteral("/dashboard"), {}, session);
        QCOMPARE(html.status, 200);
        QVERIFY(html.header("content-type").startsWith("text/html"));
        for (const QString &route : jsonRoutes.mid(0, 4)) {
            const auto reply = m_server->send("GET", route, {}, session);
            QCOMPARE(reply.status, 200);
            QVERIFY(!reply.json().isEmpty());
        }
        QCOMPARE(m_server->send("GET", QStringLiteral("/dashboard/api/screenshots/1/image"), {}, session).status, 404);
    }

    void tokensCanBeListedAndRevokedFromTheDashboard()
    {
        const auto owner = m_server->signIn();
        const TestServer::Headers session{{"Cookie", owner.cookie}};
        QCOMPARE(apiStatus(owner.token), 200);

        const QJsonArray tokens = m_server->send("GET", QStringLiteral("/dashboard/api/tokens"), {}, session)
                                      .json()
                                      .value(QStringLiteral("tokens"))
                                      .toArray();
        QCOMPARE(tokens.size(), 1);
        const QJsonObject entry = tokens.first().toObject();
        QVERIFY(entry.value(QStringLiteral("label")).toString().contains(QStringLiteral("127.0.0.1")));
        QVERIFY(entry.value(QStringLiteral("last_used_at")).isString());
        QVERIFY(entry.value(QStringLiteral("revoked_at")).isNull());
        QVERIFY(!QJsonDocument(entry).toJson().contains(owner.token.mid(3)));

        const QString revoke
            = QStringLiteral("/dashboard/api/tokens/%1/revoke").arg(entry.value(QStringLiteral("id")).toInteger());
        // A page of another site cannot revoke, even if a browser sent the cookie.
        TestServer::Headers crossSite = session;
        crossSite.append(qMakePair(QByteArray("Origin"), QByteArray("https://evil.example")));
        QCOMPARE(m_server->send("POST", revoke, {}, crossSite).status, 403);
        QCOMPARE(apiStatus(owner.token), 200);

        QCOMPARE(m_server->send("POST", revoke, {}, session).status, 200);
        QCOMPARE(apiStatus(owner.token), 401);
        QCOMPARE(m_server->send("POST", revoke, {}, session).status, 404);
        QVERIFY(m_server->send("GET", QStringLiteral("/dashboard/api/tokens"), {}, session)
                    .json()
                    .value(QStringLiteral("tokens"))
                    .toArray()
                    .first()
                    .toObject()
                    .value(QStringLiteral("revoked_at"))
                    .isString());
    }

    void revocationFromTheOwnPageWorksBehindAnHttpsProxy_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("origin");
        QTest::addColumn<int>("status");
        QTest::newRow("proxy passing the public host on")
            << QByteArray("archive.example") << QByteArray("https://archive.example") << 200;
        QTest::newRow("proxy to the local address")
            << QByteArray("127.0.0.1:8750") << QByteArray("https://archive.example") << 200;
        QTest::newRow("another site") << QByteArray("archive.example") << QByteArray("https://evil.example") << 403;
        QTest::newRow("public host, other port")
            << QByteArray("127.0.0.1:8750") << QByteArray("https://archive.example:8443") << 403;
        QTest::newRow("public host, plain http")
            << QByteArray("127.0.0.1:8750") << QByteArray("http://archive.example") << 403;
    }

    void revocationFromTheOwnPageWorksBehindAnHttpsProxy()
    {
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, origin);
        QFETCH(int, status);
        m_server = std::make_unique<TestServer>(
            [](ServerSettings &settings) { settings.publicUrl = QStringLiteral("https://archive.example"); });
        const auto owner = m_server->signIn();
        const qint64 id = m_server->context().tokens.list().first().toObject().value(QStringLiteral("id")).toInteger();

        HttpRequest revoke = request("POST", QStringLiteral("/dashboard/api/tokens/%1/revoke").arg(id),
                                     QHostAddress(QHostAddress::LocalHost));
        revoke.headers = {{"Host", host}, {"Origin", origin}, {"Cookie", owner.cookie}};
        QCOMPARE(call(revoke).status, status);
        QCOMPARE(apiStatus(owner.token), status == 200 ? 401 : 200);
    }
};

QTEST_MAIN(TestServerAuth)
#include "test_server_auth.moc"
