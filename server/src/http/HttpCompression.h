#pragma once

#include <QByteArray>

// Content codings for answers large enough to be worth compressing once and
// sending many times.
namespace HttpCompression {

enum class Coding { Identity, Gzip, Deflate };

// The coding to send for this Accept-Encoding header: gzip where the client
// takes it, else deflate, else none. A coding the client gives q=0 is
// refused, as is one it does not name (unless it names "*").
Coding preferred(const QByteArray &acceptEncoding);

// body in the gzip format (RFC 1952) or the zlib format HTTP calls
// "deflate" (RFC 1950); empty only when zlib cannot allocate.
QByteArray gzip(const QByteArray &body);
QByteArray deflate(const QByteArray &body);

// "gzip" or "deflate"; empty for Identity.
QByteArray name(Coding coding);

} // namespace HttpCompression
