/*
 * Exercises the service's sign-in rules end to end: one-click sign-in on the owner's own machine,
 * admin-made magic links for other machines, form nonces, the app's echoed state, redirect
 * targets, dashboard cookie sessions, and API token listing, revocation and expiry. init() builds
 * a fresh TestServer before each test function, so row counts such as count("tokens") start from
 * an empty store. Requests go one of two ways. send() uses a real loopback socket owned by this
 * process's uid. call() feeds an HttpRequest straight to the handler, so a test can choose any
 * peer address and header set. Helpers mint links, sessions and nonces through the ServerContext,
 * and some tests rewrite database rows to age them instead of waiting.
 */
#include "test_server_support.h"

#include "http/PeerOwner.h"
#include "http/Requester.h"

#include "TestPostgres.h"
#include "auth/Secrets.h"
#include "server/ServerContext.h"
#include "storage/db/Database.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>
#include <unistd.h>

namespace {

// An address from the range reserved for documentation (RFC 5737), so it is never loopback and
// never this host; call() uses it as the peer of requests from another computer.
const QHostAddress kOtherMachine(QStringLiteral("192.0.2.7"));

// Builds an in-process request with a fixed Host and the form content type. Tests that check Host
// or proxy rules replace the whole header list afterwards instead of appending to it, so this
// default does not mix in. An empty query gives a QUrlQuery with no items.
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

// Who the test process is to the service over a real connection.
QString ownRequester()
{
    // The requester name a nonce must be issued for so that a post over a real loopback connection
    // is accepted: this process's effective uid, which is the owner the kernel reports for the
    // test's sockets.
    return QStringLiteral("user %1").arg(geteuid());
}

} // namespace

// Qt Test suite. Each *_data slot supplies rows to the test slot of the same name, and init() runs
// before each test function.
class TestServerAuth : public QObject
{
    Q_OBJECT

private:
    // Set by init(). revocationFromTheOwnPageWorksBehindAnHttpsProxy assigns a new server with
    // other settings, which destroys the one init() made.
    std::unique_ptr<TestServer> m_server;

    // Skips the socket entirely, so the peer and headers the handler sees are exactly those in r.
    // That is how tests pose as another machine or a local proxy.
    HttpReply call(const HttpRequest &r) { return m_server->server().handle(r).result(); }

    // A link as an admin makes it for the owner's account (what
    // `--invite` and the Accounts page do).
    QByteArray requestMagicCode(const QString &next = {})
    {
        // Creates the link for account 1, the one whose tokens the tests list. A failed create
        // comes back as an empty code instead of an error, so callers check the code's size or
        // emptiness.
        return m_server->context()
            .magicLinks.create(1, next, QStringLiteral("invitation"), {}, QStringLiteral("test"), 15)
            .value_or(QByteArray());
    }

    // The Continue button of an opened magic link.
    TestServer::Reply continueWith(const QByteArray &code)
    {
        // The code is placed in the body unencoded, as the GET tests also put it into the query.
        return m_server->send("POST", QStringLiteral("/auth/magic/continue"), "code=" + code,
                              {{"Content-Type", "application/x-www-form-urlencoded"}});
    }

    // "hv_session=..." of a browser signed in to the dashboard only.
    QByteArray browserSession()
    {
        // Mints a dashboard session directly in the session store and returns it in Cookie header
        // form. No API token comes with it, so revoking a token leaves this session signed in.
        // tokensCanBeListedAndRevokedFromTheDashboard relies on that.
        return QByteArray(SessionStore::kCookieName) + '='
            + m_server->context().sessions.create(1, QStringLiteral("browser")).value_or(QByteArray());
    }

    // A probe of bearer-token access: 200 while the token is accepted, 401 once it is expired or
    // revoked. Only the status is read; the JSON body just gives the route a well-formed payload.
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
        // A server per test keeps tokens, sessions and links from one test out of the next, so
        // checks like count("tokens") == 0 hold.
        m_server = std::make_unique<TestServer>();
        QVERIFY(m_server->isRunning());
    }

    void oneClickOnTheOwnMachineSignsTheAppIn()
    {
        // Captures stderr for the whole test, so the end can check that neither secret was written
        // to the log.
        StderrCapture log;
        const auto page = m_server->send("GET", QStringLiteral("/auth/desktop"));
        QCOMPARE(page.status, 200);
        QVERIFY(page.header("content-type").startsWith("text/html"));
        // Pulls the nonce out of the rendered form. An empty capture means the page did not offer
        // one-click sign-in at all.
        const QString nonce = QRegularExpression(QStringLiteral("name=\"nonce\" value=\"([^\"]+)\""))
                                  .match(QString::fromUtf8(page.body))
                                  .captured(1);
        QVERIFY(!nonce.isEmpty());

        const TestServer::Headers form{{"Content-Type", "application/x-www-form-urlencoded"},
                                       {"User-Agent", "Halvest test"}};
        // Posts the page's own nonce back over the same kind of loopback connection that loaded
        // it, which is the only case where one click is meant to succeed.
        const auto done = m_server->send("POST", QStringLiteral("/auth/desktop"), "nonce=" + nonce.toLatin1(), form);
        QCOMPARE(done.status, 302);
        // The redirect goes to the app's custom scheme, so the browser hands the token to the
        // desktop app instead of keeping it.
        const QUrl callback(QString::fromLatin1(done.header("location")));
        QCOMPARE(callback.scheme(), QStringLiteral("halvest"));
        QCOMPARE(callback.host(), QStringLiteral("auth-callback"));
        const QByteArray token = QUrlQuery(callback).queryItemValue(QStringLiteral("token")).toLatin1();
        // "hv_" and 32 random bytes in base64url: 256 bits.
        QVERIFY(
            QRegularExpression(QStringLiteral("^hv_[A-Za-z0-9_-]{43}$")).match(QString::fromLatin1(token)).hasMatch());
        // The session cookie must be hidden from page scripts and withheld on cross-site requests;
        // both attributes are checked by substring.
        const QByteArray cookie = done.header("set-cookie");
        QVERIFY(cookie.startsWith("hv_session="));
        QVERIFY(cookie.contains("HttpOnly"));
        QVERIFY(cookie.contains("SameSite=Strict"));

        // The new token works on the API at once, with no further step.
        QCOMPARE(apiStatus(token), 200);
        // Each sign-in gets a token of its own.
        QVERIFY(m_server->signIn().token != token);

        // Only hashes are stored, and neither token nor cookie reaches the log.
        const QString stored = m_server->context().storage->withConnection([](Database &db) {
            // Reads every stored token hash. The lambda's return value passes out through
            // withConnection.
            SqlStatement query(db, "SELECT token_hash FROM tokens");
            QStringList hashes;
            while (query.next())
                hashes << query.text(0);
            return hashes.join(QLatin1Char(' '));
        });
        // The plain token must not appear among the stored hashes.
        QVERIFY(!stored.contains(QString::fromLatin1(token)));
        // token.mid(3) drops the hv_ prefix, so only the random part is searched for.
        // cookie.mid(11, 20) skips the 11 characters of "hv_session=" and takes the next 20, a
        // slice of the session value.
        QVERIFY(!log.text().contains(token.mid(3)));
        QVERIFY(!log.text().contains(cookie.mid(11, 20)));
    }

    void oneClickIsRefusedOutsideTheOwnMachine_data()
    {
        // Every row is a request to the sign-in page that one click must not serve. Either the
        // peer is not loopback, or it is loopback but names a foreign Host, or it is loopback but
        // carries a proxy header naming another client.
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

    // Checks both halves: the page shows the link prompt instead of the form, and a direct post is
    // refused even though its nonce is valid.
    void oneClickIsRefusedOutsideTheOwnMachine()
    {
        QFETCH(QHostAddress, peer);
        QFETCH(QByteArray, host);
        QFETCH(TestServer::Headers, proxyHeaders);
        HttpRequest page = request("GET", QStringLiteral("/auth/desktop"), peer);
        // The row's Host and proxy headers replace request()'s defaults entirely, so no other Host
        // is present.
        page.headers = TestServer::Headers{{"Host", host}} + proxyHeaders;
        const HttpReply shown = call(page);
        QCOMPARE(shown.status, 200);
        QVERIFY(!shown.body.contains("action=\"/auth/desktop\""));
        QVERIFY(shown.body.contains("ask-for-link"));
        QVERIFY(!shown.body.contains("<form"));

        // Even with a nonce of its own, the post is refused.
        const QByteArray nonce = m_server->context().nonces.issue(Requester::plainAddress(peer).toString());
        HttpRequest post = request("POST", QStringLiteral("/auth/desktop"), peer, "nonce=" + nonce);
        post.headers = TestServer::Headers{{"Host", host}} + proxyHeaders;
        const HttpReply refused = call(post);
        // A 403 with no redirect and no token row shows nothing was issued.
        QCOMPARE(refused.status, 403);
        QVERIFY(refused.header("location").isEmpty());
        QCOMPARE(m_server->count("tokens"), 0);
    }

    // Any account on the machine can connect to loopback; the kernel says
    // whose socket it is. Another uid is only available to a test run as root.
    void oneClickIsOnlyForTheServicesOwnUser_data()
    {
        QTest::addColumn<QStringList>("runAs");
        QTest::addColumn<bool>("oneClick");
        QTest::newRow("the service's own user") << QStringList() << true;
        // setpriv sets real and effective uid and gid to 65534 and clears supplementary groups
        // before running bash. The connection then belongs to an owner other than the service's.
        QTest::newRow("another user") << QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                                                     QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")}
                                      << false;
    }

    void oneClickIsOnlyForTheServicesOwnUser()
    {
        QFETCH(QStringList, runAs);
        QFETCH(bool, oneClick);
        // Changing uid needs root. The own-user row runs for any user; only the other-user row is
        // skipped.
        if (!runAs.isEmpty() && geteuid() != 0)
            QSKIP("only root can connect as another user");
        // A raw HTTP/1.1 request from a shell of that user, read up to the end
        // of the page (the service keeps the connection open).
        const QString script
            = QStringLiteral("exec 3<>/dev/tcp/127.0.0.1/%1 && printf 'GET /auth/desktop HTTP/1.1\\r\\n"
                             "Host: 127.0.0.1\\r\\n\\r\\n' >&3 && while IFS= read -r -t 10 line <&3; do "
                             "printf '%s\\n' \"$line\"; case $line in *'</html>'*) break;; esac; done")
                  .arg(m_server->server().serverPort());
        // For the own-user row the list starts with bash; for the other row it starts with
        // setpriv, followed by bash and the script.
        QStringList command = runAs + QStringList{QStringLiteral("bash"), QStringLiteral("-c"), script};
        QProcess client;
        QSignalSpy finished(&client, &QProcess::finished);
        // takeFirst() splits the list into program and arguments: bash for the first row, setpriv
        // for the second.
        client.start(command.takeFirst(), command);
        // Twenty seconds leaves room for the script's own 10-second read timeout.
        QVERIFY(finished.wait(20000));
        const QByteArray answer = client.readAllStandardOutput();
        // Both users are served the page with status 200; only its content differs. The owner gets
        // the form, anyone else gets the link prompt. The output goes into the failure message to
        // show what arrived.
        QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
        QCOMPARE(answer.contains("action=\"/auth/desktop\""), oneClick);
        QCOMPARE(answer.contains("ask-for-link"), !oneClick);
    }

    void theSocketOwnerIsFoundForALiveLoopbackConnection_data()
    {
        // The rows select one of two lookup paths, so each is checked against the same live
        // connection.
        QTest::addColumn<bool>("procTableOnly");
        QTest::newRow("socket diagnostics") << false;
        QTest::newRow("/proc socket table") << true;
    }

    void theSocketOwnerIsFoundForALiveLoopbackConnection()
    {
        QFETCH(bool, procTableOnly);
        // Both functions take the same four-part connection key, so one function pointer covers
        // both rows.
        const auto lookUp = procTableOnly ? &PeerOwner::uidFromProcTable : &PeerOwner::uidOf;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_server->server().serverPort());
        QVERIFY(socket.waitForConnected(5000));
        // The key is given from the client end: this socket's local address and port, then the
        // server's. The client end belongs to this process, so the expected owner is geteuid().
        const auto uid = lookUp(socket.localAddress(), socket.localPort(), socket.peerAddress(), socket.peerPort());
        QVERIFY(uid);
        QCOMPARE(*uid, uint(geteuid()));
        // No such connection: nobody owns it.
        QVERIFY(
            !lookUp(socket.localAddress(), quint16(socket.localPort() ^ 1), socket.peerAddress(), socket.peerPort()));
    }

    // Secrets are compared whole: a prefix of one, or one with something
    // after it, is another value.
    void secretsCompareWholeValues_data()
    {
        // The rows cover an equal pair, a difference in the last byte only, empty on either side,
        // and a length mismatch in each direction.
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same") << QByteArray("c2VjcmV0") << QByteArray("c2VjcmV0") << true;
        QTest::newRow("last byte differs") << QByteArray("c2VjcmV0") << QByteArray("c2VjcmV1") << false;
        QTest::newRow("empty and some") << QByteArray() << QByteArray("c2VjcmV0") << false;
        QTest::newRow("some and empty") << QByteArray("c2VjcmV0") << QByteArray() << false;
        QTest::newRow("a prefix") << QByteArray("c2Vj") << QByteArray("c2VjcmV0") << false;
        QTest::newRow("longer") << QByteArray("c2VjcmV0cmV0") << QByteArray("c2VjcmV0") << false;
    }

    void secretsCompareWholeValues()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, equal);
        // Lengths differ in four rows, so a result of true there would mean only the common prefix
        // was compared.
        QCOMPARE(Secrets::constantTimeEquals(a, b), equal);
    }

    // The form's nonce is bound to who loaded it and to when; and a browser
    // that names another origin is refused even with a good one.
    void oneClickNeedsTheFormsNonce_data()
    {
        // Each kind names how the posted nonce is spoiled below. Only an intact nonce for this
        // user, posted with the server's own Origin, succeeds.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("none") << QStringLiteral("none") << 403;
        QTest::newRow("made up") << QStringLiteral("made up") << 403;
        // A compare that stopped at the shorter value would take these.
        QTest::newRow("signature cut off") << QStringLiteral("cut off") << 403;
        QTest::newRow("signature halved") << QStringLiteral("halved") << 403;
        QTest::newRow("another requester's") << QStringLiteral("foreign") << 403;
        QTest::newRow("expired") << QStringLiteral("expired") << 403;
        QTest::newRow("from another origin") << QStringLiteral("origin") << 403;
        QTest::newRow("good, same origin") << QStringLiteral("same origin") << 302;
    }

    void oneClickNeedsTheFormsNonce()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        const FormNonces &nonces = m_server->context().nonces;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Every row starts from a valid nonce for this process's user and then changes it
        // according to kind.
        QByteArray nonce = nonces.issue(ownRequester());
        if (kind == QLatin1String("none"))
            nonce.clear();
        else if (kind == QLatin1String("made up"))
            nonce = QByteArray::number(now) + "_aGVsbG8";
        else if (kind == QLatin1String("cut off"))
            nonce.truncate(nonce.indexOf('_') + 1);
        else if (kind == QLatin1String("halved"))
            nonce.chop((nonce.size() - nonce.indexOf('_') - 1) / 2);
        else if (kind == QLatin1String("foreign"))
            nonce = nonces.issue(QStringLiteral("user 65534"));
        else if (kind == QLatin1String("expired"))
            nonce = nonces.issueAt(now - FormNonces::kLifetimeSeconds - 1, ownRequester());
        TestServer::Headers headers{{"Content-Type", "application/x-www-form-urlencoded"}};
        // The origin row sends a foreign Origin with an untouched nonce. The same-origin row sends
        // the server's own base URL, which must be accepted.
        if (kind == QLatin1String("origin"))
            headers.append(qMakePair(QByteArray("Origin"), QByteArray("http://evil.example")));
        else if (kind == QLatin1String("same origin"))
            headers.append(qMakePair(QByteArray("Origin"), m_server->baseUrl()));
        const auto reply = m_server->send("POST", QStringLiteral("/auth/desktop"),
                                          nonce.isEmpty() ? QByteArray() : "nonce=" + nonce, headers);
        QCOMPARE(reply.status, status);
        // Exactly one token after the success and none after any refusal.
        QCOMPARE(m_server->count("tokens"), status == 302 ? 1 : 0);
    }

    // Nothing is kept per form, so no number of page loads by others can
    // push the owner's form out.
    void theOwnersFormSurvivesForeignPageLoads()
    {
        // The owner loads the form over the real connection first, then other addresses load it
        // many times before the owner posts.
        const auto page = m_server->send("GET", QStringLiteral("/auth/desktop"));
        const QByteArray nonce = QRegularExpression(QStringLiteral("name=\"nonce\" value=\"([^\"]+)\""))
                                     .match(QString::fromUtf8(page.body))
                                     .captured(1)
                                     .toLatin1();
        QVERIFY(!nonce.isEmpty());
        for (int i = 0; i < 300; ++i) {
            const HttpReply foreign = call(request("GET", QStringLiteral("/auth/desktop"),
                                                   QHostAddress(QStringLiteral("198.51.100.%1").arg(1 + i % 250))));
            QCOMPARE(foreign.status, 200);
        }
        const auto done = m_server->send("POST", QStringLiteral("/auth/desktop"), "nonce=" + nonce,
                                         {{"Content-Type", "application/x-www-form-urlencoded"}});
        QCOMPARE(done.status, 302);
        // The owner's nonce from before the flood still signs the app in.
        QVERIFY(done.header("location").startsWith("halvest://auth-callback?token=hv_"));
    }

    // Opening the link (or a chat client's preview of it) only shows the
    // Continue button; the button's post uses the link.
    void magicLinkSignsInOnceFromAnotherMachine()
    {
        const QByteArray code = requestMagicCode();
        // Only a lower bound on the code's length is checked.
        QVERIFY(code.size() >= 40);
        QCOMPARE(m_server->count("magic_links"), 1);

        // Two GETs, as a browser and a link preview would make. Neither may redirect, set a cookie
        // or use up the link.
        for (int preview = 0; preview < 2; ++preview) {
            const auto shown = m_server->send("GET", QStringLiteral("/auth/magic?code=") + QString::fromLatin1(code));
            QCOMPARE(shown.status, 200);
            QVERIFY(shown.header("location").isEmpty());
            QVERIFY(shown.header("set-cookie").isEmpty());
            QVERIFY(shown.body.contains("action=\"/auth/magic/continue\""));
            QVERIFY(shown.body.contains(">Continue</button>"));
        }
        // Viewing issued nothing: no token and no session yet.
        QCOMPARE(m_server->count("tokens"), 0);
        QCOMPARE(m_server->count("sessions"), 0);

        // The post both sets a browser session and redirects with an API token, so one link signs
        // in both the browser and the app.
        const auto first = continueWith(code);
        QCOMPARE(first.status, 302);
        QVERIFY(first.header("set-cookie").startsWith("hv_session="));
        const QByteArray token = QUrlQuery(QUrl(QString::fromLatin1(first.header("location"))))
                                     .queryItemValue(QStringLiteral("token"))
                                     .toLatin1();
        QVERIFY(token.startsWith("hv_"));
        QCOMPARE(apiStatus(token), 200);

        // The link is single-use. After the first post, a second post and a new view both give
        // 400. An unknown code and a missing code also give 400. The continue route takes no GET
        // and answers 405.
        const auto again = continueWith(code);
        QCOMPARE(again.status, 400);
        QVERIFY(again.header("location").isEmpty());
        QCOMPARE(m_server->send("GET", QStringLiteral("/auth/magic?code=") + QString::fromLatin1(code)).status, 400);
        QCOMPARE(m_server->send("GET", QStringLiteral("/auth/magic?code=nonsense")).status, 400);
        QCOMPARE(m_server->send("GET", QStringLiteral("/auth/magic")).status, 400);
        QCOMPARE(continueWith("nonsense").status, 400);
        QCOMPARE(m_server->send("GET", QStringLiteral("/auth/magic/continue")).status, 405);
    }

    // The app's state comes back in its callback on both sign-in paths, but
    // only a short URL-safe value: anything else is dropped, never refused.
    void theAppsStateIsEchoedInTheCallback_data()
    {
        // 128 characters is the longest state kept. At 129 the whole value is dropped, not cut
        // down. Values with characters outside the URL-safe set are also dropped, and an empty
        // state echoes nothing.
        QTest::addColumn<QString>("state");
        QTest::addColumn<QByteArray>("echoed");
        QTest::newRow("random value") << QStringLiteral("Zq8_-x.~3") << QByteArray("Zq8_-x.~3");
        QTest::newRow("longest kept") << QString(128, QLatin1Char('a')) << QByteArray(128, 'a');
        QTest::newRow("too long") << QString(129, QLatin1Char('a')) << QByteArray();
        QTest::newRow("would add a query item") << QStringLiteral("a&token=hv_x") << QByteArray();
        QTest::newRow("markup") << QStringLiteral("\"><script>") << QByteArray();
        QTest::newRow("space") << QStringLiteral("a b") << QByteArray();
        QTest::newRow("empty") << QString() << QByteArray();
    }

    void theAppsStateIsEchoedInTheCallback()
    {
        QFETCH(QString, state);
        QFETCH(QByteArray, echoed);
        // Percent-encodes the row's value, so the server receives exactly that string whatever
        // characters it holds.
        const QString query = QStringLiteral("state=") + QString::fromLatin1(QUrl::toPercentEncoding(state));
        // Returns the callback's token and its fully decoded state, so the comparison is with the
        // raw value the app sent.
        const auto callbackState = [](const QByteArray &location) {
            const QUrl url(QString::fromLatin1(location));
            const QUrlQuery items(url);
            return std::make_pair(items.queryItemValue(QStringLiteral("token")).toLatin1(),
                                  items.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded).toLatin1());
        };

        // One click on the own machine: the state rides in the form.
        const auto page = m_server->send("GET", QStringLiteral("/auth/desktop?") + query);
        const QString body = QString::fromUtf8(page.body);
        const QString nonce
            = QRegularExpression(QStringLiteral("name=\"nonce\" value=\"([^\"]+)\"")).match(body).captured(1);
        const QString field
            = QRegularExpression(QStringLiteral("name=\"state\" value=\"([^\"]*)\"")).match(body).captured(1);
        // A dropped state leaves the hidden field empty or absent, and either way the capture is
        // empty, matching an empty echoed.
        QCOMPARE(field.toLatin1(), echoed);
        QByteArray form = "nonce=" + nonce.toLatin1();
        // What a hostile page could post directly is filtered the same way.
        form += "&state=" + QUrl::toPercentEncoding(state);
        const auto done = m_server->send("POST", QStringLiteral("/auth/desktop"), form,
                                         {{"Content-Type", "application/x-www-form-urlencoded"}});
        QCOMPARE(done.status, 302);
        auto [token, returned] = callbackState(done.header("location"));
        QVERIFY(token.startsWith("hv_"));
        QCOMPARE(returned, echoed);
        // The callback carries &state= only when a value is kept; a dropped one leaves no empty
        // item behind.
        QCOMPARE(done.header("location").contains("&state="), !echoed.isEmpty());

        // Another machine: a browser signed in through a link gets the one
        // click for its account, and the state rides in the form there too.
        const QByteArray cookie
            = continueWith(requestMagicCode(QStringLiteral("/dashboard"))).header("set-cookie").split(';').first();
        // The same page requested from a non-loopback peer, with the link-made session cookie and
        // the same state query.
        HttpRequest linkPage = request("GET", QStringLiteral("/auth/desktop"), kOtherMachine, {}, query);
        linkPage.headers.append({"Cookie", cookie});
        const QString shown = QString::fromUtf8(call(linkPage).body);
        // The state field appears in that form only when the value is kept.
        QCOMPARE(shown.contains(QLatin1String("name=\"state\"")), !echoed.isEmpty());
        // The nonce comes from the page served to this cookie and peer, and is posted back with
        // the same pair.
        const QByteArray otherNonce
            = QRegularExpression(QStringLiteral("name=\"nonce\" value=\"([^\"]+)\"")).match(shown).captured(1).toLatin1();
        HttpRequest post = request("POST", QStringLiteral("/auth/desktop"), kOtherMachine,
                                   "nonce=" + otherNonce + "&state=" + QUrl::toPercentEncoding(state));
        post.headers.append({"Cookie", cookie});
        const HttpReply redeemed = call(post);
        QCOMPARE(redeemed.status, 302);
        std::tie(token, returned) = callbackState(redeemed.header("location"));
        QVERIFY(token.startsWith("hv_"));
        QCOMPARE(returned, echoed);
    }

    // Nobody asks for a link: only an admin makes one. The old form's post
    // leaves nothing behind, whoever sends it.
    void signInLinksCannotBeAskedFor()
    {
        StderrCapture log;
        // A post to /auth/magic from another machine is answered 405, creates no link row and
        // writes nothing about a link to the log.
        const HttpReply reply = call(request("POST", QStringLiteral("/auth/magic"), kOtherMachine, "nonce=x"));
        QCOMPARE(reply.status, 405);
        QCOMPARE(m_server->count("magic_links"), 0);
        QVERIFY(!log.text().contains("magic link"));
    }

    void magicLinkExpires()
    {
        const QByteArray code = requestMagicCode();
        QVERIFY(!code.isEmpty());
        // Age the link instead of waiting for it.
        m_server->context().storage->withConnection([](Database &db) {
            SqlStatement age(db, "UPDATE magic_links SET expires_at = '2020-01-01T00:00:00Z'");
            return age.exec();
        });
        // Both the view and the continue refuse the aged link, and no token results.
        QCOMPARE(m_server->send("GET", QStringLiteral("/auth/magic?code=") + QString::fromLatin1(code)).status, 400);
        QCOMPARE(continueWith(code).status, 400);
        QCOMPARE(m_server->count("tokens"), 0);
    }

    void magicLinkWithNextOpensTheDashboard()
    {
        // The next target keeps its query string, and the redirect after continuing matches it
        // exactly.
        const QByteArray code = requestMagicCode(QStringLiteral("/dashboard?q=pelican"));
        const auto reply = continueWith(code);
        QCOMPARE(reply.status, 302);
        QCOMPARE(reply.header("location"), QByteArray("/dashboard?q=pelican"));
        // The session from the link opens the dashboard page itself.
        const QByteArray cookie = reply.header("set-cookie").split(';').first();
        QCOMPARE(m_server->send("GET", QStringLiteral("/dashboard"), {}, {{"Cookie", cookie}}).status, 200);
    }

    void nextMustStayInsideTheDashboard_data()
    {
        // Each row is a next target that leaves the dashboard or would change the response. They
        // include another origin, a path a browser may read as another host, and a script URL.
        // Others are a look-alike prefix, dot segments that climb out, CR LF that would start a
        // header, and an API route.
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
        // The GET rejects a bad next with 400 rather than ignoring it.
        QCOMPARE(m_server->send("GET", QStringLiteral("/auth/desktop?next=") + encoded).status, 400);

        // A valid nonce for this user, so the bad next is the only reason for the 400.
        const QByteArray nonce = m_server->context().nonces.issue(ownRequester());
        const auto post
            = m_server->send("POST", QStringLiteral("/auth/desktop"), "nonce=" + nonce + "&next=" + encoded.toLatin1(),
                             {{"Content-Type", "application/x-www-form-urlencoded"}});
        QCOMPARE(post.status, 400);
        QVERIFY(post.header("location").isEmpty());
    }

    void dashboardIsForTheSignedInOwnerOnly()
    {
        // Without a session the dashboard redirects to sign-in. The original path and query come
        // back percent-encoded as next, so signing in returns to the same search.
        const auto page = m_server->send("GET", QStringLiteral("/dashboard?q=invoice"));
        QCOMPARE(page.status, 302);
        QCOMPARE(page.header("location"), QByteArray("/auth/desktop?next=%2Fdashboard%3Fq%3Dinvoice"));

        const QStringList jsonRoutes{QStringLiteral("/dashboard/api/overview"),
                                     QStringLiteral("/dashboard/api/search?q=x"),
                                     QStringLiteral("/dashboard/api/calendar?from=2026-01-01T00:00:00Z&to=2026-02-01T00:00:00Z"),
                                     QStringLiteral("/dashboard/api/tokens"),
                                     QStringLiteral("/dashboard/api/screenshots/1/image")};
        for (const QString &route : jsonRoutes) {
            // A missing cookie and a forged session value get the same JSON 401 from every API
            // route, not a redirect.
            for (const QByteArray &cookie : {QByteArray(), QByteArray("hv_session=forged")}) {
                const auto reply = m_server->send("GET", route, {}, {{"Cookie", cookie}});
                QCOMPARE(reply.status, 401);
                QCOMPARE(reply.json().value(QStringLiteral("error")).toString(), QStringLiteral("unauthorized"));
            }
        }
        // Revocation also needs a session.
        QCOMPARE(m_server->send("POST", QStringLiteral("/dashboard/api/tokens/1/revoke")).status, 401);

        const auto owner = m_server->signIn();
        const TestServer::Headers session{{"Cookie", owner.cookie}};
        const auto html = m_server->send("GET", QStringLiteral("/dashboard"), {}, session);
        QCOMPARE(html.status, 200);
        QVERIFY(html.header("content-type").startsWith("text/html"));
        // mid(0, 4) leaves out the screenshot image route. With a session it answers 404 rather
        // than 401, which shows the session was accepted and only the screenshot was not found.
        for (const QString &route : jsonRoutes.mid(0, 4)) {
            const TestServer::Reply reply = m_server->send("GET", route, {}, session);
            QCOMPARE(reply.status, 200);
            QVERIFY(!reply.json().isEmpty());
        }
        QCOMPARE(m_server->send("GET", QStringLiteral("/dashboard/api/screenshots/1/image"), {}, session).status, 404);
    }

    // A sign-in in a browser without the app issues a token nobody uses.
    void unusedTokensExpireAfterAnHour()
    {
        // Two sign-ins; only the second token is used before the rows are aged.
        const auto unused = m_server->signIn();
        const auto used = m_server->signIn();
        QCOMPARE(apiStatus(used.token), 200);
        // Backdates created_at on both token rows. Afterwards the never-used token is refused and
        // the used one still works, so expiry applies only to tokens with no use.
        m_server->context().storage->withConnection(
            [](Database &db) { return db.exec("UPDATE tokens SET created_at = '2020-01-01T00:00:00Z'"); });
        QCOMPARE(apiStatus(unused.token), 401);
        QCOMPARE(apiStatus(used.token), 200);
        // The test expects the valid token first and the expired one second, with no last_used_at.
        const QJsonArray tokens = m_server->context().tokens.list(1);
        QCOMPARE(tokens.size(), 2);
        QCOMPARE(tokens[0].toObject().value(QStringLiteral("expired")).toBool(), false);
        QCOMPARE(tokens[1].toObject().value(QStringLiteral("expired")).toBool(), true);
        QVERIFY(tokens[1].toObject().value(QStringLiteral("last_used_at")).isNull());

        // A day after expiring, the next sign-in clears it from the list.
        m_server->signIn();
        // The backdated created_at lies far enough in the past, so the third sign-in prunes the
        // expired row. The count goes 2 to 3 and back to 2: the used token and the new one.
        QCOMPARE(m_server->count("tokens"), 2);
    }

    // The owner can end this browser's session from the dashboard; other
    // browsers and the desktop app stay signed in.
    void signOutEndsOnlyTheOwnSession()
    {
        const auto here = m_server->signIn();
        const auto elsewhere = m_server->signIn();
        const TestServer::Headers session{{"Cookie", here.cookie}};
        TestServer::Headers crossSite = session;
        crossSite.append(qMakePair(QByteArray("Origin"), QByteArray("https://evil.example")));
        // Sign-out needs the dashboard's own origin and a POST; a foreign Origin gets 403 and a
        // GET gets 405.
        QCOMPARE(m_server->send("POST", QStringLiteral("/dashboard/api/sign-out"), {}, crossSite).status, 403);
        QCOMPARE(m_server->send("GET", QStringLiteral("/dashboard/api/sign-out"), {}, session).status, 405);

        const auto out = m_server->send("POST", QStringLiteral("/dashboard/api/sign-out"), {}, session);
        QCOMPARE(out.status, 200);
        // The reply overwrites the cookie with an empty value and Max-Age=0, so the browser drops
        // it.
        QVERIFY(out.header("set-cookie").startsWith("hv_session=;"));
        QVERIFY(out.header("set-cookie").contains("Max-Age=0"));
        // The ended cookie is dead for reads and for a second sign-out. The other sign-in's
        // browser and this sign-in's API token keep working.
        QCOMPARE(m_server->send("GET", QStringLiteral("/dashboard/api/overview"), {}, session).status, 401);
        QCOMPARE(m_server->send("POST", QStringLiteral("/dashboard/api/sign-out"), {}, session).status, 401);
        QCOMPARE(
            m_server->send("GET", QStringLiteral("/dashboard/api/overview"), {}, {{"Cookie", elsewhere.cookie}}).status,
            200);
        QCOMPARE(apiStatus(here.token), 200);
    }

    void tokensCanBeListedAndRevokedFromTheDashboard()
    {
        const auto owner = m_server->signIn();
        // Another browser of the owner's, so the revocation's own end of
        // the sign-in's session does not get in the way.
        const TestServer::Headers session{{"Cookie", browserSession()}};
        QCOMPARE(apiStatus(owner.token), 200);

        const QJsonArray tokens = m_server->send("GET", QStringLiteral("/dashboard/api/tokens"), {}, session)
                                      .json()
                                      .value(QStringLiteral("tokens"))
                                      .toArray();
        // One token only: browserSession() made a session without one.
        QCOMPARE(tokens.size(), 1);
        const QJsonObject entry = tokens.first().toObject();
        // Neither the app's own words nor a user agent: what little is known.
        QCOMPARE(entry.value(QStringLiteral("label")).toString(), QStringLiteral("Browser on an unknown system"));
        QCOMPARE(entry.value(QStringLiteral("device")).toString(), QStringLiteral("this computer"));
        QVERIFY(entry.value(QStringLiteral("first_used_at")).isString());
        QVERIFY(entry.value(QStringLiteral("last_used_at")).isString());
        // The listing is read through the other browser, so this token is not marked as that
        // browser's own.
        QVERIFY(!entry.value(QStringLiteral("this_browser")).toBool());
        // The browser that made the sign-in sees it marked as its own.
        const QJsonArray own
            = m_server->send("GET", QStringLiteral("/dashboard/api/tokens"), {}, {{"Cookie", owner.cookie}})
                  .json()
                  .value(QStringLiteral("tokens"))
                  .toArray();
        QVERIFY(own.first().toObject().value(QStringLiteral("this_browser")).toBool());
        QVERIFY(entry.value(QStringLiteral("revoked_at")).isNull());
        // The listing must not leak the token; the search leaves out the hv_ prefix.
        QVERIFY(!QJsonDocument(entry).toJson().contains(owner.token.mid(3)));

        // The revoke path is built from the listed id.
        const QString revoke
            = QStringLiteral("/dashboard/api/tokens/%1/revoke").arg(entry.value(QStringLiteral("id")).toInteger());
        // A page of another site cannot revoke, even if a browser sent the cookie.
        TestServer::Headers crossSite = session;
        crossSite.append(qMakePair(QByteArray("Origin"), QByteArray("https://evil.example")));
        QCOMPARE(m_server->send("POST", revoke, {}, crossSite).status, 403);
        QCOMPARE(apiStatus(owner.token), 200);

        // Revoking makes the token fail on the API at once.
        QCOMPARE(m_server->send("POST", revoke, {}, session).status, 200);
        QCOMPARE(apiStatus(owner.token), 401);
        // The browser session of the same sign-in ended with it; others did not.
        QCOMPARE(
            m_server->send("GET", QStringLiteral("/dashboard/api/overview"), {}, {{"Cookie", owner.cookie}}).status,
            401);
        QCOMPARE(m_server->send("GET", QStringLiteral("/dashboard/api/overview"), {}, session).status, 200);
        // A second revoke of the same token answers 404, and the listing now shows when it was
        // revoked.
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

    void signInsSayWhatSignedIn_data()
    {
        QTest::addColumn<QString>("query"); // what the app put in the sign-in link
        QTest::addColumn<QByteArray>("userAgent");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("device");
        const QByteArray chromium = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                    "Chrome/120.0.0.0 Safari/537.36";
        // Values the app puts in its link become the label "client version" and the device name.
        QTest::newRow("the app") << "client=Halvest&version=0.1.0&device=studio" << chromium << "Halvest 0.1.0"
                                 << "studio";
        QTest::newRow("a browser on Linux") << QString() << chromium << "Browser on Linux"
                                            << "this computer";
        // Android's agent string also contains "Linux", yet the expected label is Android, so
        // Android has to be recognized first.
        QTest::newRow("Android says Linux too")
            << QString() << QByteArray("Mozilla/5.0 (Linux; Android 14; Pixel 8) Chrome/120 Mobile")
            << "Browser on Android"
            << "this computer";
        QTest::newRow("macOS") << QString() << QByteArray("Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2) Safari/605")
                               << "Browser on macOS"
                               << "this computer";
        QTest::newRow("Windows") << QString() << QByteArray("Mozilla/5.0 (Windows NT 10.0; Win64; x64) Firefox/121")
                                 << "Browser on Windows"
                                 << "this computer";
        // %07 is a control character and is removed from the client name. The 100-character device
        // is cut to 64, and the row sends no User-Agent.
        QTest::newRow("control characters and length are cut")
            << "client=Hal%07vest&version=1&device=" + QString(100, QLatin1Char('d')) << QByteArray() << "Halvest 1"
            << QString(64, QLatin1Char('d'));
    }

    void signInsSayWhatSignedIn()
    {
        QFETCH(QString, query);
        QFETCH(QByteArray, userAgent);
        QFETCH(QString, label);
        QFETCH(QString, device);
        // The page carries what the app said through its form, as the browser
        // would post it.
        const auto page = m_server->send("GET", QStringLiteral("/auth/desktop?") + query);
        const QString body = QString::fromUtf8(page.body);
        QByteArray form = "nonce="
            + QRegularExpression(QStringLiteral("name=\"nonce\" value=\"([^\"]+)\""))
                  .match(body)
                  .captured(1)
                  .toLatin1();
        // Copies each hidden field the page rendered into the post. Empty ones are skipped, so
        // rows without a query post only the nonce.
        for (const char *name : {"client", "version", "device"}) {
            const QString value
                = QRegularExpression(QStringLiteral("name=\"%1\" value=\"([^\"]*)\"").arg(QLatin1String(name)))
                      .match(body)
                      .captured(1);
            if (!value.isEmpty())
                form += QByteArray("&") + name + '=' + QUrl::toPercentEncoding(value);
        }
        TestServer::Headers headers{{"Content-Type", "application/x-www-form-urlencoded"}};
        // Rows with no agent send no User-Agent header at all.
        if (!userAgent.isEmpty())
            headers.append({"User-Agent", userAgent});
        const auto done = m_server->send("POST", QStringLiteral("/auth/desktop"), form, headers);
        QCOMPARE(done.status, 302);
        // A fresh browser session reads the list, and its first entry is taken as the newest
        // sign-in.
        const QJsonObject newest
            = m_server->send("GET", QStringLiteral("/dashboard/api/tokens"), {}, {{"Cookie", browserSession()}})
                  .json()
                  .value(QStringLiteral("tokens"))
                  .toArray()
                  .first()
                  .toObject();
        QCOMPARE(newest.value(QStringLiteral("label")).toString(), label);
        QCOMPARE(newest.value(QStringLiteral("device")).toString(), device);
    }

    void browserSessionsAreListedAndCanBeEnded()
    {
        const QByteArray mine = browserSession();
        const QByteArray other = browserSession();
        const auto sessions = [this](const QByteArray &cookie) {
            return m_server->send("GET", QStringLiteral("/dashboard/api/tokens"), {}, {{"Cookie", cookie}})
                .json()
                .value(QStringLiteral("sessions"))
                .toArray();
        };
        const QJsonArray listed = sessions(mine);
        QCOMPARE(listed.size(), 2);
        qint64 otherId = 0;
        // The listing marks the caller's own session; the unmarked one is the session to end.
        for (const auto &value : listed) {
            if (!value.toObject().value(QStringLiteral("this_browser")).toBool())
                otherId = value.toObject().value(QStringLiteral("id")).toInteger();
        }
        QVERIFY(otherId > 0);
        const QString end = QStringLiteral("/dashboard/api/sessions/%1/end").arg(otherId);
        // Ending a session needs POST and the own origin, as sign-out does.
        QCOMPARE(m_server->send("GET", end, {}, {{"Cookie", mine}}).status, 405);
        QCOMPARE(m_server->send("POST", end, {}, {{"Cookie", mine}, {"Origin", "https://evil.example"}}).status, 403);
        // After the end, the other browser is refused, one session remains listed, and a second
        // end answers 404.
        QCOMPARE(m_server->send("POST", end, {}, {{"Cookie", mine}}).status, 200);
        QCOMPARE(m_server->send("GET", QStringLiteral("/dashboard/api/overview"), {}, {{"Cookie", other}}).status, 401);
        QCOMPARE(sessions(mine).size(), 1);
        QCOMPARE(m_server->send("POST", end, {}, {{"Cookie", mine}}).status, 404);
    }

    void signedOutPageSaysSo()
    {
        const auto page = m_server->send("GET", QStringLiteral("/auth/desktop?next=%2Fdashboard&signed_out=1"));
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("You are signed out."));
        QVERIFY(!m_server->send("GET", QStringLiteral("/auth/desktop")).body.contains("signed out"));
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
        // Replaces init()'s server, so the public URL applies to this test only.
        m_server = std::make_unique<TestServer>(
            [](ServerSettings &settings) { settings.publicUrl = QStringLiteral("https://archive.example"); });
        const auto owner = m_server->signIn();
        const qint64 id = m_server->context().tokens.list(1).first().toObject().value(QStringLiteral("id")).toInteger();

        // A loopback peer, as a reverse proxy on this machine would connect.
        HttpRequest revoke = request("POST", QStringLiteral("/dashboard/api/tokens/%1/revoke").arg(id),
                                     QHostAddress(QHostAddress::LocalHost));
        // Only the row's Host, its Origin and the owner's cookie are sent.
        revoke.headers = {{"Host", host}, {"Origin", origin}, {"Cookie", owner.cookie}};
        QCOMPARE(call(revoke).status, status);
        // A 200 revocation makes the token fail with 401; a 403 leaves it working.
        QCOMPARE(apiStatus(owner.token), status == 200 ? 401 : 200);
    }
};

// Provides main() for the suite, run with a QGuiApplication instance.
HALVEST_TEST_MAIN_BOTH_BACKENDS(TestServerAuth, QGuiApplication)
#include "test_server_auth.moc"
