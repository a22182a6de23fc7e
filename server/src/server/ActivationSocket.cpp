/*
 * Reads the service manager's handed-over descriptors through sd_listen_fds. A count of zero
 * leaves State::None, so the service listens on its configured port. Any other count marks the
 * result Invalid until exactly one listening TCP stream socket is confirmed. Its address and port
 * are then read, and it is marked close-on-exec.
 */
#include "server/ActivationSocket.h"

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>

ActivationSocket ActivationSocket::take()
{
    ActivationSocket result;
    // The argument 1 asks sd_listen_fds to unset its environment variables; a negative result is a
    // negated errno, hence strerror(-count).
    const int count = sd_listen_fds(1);
    if (count == 0)
        return result;
    result.state = State::Invalid;
    if (count < 0) {
        result.error = QStringLiteral("cannot take the socket handed over by the service manager: %1")
                           .arg(QString::fromLocal8Bit(strerror(-count)));
        return result;
    }
    if (count > 1) {
        result.error = QStringLiteral("the service manager handed over %1 sockets; halvest-server serves exactly one "
                                      "(check ListenStream= in halvest-server.socket)")
                           .arg(count);
        return result;
    }
    // Handed-over descriptors start at SD_LISTEN_FDS_START, and the count is exactly one here, so
    // this is the only one.
    const int fd = SD_LISTEN_FDS_START;
    // Any address family, stream type, listening required, port 0 meaning any port; zero or a
    // negative result means it is not such a socket or the check failed.
    if (sd_is_socket_inet(fd, AF_UNSPEC, SOCK_STREAM, 1, 0) <= 0) {
        result.error = QStringLiteral("the socket handed over by the service manager is not a listening TCP socket "
                                      "(check ListenStream= in halvest-server.socket)");
        return result;
    }
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
        result.error = QStringLiteral("cannot read the address of the socket handed over by the service manager");
        return result;
    }
    // Inherited descriptors do not come close-on-exec; the OCR restart and
    // anything else this process starts must not hold the port open.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    result.address.setAddress(reinterpret_cast<const sockaddr *>(&local));
    // The port field's position depends on the family, so the storage is cast accordingly; ntohs
    // turns network byte order into the host value.
    result.port = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6 *>(&local)->sin6_port)
                                              : ntohs(reinterpret_cast<const sockaddr_in *>(&local)->sin_port);
    result.descriptor = fd;
    result.state = State::Ready;
    return result;
}
