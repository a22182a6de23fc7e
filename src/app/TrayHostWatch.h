#pragma once

#include <QObject>

class QDBusServiceWatcher;

// Whether the desktop has somewhere to show a tray item, and word when such
// a place appears later: at login the autostart entry can start Halvest
// before the panel's tray host exists.
//
// Qt decides once per process whether the D-Bus tray (StatusNotifierItem)
// is there and never asks again, so Halvest must not ask Qt before a host
// is known to exist, or a host that comes later could never be used.
class TrayHostWatch : public QObject
{
    Q_OBJECT

public:
    explicit TrayHostWatch(QObject *parent = nullptr);
    ~TrayHostWatch() override;

    // A StatusNotifierWatcher with a host on the session bus, or on X11 an
    // XEmbed tray (the _NET_SYSTEM_TRAY selection has an owner).
    static bool trayAvailable();

    // Watches until a host appears, then emits hostAppeared() once.
    void start();

Q_SIGNALS:
    void hostAppeared();

private Q_SLOTS:
    void check();

private:
    QDBusServiceWatcher *m_watcher = nullptr;
};
