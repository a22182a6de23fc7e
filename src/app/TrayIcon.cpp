#include "TrayIcon.h"

#include "MenuBarIcon.h"
#include "Symbols.h"
#include "TrayHostWatch.h"
#include "core/engine/SyncEngine.h"

#include <QLoggingCategory>
#include <QMenu>
#include <QMutex>
#include <QRegularExpression>
#include <QSystemTrayIcon>

namespace {

// A host says where its icon was clicked (StatusNotifierItem's Activate(x,
// y)); Qt's item passes on only that it was, and logs the two numbers to its
// debug category just before. That is the one place the point can be had
// short of a tray item of our own, so those lines are taken here, never
// printed, and the click that follows uses them.
const char kTrayCategory[] = "qt.qpa.tray";
QLoggingCategory::CategoryFilter s_previousFilter = nullptr;
QtMessageHandler s_previousHandler = nullptr;
QMutex s_pointMutex;
QPoint s_activatedAt;

void enableTrayDebug(QLoggingCategory *category)
{
    if (s_previousFilter)
        s_previousFilter(category);
    if (qstrcmp(category->categoryName(), kTrayCategory) == 0)
        category->setEnabled(QtDebugMsg, true);
}

void takeTrayMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg || !context.category || qstrcmp(context.category, kTrayCategory) != 0) {
        s_previousHandler(type, context, message);
        return;
    }
    static const QRegularExpression point(QStringLiteral("^(-?\\d+) (-?\\d+)$"));
    const QRegularExpressionMatch match = point.match(message);
    if (match.hasMatch()) {
        QMutexLocker lock(&s_pointMutex);
        s_activatedAt = QPoint(match.captured(1).toInt(), match.captured(2).toInt());
    }
}

// The point of the last activation, once.
QPoint takeActivationPoint()
{
    QMutexLocker lock(&s_pointMutex);
    return std::exchange(s_activatedAt, QPoint());
}

void tapActivationPoints()
{
    static bool tapped = false;
    if (std::exchange(tapped, true))
        return;
    s_previousHandler = qInstallMessageHandler(takeTrayMessages);
    s_previousFilter = QLoggingCategory::installFilter(enableTrayDebug);
}

} // namespace

TrayIcon::TrayIcon(SyncEngine &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_menu(std::make_unique<QMenu>())
    , m_tray(new QSystemTrayIcon(this))
{
    // GNOME's AppIndicator extension opens this menu on a single click (a
    // double click activates): the menu alone must say how things stand and
    // offer what the panel's first glance does.
    m_statusAction = m_menu->addAction(QString());
    m_statusAction->setEnabled(false);
    m_syncAction = m_menu->addAction(QStringLiteral("Sync now"), &m_engine, &SyncEngine::syncNow);
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("Open Halvest"), this, &TrayIcon::openRequested);
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("Quit Halvest"), this, &TrayIcon::quitRequested);
    m_tray->setContextMenu(m_menu.get());

    tapActivationPoints();
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        const QPoint at = takeActivationPoint();
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
            return;
        // Some hosts send (0, 0) for "somewhere": the icon itself, where the
        // tray shows its geometry (XEmbed), is better, else the pointer.
        const QRect icon = m_tray->geometry();
        Q_EMIT clicked(!at.isNull() ? at : icon.isValid() ? icon.center() : QPoint());
    });
    connect(&m_engine, &SyncEngine::statusChanged, this, &TrayIcon::updateFromStatus);
    connect(&m_engine, &SyncEngine::isAuthenticatedChanged, this, &TrayIcon::updateFromStatus);
    connect(&m_engine, &SyncEngine::isSyncingChanged, this, &TrayIcon::updateFromStatus);
    updateFromStatus();
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::isSystemTrayAvailable()
{
    // Not Qt's own answer: Qt keeps its first one for the whole process.
    return TrayHostWatch::trayAvailable();
}

void TrayIcon::show()
{
    m_tray->show();
}

void TrayIcon::updateFromStatus()
{
    const SyncStatus status = m_engine.status();
    m_toolTip = MenuBarIcon::toolTipFor(status);
    m_tray->setToolTip(m_toolTip);
    // An ampersand would be taken for a keyboard mnemonic.
    const QString statusLine = MenuBarIcon::menuStatusFor(status).replace(QLatin1Char('&'), QStringLiteral("&&"));
    if (m_statusAction->text() != statusLine)
        m_statusAction->setText(statusLine);
    // Signed out there is nothing to sync; during a run it would only wait.
    const bool canSync = m_engine.isAuthenticated() && !m_engine.isSyncing();
    if (m_syncAction->isEnabled() != canSync)
        m_syncAction->setEnabled(canSync);
    const QString symbol = MenuBarIcon::symbolFor(status.state);
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    m_tray->setIcon(Symbols::icon(symbol));
}
