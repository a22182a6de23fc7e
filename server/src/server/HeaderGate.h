#pragma once

#include <QByteArray>

class TokenStore;

// Refusals decided from a request's headers alone, before its body is read:
// only the API takes large bodies, and only with a valid token. Anyone else
// is answered at once, so unauthenticated uploads cost no memory.
namespace HeaderGate {

// Bodies of the sign-in forms and the dashboard's own requests stay far
// below this.
inline constexpr qint64 kMaxBodyOutsideApi = 64 * 1024;

// The complete HTTP answer refusing the request, or empty to let it through.
// headers: the request line and header fields; bodyLength -1 when chunked.
QByteArray check(const QByteArray &headers, qint64 bodyLength, TokenStore &tokens);

} // namespace HeaderGate
