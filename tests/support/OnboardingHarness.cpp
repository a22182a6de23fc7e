/*
 * Builds the onboarding window the way the application does, on a given engine, and drives its QML
 * view for tests. The harness owns a recording URL opener, an access probe and a pending sign-in,
 * and hands them to a ViewActions object that is tied to the window controller. Lookups go through
 * ViewProbe against the controller's root item, and clicks are real mouse events sent to its
 * window. The static helpers write three browser profiles into the test's home and list the refs a
 * test should expect for them.
 */
#include "OnboardingHarness.h"

#include "BrowserFixtures.h"
#include "TestSupport.h"
#include "ViewProbe.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

OnboardingHarness::OnboardingHarness(SyncEngine &engine)
{
    // The controller must exist first because ViewActions takes a reference to it; the controller
    // then gets a pointer back to the actions, so each refers to the other.
    m_controller = std::make_unique<OnboardingWindowController>(engine);
    m_actions = std::make_unique<ViewActions>(m_opener, m_fullDiskAccess, m_pendingSignIn, *m_controller);
    m_controller->setViewActions(m_actions.get());
}

OnboardingHarness::~OnboardingHarness()
{
    // m_actions is declared after m_controller and would otherwise be destroyed first; resetting
    // here makes the controller, which holds a pointer to the actions, go before them.
    m_controller.reset();
    // Closed windows go with the next deferred deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool OnboardingHarness::show()
{
    m_controller->show();
    // False when the controller made no window, or the window was not exposed within QTest's
    // default wait.
    return window() && QTest::qWaitForWindowExposed(window());
}

bool OnboardingHarness::click(const QString &objectName)
{
    QQuickItem *item = root() ? ViewProbe::find(root(), objectName) : nullptr;
    // Disabled items count as absent, so a click is never sent to a control that would ignore it.
    if (!item || !item->isEnabled())
        return false;
    ViewProbe::click(window(), item);
    return true;
}

bool OnboardingHarness::clickWhenShown(const QString &objectName)
{
    // Polls with event processing until the item is visible and enabled or QTest's default timeout
    // passes; click() then looks the item up again.
    const bool shown = QTest::qWaitFor([&] {
        QQuickItem *item = root() ? ViewProbe::find(root(), objectName) : nullptr;
        return item && item->isEnabled();
    });
    return shown && click(objectName);
}

QList<bool> OnboardingHarness::progress() const
{
    QList<bool> reached;
    // One entry per flow step; findAny also reads hidden bars, and a missing bar reads as false.
    // With four steps and bars 0 and 1 reached, the result is {true, true, false, false}.
    for (int i = 0; i < OnboardingFlow::stepCount(); ++i) {
        QQuickItem *bar = ViewProbe::findAny(root(), QStringLiteral("progressBar%1").arg(i));
        reached.append(bar && bar->property("reached").toBool());
    }
    return reached;
}

int OnboardingHarness::visibleNormalWindows()
{
    int count = 0;
    for (const QWindow *window : QGuiApplication::topLevelWindows()) {
        // type() compares the masked window type, so dialogs, popups and tool windows are not
        // counted.
        if (window->isVisible() && window->type() == Qt::Window)
            ++count;
    }
    return count;
}

bool OnboardingHarness::createThreeProfiles()
{
    using namespace BrowserFixtures;
    // Visits are stamped one minute in the past, in UTC.
    const qint64 minuteAgo = QDateTime::currentSecsSinceEpoch() - 60;
    const QDateTime when = QDateTime::fromSecsSinceEpoch(minuteAgo, Qt::UTC);
    // The && chain stops at the first file that could not be written. The shared Local State file
    // names the two profiles of the first browser kind.
    return createChromiumHistory(historyPath(BrowserKind::chrome, QStringLiteral("Default")),
                                 {{QStringLiteral("https://example.org/personal"), QStringLiteral("Personal page"), 1,
                                   chromiumTime(when)}})
        && createChromiumHistory(
               historyPath(BrowserKind::chrome, QStringLiteral("Profile 1")),
               {{QStringLiteral("https://example.org/work"), QStringLiteral("Work page"), 2, chromiumTime(when)}})
        && TestSupport::writeFile(profileFolder(BrowserKind::chrome, QStringLiteral("Local State")),
                                  localState({{QStringLiteral("Default"), QStringLiteral("Personal")},
                                              {QStringLiteral("Profile 1"), QStringLiteral("Work")}}))
        && createFirefoxPlaces(
               historyPath(BrowserKind::firefox, QStringLiteral("k3x9f2ab.default-release")),
               {{QStringLiteral("https://example.org/fox"), QStringLiteral("Fox page"), 1, firefoxTime(when)}});
}

const QList<BrowserProfileRef> &OnboardingHarness::threeProfiles()
{
    // Built once; the folders and display names must stay in step with what createThreeProfiles
    // writes.
    static const QList<BrowserProfileRef> profiles{
        {BrowserKind::chrome, QStringLiteral("Default"), QStringLiteral("Google Chrome — Personal")},
        {BrowserKind::chrome, QStringLiteral("Profile 1"), QStringLiteral("Google Chrome — Work")},
        {BrowserKind::firefox, QStringLiteral("k3x9f2ab.default-release"), QStringLiteral("Firefox — Default-release")},
    };
    return profiles;
}
