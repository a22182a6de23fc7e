/*
 * Tests that one server keeps each account's archive apart from every other account's. Before each
 * test, init() starts a fresh TestServer, signs the owner in, invites a second account "bea"
 * through a magic link and its browser session, and has the owner upload one screenshot, one visit
 * and one browser profile. Tests then compare answers to the two accounts, using bearer tokens on
 * the upload API and session cookies on the dashboard API. Several tests call ServerContext's
 * stores directly to remove an account between steps of a write. cleanup() destroys the server, so
 * no state carries from one test or data row to the next.
 */
#include "test_server_support.h"

#include "TestPostgres.h"
#include "auth/Invitation.h"
#include "auth/OsUser.h"
#include "core/common/MimeType.h"
#include "core/common/MultipartWriter.h"
#include "server/ServerContext.h"
#include "storage/db/Database.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUrlQuery>
#include <pwd.h>
#include <unistd.h>

namespace {

// Builds the multipart body the screenshot upload route takes: the image as part "file" with its
// detected MIME type, then a "source_device" field. Returns the content type, which carries the
// fresh boundary, and the body; the two must go into the same request.
QPair<QByteArray, QByteArray> uploadForm(const QByteArray &image)
{
    MultipartWriter writer(MultipartWriter::newBoundary());
    writer.appendFile(QStringLiteral("file"), QStringLiteral("shot.png"), detectMimeType(image).mimeType, image);
    writer.appendLineBreak();
    writer.appendField(QStringLiteral("source_device"), QStringLiteral("Desk"));
    writer.appendClosing();
    return {writer.contentType(), writer.body()};
}

// One visit for device "Desk", with visit count 2, as compact JSON for the history route. A and B
// send the same URL with different titles, so a shared row would show in A's title.
QByteArray visitsJson(const QString &url, const QString &title)
{
    const QJsonObject visit{{QStringLiteral("browser"), QStringLiteral("chrome")},
                            {QStringLiteral("profile_dir"), QStringLiteral("Default")},
                            {QStringLiteral("url"), url},
                            {QStringLiteral("title"), title},
                            {QStringLiteral("visit_count"), 2},
                            {QStringLiteral("last_visit_at"), QStringLiteral("2026-11-02T10:00:00Z")}};
    return QJsonDocument(QJsonObject{{QStringLiteral("device_id"), QStringLiteral("Desk")},
                                     {QStringLiteral("visits"), QJsonArray{visit}}})
        .toJson(QJsonDocument::Compact);
}

// One enabled profile for the profile route; its display name is the text the tests look for to
// tell whose profile an answer holds.
QByteArray profilesJson(const QString &name)
{
    const QJsonObject profile{{QStringLiteral("device_id"), QStringLiteral("Desk")},
                              {QStringLiteral("browser"), QStringLiteral("chrome")},
                              {QStringLiteral("profile_dir"), QStringLiteral("Default")},
                              {QStringLiteral("display_name"), name},
                              {QStringLiteral("enabled"), true}};
    return QJsonDocument(QJsonObject{{QStringLiteral("profiles"), QJsonArray{profile}}})
        .toJson(QJsonDocument::Compact);
}

// Added with + to bearer or cookie headers for JSON bodies.
const TestServer::Headers kJson{{"Content-Type", "application/json"}};

} // namespace

// Each account's archive is private: every route, as one account against
// another's items, answers as for items that do not exist.
class TestServerAccounts : public QObject
{
    Q_OBJECT

private:
    // One signed-in account: its credentials and the row ids the item routes target.
    struct Person
    {
        // Row id in the accounts store, filled by fillIds from the account's name.
        qint64 account = 0;
        QByteArray token;
        // Only the "name=value" pair, without cookie attributes; set from signIn for A and from
        // redeem for B.
        QByteArray cookie;
        // Row id of this person's token: the target of the revoke route and the id the sign-ins
        // list is searched for.
        qint64 tokenId = 0;
        // Made by fillIds apart from the cookie's own session, so ending it leaves the cookie the
        // requests carry alive.
        qint64 sessionId = 0; // a browser session without a token
    };

    // Made anew in init and reset in cleanup.
    std::unique_ptr<TestServer> m_server;
    Person m_a; // the owner
    // Invited and not an admin, so the admin-only routes refuse it.
    Person m_b;
    // Id of A's screenshot; the upload answer gives it as a string, converted in init.
    qint64 m_shotA = 0;
    // Kept so other tests can upload the very same bytes as B and share one image file.
    QByteArray m_imageA;

    // sameOrigin adds an Origin header equal to the server's base URL; POSTs to the dashboard
    // carry it, and removal shows a foreign Origin is refused with 403. The GETs in listRoutes
    // send none.
    TestServer::Headers withCookie(const Person &p, bool sameOrigin = false) const
    {
        TestServer::Headers headers{{"Cookie", p.cookie}};
        if (sameOrigin)
            headers.append({"Origin", m_server->baseUrl()});
        return headers;
    }

    // Signs a browser in through an admin's link: the session cookie.
    QByteArray redeem(TestServer &server, const QString &link, int *status = nullptr, QByteArray *page = nullptr)
    {
        // The link's "code" query parameter is all the form needs; the rest of the link is not
        // sent.
        const QByteArray code = QUrlQuery(QUrl(link)).queryItemValue(QStringLiteral("code")).toLatin1();
        const auto reply = server.send("POST", QStringLiteral("/auth/magic/continue"), "code=" + code,
                                       {{"Content-Type", "application/x-www-form-urlencoded"}});
        // status and page are optional outputs for tests that check a refused link's answer.
        if (status)
            *status = reply.status;
        if (page)
            *page = reply.body;
        // Keeps the part before the first ';', the "name=value" pair that goes back in a Cookie
        // header.
        return reply.header("set-cookie").split(';').first();
    }

    // Creates the invitation through the stores, not over HTTP, and returns its link, or an empty
    // string after a warning. The 15 is the lifetime argument; invitationLinks passes 0 to get a
    // link that is already expired.
    QString invite(TestServer &server, const QString &name)
    {
        ServerContext &c = server.context();
        QString error;
        const auto made = Invitation::create(c.accounts, c.magicLinks, name, 15, QString::fromLatin1(server.baseUrl()),
                                             QStringLiteral("test"), &error);
        if (!made)
            qWarning("invitation refused: %s", qPrintable(error));
        return made ? made->link : QString();
    }

    // A person signed in through a link, then Halvest through that browser.
    Person invitedPerson(TestServer &server, const QString &name)
    {
        Person p;
        p.cookie = redeem(server, invite(server, name));
        // Every request of the app sign-in carries the browser's cookie, and POSTs also carry a
        // same-origin header, so the sign-in is granted by that browser session rather than a
        // fresh login.
        const TestServer::SignIn app = TestServer::signInWith(
            [&](const QByteArray &method, const QString &path, const QByteArray &body, const TestServer::Headers &h) {
                TestServer::Headers headers = h;
                headers.append({"Cookie", p.cookie});
                if (method == "POST")
                    headers.append({"Origin", server.baseUrl()});
                return server.send(method, path, body, headers);
            });
        p.token = app.token;
        // Runs after the token is known, since fillIds looks the token up.
        fillIds(server, p, name);
        return p;
    }

    // Fills the ids from the stores: the account by name, the token's row by verifying the token,
    // and a new browser-only session. The name must exist and the token must verify, since both
    // results are dereferenced unchecked.
    void fillIds(TestServer &server, Person &p, const QString &name)
    {
        ServerContext &c = server.context();
        p.account = c.accounts.byName(name)->id;
        p.tokenId = c.tokens.verify(p.token)->id;
        const auto browser = c.sessions.create(p.account, QStringLiteral("browser only"));
        p.sessionId = c.sessions.find(*browser)->id;
    }

private Q_SLOTS:
    // Order matters: the owner signs in before fillIds reads its ids, and bea is invited after, so
    // the two accounts differ.
    void init()
    {
        m_server = std::make_unique<TestServer>();
        QVERIFY(m_server->isRunning());
        const TestServer::SignIn owner = m_server->signIn();
        QVERIFY(!owner.token.isEmpty());
        m_a.token = owner.token;
        m_a.cookie = owner.cookie;
        // The owner's name comes from the accounts store, not from the sign-in answer.
        fillIds(*m_server, m_a, m_server->context().accounts.owner()->name);
        m_b = invitedPerson(*m_server, QStringLiteral("bea"));
        QVERIFY(!m_b.token.isEmpty());
        // Without two distinct accounts every cross-account comparison below would compare an
        // account with itself.
        QVERIFY(m_a.account != m_b.account);

        // The rendered text and the visit title both hold "hangar", which listRoutes looks for in
        // each answer.
        m_imageA = renderScreenshot({QStringLiteral("Zeppelin hangar blueprint")}, QSize(900, 300));
        const auto [type, body] = uploadForm(m_imageA);
        auto headers = m_server->bearer(m_a.token);
        headers.append({"Content-Type", type});
        const auto stored = m_server->send("POST", QStringLiteral("/api/screenshots"), body, headers);
        QCOMPARE(stored.status, 200);
        m_shotA = stored.json().value(QStringLiteral("id")).toString().toLongLong();
        // The visit and profile give A rows in the visits, day, search and overview lists, besides
        // the screenshot.
        QCOMPARE(m_server->send("POST", QStringLiteral("/api/memories/history"),
                                visitsJson(QStringLiteral("https://zeppelin.example/hangar"),
                                           QStringLiteral("Zeppelin hangar tour")),
                                m_server->bearer(m_a.token) + kJson)
                     .status,
                 200);
        QCOMPARE(m_server->send("POST", QStringLiteral("/api/memories/browser-profiles"),
                                profilesJson(QStringLiteral("Zeppelin profile")), m_server->bearer(m_a.token) + kJson)
                     .status,
                 200);
    }

    // Runs after each test function and each data row, so every row starts from init's state.
    void cleanup() { m_server.reset(); }

    // Routes that name one item: B asking for A's answers exactly as for an
    // item that does not exist; A gets its own.
    void itemRoutes_data()
    {
        // method, path with %1 for the item's id, which of A's items, and the status A gets for
        // its own.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path"); // %1: the item's id
        QTest::addColumn<QString>("item"); // which of A's items
        QTest::addColumn<int>("ownStatus");
        QTest::newRow("detail") << QByteArray("GET") << QStringLiteral("/dashboard/api/screenshots/%1")
                                << QStringLiteral("shot") << 200;
        QTest::newRow("image") << QByteArray("GET") << QStringLiteral("/dashboard/api/screenshots/%1/image")
                               << QStringLiteral("shot") << 200;
        QTest::newRow("thumbnail") << QByteArray("GET")
                                   << QStringLiteral("/dashboard/api/screenshots/%1/thumbnail")
                                   << QStringLiteral("shot") << 200;
        QTest::newRow("revoke") << QByteArray("POST") << QStringLiteral("/dashboard/api/tokens/%1/revoke")
                                << QStringLiteral("token") << 200;
        QTest::newRow("end session") << QByteArray("POST") << QStringLiteral("/dashboard/api/sessions/%1/end")
                                     << QStringLiteral("session") << 200;
    }

    // B asks for A's item and for an id that surely does not exist; both answers must match in
    // status and body, so they give no sign that A's item exists.
    void itemRoutes()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, item);
        QFETCH(int, ownStatus);
        // "shot" picks the screenshot, "token" the token row, anything else the browser-only
        // session.
        const qint64 id = item == QLatin1String("shot") ? m_shotA
            : item == QLatin1String("token")             ? m_a.tokenId
                                                         : m_a.sessionId;
        // Far above the few ids a fresh server has handed out, so this id names no row.
        const qint64 missing = 987654321;
        // Both of B's requests carry the same-origin header, so a refusal cannot come from the
        // origin check instead of the ownership check.
        const auto foreign = m_server->send(method, path.arg(id), {}, withCookie(m_b, true));
        const auto absent = m_server->send(method, path.arg(missing), {}, withCookie(m_b, true));
        QCOMPARE(absent.status, 404);
        QCOMPARE(foreign.status, absent.status);
        // Bodies compared byte for byte: even an error message that named the item would fail
        // here.
        QCOMPARE(foreign.body, absent.body);
        // Nothing was done to A's item either.
        const auto own = m_server->send(method, path.arg(id), {}, withCookie(m_a, true));
        // A asks last, after B's request, so a revoke or session end that B's request had carried
        // out would show here.
        QCOMPARE(own.status, ownStatus);
    }

    // Routes that list: B's answers hold nothing of A's; A's hold it.
    void listRoutes_data()
    {
        // Each path is a list that holds A's rows once init has run; the day range spans the day
        // the visit in visitsJson is stamped with.
        QTest::addColumn<QString>("path");
        QTest::newRow("overview") << QStringLiteral("/dashboard/api/overview");
        QTest::newRow("screenshots") << QStringLiteral("/dashboard/api/screenshots?page=0");
        QTest::newRow("visits") << QStringLiteral("/dashboard/api/visits?page=0");
        QTest::newRow("day") << QStringLiteral("/dashboard/api/day?start=2026-11-02T00:00:00Z&end=2026-11-03T00:00:00Z");
        QTest::newRow("search") << QStringLiteral("/dashboard/api/search?q=zeppelin");
        QTest::newRow("sign-ins") << QStringLiteral("/dashboard/api/tokens");
    }

    // A and B get the same list; A's answer must show A's rows and B's must not.
    void listRoutes()
    {
        QFETCH(QString, path);
        // GETs carry no Origin header; only the dashboard's POSTs need it.
        const TestServer::Reply mine = m_server->send("GET", path, {}, withCookie(m_a));
        const TestServer::Reply theirs = m_server->send("GET", path, {}, withCookie(m_b));
        QCOMPARE(mine.status, 200);
        QCOMPARE(theirs.status, 200);
        // A's items are recognisable by these: the words, the profile's
        // name, the id of A's sign-in.
        if (path.endsWith(QLatin1String("tokens"))) {
            const auto tokenIds = [](const TestServer::Reply &reply) {
                QList<qint64> ids;
                for (const QJsonValue &token : reply.json().value(QStringLiteral("tokens")).toArray())
                    ids << token.toObject().value(QStringLiteral("id")).toInteger();
                return ids;
            };
            QVERIFY(tokenIds(mine).contains(m_a.tokenId));
            QVERIFY(!tokenIds(theirs).contains(m_a.tokenId));
            QVERIFY(tokenIds(theirs).contains(m_b.tokenId));
            return;
        }
        // "angar" matches both "hangar" and "Hangar"; the first 400 bytes of the answer become the
        // failure message.
        QVERIFY2(mine.body.contains("angar"), mine.body.left(400).constData());
        QVERIFY2(!theirs.body.contains("angar"), theirs.body.left(400).constData());
        QVERIFY(!theirs.body.contains("Zeppelin profile"));
    }

    // The same things uploaded by B are B's own: stored once per account,
    // the image file once for both.
    void uploadsArePerAccount()
    {
        // Same bytes as A's upload, so the same hash and the same stored path.
        const auto [type, body] = uploadForm(m_imageA);
        auto headers = m_server->bearer(m_b.token);
        headers.append({"Content-Type", type});
        const auto stored = m_server->send("POST", QStringLiteral("/api/screenshots"), body, headers);
        QCOMPARE(stored.status, 200);
        // The status "stored" and a new id show B's upload was not taken as a duplicate of A's.
        QCOMPARE(stored.json().value(QStringLiteral("status")).toString(), QStringLiteral("stored"));
        QVERIFY(stored.json().value(QStringLiteral("id")).toString().toLongLong() != m_shotA);
        const auto history = m_server->send("POST", QStringLiteral("/api/memories/history"),
                                            visitsJson(QStringLiteral("https://zeppelin.example/hangar"),
                                                       QStringLiteral("Bea's title")),
                                            m_server->bearer(m_b.token) + kJson);
        // One visit inserted for B although A already has that URL: visits count per account.
        QCOMPARE(history.json().value(QStringLiteral("inserted")).toInt(), 1);
        // One row each for A and B.
        QCOMPARE(m_server->count("screenshots"), 2);
        QCOMPARE(m_server->count("visits"), 2);
        // A's row kept its title; B's profile report left A's alone.
        QVERIFY(m_server->send("POST", QStringLiteral("/api/memories/browser-profiles"), profilesJson(QStringLiteral("Bea's")),
                               m_server->bearer(m_b.token) + kJson)
                    .status
                == 200);
        // B's profile report replaced only B's profiles; A's row is still there.
        QCOMPARE(m_server->count("browser_profiles"), 2);
        // A's visit list still shows A's own title and A's profile name, not B's.
        const auto aVisits = m_server->send("GET", QStringLiteral("/dashboard/api/visits"), {}, withCookie(m_a));
        QVERIFY(aVisits.body.contains("Zeppelin hangar tour"));
        QVERIFY(aVisits.body.contains("Zeppelin profile"));
        // Images lie one folder level below the images directory; only files at that depth are
        // counted.
        QDir images(m_server->context().storage->imagesDir());
        int files = 0;
        for (const QString &folder : images.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            files += int(QDir(images.filePath(folder)).entryList(QDir::Files).size());
        // One file for both screenshot rows: the stored path depends on the hash, which A's and
        // B's uploads share.
        QCOMPARE(files, 1);
    }

    // The account route answers with the name and counts of the bearer's own account and refuses
    // an unknown token.
    void whoAmI()
    {
        const auto a = m_server->send("GET", QStringLiteral("/api/account"), {}, m_server->bearer(m_a.token));
        QCOMPARE(a.status, 200);
        const QJsonObject me = a.json();
        // QJsonObject sorts its keys, so the list order is fixed; any extra key fails this.
        QCOMPARE(me.keys(), (QStringList{QStringLiteral("name"), QStringLiteral("screenshots"), QStringLiteral("visits")}));
        // The owner's name is the OS user the service runs as.
        QCOMPARE(me.value(QStringLiteral("name")).toString(), OsUser::nameOf(OsUser::serviceUid()));
        // The counts come from init's one upload and one visit.
        QCOMPARE(me.value(QStringLiteral("screenshots")).toInt(), 1);
        QCOMPARE(me.value(QStringLiteral("visits")).toInt(), 1);
        const auto b = m_server->send("GET", QStringLiteral("/api/account"), {}, m_server->bearer(m_b.token));
        QCOMPARE(b.json().value(QStringLiteral("name")).toString(), QStringLiteral("bea"));
        // B has uploaded nothing, so A's visit must not count for B.
        QCOMPARE(b.json().value(QStringLiteral("visits")).toInt(), 0);
        const auto bad = m_server->send("GET", QStringLiteral("/api/account"), {}, m_server->bearer("hv_nonsense"));
        QCOMPARE(bad.status, 401);
    }

    // An invitation signs in once, to its account; a used, expired or
    // removed account's link says which.
    void invitationLinks()
    {
        // One invitation goes through viewing, a first redeem, and a second redeem of the same
        // link; then an expired link and a link of a removed account are each redeemed and
        // refused.
        const QString link = invite(*m_server, QStringLiteral("cy"));
        // send takes a path, so the link's path and query are joined without its scheme and host.
        const QString path = QUrl(link).path() + QLatin1Char('?') + QUrl(link).query();
        // Only viewing the link's page: that must not use the code up, or the redeem below would
        // fail.
        QCOMPARE(m_server->send("GET", path).status, 200);
        int status = 0;
        QByteArray page;
        const QByteArray cookie = redeem(*m_server, link, &status, &page);
        // A 302 redirect answers a good code; its cookie signs in to "cy".
        QCOMPARE(status, 302);
        const auto me = m_server->send("GET", QStringLiteral("/dashboard/api/account"), {}, {{"Cookie", cookie}});
        QCOMPARE(me.json().value(QStringLiteral("name")).toString(), QStringLiteral("cy"));
        // Invited accounts are not admins.
        QCOMPARE(me.json().value(QStringLiteral("admin")).toBool(), false);
        redeem(*m_server, link, &status, &page);
        // A second redeem of the same link is refused with 400, and the page says why.
        QCOMPARE(status, 400);
        QVERIFY2(page.contains("used already"), page.constData());
        // Viewing the link's page also reports it used.
        QVERIFY(m_server->send("GET", path).body.contains("used already"));

        ServerContext &c = m_server->context();
        QString error;
        // A 0 lifetime makes a link that is expired already; an invitation may name an account
        // that exists, as "cy" does here.
        const auto expired = Invitation::create(c.accounts, c.magicLinks, QStringLiteral("cy"), 0,
                                                QString::fromLatin1(m_server->baseUrl()), QStringLiteral("test"), &error);
        QVERIFY(expired);
        redeem(*m_server, expired->link, &status, &page);
        QCOMPARE(status, 400);
        QVERIFY2(page.contains("expired"), page.constData());

        const QString removedLink = invite(*m_server, QStringLiteral("dee"));
        // The account exists once the invitation is made, before any redeem, so it can be removed
        // here.
        QVERIFY(c.accounts.remove(c.accounts.byName(QStringLiteral("dee"))->id) == AccountStore::Removal::Removed);
        redeem(*m_server, removedLink, &status, &page);
        QCOMPARE(status, 400);
        QVERIFY2(page.contains("removed"), page.constData());
        // Redeeming the removed account's link does not create the account again.
        QVERIFY(!c.accounts.byName(QStringLiteral("dee")));
    }

    void accountNames_data()
    {
        // Accepted names: ASCII letters, digits, dots, underscores and dashes, at most 64
        // characters, not starting with a dot or dash. 65 characters, empty, spaces, slashes,
        // accented letters and quotes are refused.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << QStringLiteral("alice") << true;
        QTest::newRow("dots and dashes") << QStringLiteral("a.b_c-d9") << true;
        QTest::newRow("64 characters") << QString(64, QLatin1Char('x')) << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("65 characters") << QString(65, QLatin1Char('x')) << false;
        QTest::newRow("space") << QStringLiteral("al ice") << false;
        QTest::newRow("path") << QStringLiteral("../etc") << false;
        QTest::newRow("leading dot") << QStringLiteral(".hidden") << false;
        QTest::newRow("leading dash") << QStringLiteral("-rf") << false;
        QTest::newRow("accent") << QStringLiteral("zoë") << false;
        QTest::newRow("quote") << QStringLiteral("a'b") << false;
    }

    // Each name goes through the dashboard's invite route as A, the admin, with a same-origin
    // header.
    void accountNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        const auto reply
            = m_server->send("POST", QStringLiteral("/dashboard/api/accounts/invite"),
                             QJsonDocument(QJsonObject{{QStringLiteral("name"), name}}).toJson(), withCookie(m_a, true)
                                 + kJson);
        // 200 with a link for an accepted name, 400 for a refused one.
        QCOMPARE(reply.status, accepted ? 200 : 400);
        if (accepted) {
            QVERIFY(reply.json().value(QStringLiteral("link")).toString().contains(QLatin1String("/auth/magic?code=")));
        } else {
            // A refused name's error mentions the name, and no account is made for it.
            QVERIFY(reply.json().value(QStringLiteral("error")).toString().contains(QLatin1String("name")));
            QVERIFY(!m_server->context().accounts.byName(name));
        }
    }

    // Removing an account deletes its archive and ends its sign-ins at once;
    // an image another account holds stays; the last admin stays.
    void removal()
    {
        // B uploads A's image too, so its file is held by both accounts.
        const auto [type, body] = uploadForm(m_imageA);
        auto headers = m_server->bearer(m_b.token);
        headers.append({"Content-Type", type});
        QCOMPARE(m_server->send("POST", QStringLiteral("/api/screenshots"), body, headers).status, 200);
        const QByteArray own = renderScreenshot({QStringLiteral("Only Bea keeps this")}, QSize(900, 300));
        const auto [ownType, ownBody] = uploadForm(own);
        // Replaces the Content-Type header appended above, since the new form has its own
        // boundary.
        headers.last() = {"Content-Type", ownType};
        QCOMPARE(m_server->send("POST", QStringLiteral("/api/screenshots"), ownBody, headers).status, 200);
        Storage &storage = *m_server->context().storage;
        // Stored paths depend on the hash and MIME type, so hashing the uploaded bytes finds each
        // file.
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(own, QCryptographicHash::Sha256).toHex());
        const QString shared = QString::fromLatin1(QCryptographicHash::hash(m_imageA, QCryptographicHash::Sha256).toHex());
        QVERIFY(QFile::exists(storage.storedImagePath(sha, QStringLiteral("image/png"))));

        // B is no admin: the accounts routes do not exist for B.
        QCOMPARE(m_server->send("GET", QStringLiteral("/dashboard/api/accounts"), {}, withCookie(m_b)).status, 404);
        // Two accounts: the owner and bea.
        const auto list = m_server->send("GET", QStringLiteral("/dashboard/api/accounts"), {}, withCookie(m_a));
        QCOMPARE(list.status, 200);
        QCOMPARE(list.json().value(QStringLiteral("accounts")).toArray().size(), 2);

        const QString remove = QStringLiteral("/dashboard/api/accounts/%1/remove");
        // A is the only admin, so removing A is refused with 409.
        QCOMPARE(m_server->send("POST", remove.arg(m_a.account), {}, withCookie(m_a, true)).status, 409);
        // A foreign Origin is refused with 403 even with A's cookie; B is still there for the
        // removal that follows.
        QCOMPARE(m_server->send("POST", remove.arg(m_b.account), {},
                                {{"Cookie", m_a.cookie}, {"Origin", "https://evil.example"}})
                     .status,
                 403);
        QCOMPARE(m_server->send("POST", remove.arg(m_b.account), {}, withCookie(m_a, true)).status, 200);

        // B's token and B's cookie are both refused right after the removal.
        QCOMPARE(m_server->send("GET", QStringLiteral("/api/account"), {}, m_server->bearer(m_b.token)).status, 401);
        QCOMPARE(m_server->send("GET", QStringLiteral("/dashboard/api/overview"), {}, withCookie(m_b)).status, 401);
        // Only A's rows are left: one screenshot and one visit.
        QCOMPARE(m_server->count("screenshots"), 1);
        QCOMPARE(m_server->count("visits"), 1);
        // B's own image file is deleted; the file A also holds stays, and A can still fetch it.
        QVERIFY(!QFile::exists(storage.storedImagePath(sha, QStringLiteral("image/png"))));
        QVERIFY(QFile::exists(storage.storedImagePath(shared, QStringLiteral("image/png"))));
        QCOMPARE(m_server->send("GET", QStringLiteral("/dashboard/api/screenshots/%1/image").arg(m_shotA), {},
                                withCookie(m_a))
                     .status,
                 200);
    }

    // An upload whose account is removed on the way stores no row and
    // leaves no file.
    void uploadForRemovedAccount()
    {
        ServerContext &c = m_server->context();
        Storage &storage = *c.storage;
        const QByteArray image = renderScreenshot({QStringLiteral("Late arrival")}, QSize(600, 200));
        ScreenshotRecord record;
        record.sha256 = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
        record.mimeType = QStringLiteral("image/png");
        record.byteSize = image.size();
        const QString path = storage.storedImagePath(record.sha256, record.mimeType);
        // Writes the file where an upload would, making its folder first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(image);
        file.close();
        QVERIFY(c.accounts.remove(m_b.account) == AccountStore::Removal::Removed);
        bool gone = false;
        // The insert fails and sets gone, telling the caller the account was removed rather than
        // some other failure.
        QVERIFY(!storage.insertScreenshot(m_b.account, record, &gone));
        QVERIFY(gone);
        // The file is deleted, as no row refers to its hash.
        storage.forgetUnheldImages({{record.sha256, record.mimeType}});
        QVERIFY(!QFile::exists(path));
        // Only A's screenshot from init remains.
        QCOMPARE(m_server->count("screenshots"), 1);
    }

    // Every write of a removed account's stores nothing and tells it: the
    // routes answer 401 as for any refused token, not a failure of their own.
    void writesOfRemovedAccount_data()
    {
        // Each row names one storage write to try for B after B's removal.
        QTest::addColumn<QString>("write");
        QTest::newRow("history") << QStringLiteral("history");
        QTest::newRow("browser profiles") << QStringLiteral("profiles");
        QTest::newRow("screenshot") << QStringLiteral("screenshot");
    }

    void writesOfRemovedAccount()
    {
        QFETCH(QString, write);
        ServerContext &c = m_server->context();
        Storage &storage = *c.storage;
        // B is removed before the write, so each write meets an account that no longer exists.
        QVERIFY(c.accounts.remove(m_b.account) == AccountStore::Removal::Removed);
        bool gone = false;
        // Starts true, so the check below passes only if the write itself reports failure.
        bool stored = true;
        if (write == QLatin1String("history")) {
            VisitRecord visit;
            visit.browser = QStringLiteral("chrome");
            visit.profileDir = QStringLiteral("Default");
            visit.url = QStringLiteral("https://late.example/");
            visit.title = QStringLiteral("Late");
            visit.visitCount = 1;
            visit.lastVisitAt = QStringLiteral("2026-11-02T10:00:00.000Z");
            // An empty result means the visits were not written.
            stored = storage.upsertVisits(m_b.account, QStringLiteral("Desk"), {visit}, &gone).has_value();
        } else if (write == QLatin1String("profiles")) {
            stored = storage.replaceBrowserProfiles(
                m_b.account, {{QStringLiteral("Desk"), QStringLiteral("chrome"), QStringLiteral("Default"),
                               QStringLiteral("Late"), true}},
                &gone);
        } else {
            ScreenshotRecord record;
            // A 64-character hash with no file behind it; no file is needed to reach the account
            // check.
            record.sha256 = QString(64, QLatin1Char('a'));
            record.mimeType = QStringLiteral("image/png");
            stored = storage.insertScreenshot(m_b.account, record, &gone).has_value();
        }
        QVERIFY(!stored);
        QVERIFY(gone);
        // The store's last error names the reason, for callers that answer with it.
        QCOMPARE(storage.lastError(), QStringLiteral("the account was removed"));
        // Every table still holds only A's row from init.
        QCOMPARE(m_server->count("visits"), 1);
        QCOMPARE(m_server->count("browser_profiles"), 1);
        QCOMPARE(m_server->count("screenshots"), 1);
    }

    // An upload already past its sign-in when its account is removed: the
    // answer is 401 and neither its row nor its image file stays.
    void uploadInFlightWhenAccountRemoved()
    {
        ServerContext &c = m_server->context();
        const QByteArray image = renderScreenshot({QStringLiteral("Only Bea took this")}, QSize(700, 240));
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
        const QString path = c.storage->storedImagePath(sha, QStringLiteral("image/png"));
        const auto [type, body] = uploadForm(image);
        auto headers = m_server->bearer(m_b.token);
        headers.append({"Content-Type", type});
        // The whole decode budget taken: the upload waits before reading its
        // image, signed in already.
        auto budget = c.decodeBudget.take(c.decodeBudget.totalBytes());
        // take returns a handle that holds the budget until it is reset.
        QVERIFY(budget);
        QNetworkReply *upload = m_server->start("POST", QStringLiteral("/api/screenshots"), body, headers);
        // Waits until the upload is queued for the budget, so its sign-in has already passed.
        QTRY_COMPARE(c.decodeBudget.waiting(), 1);
        QCOMPARE(m_server->send("POST", QStringLiteral("/dashboard/api/accounts/%1/remove").arg(m_b.account), {},
                                withCookie(m_a, true))
                     .status,
                 200);
        // Gives the budget back, letting the waiting upload go on to store its image.
        budget.reset();
        const auto answer = TestServer::wait(upload);
        // The same upload sent after the removal is refused at sign-in; its body is what the late
        // upload's answer must match.
        const auto refused = m_server->send("POST", QStringLiteral("/api/screenshots"), body, headers);
        QCOMPARE(answer.status, 401);
        QCOMPARE(answer.body, refused.body);
        QCOMPARE(m_server->count("screenshots"), 1);
        // The late upload's image file was not left behind.
        QVERIFY(!QFile::exists(path));
    }

    // An upload of an image another account holds, between writing its file
    // and storing its row, when that account is removed: the file stays for
    // the upload's row.
    void removalLeavesAnImageBeingUploaded()
    {
        ServerContext &c = m_server->context();
        Storage &storage = *c.storage;
        const QByteArray image = renderScreenshot({QStringLiteral("Both keep this one")}, QSize(700, 240));
        const auto [type, body] = uploadForm(image);
        auto headers = m_server->bearer(m_b.token);
        headers.append({"Content-Type", type});
        // B's upload comes first, so B's row is the only one referring to the file when B is
        // removed.
        QCOMPARE(m_server->send("POST", QStringLiteral("/api/screenshots"), body, headers).status, 200);
        ScreenshotRecord record;
        record.sha256 = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
        record.mimeType = QStringLiteral("image/png");
        record.byteSize = image.size();
        const QString path = storage.storedImagePath(record.sha256, record.mimeType);
        std::optional<ScreenshotInsert> stored;
        {
            // A's upload of the same image has found its file written.
            const ImageHolds::Hold hold = storage.holdImage(record.sha256);
            // Removing B would delete the file, as in removal, if the hold did not keep it.
            QCOMPARE(m_server->send("POST", QStringLiteral("/dashboard/api/accounts/%1/remove").arg(m_b.account), {},
                                    withCookie(m_a, true))
                         .status,
                     200);
            QVERIFY(QFile::exists(path));
            // Inserted while the hold is still alive; the hold ends with this block.
            stored = storage.insertScreenshot(m_a.account, record);
        }
        QVERIFY(stored);
        // After the hold ends the file stays, now referred to by A's row.
        QVERIFY(QFile::exists(path));
        // A's new row serves exactly the uploaded bytes.
        QCOMPARE(m_server->send("GET", QStringLiteral("/dashboard/api/screenshots/%1/image").arg(stored->id), {},
                                withCookie(m_a))
                     .body,
                 image);
    }

    // On a computer several people share, each local OS user's one click
    // signs in to an account of their own.
    void sharedMachine()
    {
        // Switching to another OS user's ids needs root.
        if (geteuid() != 0)
            QSKIP("needs root to run clients as other OS users");
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
        if (setpriv.isEmpty() || curl.isEmpty())
            QSKIP("needs setpriv and curl");
        // A second server of its own with the setting on; m_server stays without it for the last
        // check.
        TestServer shared([](ServerSettings &settings) { settings.sharedMachine = true; });
        QVERIFY(shared.isRunning());
        const QByteArray base = shared.baseUrl();
        // The desktop app's sign-in as a shell of that user would make it:
        // the page, its form, the token from the redirect, who that is.
        const QString script = QStringLiteral(
            "set -e; b='%1'; page=$(curl -sf \"$b/auth/desktop\"); "
            "nonce=$(printf '%s' \"$page\" | sed -n 's/.*name=\"nonce\" value=\"\\([^\"]*\\)\".*/\\1/p'); "
            "loc=$(curl -s -o /dev/null -w '%{redirect_url}' -H \"Origin: $b\" --data \"nonce=$nonce\" "
            "\"$b/auth/desktop\"); token=$(printf '%s' \"$loc\" | sed -n 's/.*token=\\([^&]*\\).*/\\1/p'); "
            "curl -sf -H \"Authorization: Bearer $token\" \"$b/api/account\"")
                                   .arg(QString::fromLatin1(base));
        // setpriv runs the script with the user's real and effective uid and gid and no
        // supplementary groups; the script's output is the account route's JSON.
        const auto signInAs = [&](const passwd *user) {
            QProcess client;
            client.start(setpriv, {QStringLiteral("--reuid=%1").arg(user->pw_uid),
                                   QStringLiteral("--regid=%1").arg(user->pw_gid),
                                   QStringLiteral("--clear-groups"), QStringLiteral("sh"), QStringLiteral("-c"), script});
            // The server answers on this thread's event loop.
            QSignalSpy finished(&client, &QProcess::finished);
            // Waits at most 30 seconds; a client that has not finished by then leaves its output
            // incomplete and the name checks fail.
            finished.wait(30000);
            return QJsonDocument::fromJson(client.readAllStandardOutput()).object();
        };
        // getpwnam() answers in one static record: each is copied.
        const auto user = [](const char *name) -> std::optional<passwd> {
            const passwd *found = getpwnam(name);
            return found ? std::optional<passwd>(*found) : std::nullopt;
        };
        const auto daemonEntry = user("daemon");
        const auto nobodyEntry = user("nobody");
        if (!daemonEntry || !nobodyEntry)
            QSKIP("needs the daemon and nobody users");
        // Points into the copied entry, which outlives both uses below.
        const passwd *daemonUser = &*daemonEntry;
        const QJsonObject first = signInAs(daemonUser);
        const QJsonObject second = signInAs(&*nobodyEntry);
        QCOMPARE(first.value(QStringLiteral("name")).toString(), QStringLiteral("daemon"));
        QCOMPARE(second.value(QStringLiteral("name")).toString(), QStringLiteral("nobody"));
        // Again: the same account, not a new one.
        QCOMPARE(signInAs(daemonUser).value(QStringLiteral("name")).toString(), QStringLiteral("daemon"));
        // Three accounts: the server's owner, daemon and nobody.
        QCOMPARE(shared.count("accounts"), 3);
        // Without the setting another OS user gets no one-click sign-in.
        const QJsonObject refused = [&] {
            QProcess client;
            client.start(setpriv, {QStringLiteral("--reuid=%1").arg(daemonUser->pw_uid),
                                   QStringLiteral("--regid=%1").arg(daemonUser->pw_gid), QStringLiteral("--clear-groups"),
                                   curl, QStringLiteral("-s"),
                                   QString::fromLatin1(m_server->baseUrl() + "/auth/desktop")});
            QSignalSpy finished(&client, &QProcess::finished);
            finished.wait(30000);
            const QByteArray page = client.readAllStandardOutput();
            // The page asks for a link and has no nonce form to sign in with.
            return QJsonObject{{QStringLiteral("asks"), page.contains("ask-for-link")},
                               {QStringLiteral("form"), page.contains("name=\"nonce\"")}};
        }();
        QVERIFY(refused.value(QStringLiteral("asks")).toBool());
        QVERIFY(!refused.value(QStringLiteral("form")).toBool());
    }

    // An archive written before accounts: every row becomes the owner's,
    // and search, counts and sign-ins are as they were.
    void upgradesArchiveWithoutAccounts()
    {
        // The fixture is an SQLite file, so other backends skip this test.
        if (TestBackend::current() != TestBackend::Kind::Sqlite)
            QSKIP("the fixture is an SQLite file");
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("archive"))));
        QVERIFY(QFile::copy(QStringLiteral(HALVEST_SERVER_FIXTURES "/archive-v4.sqlite"),
                            dir.filePath(QStringLiteral("archive/archive.db"))));
        // Made writable so the server can update the copy, whatever permissions the fixture file
        // has.
        QFile::setPermissions(dir.filePath(QStringLiteral("archive/archive.db")),
                              QFile::ReadOwner | QFile::WriteOwner);
        // The data directory is the folder holding the copied file, and the database setting is
        // emptied.
        TestServer upgraded([&](ServerSettings &settings) {
            settings.dataDir = dir.filePath(QStringLiteral("archive"));
            settings.database.clear();
        });
        QVERIFY(upgraded.isRunning());
        const qint64 owner = upgraded.context().accounts.owner()->id;
        // For each table, the count of all rows and the count of rows owned by the owner, summing
        // the 0 or 1 of each comparison.
        for (const char *table : {"screenshots", "visits", "browser_profiles", "tokens", "sessions"}) {
            const QByteArray sql = QByteArray("SELECT count(*), sum(account_id = ?1) FROM ") + table;
            const auto [all, owners] = upgraded.context().storage->withConnection([&](Database &db) {
                SqlStatement query(db, sql.constData());
                query.bind(1, owner);
                // -1 and -2 differ, so a query with no row fails the check below.
                return query.next() ? qMakePair(query.int64(0), query.int64(1)) : qMakePair(-1LL, -2LL);
            });
            // all > 0 makes sure the fixture had rows in each table; equal counts mean none
            // belongs to anyone else.
            QVERIFY2(all > 0 && all == owners, table);
        }
        // The token the old archive issued still signs in, to the owner.
        const QByteArray token = "hv_Vzid5vBzkc6BlYOhYZBJYHp7ckOSuX1L8FnJ8osFtAE";
        const auto me = upgraded.send("GET", QStringLiteral("/api/account"), {}, upgraded.bearer(token));
        QCOMPARE(me.status, 200);
        // The fixture's counts: two screenshots and three visits, all now the owner's.
        QCOMPARE(me.json(), (QJsonObject{{QStringLiteral("name"), OsUser::nameOf(OsUser::serviceUid())},
                                         {QStringLiteral("screenshots"), 2},
                                         {QStringLiteral("visits"), 3}}));
        // The fixture's one session carried over.
        QCOMPARE(upgraded.count("sessions"), 1);
        // A new session for the dashboard, since the fixture's session cookie is not known here.
        const auto cookie = upgraded.context().sessions.create(owner, QStringLiteral("test"));
        const TestServer::Headers headers{{"Cookie", "hv_session=" + *cookie}};
        // Each word is found in two rows of the fixture archive.
        for (const auto &[query, expected] : {qMakePair(QStringLiteral("sourdough"), 2),
                                              qMakePair(QStringLiteral("lighthouse"), 2),
                                              qMakePair(QStringLiteral("harvest"), 2)}) {
            const auto found = upgraded.send("GET", QStringLiteral("/dashboard/api/search?q=") + query, {}, headers);
            QCOMPARE(found.json().value(QStringLiteral("results")).toArray().size(), expected);
        }
    }
};

// Test main; upgradesArchiveWithoutAccounts asks TestBackend::current() which backend the run
// uses.
HALVEST_TEST_MAIN_BOTH_BACKENDS(TestServerAccounts, QGuiApplication)
#include "test_server_accounts.moc"
