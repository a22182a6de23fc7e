#include "PopoverWindow.h"

#include "PopoverPlacement.h"
#include "ViewActions.h"
#include "ViewEngine.h"
#include "core/engine/SyncEngine.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QtMath>

#include <algorithm>

namespace {

// A click on the tray takes focus from the open panel before the click
// itself arrives; a click this soon after means "close", not "open again".
constexpr qint64 kToggleGraceMs = 300;

// A Wayland client cannot place its windows: a frameless panel would open
// wherever the compositor drops it (a corner), looking lost. There the panel
// is an ordinary titled window, with the app's name and icon, that the
// compositor places; it still closes when it loses focus.
bool clientPlacesWindows()
{
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

Qt::WindowFlags panelFlags()
{
    return clientPlacesWindows() ? Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint : Qt::Window;
}

} // namespace

PopoverWindow::PopoverWindow(SyncEngine &engine, ViewActions &actions, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_actions(actions)
{ }

PopoverWindow::~PopoverWindow()
{
    // The view's items refer to the engine's types: they go first.
    m_view.reset();
}

QQuickView &PopoverWindow::ensureView()
{
    if (m_view)
        return *m_view;
    m_qmlEngine = std::make_unique<QQmlEngine>();
    ViewEngine::configure(*m_qmlEngine);
    m_view = std::make_unique<QQuickView>(m_qmlEngine.get(), nullptr);
    m_view->setTitle(QStringLiteral("Halvest"));
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    m_view->setColor(QGuiApplication::palette().color(QPalette::Window));
    m_view->setInitialProperties({
        {QStringLiteral("syncEngine"), QVariant::fromValue(&m_engine)},
        {QStringLiteral("actions"), QVariant::fromValue(&m_actions)},
    });
    m_view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Halvest/Views/Popover.qml")));
    if (m_view->status() == QQuickView::Error) {
        for (const QQmlError &error : m_view->errors())
            qWarning("%s", qPrintable(error.toString()));
    }
    // Content that grows after the panel opened (a banner, the list
    // loading) must not push it past the screen's edge, nor a screen
    // unplugged or rearranged under it leave it outside what is left.
    const auto refit = [this] {
        fitToContent();
        keepOnScreen();
    };
    if (QQuickItem *root = rootItem())
        connect(root, &QQuickItem::implicitHeightChanged, this, refit);
    connect(m_view.get(), &QWindow::activeChanged, this, [this] {
        if (m_view->isActive()) {
            m_activeSinceShown = true;
            return;
        }
        // Only a loss of the focus this showing had: the window system may
        // still report that an earlier showing (the stand-in window that the
        // tray replaced) lost it, which would close the panel as it opens.
        if (m_panel && m_view->isVisible() && m_activeSinceShown) {
            m_view->hide();
            m_hiddenByFocusLoss.start();
        }
    });
    connect(m_view.get(), &QWindow::screenChanged, this, refit);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, refit, Qt::QueuedConnection);
    m_view->setFlags(m_panel ? panelFlags() : Qt::Window);
    return *m_view;
}

QQuickItem *PopoverWindow::rootItem() const
{
    return m_view ? m_view->rootObject() : nullptr;
}

bool PopoverWindow::isVisible() const
{
    return m_view && m_view->isVisible();
}

void PopoverWindow::setPanelMode(bool panel)
{
    m_panel = panel;
    if (!m_view)
        return;
    if (m_view->isVisible())
        m_view->hide();
    m_view->setFlags(panel ? panelFlags() : Qt::Window);
}

void PopoverWindow::fitToContent()
{
    if (!m_view)
        return;
    const QQuickItem *root = rootItem();
    const int contentHeight = root ? qMax(1, qCeil(root->implicitHeight())) : 1;
    const QScreen *screen = m_view->screen() ? m_view->screen() : QGuiApplication::primaryScreen();
    const int maxHeight = screen ? screen->availableGeometry().height() : contentHeight;
    const int height = qMin(contentHeight, maxHeight);
    m_view->setMinimumSize(QSize(kWidth, height));
    m_view->setMaximumSize(QSize(kWidth, height));
    m_view->resize(kWidth, height);
}

void PopoverWindow::toggleAt(const QPoint &cursor)
{
    if (isVisible()) {
        hide();
        return;
    }
    if (m_hiddenByFocusLoss.isValid() && m_hiddenByFocusLoss.elapsed() < kToggleGraceMs) {
        m_hiddenByFocusLoss.invalidate();
        return;
    }
    showAt(cursor);
}

void PopoverWindow::showAt(const QPoint &cursor)
{
    if (!m_panel)
        setPanelMode(true);
    ensureView();
    m_anchor = cursor;
    QScreen *screen = QGuiApplication::screenAt(cursor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen && clientPlacesWindows())
        m_view->setScreen(screen);
    fitToContent();
    if (screen && clientPlacesWindows())
        m_view->setGeometry(PopoverPlacement::place(cursor, m_view->size(), screen->availableGeometry()));
    m_activeSinceShown = false;
    m_view->show();
    m_view->raise();
    m_view->requestActivate();
}

void PopoverWindow::showAsWindow()
{
    if (m_panel)
        setPanelMode(false);
    ensureView();
    fitToContent();
    // Minimised, or unmapped behind Qt's back: map it afresh.
    if (m_view->isVisible() && !m_view->isExposed())
        m_view->hide();
    m_view->setWindowStates(m_view->windowStates() & ~Qt::WindowMinimized);
    m_view->show();
    m_view->raise();
    m_view->requestActivate();
}

// Called with the size already fitted to the content.
void PopoverWindow::keepOnScreen()
{
    if (!m_panel || !isVisible() || !clientPlacesWindows())
        return;
    QScreen *screen = QGuiApplication::screenAt(m_anchor);
    if (!screen)
        screen = m_view->screen() ? m_view->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // The point it opened at, if it is still on a screen; else the nearest
    // point of the screen the window is on now.
    const QPoint anchor(std::clamp(m_anchor.x(), available.left(), available.right()),
                        std::clamp(m_anchor.y(), available.top(), available.bottom()));
    m_view->setGeometry(PopoverPlacement::place(anchor, m_view->size(), available));
}

void PopoverWindow::hide()
{
    if (m_view)
        m_view->hide();
}
