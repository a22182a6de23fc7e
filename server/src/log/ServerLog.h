#pragma once

#include <QString>

// The service's log: plain lines on stderr, one write per line so lines from
// worker threads never interleave. Never given a token, cookie or query string.
namespace ServerLog {

void line(const QString &text);

} // namespace ServerLog
