/*
 * Checks the two pieces a browser sign-in relies on. SignInCallback::parse turns a callback URL
 * into a token and an optional state, or rejects it. PendingSignIn issues a state, builds the
 * browser URL that carries it, and later decides whether a returning callback's state is its own.
 * Table-driven rows feed the parser and the URL builder, while the pending tests drive begin,
 * matches and finish in order and use a short lifetime to watch the state expire. Each slot builds
 * its own PendingSignIn, so no state carries over between tests.
 */
#include "app/PendingSignIn.h"
#include "app/SignInCallback.h"

#include <QSysInfo>
#include <QTest>
#include <QUrlQuery>

#include <chrono>

using namespace std::chrono_literals;

// The callback URL rules and the pending sign-in they are checked against.
// The delegate's use of both, with a real engine, is in test_delegate.
class TestSignIn : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The token column doubles as the expected outcome: an empty token means parse must return
    // nothing, so no separate accept/reject column is needed. "-" marks an absent state so it
    // stays distinct from a present one.
    void callbackForms_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("token"); // empty: rejected
        QTest::addColumn<QString>("state"); // "-": none

        QTest::newRow("plain") << "halvest://auth-callback?token=hv_abc123"
                               << "hv_abc123"
                               << "-";
        QTest::newRow("path and other items ignored") << "halvest://auth-callback/any/path?x=1&token=hv_T"
                                                      << "hv_T"
                                                      << "-";
        QTest::newRow("with state") << "halvest://auth-callback?token=hv_T&state=s1"
                                    << "hv_T"
                                    << "s1";
        // Item order does not matter, and the state is percent-decoded too: "s%2F1" comes back as
        // "s/1".
        QTest::newRow("state first") << "halvest://auth-callback?state=s%2F1&token=hv_T"
                                     << "hv_T"
                                     << "s/1";
        QTest::newRow("percent-decoded token") << "halvest://auth-callback?token=hv_a%2Bb%3D"
                                               << "hv_a+b="
                                               << "-";
        // Only percent escapes are decoded: a literal "+" stays a plus rather than becoming a
        // space, so "hv_a+b" is returned unchanged.
        QTest::newRow("plus stays a plus") << "halvest://auth-callback?token=hv_a+b"
                                           << "hv_a+b"
                                           << "-";
        QTest::newRow("first token wins") << "halvest://auth-callback?token=hv_A&token=hv_B"
                                          << "hv_A"
                                          << "-";

        // The rows from here on all expect rejection even with a well-formed token. Scheme and
        // host are matched case-sensitively, and a port, user info or missing "//" authority each
        // fails.
        QTest::newRow("scheme upper case") << "HALVEST://auth-callback?token=hv_T"
                                           << ""
                                           << "-";
        QTest::newRow("scheme mixed case") << "Halvest://auth-callback?token=hv_T"
                                           << ""
                                           << "-";
        QTest::newRow("other scheme") << "https://auth-callback?token=hv_T"
                                      << ""
                                      << "-";
        QTest::newRow("other host") << "halvest://evil.example?token=hv_T"
                                    << ""
                                    << "-";
        QTest::newRow("host upper case") << "halvest://AUTH-CALLBACK?token=hv_T"
                                         << ""
                                         << "-";
        QTest::newRow("host with port") << "halvest://auth-callback:80?token=hv_T"
                                        << ""
                                        << "-";
        QTest::newRow("host with user") << "halvest://x@auth-callback?token=hv_T"
                                        << ""
                                        << "-";
        QTest::newRow("no host") << "halvest:auth-callback?token=hv_T"
                                 << ""
                                 << "-";
        QTest::newRow("no query") << "halvest://auth-callback"
                                  << ""
                                  << "-";
        QTest::newRow("empty query") << "halvest://auth-callback?"
                                     << ""
                                     << "-";
        QTest::newRow("no token item") << "halvest://auth-callback?tokens=hv_T"
                                       << ""
                                       << "-";
        // Only the first token item counts, so a bare or empty first "token" rejects the URL even
        // though a valid one follows.
        QTest::newRow("token without value first") << "halvest://auth-callback?token&token=hv_T"
                                                   << ""
                                                   << "-";
        QTest::newRow("empty token first") << "halvest://auth-callback?token=&token=hv_T"
                                           << ""
                                           << "-";
        // The token must begin with lowercase "hv_", and after decoding it may hold no CR, LF or
        // space.
        QTest::newRow("no prefix") << "halvest://auth-callback?token=abc"
                                   << ""
                                   << "-";
        QTest::newRow("prefix only in upper case") << "halvest://auth-callback?token=HV_abc"
                                                   << ""
                                                   << "-";
        QTest::newRow("line break in token") << "halvest://auth-callback?token=hv_a%0D%0AX-Evil:1"
                                             << ""
                                             << "-";
        QTest::newRow("space in token") << "halvest://auth-callback?token=hv_a%20b"
                                        << ""
                                        << "-";
        QTest::newRow("not a url") << "::::"
                                   << ""
                                   << "-";
        QTest::newRow("empty") << ""
                               << ""
                               << "-";
        // 9000 characters after the prefix must be refused; this row fixes no exact limit, only
        // that this length fails.
        QTest::newRow("oversized") << "halvest://auth-callback?token=hv_" + QString(9000, u'a') << ""
                                   << "-";
    }

    void callbackForms()
    {
        QFETCH(QString, url);
        QFETCH(QString, token);
        QFETCH(QString, state);
        const auto callback = SignInCallback::parse(url);
        QCOMPARE(callback.has_value(), !token.isEmpty());
        if (!callback)
            return;
        QCOMPARE(callback->token, token);
        // Presence is compared first and the value only when present, so the "-" marker never
        // reaches the value comparison.
        QCOMPARE(callback->state.has_value(), state != QLatin1String("-"));
        if (callback->state)
            QCOMPARE(*callback->state, state);
    }

    void pendingSignInMatchesOnlyItsOwnState()
    {
        PendingSignIn pending;
        QVERIFY(!pending.isPending());
        // Before begin, matches refuses everything, even nullopt, so a stateless callback is
        // accepted only while a sign-in is pending.
        QVERIFY(!pending.matches(std::nullopt));
        QVERIFY(!pending.matches(QStringLiteral("anything")));

        const QString state = pending.begin();
        // At least 20 characters, so the state cannot be guessed easily.
        QVERIFY(state.size() >= 20);
        // While pending, a callback with no state is accepted, but an empty QString is a present,
        // wrong state and fails. A one-character extension also fails, so the match is exact.
        QVERIFY(pending.matches(std::nullopt));
        QVERIFY(pending.matches(state));
        QVERIFY(!pending.matches(state + u'x'));
        QVERIFY(!pending.matches(QString()));
        // A second click keeps the state, so a tab opened by the first still works.
        QCOMPARE(pending.begin(), state);

        // finish ends the pending sign-in: the old state stops matching and the next begin issues
        // a fresh one.
        pending.finish();
        QVERIFY(!pending.isPending());
        QVERIFY(!pending.matches(state));
        // The next sign-in has a new state.
        QVERIFY(pending.begin() != state);
    }

    void pendingSignInExpires()
    {
        // 50 ms lifetime. QTRY_VERIFY polls with the event loop running until isPending turns
        // false, after which even a stateless callback is refused.
        PendingSignIn pending(50ms);
        const QString state = pending.begin();
        QVERIFY(pending.matches(state));
        QTRY_VERIFY(!pending.isPending());
        QVERIFY(!pending.matches(state));
        QVERIFY(!pending.matches(std::nullopt));
    }

    void signInUrl_data()
    {
        QTest::addColumn<QString>("endpoint");
        // An empty expectedBase means signInUrl must return no URL; the rows cover a missing
        // scheme, a non-http scheme, a malformed host and empty input.
        QTest::addColumn<QString>("expectedBase"); // empty: nothing to open
        QTest::newRow("local service") << "http://127.0.0.1:8750"
                                       << "http://127.0.0.1:8750/auth/desktop";
        QTest::newRow("hosted with path") << "https://example.org/halvest"
                                          << "https://example.org/halvest/auth/desktop";
        QTest::newRow("no scheme") << "example.org"
                                   << "";
        QTest::newRow("other scheme") << "file:///etc"
                                      << "";
        QTest::newRow("not a url") << "http://exa mple.org"
                                   << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void signInUrl()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, expectedBase);
        PendingSignIn pending;
        // signInUrl also starts the pending sign-in, which is why a refused endpoint must leave
        // nothing pending.
        const std::optional<QUrl> url = pending.signInUrl(endpoint);
        QCOMPARE(url.has_value(), !expectedBase.isEmpty());
        if (!url) {
            QVERIFY(!pending.isPending());
            return;
        }
        QCOMPARE(url->toString(QUrl::RemoveQuery), expectedBase);
        // The state sent in the URL is the one matches later accepts, which ties the browser round
        // trip to this PendingSignIn.
        const QString state = QUrlQuery(*url).queryItemValue(QStringLiteral("state"));
        QVERIFY(!state.isEmpty());
        QVERIFY(pending.matches(state));
        // The other query items are a fixed client name, a non-empty version and the machine's
        // host name as the device.
        QCOMPARE(QUrlQuery(*url).queryItemValue(QStringLiteral("client")), QStringLiteral("Halvest"));
        QVERIFY(!QUrlQuery(*url).queryItemValue(QStringLiteral("version")).isEmpty());
        QCOMPARE(QUrlQuery(*url).queryItemValue(QStringLiteral("device")), QSysInfo::machineHostName());
    }
};

// The GUI-less main runs the slots under a core application, which the QTRY polling needs for its
// event loop.
QTEST_GUILESS_MAIN(TestSignIn)
#include "test_signin.moc"
