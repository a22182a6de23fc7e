#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

// What the panel's status row and the tray say about syncing, decided once
// here so the two never disagree and the views only bind to it. A gadget, so
// views read its fields by name (syncEngine.status.text).
struct SyncStatus
{
    Q_GADGET
    Q_PROPERTY(State state MEMBER state CONSTANT)
    Q_PROPERTY(QString text MEMBER text CONSTANT)
    Q_PROPERTY(QString tone MEMBER tone CONSTANT)
    Q_PROPERTY(QString help MEMBER help CONSTANT)
    Q_PROPERTY(bool pulsing MEMBER pulsing CONSTANT)
    Q_PROPERTY(QString unsent MEMBER unsent CONSTANT)

public:
    enum class State {
        well,
        syncing,
        paused,
        signedOut,
        serviceUnreachable,
        notAuthorised,
        credentialStoreMissing,
        error,
    };
    Q_ENUM(State)

    // What the engine knows that the status depends on.
    struct Inputs
    {
        bool isAuthenticated = false;
        bool isSyncing = false;
        bool isSyncingHistory = false;
        bool isPaused = false;
        QString lastError;
        // host:port of the service when the last contact failed for want of
        // an answer; empty once a run reached it again.
        QString unreachableAddress;
        bool unreachableIsLocal = false;
        // The service refused the token (401).
        bool signInRevoked = false;
        // A new token could not be stored.
        bool credentialStoreMissing = false;
        // Screenshots given up on after repeated failures.
        qint64 unsendableScreenshots = 0;
    };

    State state = State::well;
    // The status row's line ("Listening", "Paused", ...).
    QString text;
    // The name of the theme colour for the dot: live, accent, warn or alarm.
    QString tone;
    // What helps, for the banner or the sign-in screen; empty when nothing is to be done.
    QString help;
    // Whether the dot's halo pulses: while all is well or a run is going,
    // never while something waits for the user.
    bool pulsing = true;
    // Under the status line, whatever the state: how many screenshots were
    // given up on, so a failure that no retry mends is never silent.
    QString unsent;

    static SyncStatus decide(const Inputs &inputs);

    friend bool operator==(const SyncStatus &, const SyncStatus &) = default;
};

Q_DECLARE_METATYPE(SyncStatus)
