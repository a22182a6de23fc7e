#pragma once

#include <QtGlobal>

// What one client may hold of the service. A connection that sends nothing,
// or sends its request slower than any real client would, gives its file
// descriptor back; one client cannot hold more than its share, and the total
// stays below the process's open-file limit so the archive can still open
// its files.
struct ConnectionLimits
{
    qint64 maxBodyBytes = 52428800;
    // From connecting (or from the first byte of a further request) to the
    // end of the request headers, however the bytes are spread out.
    int headerTimeoutMs = 8000;
    // A request body must bring at least minBodyBytesPerSecond in every
    // window of this length, so a body sent a byte at a time is cut off
    // within one or two windows whatever its pace.
    int bodyRateWindowMs = 5000;
    int minBodyBytesPerSecond = 8 * 1024;
    // A kept-alive connection with no new request.
    int idleTimeoutMs = 30000;
    int maxHeaderBytes = 64 * 1024;
    // Per client: an address from elsewhere, or on loopback the local OS
    // user, whichever of the 127/8 addresses it connects from.
    int maxPerPeer = 64;
    int maxTotal = 1024;
    // Connections of the total only the service's own OS user may take, so
    // no flood from other clients can lock the owner out.
    int ownerReserve = 64;

    // The totals that fit under the open-file soft limit, keeping room for
    // the archive, the log and the worker threads.
    static ConnectionLimits forOpenFileLimit(quint64 softLimit);
};
