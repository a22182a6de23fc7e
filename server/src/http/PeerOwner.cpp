#include "http/PeerOwner.h"

#include <QFile>
#include <QtEndian>
#include <arpa/inet.h>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Endpoint
{
    int family = AF_UNSPEC;
    unsigned char bytes[16] = {};
};

// Both ends in one family: plain IPv4 when both are (or map to) IPv4, the
// IPv6 form otherwise. A dual-stack listener sees IPv4 clients as mapped.
bool toEndpoints(const QHostAddress &peer, const QHostAddress &local, int family, Endpoint *a, Endpoint *b)
{
    for (auto [address, out] : {std::pair{&peer, a}, std::pair{&local, b}}) {
        out->family = family;
        if (family == AF_INET) {
            bool ok = false;
            const quint32 v4 = address->toIPv4Address(&ok);
            if (!ok)
                return false;
            qToBigEndian(v4, out->bytes);
        } else {
            const Q_IPV6ADDR v6 = address->toIPv6Address();
            std::memcpy(out->bytes, v6.c, 16);
        }
    }
    return true;
}

// The kernel's exact lookup of one socket (no dump of the whole table).
std::optional<uint> askKernel(const Endpoint &peer, quint16 peerPort, const Endpoint &local, quint16 localPort)
{
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = quint8(peer.family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    // The peer's socket: its own end is the peer, its remote end is us.
    message.request.id.idiag_sport = htons(peerPort);
    message.request.id.idiag_dport = htons(localPort);
    std::memcpy(message.request.id.idiag_src, peer.bytes, sizeof(peer.bytes));
    std::memcpy(message.request.id.idiag_dst, local.bytes, sizeof(local.bytes));
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<uint> uid;
    if (sendto(fd, &message, sizeof(message), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel))
        == ssize_t(sizeof(message))) {
        alignas(nlmsghdr) char buffer[8192];
        const ssize_t received = recv(fd, buffer, sizeof(buffer), 0);
        constexpr size_t headerLength = NLMSG_ALIGN(sizeof(nlmsghdr));
        if (received >= ssize_t(headerLength + sizeof(inet_diag_msg))) {
            const auto *reply = reinterpret_cast<const nlmsghdr *>(buffer);
            // An unknown socket is answered with an error message instead.
            if (reply->nlmsg_type == SOCK_DIAG_BY_FAMILY && reply->nlmsg_len >= headerLength + sizeof(inet_diag_msg)
                && reply->nlmsg_len <= size_t(received)) {
                const auto *diag = reinterpret_cast<const inet_diag_msg *>(buffer + headerLength);
                // A socket in TIME_WAIT has no owner left (the kernel reports 0).
                if (diag->idiag_state != TCP_TIME_WAIT)
                    uid = diag->idiag_uid;
            }
        }
    }
    close(fd);
    return uid;
}

// An endpoint as /proc/net/tcp{,6} writes it: each 32-bit group of the
// address in the machine's byte order, then the port, in hex.
QByteArray procText(const Endpoint &endpoint, quint16 port)
{
    QByteArray text;
    const int groups = endpoint.family == AF_INET ? 1 : 4;
    for (int i = 0; i < groups; ++i) {
        quint32 word = 0;
        std::memcpy(&word, endpoint.bytes + 4 * i, 4);
        text += QByteArray::number(word, 16).rightJustified(8, '0').toUpper();
    }
    return text + ':' + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

// The same lookup through the socket table in /proc, for kernels without
// socket diagnostics. Reads the whole table, so it is only the fallback.
std::optional<uint> askProc(const Endpoint &peer, quint16 peerPort, const Endpoint &local, quint16 localPort)
{
    QFile table(peer.family == AF_INET ? QStringLiteral("/proc/net/tcp") : QStringLiteral("/proc/net/tcp6"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray ownEnd = procText(peer, peerPort);
    const QByteArray otherEnd = procText(local, localPort);
    table.readLine(); // the column names
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
        if (fields.size() < 8 || fields[1] != ownEnd || fields[2] != otherEnd)
            continue;
        bool ok = false;
        const uint uid = fields[7].toUInt(&ok);
        if (!ok || fields[3].toUInt(nullptr, 16) == TCP_TIME_WAIT)
            return std::nullopt;
        return uid;
    }
    return std::nullopt;
}

using Lookup = std::optional<uint> (*)(const Endpoint &, quint16, const Endpoint &, quint16);

// Asks in both families: a socket of either may be the peer's.
std::optional<uint> inEitherFamily(Lookup ask, const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
                                   quint16 localPort)
{
    if (peerPort == 0 || localPort == 0)
        return std::nullopt;
    for (const int family : {AF_INET, AF_INET6}) {
        Endpoint a;
        Endpoint b;
        if (!toEndpoints(peer, local, family, &a, &b))
            continue;
        if (const auto uid = ask(a, peerPort, b, localPort))
            return uid;
    }
    return std::nullopt;
}

} // namespace

namespace PeerOwner {

std::optional<uint> uidOf(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local, quint16 localPort)
{
    if (const auto uid = inEitherFamily(askKernel, peer, peerPort, local, localPort))
        return uid;
    return uidFromProcTable(peer, peerPort, local, localPort);
}

std::optional<uint> uidFromProcTable(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
                                     quint16 localPort)
{
    return inEitherFamily(askProc, peer, peerPort, local, localPort);
}

} // namespace PeerOwner
