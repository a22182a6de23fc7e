#include "PopoverWindow.h"

#include "PopoverPlacement.h"
#include "ViewActions.h"
#include "core/engine/SyncEngine.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QtMath>

namespace {

// A click on the tray takes focus from the open panel before the click
// itself arrives; a click this soon after means "close", not "open again".
constexpr qint64 kToggleGraceMs = 300;

} // namespace

PopoverWindow::PopoverWindow(QQmlEngine &qmlEngine, SyncEngine &engine, ViewActions &actions, QObject *parent)
    : QObject(parent)
    , m_view(new QQuickView(&qmlEngine, nullptr))
{
    m_view->setTitle(QStringLiteral("Halvest"));
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    m_view->setColor(QGuiApplication::palette().color(QPalette::Window));
    m_view->setInitialProperties({
        {QStringLiteral("syncEngine"), QVariant::fromValue(&engine)},
        {QStringLiteral("actions"), QVariant::fromValue(&actions)},
    });
    m_view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Halvest/Views/Popover.qml")));
    if (m_view->status() == QQuickView::Error) {
        for (const QQmlError &error : m_view->errors())
            qWarning("%s", qPrintable(error.toString()));
    }
    if (QQuickItem *root = rootItem())
        connect(root, &QQuickItem::implicitHeightChanged, this, &PopoverWindow::fitToContent);
    connect(m_view, &QWindow::activeChanged, this, [this] {
        if (m_panel && m_view->isVisible() && !m_view->isActive()) {
            m_view->hide();
            m_hiddenByFocusLoss.start();
        }
    });
    setPanelMode(true);
    fitToContent();
}

PopoverWindow::~PopoverWindow()
{
    delete m_view;
}

QQuickItem *PopoverWindow::rootItem() const
{
    return m_view->rootObject();
}

bool PopoverWindow::isVisible() const
{
    return m_view->isVisible();
}

void PopoverWindow::setPanelMode(bool panel)
{
    m_panel = panel;
    const bool wasVisible = m_view->isVisible();
    if (wasVisible)
        m_view->hide();
    m_view->setFlags(panel ? Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint : Qt::Window);
}

void PopoverWindow::fitToContent()
{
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
    if (m_view->isVisible()) {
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
    QScreen *screen = QGuiApplication::screenAt(cursor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        m_view->setScreen(screen);
    fitToContent();
    if (screen)
        m_view->setGeometry(PopoverPlacement::place(cursor, m_view->size(), screen->availableGeometry()));
    m_view->show();
    m_view->raise();
    m_view->requestActivate();
}

void PopoverWindow::showAsWindow()
{
    if (m_panel)
        setPanelMode(false);
    fitToContent();
    // Minimised, or unmapped behind Qt's back: map it afresh.
    if (m_view->isVisible() && !m_view->isExposed())
        m_view->hide();
    m_view->setWindowStates(m_view->windowStates() & ~Qt::WindowMinimized);
    m_view->show();
    m_view->raise();
    m_view->requestActivate();
}

void PopoverWindow::hide()
{
    m_view->hide();
}
