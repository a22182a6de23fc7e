#pragma once

#include <QtGlobal>

// What one client may hold of the service. A connection that sends nothing,
// or stops halfway through a request, gives its file descriptor back; one
// address cannot hold more than its share, and the total stays below the
// process's open-file limit so the archive can still open its files.
struct ConnectionLimits
{
    qint64 maxBodyBytes = 52428800;
    // From connecting (or from the first byte of a further request) to the
    // end of the request headers.
    int headerTimeoutMs = 8000;
    // Longest pause while a request body is still arriving.
    int bodyStallTimeoutMs = 20000;
    // A kept-alive connection with no new request.
    int idleTimeoutMs = 30000;
    int maxHeaderBytes = 64 * 1024;
    int maxPerPeer = 64;
    int maxTotal = 1024;

    // The totals that fit under the open-file soft limit, keeping room for
    // the archive, the log and the worker threads.
    static ConnectionLimits forOpenFileLimit(quint64 softLimit);
};
