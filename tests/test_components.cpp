/*
 * Shows each shared QML component inside a fixed 340 by 300 item in a real window. It then checks
 * sizes, colours, animation state and pointer handling through probe helpers that find items,
 * hover, click and save screens. show builds a fresh view for every test, replacing the previous
 * one. themeColour evaluates a theme expression in a throwaway object, so the expected colours
 * come from the same engine the components use. The engine is configured in initTestCase before
 * either helper creates anything.
 */
#include "support/ViewProbe.h"

#include "app/ViewEngine.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

using namespace ViewProbe;

namespace {

// Channels are compared as fractions within 0.01, so a difference of up to about 2.5 steps out of
// 255 still counts as the same colour.
bool sameColour(const QColor &a, const QColor &b)
{
    return qAbs(a.redF() - b.redF()) < 0.01 && qAbs(a.greenF() - b.greenF()) < 0.01
        && qAbs(a.blueF() - b.blueF()) < 0.01 && qAbs(a.alphaF() - b.alphaF()) < 0.01;
}

} // namespace

// The shared components on their own, in the edge cases where they could
// look or behave wrong.
class TestComponents : public QObject
{
    Q_OBJECT

    QQmlEngine m_engine;
    std::unique_ptr<QQuickView> m_view;

    // Component errors are only logged, so callers check the returned root themselves. nullptr
    // comes back when the window is never exposed.
    QQuickItem *show(const QByteArray &body)
    {
        m_view = std::make_unique<QQuickView>(&m_engine, nullptr);
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport Halvest.Views\nItem { width: 340; height: 300\n" + body + "\n}",
                          QUrl(QStringLiteral("qrc:/test.qml")));
        m_view->setContent(QUrl(), &component, component.create());
        if (!component.errors().isEmpty())
            qWarning() << component.errors();
        m_view->show();
        if (!QTest::qWaitForWindowExposed(m_view.get()))
            return nullptr;
        return m_view->rootObject();
    }

    // Returns an invalid QColor when the object cannot be created. The created object is deleted
    // when the function returns.
    QColor themeColour(const char *expression)
    {
        QQmlComponent component(&m_engine);
        component.setData(QByteArray("import QtQuick\nimport Halvest.Views\nQtObject { property color c: ") + expression
                              + " }",
                          QUrl(QStringLiteral("qrc:/colour.qml")));
        std::unique_ptr<QObject> object(component.create());
        return object ? object->property("c").value<QColor>() : QColor();
    }

private Q_SLOTS:
    // Configures the shared engine once, before any test builds QML with it.
    void initTestCase() { ViewEngine::configure(m_engine); }

    void ghostButtonUnderlinesItsLabelOnHover()
    {
        QQuickItem *root
            = show("GhostButton { objectName: 'plain'; title: 'Cancel' }\n"
                   "GhostButton { objectName: 'link'; y: 40; title: 'Cancel'; systemImage: 'arrow.up.right' }");
        QVERIFY(root);
        QQuickItem *plain = find(root, QStringLiteral("plain"));
        QQuickItem *link = find(root, QStringLiteral("link"));
        QQuickItem *underline = findAny(plain, QStringLiteral("underline"));
        const QStringList texts = visibleTexts(plain);
        QCOMPARE(texts, QStringList{QStringLiteral("Cancel")});
        // As wide as the title alone; the symbol makes the other one wider.
        QQuickItem *title = nullptr;
        // The loop keeps the last QQuickText child. The test treats it as the title after checking
        // that Cancel is the plain button's only visible text.
        for (QQuickItem *item : plain->findChildren<QQuickItem *>()) {
            if (item->inherits("QQuickText"))
                title = item;
        }
        QVERIFY(title);
        // The underline must match the title alone, while the button with a symbol must be more
        // than 5 px wider.
        QCOMPARE(underline->width(), title->width());
        QVERIFY(findAny(link, QStringLiteral("underline"))->width() > underline->width() + 5);

        // Opacity starts at 0 and is awaited with QTRY after hover, because the change may
        // animate.
        QCOMPARE(underline->opacity(), 0.0);
        hover(m_view.get(), plain);
        QVERIFY(plain->property("hovering").toBool());
        QTRY_COMPARE(underline->opacity(), 1.0);
        QTRY_VERIFY(sameColour(title->property("color").value<QColor>(), themeColour("Theme.accent")));
    }

    void disabledIconButtonIgnoresThePointerButShowsItsTooltip()
    {
        // The clicks counter inside the QML records whether onClicked ever fired.
        QQuickItem *root = show("IconButton { objectName: 'button'; systemName: 'arrow.clockwise'; help: 'Sync now';"
                                " disabled: true; property int clicks: 0; onClicked: clicks++ }");
        QVERIFY(root);
        QQuickItem *button = find(root, QStringLiteral("button"));
        hover(m_view.get(), button);
        // A disabled button must still report hovering and show its tooltip, while its colours
        // switch to the ghost ink and a faint primary fill.
        QTRY_VERIFY(button->property("hovering").toBool());
        QVERIFY(button->property("tooltipShown").toBool());
        QVERIFY(sameColour(button->property("symbolColor").value<QColor>(), themeColour("Theme.inkGhost")));
        QVERIFY(sameColour(button->property("fillColor").value<QColor>(), themeColour("Theme.primaryAt(0.05)")));
        // The click lands, but it must not reach onClicked while the button is disabled.
        click(m_view.get(), button);
        QCOMPARE(button->property("clicks").toInt(), 0);

        // Re-enabling changes the colours at once, with no waiting, and lets the next click
        // through.
        button->setProperty("disabled", false);
        QVERIFY(sameColour(button->property("symbolColor").value<QColor>(), themeColour("Theme.accent")));
        QVERIFY(sameColour(button->property("fillColor").value<QColor>(), themeColour("Theme.accentSoft")));
        click(m_view.get(), button);
        QCOMPARE(button->property("clicks").toInt(), 1);
    }

    void pulseDotStartsOnlyWhenItAppearsAnimating()
    {
        QQuickItem *root = show("PulseDot { objectName: 'live'; animating: true }\n"
                                "PulseDot { objectName: 'still'; x: 40; animating: false }");
        QVERIFY(root);
        QQuickItem *live = find(root, QStringLiteral("live"));
        QQuickItem *still = find(root, QStringLiteral("still"));
        // Only the dot that was animating when it appeared starts its halo.
        QVERIFY(live->property("haloRunning").toBool());
        QVERIFY(!still->property("haloRunning").toBool());

        // Stopping returns the halo to rest at once, from wherever the pulse
        // had taken it.
        QQuickItem *halo = live->childItems().value(0);
        // value(0) gives nullptr when the dot has no child items, so this check guards the halo
        // taken as its first child.
        QVERIFY(halo);
        // Waits until the pulse has moved the halo off its rest values before stopping it.
        QTRY_VERIFY(halo->scale() > 1.0 && halo->opacity() < 0.8);
        live->setProperty("animating", false);
        QVERIFY(!live->property("haloRunning").toBool());
        // The rest value is 0.9 for both scale and opacity.
        QCOMPARE(halo->scale(), 0.9);
        QCOMPARE(halo->opacity(), 0.9);

        // One that appeared still does not start later...
        still->setProperty("animating", true);
        // Setting animating afterwards is not enough. Hiding and showing the window again counts
        // as appearing anew, and only then does the halo start.
        QVERIFY(!still->property("haloRunning").toBool());
        // ...until it appears anew.
        m_view->hide();
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        QTRY_VERIFY(still->property("haloRunning").toBool());
    }

    void eyebrowIsCapitalisedWithFixedTracking()
    {
        QQuickItem *root = show("EyebrowText { objectName: 'eyebrow'; text: 'Last Sync' }");
        QVERIFY(root);
        QQuickItem *eyebrow = find(root, QStringLiteral("eyebrow"));
        // The text property keeps the given case, so the capitals come from the font, not from
        // changed text.
        QCOMPARE(eyebrow->property("text").toString(), QStringLiteral("Last Sync"));
        const QFont font = eyebrow->property("font").value<QFont>();
        // The 0.02 tolerance around 1.6 allows one 1/64 px step, which is about 0.016.
        QCOMPARE(font.capitalization(), QFont::AllUppercase);
        QVERIFY(qAbs(font.letterSpacing() - 1.6) < 0.02); // stored in 1/64 px
        QCOMPARE(font.letterSpacingType(), QFont::AbsoluteSpacing);
    }

    void bannerGrowsWithItsDetail()
    {
        QQuickItem *root = show(
            "InlineBanner { objectName: 'short'; width: 304; icon: 'lock.shield'; title: 'Browser history is paused';"
            " detail: 'Short.'; cta: 'Open Settings' }\n"
            "InlineBanner { objectName: 'long'; y: 120; width: 304; icon: 'lock.shield'; title: 'Browser history is "
            "paused';"
            " detail: 'A much longer explanation that has to wrap over several lines in a card this narrow, and "
            "then some more words so that it takes three or four lines at least.'; cta: 'Open Settings' }");
        QVERIFY(root);
        QQuickItem *shortBanner = find(root, QStringLiteral("short"));
        QQuickItem *longBanner = find(root, QStringLiteral("long"));
        // Both banners are 304 wide, so only the longer detail wrapping can make the second more
        // than 20 px taller. The call to action must stay visible either way.
        QVERIFY(longBanner->implicitHeight() > shortBanner->implicitHeight() + 20);
        QVERIFY(visibleTexts(longBanner).contains(QStringLiteral("Open Settings")));
        // The test fails if the screenshot under this name cannot be saved.
        QVERIFY(saveScreen(m_view.get(), QStringLiteral("components-banners")));
    }
};

// QTEST_MAIN is used rather than the GUI-less form, because these tests open real windows.
QTEST_MAIN(TestComponents)
#include "test_components.moc"
