/*
 * Table-driven QTest cases for the tray application's small pure helpers: SyncStatus::decide, with
 * MenuBarIcon's symbol and tooltip for its result, PopoverPlacement::place, RelativeTime::phrase
 * and the Symbols table. Each `_data` slot fills rows that QTest feeds one at a time into the slot
 * of the same name, which reads them with QFETCH and compares computed values with the row's
 * columns. The slots share no state, except that the last test changes the process-wide icon theme
 * settings.
 */
#include "app/MenuBarIcon.h"
#include "app/PopoverPlacement.h"
#include "app/RelativeTime.h"
#include "app/Symbols.h"

#include <QIcon>
#include <QTest>
#include <QTimeZone>

// Without this declaration QTest::addColumn and QFETCH cannot hold SyncStatus::Inputs in a data
// table.
Q_DECLARE_METATYPE(SyncStatus::Inputs)

// The small pure pieces of the tray application: tray symbol, popover
// placement, relative times and the symbol table.
class TestAppParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The one status the panel and the tray show, from the engine's state,
    // and the tray's symbol for it.
    void status_data()
    {
        using S = SyncStatus::State;
        // The order of the columns must match the order of the values each newRow streams in.
        QTest::addColumn<SyncStatus::Inputs>("inputs");
        QTest::addColumn<SyncStatus::State>("state");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tone");
        QTest::addColumn<QString>("help");
        QTest::addColumn<QString>("symbol");
        // An authenticated Inputs with every other field at its default is the baseline. Most rows
        // copy it, or a row derived from it, and change one or two fields, so each row isolates
        // one rule.
        SyncStatus::Inputs well;
        well.isAuthenticated = true;
        const QString listening = QStringLiteral("Listening");
        QTest::newRow("well") << well << S::well << listening << "live"
                              << ""
                              << "books.vertical";

        auto screenshots = well;
        screenshots.isSyncing = true;
        QTest::newRow("screenshots") << screenshots << S::syncing << "Indexing screenshots…"
                                     << "accent"
                                     << ""
                                     << "arrow.triangle.2.circlepath";
        auto both = screenshots;
        both.isSyncingHistory = true;
        both.unreachableAddress = QStringLiteral("127.0.0.1:8750");
        // A run in progress takes precedence over an earlier unreachable address: the state stays
        // syncing, the text names both kinds of run, and help stays empty.
        QTest::newRow("a run wins over an old failure") << both << S::syncing << "Indexing screenshots & history…"
                                                        << "accent"
                                                        << ""
                                                        << "arrow.triangle.2.circlepath";
        auto history = well;
        history.isSyncingHistory = true;
        // An error during a history run goes into help while the state, text and symbol stay those
        // of syncing.
        history.lastError = QStringLiteral("Failed to update login item: x");
        QTest::newRow("history with an error") << history << S::syncing << "Indexing history…"
                                               << "accent"
                                               << "Failed to update login item: x"
                                               << "arrow.triangle.2.circlepath";

        auto paused = well;
        paused.isPaused = true;
        QTest::newRow("paused") << paused << S::paused << "Paused"
                                << "warn"
                                << ""
                                << "pause.fill";

        auto local = well;
        local.unreachableAddress = QStringLiteral("127.0.0.1:8750");
        local.unreachableIsLocal = true;
        // lastError is set, but help gives the local start instruction instead: an unreachable
        // service outranks the error.
        local.lastError = QStringLiteral("ignored while unreachable");
        QTest::newRow("local service down")
            << local << S::serviceUnreachable << "Can't reach the archive service at 127.0.0.1:8750"
            << "alarm"
            << "Start the archive service on this computer. With the installed units, run:\n"
               "systemctl --user start halvest-server.socket"
            << "exclamationmark.triangle";
        // unreachableIsLocal is left false, so help gives the network advice rather than the
        // systemctl command.
        auto remote = well;
        remote.unreachableAddress = QStringLiteral("archive.example.org:443");
        QTest::newRow("remote service down")
            << remote << S::serviceUnreachable << "Can't reach the archive service at archive.example.org:443"
            << "alarm"
            << "Check your network connection; Halvest tries again at the next sync."
            << "exclamationmark.triangle";

        auto error = well;
        error.lastError = QStringLiteral("Screenshots access denied.");
        QTest::newRow("error") << error << S::error << "Needs attention"
                               << "alarm"
                               << "Screenshots access denied."
                               << "exclamationmark.triangle";

        // A fresh Inputs leaves isAuthenticated false, and the lastError set here must not appear
        // in help.
        SyncStatus::Inputs signedOut;
        signedOut.lastError = QStringLiteral("not shown while signed out");
        QTest::newRow("signed out") << signedOut << S::signedOut << "Signed out"
                                    << "warn"
                                    << ""
                                    << "books.vertical";
        auto revoked = signedOut;
        revoked.signInRevoked = true;
        QTest::newRow("revoked") << revoked << S::notAuthorised << "Signed out by the archive service"
                                 << "alarm"
                                 << "Your sign-in was revoked or has expired. Sign in again."
                                 << "exclamationmark.triangle";
        // Built on the revoked row, so credentialStoreMissing must win over signInRevoked.
        auto noKeyring = revoked;
        noKeyring.credentialStoreMissing = true;
        QTest::newRow("no keyring") << noKeyring << S::credentialStoreMissing << "Can't keep your sign-in"
                                    << "alarm"
                                    << "Halvest keeps your sign-in in your desktop's keyring (Secret Service), which "
                                       "is not available. Install and start GNOME Keyring (gnome-keyring) or "
                                       "KWallet, make sure it is unlocked, then sign in again."
                                    << "exclamationmark.triangle";
    }

    void status()
    {
        QFETCH(SyncStatus::Inputs, inputs);
        QFETCH(SyncStatus::State, state);
        QFETCH(QString, text);
        QFETCH(QString, tone);
        QFETCH(QString, help);
        QFETCH(QString, symbol);
        const SyncStatus status = SyncStatus::decide(inputs);
        // Pulsing follows from the expected values. For example, "well" has empty help and tone
        // "live", so it pulses, while "error" has tone "alarm" and does not.
        QCOMPARE(status.state, state);
        QCOMPARE(status.text, text);
        QCOMPARE(status.tone, tone);
        QCOMPARE(status.help, help);
        // The halo pulses only while nothing waits for the user.
        QCOMPARE(status.pulsing, state == SyncStatus::State::syncing || (help.isEmpty() && tone != "alarm"));
        QCOMPARE(MenuBarIcon::symbolFor(status.state), symbol);
        // The tooltip starts with "Halvest: " plus the status text. When help is empty, the
        // contains check below always passes.
        QVERIFY(MenuBarIcon::toolTipFor(status).startsWith(QStringLiteral("Halvest: ") + text));
        QCOMPARE(MenuBarIcon::toolTipFor(status).contains(help), true);
    }

    // Screenshots given up on are told whatever the state, in the panel and the tray.
    void unsentScreenshots()
    {
        SyncStatus::Inputs inputs;
        inputs.isAuthenticated = true;
        // With no unsendable screenshots the message is empty, not "0 screenshots".
        QCOMPARE(SyncStatus::decide(inputs).unsent, QString());
        inputs.unsendableScreenshots = 1;
        QCOMPARE(SyncStatus::decide(inputs).unsent, QStringLiteral("1 screenshot could not be sent"));
        inputs.unsendableScreenshots = 3;
        // Pausing shows that the unsent message survives a change of state, uses the plural form,
        // and is added to the tooltip after a newline.
        inputs.isPaused = true;
        const SyncStatus paused = SyncStatus::decide(inputs);
        QCOMPARE(paused.state, SyncStatus::State::paused);
        QCOMPARE(paused.unsent, QStringLiteral("3 screenshots could not be sent"));
        QVERIFY(MenuBarIcon::toolTipFor(paused).endsWith(QStringLiteral("\n3 screenshots could not be sent")));
    }

    void placement_data()
    {
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        const QRect screen(0, 0, 1920, 1080);
        // 830 is the pointer's x of 1000 minus half the width of 340, and y is pinned to the top
        // of the available area at 30.
        QTest::newRow("top bar, centred under pointer")
            << QPoint(1000, 10) << QSize(340, 400) << QRect(0, 30, 1920, 1050) << QRect(830, 30, 340, 400);
        // Near the bottom the popover sits above the pointer: 1040 (the available bottom) minus
        // the height of 400 gives 640.
        QTest::newRow("bottom panel, above pointer")
            << QPoint(1000, 1070) << QSize(340, 400) << QRect(0, 0, 1920, 1040) << QRect(830, 640, 340, 400);
        // 1915 minus 170 would overflow the screen, so x is clamped to 1920 minus 340, which is
        // 1580. The y of 16 is the pointer's 10 plus 6, an offset also seen in the left-edge row
        // (500 becomes 506).
        QTest::newRow("right edge") << QPoint(1915, 10) << QSize(340, 400) << screen << QRect(1580, 16, 340, 400);
        QTest::newRow("left edge") << QPoint(3, 500) << QSize(340, 400) << screen << QRect(0, 506, 340, 400);
        // The centred x of 1830 would fall on the first screen, so it is clamped to the second
        // screen's left edge at 1920.
        QTest::newRow("second screen") << QPoint(2000, 10) << QSize(340, 300) << QRect(1920, 0, 1280, 1024)
                                       << QRect(1920, 16, 340, 300);
        // A popover larger than the available area comes back as exactly that area.
        QTest::newRow("screen too small")
            << QPoint(100, 100) << QSize(340, 600) << QRect(0, 0, 320, 240) << QRect(0, 0, 320, 240);
    }

    void placement()
    {
        QFETCH(QPoint, cursor);
        QFETCH(QSize, size);
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        const QRect placed = PopoverPlacement::place(cursor, size, available);
        QCOMPARE(placed, expected);
        // Every placement, clamped or not, must lie inside the available rectangle.
        QVERIFY(available.contains(placed));
    }

    void relativeTime_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("phrase");
        QTest::newRow("now") << qint64(0) << "just now";
        QTest::newRow("slightly ahead") << qint64(-3) << "just now";
        QTest::newRow("seconds") << qint64(12) << "12 sec ago";
        // 5 min 59 s reads "5 min": units are truncated, not rounded.
        QTest::newRow("minutes") << qint64(5 * 60 + 59) << "5 min ago";
        QTest::newRow("hours") << qint64(3 * 3600) << "3 hr ago";
        QTest::newRow("one day") << qint64(86400 + 5) << "1 day ago";
        QTest::newRow("days") << qint64(3 * 86400) << "3 days ago";
        // 15 days gives 2 weeks, again truncated.
        QTest::newRow("weeks") << qint64(15 * 86400) << "2 wk ago";
        // Times in the future beyond a few seconds read "in …", while -3 s still counts as "just
        // now".
        QTest::newRow("ahead") << qint64(-240) << "in 4 min";
    }

    void relativeTime()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, phrase);
        // A fixed UTC moment keeps the phrases independent of the clock and the local time zone.
        const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
        QCOMPARE(RelativeTime::phrase(now.addSecs(-secondsAgo), now), phrase);
        // An invalid QDateTime gives an empty phrase.
        QVERIFY(RelativeTime::phrase(QDateTime(), now).isEmpty());
    }

    // Without an icon theme (as here, in a bare HOME) every symbol must still
    // draw, from our own SVGs.
    void everySymbolDrawsWithoutATheme()
    {
        // With no search paths and a theme that does not exist, only the bundled fallback SVGs can
        // supply pixels. These settings apply to the whole process.
        QIcon::setThemeSearchPaths({});
        QIcon::setThemeName(QStringLiteral("no-such-theme"));
        // The floor of 15 keeps an empty or shrunken table from letting the loop pass without
        // checking anything.
        QVERIFY(Symbols::names().size() >= 15);
        for (const QString &symbol : Symbols::names()) {
            QVERIFY2(!Symbols::themeName(symbol).isEmpty(), qPrintable(symbol));
            QVERIFY2(QFile::exists(Symbols::fallbackPath(symbol)), qPrintable(symbol));
            // Each symbol is tinted red at 20×20. Every pixel with any alpha must be strongly red,
            // which shows the tint reaches all painted pixels.
            const QImage image = Symbols::tinted(symbol, QSize(20, 20), Qt::red);
            int painted = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    if (pixel.alpha() > 0) {
                        ++painted;
                        QVERIFY2(pixel.red() > 200 && pixel.green() < 30, qPrintable(symbol));
                    }
                }
            }
            // More than 10 painted pixels rules out an image that is blank or nearly blank.
            QVERIFY2(painted > 10, qPrintable(symbol));
        }
        // An unknown name gives a null icon and an empty theme name, not a placeholder.
        QVERIFY(Symbols::icon(QStringLiteral("no.such.symbol")).isNull());
        QVERIFY(Symbols::themeName(QStringLiteral("no.such.symbol")).isEmpty());
    }
};

// QTEST_MAIN supplies main(). The moc include is needed because this Q_OBJECT class is defined in
// a .cpp file.
QTEST_MAIN(TestAppParts)
#include "test_app_parts.moc"
