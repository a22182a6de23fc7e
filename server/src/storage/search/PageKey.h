#pragma once

#include <QString>

// Which page a visited address stands for, so the visits of one page from
// several profiles, devices and links (?utm_source=…, ?ref=…) are one memory.
// The key is the address without its fragment, tracking parameters, "www.",
// the difference of http and https
// and a trailing slash, with the scheme and host in lower case and the other
// parameters in a fixed order. Not an address to open: the result keeps the
// URL it stands for.
namespace PageKey {

QString of(const QString &url);

// True for query parameters that say where a visitor came from, not what
// the page shows.
bool isTrackingParameter(const QString &name);

} // namespace PageKey
