#pragma once

#include <QObject>
#include <QPoint>
#include <QString>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class SyncEngine;

// The status item: its symbol and tooltip follow the engine's status, a click asks for the
// popover, and its menu (some desktops show no item at all without one)
// carries the status line, "Sync now", "Open Halvest" and "Quit Halvest".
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
    // Where the host says it was clicked (or the icon is); a null point
    // when it does not say.
    void clicked(const QPoint &at);
    void openRequested();
    void quitRequested();

private:
    void updateFromStatus();

    SyncEngine &m_engine;
    std::unique_ptr<QMenu> m_menu;
    QAction *m_statusAction = nullptr;
    QAction *m_syncAction = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    QString m_symbol;
    QString m_toolTip;
};
