#pragma once

#include <QString>

struct HttpRequest;

// A state-changing request must come from this service's own pages.
// SameSite=Strict keeps other sites' requests cookie-less already; an Origin
// that names another host is refused as well, for browsers that send one.
// Behind an HTTPS proxy the page's origin is the public URL, and the Host
// header the proxy passes on has no port of its own (or names this service's
// local address). A request without an Origin passes: old browsers and
// non-browser clients send none.
bool isSameOrigin(const HttpRequest &request, const QString &publicUrl);
