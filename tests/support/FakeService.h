#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QTcpSocket>

#include <functional>
#include <optional>

// A real HTTP server on 127.0.0.1 (random free port) standing in for the
// archive service. Records every request and answers from a script: queued
// responses first, in order, then the handler if set, then the default
// response (200 with {}).
class FakeService : public QAbstractHttpServer
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QString path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        // Case-insensitive, as HTTP header names are; empty when absent.
        QByteArray header(const QByteArray &name) const;
    };

    struct Response
    {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Written to the socket as they stand instead of an HTTP response.
        std::optional<QByteArray> rawBytes;
        // Leaves the request unanswered (for timeouts).
        bool silent = false;
        // Holds the answer until answerDeferred() (to control what is in flight).
        bool deferred = false;

        static Response json(int status, const QByteArray &body);
        static Response raw(const QByteArray &bytes);
        static Response noAnswer();
        static Response deferredAnswer();
    };

    explicit FakeService(QObject *parent = nullptr);

    // Base URL without a trailing slash, e.g. http://127.0.0.1:40123; empty when listening failed.
    QString baseUrl() const { return m_baseUrl; }

    void enqueue(const Response &response);
    void setHandler(std::function<Response(const Request &)> handler) { m_handler = std::move(handler); }
    void setDefaultResponse(const Response &response) { m_defaultResponse = response; }

    const QList<Request> &requests() const { return m_requests; }
    // Requests held by a deferred response, oldest first, until answered.
    const QList<Request> &deferredRequests() const { return m_deferredRequests; }
    // Answers the held request at index and forgets it.
    void answerDeferred(qsizetype index, const Response &response);
    void clearRequests() { m_requests.clear(); }

    // The service goes down (connections are refused) and comes back on the
    // same address, as a restarted service does.
    void stopListening();
    bool listenAgain();

Q_SIGNALS:
    void requestReceived();

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Response responseFor(const Request &request);
    static void write(QTcpSocket *socket, const Response &response);

    QString m_baseUrl;
    quint16 m_port = 0;
    QList<Request> m_requests;
    QQueue<Response> m_queue;
    QList<Request> m_deferredRequests;
    QList<QPointer<QTcpSocket>> m_deferredSockets;
    std::function<Response(const Request &)> m_handler;
    Response m_defaultResponse = Response::json(200, "{}");
};
