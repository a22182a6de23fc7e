#include "TrayIcon.h"

#include "MenuBarIcon.h"
#include "Symbols.h"
#include "TrayHostWatch.h"
#include "core/engine/SyncEngine.h"

#include <QMenu>
#include <QSystemTrayIcon>

TrayIcon::TrayIcon(SyncEngine &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_menu(std::make_unique<QMenu>())
    , m_tray(new QSystemTrayIcon(this))
{
    m_menu->addAction(QStringLiteral("Open Halvest"), this, &TrayIcon::openRequested);
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("Quit Halvest"), this, &TrayIcon::quitRequested);
    m_tray->setContextMenu(m_menu.get());

    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            Q_EMIT clicked();
    });
    connect(&m_engine, &SyncEngine::statusChanged, this, &TrayIcon::updateSymbol);
    updateSymbol();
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

void TrayIcon::updateSymbol()
{
    const SyncStatus status = m_engine.status();
    m_toolTip = MenuBarIcon::toolTipFor(status);
    m_tray->setToolTip(m_toolTip);
    const QString symbol = MenuBarIcon::symbolFor(status.state);
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    m_tray->setIcon(Symbols::icon(symbol));
}
