#pragma once

#include <QObject>
#include <QtGlobal>
#include <sys/types.h>

class QSocketNotifier;

// Another local account attacking the service: a child process that drops
// to an unprivileged uid (the caller must be root), opens connections to
// loopback, sends request headers with a large body announced and then only
// trickles it (or sends half the headers and stops). Reports twice on a pipe: once its refused connections are
// counted, and once every connection it holds has been closed by the service.
class ForeignUserFlood : public QObject
{
    Q_OBJECT

public:
    struct Plan
    {
        uid_t uid = 65534;
        quint16 port = 0;
        int connections = 8;
        // Each connection from its own address 127.0.0.(firstAddress + i);
        // 0: all from 127.0.0.1, the owner's own address.
        int firstAddress = 0;
        // The first report comes once this many connections are left
        // unrefused (or after a few seconds).
        int expectAccepted = 0;
        int bodyBytes = 60000; // announced, well under the sign-in form limit
        // Send only half the request headers, and nothing more.
        bool headersOnly = false;
        int trickleMs = 10000; // trickleBytes of body per connection this often
        int trickleBytes = 1;
        // An upload to the API without a token, refused from its headers,
        // instead of a sign-in form.
        bool unauthorisedUpload = false;
        // Body bytes sent at once after the headers, before the trickle.
        qint64 burstBytes = 0;
        // Go on sending after the service has answered, as an attacker
        // would; a connection then counts as closed only when it is.
        bool ignoreAnswers = false;
        // A whole request sent as it is instead (memory of the caller's,
        // read by the child after fork); its answer is awaited, not trickled.
        const char *request = nullptr;
        qint64 requestBytes = 0;
        int deadlineMs = 60000;
    };
    struct Report
    {
        int refused = 0; // answered 503 at once
        int cutOff = 0; // answered 408 while their body was still arriving
        int otherwiseClosed = 0; // closed with any other answer, or none
        // (or answered at all, for a whole request sent as it is)
        int stillOpen = 0;
    };

    explicit ForeignUserFlood(const Plan &plan, QObject *parent = nullptr);
    ~ForeignUserFlood() override;

    bool started() const { return m_pid > 0; }
    const Report &report() const { return m_report; }
    bool done() const { return m_reports >= 2; }

Q_SIGNALS:
    void refusalsCounted();
    void finished();

private:
    void readReport();

    pid_t m_pid = -1;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    int m_reports = 0;
    Report m_report;
};
