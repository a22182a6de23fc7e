#include "OnboardingWindowController.h"

#include "OnboardingFlow.h"
#include "ViewActions.h"
#include "ViewEngine.h"
#include "core/engine/SyncEngine.h"
#include "core/log/DebugLog.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Halvest_Views_OnboardingPlugin)

OnboardingWindowController::OnboardingWindowController(SyncEngine &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{ }

OnboardingWindowController::~OnboardingWindowController()
{
    delete m_window.data();
}

QQuickItem *OnboardingWindowController::rootItem() const
{
    return m_window ? m_window->rootObject() : nullptr;
}

void OnboardingWindowController::show()
{
    if (m_window) {
        m_window->showNormal();
        m_window->raise();
        // On Wayland Qt asks for an XDG activation token (or uses the one
        // handed over by a second `halvest`) so the window may take focus.
        m_window->requestActivate();
        return;
    }
    open();
}

void OnboardingWindowController::open()
{
    if (!m_actions) {
        debugLog(QStringLiteral("onboarding window requested before its actions were set"));
        return;
    }
    // The view makes (and destroys) a QML engine of its own.
    auto *view = new QQuickView;
    ViewEngine::configure(*view->engine());
    // A fresh flow per window: a reopened window starts at the welcome page.
    auto *flow = new OnboardingFlow(m_engine, view);
    connect(flow, &OnboardingFlow::finished, this, &OnboardingWindowController::finish);

    // Title bar and close button only: no resizing, no minimising.
    view->setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    view->setTitle(QStringLiteral("Welcome to Halvest"));
    const QSize size(kWidth, kHeight);
    view->setMinimumSize(size);
    view->setMaximumSize(size);
    view->resize(size);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setColor(QGuiApplication::palette().color(QPalette::Window));
    view->setInitialProperties({
        {QStringLiteral("syncEngine"), QVariant::fromValue(&m_engine)},
        {QStringLiteral("actions"), QVariant::fromValue(m_actions)},
        {QStringLiteral("flow"), QVariant::fromValue(flow)},
    });
    view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Halvest/Views/Onboarding/OnboardingRootView.qml")));
    if (view->status() == QQuickView::Error) {
        for (const QQmlError &error : view->errors())
            qWarning("%s", qPrintable(error.toString()));
    }

    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        view->setScreen(screen);
        QRect frame(QPoint(), size);
        frame.moveCenter(screen->availableGeometry().center());
        view->setPosition(frame.topLeft());
    }
    view->installEventFilter(this);

    m_window = view;
    m_flow = flow;
    view->show();
    view->raise();
    view->requestActivate();
}

bool OnboardingWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close && watched == m_window.data())
        windowWillClose();
    return QObject::eventFilter(watched, event);
}

void OnboardingWindowController::finish()
{
    m_engine.markOnboardingComplete();
    // The last page's button is still delivering its click: hide now, and
    // let the window be destroyed once that is over.
    if (m_window)
        m_window->hide();
    windowWillClose();
}

void OnboardingWindowController::windowWillClose()
{
    QQuickView *view = m_window.data();
    if (!view)
        return;
    m_window = nullptr;
    m_flow = nullptr;
    view->removeEventFilter(this);
    view->deleteLater();
}
