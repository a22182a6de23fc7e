#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QMenu;
class QSystemTrayIcon;
class SyncEngine;

// The status item: its symbol and tooltip follow the engine's status, a click asks for the
// popover, and its menu offers "Open Halvest" and "Quit Halvest" (some
// desktops show no item at all without a menu).
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    explicit TrayIcon(SyncEngine &engine, QObject *parent = nullptr);
    ~TrayIcon() override;

    static bool isSystemTrayAvailable();

    void show();
    QString symbol() const { return m_symbol; }
    QString toolTip() const { return m_toolTip; }

Q_SIGNALS:
    void clicked();
    void openRequested();
    void quitRequested();

private:
    void updateSymbol();

    SyncEngine &m_engine;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_tray = nullptr;
    QString m_symbol;
    QString m_toolTip;
};
