#include "FakeService.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QMetaEnum>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

namespace {

QByteArray methodName(QHttpServerRequest::Method method)
{
    // Puts the enumerator's key in upper case, so Get becomes GET.
    const QMetaEnum meta = QMetaEnum::fromType<QHttpServerRequest::Method>();
    return QByteArray(meta.valueToKey(int(method))).toUpper();
}

} // namespace

QByteArray FakeService::Request::header(const QByteArray &name) const
{
    // When a name repeats, the first header with that name wins.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

FakeService::Response FakeService::Response::json(int status, const QByteArray &body)
{
    Response response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = body;
    return response;
}

FakeService::Response FakeService::Response::raw(const QByteArray &bytes)
{
    Response response;
    response.rawBytes = bytes;
    return response;
}

FakeService::Response FakeService::Response::noAnswer()
{
    Response response;
    response.silent = true;
    return response;
}

FakeService::Response FakeService::Response::deferredAnswer()
{
    Response response;
    response.deferred = true;
    return response;
}

FakeService::FakeService(QObject *parent)
    : QAbstractHttpServer(parent)
{
    // Port 0 lets the system pick a free port. listen returns 0 on failure, and the base URL then
    // stays empty.
    m_port = listen(QHostAddress::LocalHost, 0);
    if (m_port != 0)
        m_baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void FakeService::stopListening()
{
    // Connections kept alive from earlier requests go too: a client would
    // otherwise still reach the service through them.
    for (QTcpServer *server : servers()) {
        server->close();
        for (QTcpSocket *socket : server->findChildren<QTcpSocket *>())
            socket->abort();
    }
    for (QTcpSocket *socket : findChildren<QTcpSocket *>())
        socket->abort();
}

bool FakeService::listenAgain()
{
    const QList<QTcpServer *> listening = servers();
    // Returns false when there is no server to reopen. all_of stops at the first server that
    // cannot rebind the old port.
    return !listening.isEmpty() && std::all_of(listening.cbegin(), listening.cend(), [this](QTcpServer *server) {
        return server->listen(QHostAddress::LocalHost, m_port);
    });
}

void FakeService::enqueue(const Response &response)
{
    m_queue.enqueue(response);
}

FakeService::Response FakeService::responseFor(const Request &request)
{
    if (!m_queue.isEmpty())
        return m_queue.dequeue();
    if (m_handler)
        return m_handler(request);
    return m_defaultResponse;
}

bool FakeService::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // The answer is chosen before the request joins requests(), so a handler never sees the
    // current request in that list.
    Request recorded{methodName(request.method()), request.url().path(), request.headers(), request.body()};
    const Response response = responseFor(recorded);
    m_requests.append(recorded);

    if (response.deferred) {
        m_deferredRequests.append(recorded);
        m_deferredSockets.append(socket);
    } else {
        write(socket, response);
    }
    // Emitted once per request, after its answer is written or held.
    Q_EMIT requestReceived();
    return true;
}

void FakeService::write(QTcpSocket *socket, const Response &response)
{
    // Raw bytes are followed by a close, so the client gets nothing else. A silent response writes
    // nothing and leaves the connection open.
    if (response.rawBytes) {
        socket->write(*response.rawBytes);
        socket->disconnectFromHost();
    } else if (!response.silent) {
        // Written by hand so that any status and header set can be scripted.
        QByteArray bytes = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
        for (const auto &[name, value] : response.headers)
            bytes += name + ": " + value + "\r\n";
        // Content-Length comes from the body: for example 2 for the default {}.
        bytes += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
        bytes += response.body;
        socket->write(bytes);
    }
}

void FakeService::answerDeferred(qsizetype index, const Response &response)
{
    // The QPointer is null once the client's socket is gone; the held request is then dropped
    // without a write. The index must be valid in both lists.
    const QPointer<QTcpSocket> socket = m_deferredSockets.takeAt(index);
    m_deferredRequests.removeAt(index);
    if (socket)
        write(socket, response);
}

void FakeService::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Every request is handled above; this only satisfies the interface.
    Q_UNUSED(request);
    Q_UNUSED(socket);
}
