/*
 * Floods the service on loopback from a forked child that has switched to another uid, and reports
 * the outcome through a pipe. The constructor forks, and the child (runChild) opens up to
 * kMaxConnections sockets, sends each one the request the Plan describes, then polls and sorts
 * each connection by the status it receives. The child writes up to two reports of four ints: one
 * when enough refusals are in, or after five seconds, and one at the end. readReport, driven by a
 * socket notifier, emits refusalsCounted after the first report and finished after the second, or
 * as soon as a read yields no full report.
 */
#include "ForeignUserFlood.h"

#include <QSocketNotifier>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// The child cannot allocate, so its static arrays are sized by this cap.
constexpr int kMaxConnections = 4096;

long nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The monotonic clock is not moved by changes to the wall clock.
    return long(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Writes a decimal number into text; the child may not allocate.
int putNumber(char *text, long value)
{
    // Twenty-four digits are more than a 64-bit long needs. The do-while writes "0" for zero.
    char digits[24];
    int count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = 0; i < count; ++i)
        text[i] = digits[count - 1 - i];
    return count;
}

// Writes all of data, blocking; false when the connection is gone.
bool writeAll(int socket, const char *data, qint64 length)
{
    while (length > 0) {
        // A connection the service has closed must not end the child.
        const ssize_t sent = send(socket, data, size_t(length), MSG_NOSIGNAL);
        // A return of zero or an error both mean the connection is gone.
        if (sent <= 0)
            return false;
        data += sent;
        length -= sent;
    }
    return true;
}

// Sends length zero bytes of body.
bool writeZeros(int socket, qint64 length)
{
    static const char zeros[64 * 1024] = {};
    while (length > 0) {
        // Sent in 64 KiB pieces: 150000 bytes go out as 65536, 65536 and 18928.
        const qint64 part = length < qint64(sizeof(zeros)) ? length : qint64(sizeof(zeros));
        if (!writeAll(socket, zeros, part))
            return false;
        length -= part;
    }
    return true;
}

// The child after fork(): only system calls, no allocation, no Qt.
[[noreturn]] void runChild(const ForeignUserFlood::Plan &plan, int reportFd)
{
    // These arrays are static so they need no allocation and do not sit on the stack.
    static int sockets[kMaxConnections];
    static char state[kMaxConnections]; // 0 open, 1 refused, 2 cut off, 3 other
    // More than kMaxConnections in the plan is clamped.
    const int count = plan.connections < kMaxConnections ? plan.connections : kMaxConnections;
    // Copies of the parent's sockets would keep connections open that the
    // parent or the service closes.
    if (dup2(reportFd, 3) != 3)
        _exit(2);
    // Moving the report pipe to 3 lets close_range(4, …) close every other inherited descriptor.
    reportFd = 3;
    close_range(4, ~0U, 0);
    // Order matters: once setuid has run, the process can no longer drop groups or change its gid.
    if (setgroups(0, nullptr) != 0 || setgid(plan.uid) != 0 || setuid(plan.uid) != 0)
        _exit(3);
    char request[256];
    int length = 0;
    const char *head = plan.unauthorisedUpload ? "POST /api/screenshots HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                 "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: "
                                               : "POST /auth/magic HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ";
    std::memcpy(request, head, std::strlen(head));
    length = int(std::strlen(head));
    // Content-Length announces plan.bodyBytes. The body then starts with one "n", followed by
    // burstBytes zeros and any later trickles.
    length += putNumber(request + length, plan.bodyBytes);
    std::memcpy(request + length, "\r\n\r\nn", 5);
    length += 5;
    // headersOnly replaces the whole request with a GET whose headers lack the closing blank line.
    if (plan.headersOnly) {
        const char *half = "GET /auth/desktop HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        length = int(std::strlen(half));
        std::memcpy(request, half, size_t(length));
    }
    for (int i = 0; i < count; ++i) {
        sockets[i] = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        // When firstAddress is positive, each connection gets its own source: firstAddress 10 and
        // i 3 give 127.0.0.13. Otherwise every connection uses 127.0.0.1.
        from.sin_addr.s_addr = htonl(0x7f000000u | quint32(plan.firstAddress > 0 ? plan.firstAddress + i : 1));
        bind(sockets[i], reinterpret_cast<sockaddr *>(&from), sizeof(from));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(plan.port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // plan.request, when set, is sent as it stands, with no zeros after it.
        const bool sent = connect(sockets[i], reinterpret_cast<sockaddr *>(&to), sizeof(to)) == 0
            && (plan.request ? writeAll(sockets[i], plan.request, plan.requestBytes)
                             : writeAll(sockets[i], request, length) && writeZeros(sockets[i], plan.burstBytes));
        // State 3 also covers a failed connect or send.
        if (!sent)
            state[i] = 3;
    }
    static pollfd polled[kMaxConnections];
    int tally[4] = {0, 0, 0, 0};
    bool firstSent = false;
    const long start = nowMs();
    long nextTrickle = start + plan.trickleMs;
    while (nowMs() - start < plan.deadlineMs) {
        // The tallies are rebuilt from state every round.
        tally[0] = tally[1] = tally[2] = tally[3] = 0;
        for (int i = 0; i < count; ++i)
            ++tally[int(state[i])];
        // Example: with 100 connections and expectAccepted 10, the first report goes once at least
        // 90 are refused, or after five seconds regardless.
        if (!firstSent && (count - tally[1] <= plan.expectAccepted || nowMs() - start > 5000)) {
            firstSent = true;
            // Order: refused, cut off, other, still open; the last report uses the same order.
            const int first[4] = {tally[1], tally[2], tally[3], tally[0]};
            if (write(reportFd, first, sizeof(first)) < 0)
                _exit(4);
        }
        // Stops early once no connection is open and the first report has gone.
        if (tally[0] == 0 && firstSent)
            break;
        for (int i = 0; i < count; ++i) {
            // An fd of -1 makes poll skip connections already sorted.
            polled[i].fd = state[i] == 0 ? sockets[i] : -1;
            polled[i].events = POLLIN;
            polled[i].revents = 0;
        }
        const long wait = nextTrickle - nowMs();
        // Waits until the next trickle is due, but at most 200 ms, so the deadline is checked
        // often.
        poll(polled, nfds_t(count), wait > 0 ? (wait < 200 ? int(wait) : 200) : 0);
        for (int i = 0; i < count; ++i) {
            if (state[i] != 0 || polled[i].revents == 0)
                continue;
            char answer[64] = {};
            // At most 63 bytes are read into a zeroed buffer, and only the first 12 are compared,
            // so a match needs at least 13 bytes.
            const ssize_t got = read(sockets[i], answer, sizeof(answer) - 1);
            // With ignoreAnswers, data keeps the connection open; only end of file or an error
            // sorts it, as state 3.
            if (plan.ignoreAnswers && got > 0)
                continue;
            if (got > 12 && std::strncmp(answer, "HTTP/1.1 503", 12) == 0)
                state[i] = 1;
            else if (got > 12 && std::strncmp(answer, "HTTP/1.1 408", 12) == 0)
                state[i] = 2;
            else
                state[i] = 3;
        }
        // Trickles go only to built POST requests, never to headersOnly or a given plan.request.
        if (nowMs() >= nextTrickle && !plan.headersOnly && !plan.request) {
            for (int i = 0; i < count; ++i) {
                if (state[i] == 0 && !writeZeros(sockets[i], plan.trickleBytes))
                    state[i] = 3;
            }
            nextTrickle = nowMs() + plan.trickleMs;
        }
    }
    const int last[4] = {tally[1], tally[2], tally[3], tally[0]};
    if (write(reportFd, last, sizeof(last)) < 0)
        _exit(4);
    // _exit skips the exit handlers and Qt objects copied from the parent.
    _exit(0);
}

} // namespace

ForeignUserFlood::ForeignUserFlood(const Plan &plan, QObject *parent)
    : QObject(parent)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    m_pid = fork();
    // The child keeps only the write end; runChild never returns.
    if (m_pid == 0) {
        close(fds[0]);
        runChild(plan, fds[1]);
    }
    // The parent closes its write end, so the read end reaches end of file when the child exits.
    // readReport uses this to notice a child gone without a report.
    close(fds[1]);
    if (m_pid < 0) {
        close(fds[0]);
        return;
    }
    m_fd = fds[0];
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ForeignUserFlood::readReport);
}

ForeignUserFlood::~ForeignUserFlood()
{
    if (m_pid > 0) {
        // waitpid reaps the killed child so it does not linger as a zombie.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_fd >= 0)
        close(m_fd);
}

void ForeignUserFlood::readReport()
{
    int values[4];
    const ssize_t got = read(m_fd, values, sizeof(values));
    // A short read, or end of file, means no full report is coming. m_reports is set to 2 so the
    // flood counts as finished, and the notifier is turned off.
    if (got != ssize_t(sizeof(values))) {
        // The child is gone without a report.
        m_reports = 2;
        m_notifier->setEnabled(false);
        Q_EMIT finished();
        return;
    }
    m_report = Report{values[0], values[1], values[2], values[3]};
    // The first report emits refusalsCounted; the second ends the flood.
    if (++m_reports == 1) {
        Q_EMIT refusalsCounted();
    } else {
        m_notifier->setEnabled(false);
        Q_EMIT finished();
    }
}
