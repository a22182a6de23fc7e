#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;

// Keeps Halvest to one process per user. The first process takes a lock file
// and listens on a local socket only its user can reach; a later one (started
// by the desktop for a halvest: link, or by the user again) hands over what
// it was started with and exits.
//
// Wire format, one message per connection: a 32-bit big-endian length, then
// that many bytes of a JSON object {"url": ..., "activationToken": ...}
// (both optional). The instance answers one byte once it has taken the
// message, so the sender knows it may exit.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    struct Message
    {
        QString url;
        // XDG_ACTIVATION_TOKEN (Wayland) or DESKTOP_STARTUP_ID (X11) of the
        // second process, so the instance may raise a window on its behalf.
        QByteArray activationToken;
    };

    enum class Role { Primary, Secondary };

    static constexpr quint32 kMaxMessageBytes = 64 * 1024;

    // The per-user runtime folder ($XDG_RUNTIME_DIR/halvest), created 0700.
    static QString defaultDirectory();

    explicit SingleInstance(QString directory = defaultDirectory(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Primary when this process now holds the lock and listens (a socket
    // left by a crashed instance is replaced); Secondary when another live
    // process holds it.
    Role start();

    // From a secondary: delivers the message; true once the instance has
    // acknowledged it. Waits at most timeoutMs, including the moment
    // between the instance taking the lock and listening.
    bool sendToPrimary(const Message &message, int timeoutMs = 5000);

    QString socketPath() const;

    static QByteArray encode(const Message &message);

Q_SIGNALS:
    void messageReceived(const SingleInstance::Message &message);

private:
    void acceptConnections();
    void readFrom(QLocalSocket *socket);

    QString m_directory;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};
