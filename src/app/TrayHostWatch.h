#pragma once

#include <QObject>
#include <QTimer>

class QDBusServiceWatcher;

// Whether the desktop has somewhere to show a tray item, and word when such
// a place appears later (at login the autostart entry can start Halvest
// before the panel's tray host exists) or goes away (GNOME's AppIndicator
// extension switched off, a panel that crashed and stays down).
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

    // A host that is gone this long is lost; one that restarts (a crash
    // and its session restarting it) comes back sooner.
    static constexpr int kLossGraceMs = 1500;

    // Watches the StatusNotifierWatcher for as long as this object lives,
    // starting from whether a tray is there now: hostAppeared() when a host
    // registers while there was none, hostLost() when there has been none
    // for kLossGraceMs. An XEmbed tray's coming and going is not seen.
    void start(bool present);
    bool hostPresent() const { return m_present; }

Q_SIGNALS:
    void hostAppeared();
    void hostLost();

private Q_SLOTS:
    void check();

private:
    void confirmLoss();

    QDBusServiceWatcher *m_watcher = nullptr;
    QTimer m_lossGrace;
    bool m_present = false;
};
