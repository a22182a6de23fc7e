/*
 * Sizes the connection totals from the process's open-file soft limit.
 */
#include "server/ConnectionLimits.h"

#include <algorithm>

namespace {

constexpr quint64 kReservedFiles = 128;

} // namespace

ConnectionLimits ConnectionLimits::forOpenFileLimit(quint64 softLimit)
{
    ConnectionLimits limits;
    // Soft limit 1024 gives 896; at 256 or below half is used instead, so 200 gives 100.
    const quint64 usable = softLimit > kReservedFiles * 2 ? softLimit - kReservedFiles : softLimit / 2;
    limits.maxTotal = int(std::clamp<quint64>(usable, 16, 100000));
    // Per-peer share never exceeds the total, and the owner reserve takes at most a quarter: a
    // total of 100 caps it at 25.
    limits.maxPerPeer = std::min(limits.maxPerPeer, limits.maxTotal);
    limits.ownerReserve = std::min(limits.ownerReserve, limits.maxTotal / 4);
    return limits;
}
