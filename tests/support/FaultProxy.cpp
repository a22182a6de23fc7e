#include "FaultProxy.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

// Shared by the socket's slots. client turns null once the socket is deleted after its disconnect.
struct FaultProxy::Connection
{
    QPointer<QTcpSocket> client;
    // Holds every byte read from the client. It is never emptied, as only one request per
    // connection is taken.
    QByteArray buffer;
    // A request of this connection is being handled; later bytes wait.
    bool busy = false;
};

namespace {

constexpr QByteArrayView kHeadEnd = "\r\n\r\n";

// The head's headers, lower-cased names, without the request or status line.
QList<std::pair<QByteArray, QByteArray>> headers(QByteArrayView head)
{
    QList<std::pair<QByteArray, QByteArray>> result;
    const QList<QByteArray> lines = head.toByteArray().split('\n');
    // The first line is the request or status line. trimmed() removes the \r left by splitting on
    // \n, and lines with nothing before a colon are skipped.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            result.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return result;
}

QByteArray header(QByteArrayView head, const QByteArray &name)
{
    // Names are compared as given, so the caller must pass them in lower case.
    for (const auto &[key, value] : headers(head)) {
        if (key == name)
            return value;
    }
    return {};
}

// The same head with "Connection: close" in place of any Connection header.
QByteArray closingHead(QByteArrayView head)
{
    QList<QByteArray> lines = head.toByteArray().split('\n');
    QByteArray out;
    for (QByteArray &line : lines) {
        line = line.trimmed();
        // Empty lines are dropped here, so the closing blank line is written once at the end,
        // after the new header.
        if (line.isEmpty() || line.toLower().startsWith("connection:"))
            continue;
        out += line + "\r\n";
    }
    // The service therefore closes after answering, which is how forward knows the answer is
    // complete.
    return out + "Connection: close\r\n\r\n";
}

} // namespace

FaultProxy::FaultProxy(quint16 servicePort, QObject *parent)
    : QObject(parent)
    , m_servicePort(servicePort)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FaultProxy::onNewConnection);
}

FaultProxy::~FaultProxy() = default;

bool FaultProxy::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString FaultProxy::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void FaultProxy::setPlan(quint64 seed, double rate)
{
    // The same seed replays the same fault sequence. The refused token becomes available again for
    // the new plan.
    m_random.seed(seed);
    m_rate = rate;
    m_unauthorizedUsed = false;
}

QHash<FaultProxy::Fault, int> FaultProxy::faultCounts() const
{
    QHash<Fault, int> counts;
    for (const Exchange &exchange : m_exchanges)
        ++counts[exchange.fault];
    return counts;
}

QString FaultProxy::faultName(Fault fault)
{
    return QString::fromLatin1(QMetaEnum::fromType<Fault>().valueToKey(int(fault)));
}

FaultProxy::Fault FaultProxy::draw()
{
    // Drawn whatever the rate, so a plan's sequence does not depend on it.
    const double roll = m_random.generateDouble();
    // stall is the tenth value after pass, so bounded gives 0 to 9 and kind runs from closed (1)
    // to stall (10), never pass.
    const int kind = int(m_random.bounded(int(Fault::stall))) + 1;
    // With rate 0.2, a roll of 0.15 keeps the drawn kind and a roll of 0.5 gives pass.
    if (roll >= m_rate)
        return Fault::pass;
    Fault fault = Fault(kind);
    if (fault == Fault::unauthorized) {
        if (m_unauthorizedUsed)
            return Fault::status503;
        m_unauthorizedUsed = true;
    }
    return fault;
}

void FaultProxy::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto connection = std::make_shared<Connection>();
        connection->client = socket;
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { onClientData(connection); });
        // The connection lives as long as the socket's slots hold it.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void FaultProxy::onClientData(const std::shared_ptr<Connection> &connection)
{
    if (!connection->client)
        return;
    connection->buffer += connection->client->readAll();
    // Bytes that arrive after the request was taken stay in the buffer but are never read as a new
    // request.
    if (connection->busy)
        return;
    const qsizetype headEnd = connection->buffer.indexOf(kHeadEnd);
    if (headEnd < 0)
        return;
    const QByteArray head = connection->buffer.left(headEnd);
    // A missing Content-Length parses as 0, meaning no body.
    const qsizetype length = header(head, "content-length").toLongLong();
    // A head ending at offset 100 with Content-Length 20 needs 100 + 4 + 20 = 124 buffered bytes.
    const qsizetype total = headEnd + kHeadEnd.size() + length;
    if (connection->buffer.size() < total)
        return;

    Exchange exchange;
    // The request line, for example POST /api/x HTTP/1.1, is split on spaces into method and path.
    const QList<QByteArray> requestLine = head.left(head.indexOf('\r')).split(' ');
    exchange.method = requestLine.value(0);
    exchange.path = requestLine.value(1);
    exchange.requestBody = connection->buffer.mid(headEnd + kHeadEnd.size(), length);
    // A fault is drawn for every request, even one a path rule overrides, so the random sequence
    // follows request order.
    exchange.fault = draw();
    // Each matching prefix overwrites the fault. When several prefixes match, the hash's iteration
    // order decides which one wins.
    for (auto rule = m_pathFaults.cbegin(); rule != m_pathFaults.cend(); ++rule) {
        if (exchange.path.startsWith(rule.key()))
            exchange.fault = rule.value();
    }
    m_exchanges.append(exchange);
    connection->busy = true;
    const int index = int(m_exchanges.size()) - 1;
    Q_EMIT requestRead(index);
    handle(connection, index);
}

void FaultProxy::handle(const std::shared_ptr<Connection> &connection, int index)
{
    QTcpSocket *client = connection->client;
    if (!client)
        return;
    switch (m_exchanges.at(index).fault) {
    case Fault::pass:
    // These faults need the service's answer first, so the service does the work before the client
    // is cut off.
    case Fault::resetBeforeAnswer:
    case Fault::resetMidBody:
        forward(connection, index);
        return;
    case Fault::closed:
        // The connection closes with nothing written, and the service is never contacted.
        client->close();
        return;
    case Fault::status500:
        answerWith(connection, 500, {});
        return;
    case Fault::status502:
        answerWith(connection, 502, {});
        return;
    case Fault::status503:
        answerWith(connection, 503, "Retry-After: 1\r\n");
        return;
    case Fault::status408:
        answerWith(connection, 408, "Retry-After: 1\r\n");
        return;
    case Fault::status429:
        answerWith(connection, 429, "Retry-After: 1\r\n");
        return;
    case Fault::unauthorized:
        answerWith(connection, 401, {});
        return;
    case Fault::stall:
        // Held until the client gives up on it, or dropped after the set time.
        if (m_stallMs > 0)
            QTimer::singleShot(m_stallMs, client, [client] { reset(client); });
        return;
    }
}

void FaultProxy::forward(const std::shared_ptr<Connection> &connection, int index)
{
    const qsizetype headEnd = connection->buffer.indexOf(kHeadEnd);
    // The buffered request is sent with its head rewritten to ask the service to close.
    const QByteArray request = closingHead(connection->buffer.left(headEnd)) + m_exchanges.at(index).requestBody;
    auto *service = new QTcpSocket(this);
    auto answer = std::make_shared<QByteArray>();
    connect(service, &QTcpSocket::connected, service, [service, request] { service->write(request); });
    connect(service, &QTcpSocket::readyRead, service, [service, answer] { *answer += service->readAll(); });
    // The service closes after its answer (the request asked it to).
    auto done = std::make_shared<bool>(false);
    const auto finish = [this, connection, index, service, answer, done] {
        // disconnected and errorOccurred can both fire; the flag makes deliver run only once.
        if (std::exchange(*done, true))
            return;
        *answer += service->readAll();
        service->deleteLater();
        deliver(connection, index, *answer);
    };
    connect(service, &QTcpSocket::disconnected, this, finish, Qt::SingleShotConnection);
    connect(
        service, &QTcpSocket::errorOccurred, this,
        [service, finish](QAbstractSocket::SocketError error) {
            // A refused or failed connection to the service never sends
            // "disconnected"; the remote close does, and is handled there.
            if (error != QAbstractSocket::RemoteHostClosedError
                && service->state() == QAbstractSocket::UnconnectedState)
                finish();
        },
        Qt::SingleShotConnection);
    service->connectToHost(QHostAddress::LocalHost, m_servicePort);
}

void FaultProxy::deliver(const std::shared_ptr<Connection> &connection, int index, const QByteArray &answer)
{
    Exchange &exchange = m_exchanges[index];
    const qsizetype headEnd = answer.indexOf(kHeadEnd);
    if (headEnd >= 0) {
        // The status is the three characters after the first space: HTTP/1.1 200 OK gives 200.
        exchange.serviceStatus = answer.mid(answer.indexOf(' ') + 1, 3).toInt();
        exchange.serviceBody = answer.mid(headEnd + kHeadEnd.size());
    }
    // Emitted even when the client is gone, so the service's side is recorded either way.
    Q_EMIT serviceAnswered(index);
    QTcpSocket *client = connection->client;
    if (!client)
        return;
    if (headEnd < 0) {
        // The service itself gave no answer: neither does the proxy.
        reset(client);
        return;
    }
    switch (exchange.fault) {
    case Fault::resetBeforeAnswer:
        reset(client);
        return;
    case Fault::resetMidBody: {
        // For a 10-byte body, the head and the first 5 body bytes are sent.
        const qsizetype cut = headEnd + kHeadEnd.size() + exchange.serviceBody.size() / 2;
        client->write(answer.left(cut));
        client->flush();
        // The part sent reaches the client before the reset does.
        QTimer::singleShot(20, client, [client] { reset(client); });
        return;
    }
    default:
        break;
    }
    // Only this path sets answerDelivered. disconnectFromHost closes only after the written bytes
    // have gone out.
    client->write(answer);
    exchange.answerDelivered = true;
    client->disconnectFromHost();
}

void FaultProxy::answerWith(const std::shared_ptr<Connection> &connection, int status, const QByteArray &extraHeaders)
{
    QTcpSocket *client = connection->client;
    // Each Retry-After answer pushes busyUntil to at least one second from now; max keeps a later
    // time already set.
    if (extraHeaders.startsWith("Retry-After: 1\r\n"))
        m_busyUntil = std::max(m_busyUntil, QDateTime::currentDateTimeUtc().addSecs(1));
    // The body is {"error":"injected fault N"} with N the status.
    const QByteArray body
        = QJsonDocument(QJsonObject{{QStringLiteral("error"), QStringLiteral("injected fault %1").arg(status)}})
              .toJson(QJsonDocument::Compact);
    client->write("HTTP/1.1 " + QByteArray::number(status) + " Injected\r\nContent-Type: application/json\r\n"
                  + extraHeaders + "Content-Length: " + QByteArray::number(body.size())
                  + "\r\nConnection: close\r\n\r\n" + body);
    client->disconnectFromHost();
}

void FaultProxy::reset(QTcpSocket *socket)
{
    // A zero linger time makes the close a reset instead of an orderly end.
    const linger hard{1, 0};
    // An unconnected socket has descriptor -1; in that case only abort runs.
    if (socket->socketDescriptor() >= 0)
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    socket->abort();
}
