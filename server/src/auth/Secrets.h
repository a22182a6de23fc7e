#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Secrets the service hands out (tokens, session cookies, magic-link codes)
// are random, base64url without padding, and kept on disk only as hashes.
namespace Secrets {

// byteCount random bytes from the system generator, base64url, no padding.
QByteArray randomText(int byteCount);
QString sha256Hex(QByteArrayView bytes);
// Takes the same time whatever the contents, for equal-length inputs.
bool constantTimeEquals(QByteArrayView a, QByteArrayView b);

} // namespace Secrets
