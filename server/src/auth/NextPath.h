#pragma once

#include <QString>

// Where a sign-in may lead afterwards: only back into this service's
// dashboard. Anything else (another host, "//host", a scheme, a backslash that
// some browsers read as a slash, control characters) is refused so the sign-in
// can never be turned into an open redirect.
bool isSafeNextPath(const QString &path);
