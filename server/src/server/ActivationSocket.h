#pragma once

#include <QHostAddress>
#include <QString>
#include <QtGlobal>

// The listening socket a service manager hands over (systemd's LISTEN_FDS
// protocol), so the first connection can start the service and connections
// made while it restarts wait in the socket's queue instead of failing.
struct ActivationSocket
{
    enum class State {
        None, // started by hand: listen on the configured port
        Ready, // one listening TCP socket to serve on
        Invalid, // something was handed over, but not what the service can use
    };

    State state = State::None;
    qintptr descriptor = -1;
    QHostAddress address;
    quint16 port = 0;
    QString error;

    // Takes what the service manager passed and clears its environment
    // variables, so programs this process starts do not take it too.
    static ActivationSocket take();
};
