#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QTcpServer>

#include <memory>

class QTcpSocket;

// An HTTP proxy on 127.0.0.1 in front of a real service that spoils some
// requests on purpose. Each request is read whole, then, by the fault drawn
// for it, passed on, refused, answered with an error, cut off or left
// without an answer. Every answer closes its connection, so each request
// comes on a connection of its own.
class FaultProxy : public QObject
{
    Q_OBJECT

public:
    enum class Fault {
        pass,
        // Closed at once, the request never passed on.
        closed,
        // Passed on and answered by the service; the answer is dropped with
        // a reset, so the service did the work and the client never learns.
        resetBeforeAnswer,
        // Passed on; the head and half the body reach the client, then a reset.
        resetMidBody,
        status500,
        status502,
        status503,
        // With Retry-After.
        status408,
        status429,
        // Once per plan: the token refused.
        unauthorized,
        // Read and never answered (see setStallMs).
        stall,
    };
    Q_ENUM(Fault)

    // One request as the proxy saw it.
    struct Exchange
    {
        QByteArray method;
        QByteArray path;
        QByteArray requestBody;
        Fault fault = Fault::pass;
        // The service's answer when the request reached it; 0 otherwise.
        int serviceStatus = 0;
        QByteArray serviceBody;
        // Whether the client received the service's whole answer.
        bool answerDelivered = false;
    };

    explicit FaultProxy(quint16 servicePort, QObject *parent = nullptr);
    ~FaultProxy() override;

    bool listen();
    QString baseUrl() const;

    // Draws a fault for each request from a sequence seeded with seed: a
    // fault with probability rate, evenly among the kinds (the refused
    // token at most once). Rate 0 passes everything.
    void setPlan(quint64 seed, double rate);
    void setRate(double rate) { m_rate = rate; }
    // How long a stalled request is held before its connection is dropped;
    // 0 (the default) holds it until the client gives up.
    void setStallMs(int ms) { m_stallMs = ms; }
    // Every request whose path starts with prefix gets this fault, whatever
    // the plan draws; pass clears the rule.
    void setPathFault(const QByteArray &prefix, Fault fault) { m_pathFaults.insert(prefix, fault); }

    const QList<Exchange> &exchanges() const { return m_exchanges; }
    // Until when the last Retry-After the proxy sent asks clients to wait.
    QDateTime busyUntil() const { return m_busyUntil; }
    QHash<Fault, int> faultCounts() const;
    static QString faultName(Fault fault);

Q_SIGNALS:
    // A whole request was read and its fault drawn; nothing done with it yet.
    void requestRead(int index);
    // The service's answer to a passed request is here, not yet forwarded.
    void serviceAnswered(int index);

private:
    struct Connection;
    void onNewConnection();
    void onClientData(const std::shared_ptr<Connection> &connection);
    void handle(const std::shared_ptr<Connection> &connection, int index);
    void forward(const std::shared_ptr<Connection> &connection, int index);
    void deliver(const std::shared_ptr<Connection> &connection, int index, const QByteArray &answer);
    void answerWith(const std::shared_ptr<Connection> &connection, int status, const QByteArray &extraHeaders);
    Fault draw();
    static void reset(QTcpSocket *socket);

    QTcpServer m_server;
    quint16 m_servicePort;
    QList<Exchange> m_exchanges;
    QRandomGenerator m_random;
    double m_rate = 0;
    bool m_unauthorizedUsed = false;
    int m_stallMs = 0;
    QDateTime m_busyUntil;
    QHash<QByteArray, Fault> m_pathFaults;
};
