#include "app/MenuBarIcon.h"
#include "app/PopoverPlacement.h"
#include "app/RelativeTime.h"
#include "app/Symbols.h"

#include <QIcon>
#include <QTest>
#include <QTimeZone>

// The small pure pieces of the tray application: tray symbol, popover
// placement, relative times and the symbol table.
class TestAppParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void menuBarIcon_data()
    {
        QTest::addColumn<bool>("syncing");
        QTest::addColumn<bool>("history");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("idle") << false << false << false << "books.vertical";
        QTest::newRow("screenshots") << true << false << false << "arrow.triangle.2.circlepath";
        QTest::newRow("history wins over error") << false << true << true << "arrow.triangle.2.circlepath";
        QTest::newRow("error") << false << false << true << "exclamationmark.triangle";
    }

    void menuBarIcon()
    {
        QFETCH(bool, syncing);
        QFETCH(bool, history);
        QFETCH(bool, error);
        QFETCH(QString, symbol);
        QCOMPARE(MenuBarIcon::symbolFor(syncing, history, error), symbol);
    }

    void placement_data()
    {
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        const QRect screen(0, 0, 1920, 1080);
        QTest::newRow("top bar, centred under pointer")
            << QPoint(1000, 10) << QSize(340, 400) << QRect(0, 30, 1920, 1050) << QRect(830, 30, 340, 400);
        QTest::newRow("bottom panel, above pointer")
            << QPoint(1000, 1070) << QSize(340, 400) << QRect(0, 0, 1920, 1040) << QRect(830, 640, 340, 400);
        QTest::newRow("right edge") << QPoint(1915, 10) << QSize(340, 400) << screen << QRect(1580, 16, 340, 400);
        QTest::newRow("left edge") << QPoint(3, 500) << QSize(340, 400) << screen << QRect(0, 506, 340, 400);
        QTest::newRow("second screen") << QPoint(2000, 10) << QSize(340, 300) << QRect(1920, 0, 1280, 1024)
                                       << QRect(1920, 16, 340, 300);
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
        QVERIFY(available.contains(placed));
    }

    void relativeTime_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("phrase");
        QTest::newRow("now") << qint64(0) << "just now";
        QTest::newRow("slightly ahead") << qint64(-3) << "just now";
        QTest::newRow("seconds") << qint64(12) << "12 sec ago";
        QTest::newRow("minutes") << qint64(5 * 60 + 59) << "5 min ago";
        QTest::newRow("hours") << qint64(3 * 3600) << "3 hr ago";
        QTest::newRow("one day") << qint64(86400 + 5) << "1 day ago";
        QTest::newRow("days") << qint64(3 * 86400) << "3 days ago";
        QTest::newRow("weeks") << qint64(15 * 86400) << "2 wk ago";
        QTest::newRow("ahead") << qint64(-240) << "in 4 min";
    }

    void relativeTime()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, phrase);
        const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
        QCOMPARE(RelativeTime::phrase(now.addSecs(-secondsAgo), now), phrase);
        QVERIFY(RelativeTime::phrase(QDateTime(), now).isEmpty());
    }

    // Without an icon theme (as here, in a bare HOME) every symbol must still
    // draw, from our own SVGs.
    void everySymbolDrawsWithoutATheme()
    {
        QIcon::setThemeSearchPaths({});
        QIcon::setThemeName(QStringLiteral("no-such-theme"));
        QVERIFY(Symbols::names().size() >= 15);
        for (const QString &symbol : Symbols::names()) {
            QVERIFY2(!Symbols::themeName(symbol).isEmpty(), qPrintable(symbol));
            QVERIFY2(QFile::exists(Symbols::fallbackPath(symbol)), qPrintable(symbol));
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
            QVERIFY2(painted > 10, qPrintable(symbol));
        }
        QVERIFY(Symbols::icon(QStringLiteral("no.such.symbol")).isNull());
        QVERIFY(Symbols::themeName(QStringLiteral("no.such.symbol")).isEmpty());
    }
};

QTEST_MAIN(TestAppParts)
#include "test_app_parts.moc"
