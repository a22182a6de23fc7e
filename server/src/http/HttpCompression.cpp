/*
 * Chooses and applies an HTTP content coding. preferred weighs the client's Accept-Encoding
 * entries by their q values. gzip and deflate both run compress, at zlib's highest level in a
 * single deflate call, and differ only in the windowBits that select the wrapper.
 */
#include "http/HttpCompression.h"

#include <QList>

#include <algorithm>

#include <zlib.h>

namespace HttpCompression {
namespace {

// windowBits as zlib takes them: 15 for the zlib wrapper, 16 + 15 for gzip.
QByteArray compress(const QByteArray &body, int windowBits)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // The buffer holds deflateBound's worst case plus slack, so one Z_FINISH call can complete the
    // stream and any other result is treated as failure.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(body.size()))) + 32, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.constData()));
    stream.avail_in = uInt(body.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = ::deflate(&stream, Z_FINISH);
    // total_out is read before deflateEnd releases the stream.
    const qsizetype written = qsizetype(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        return {};
    out.truncate(written);
    return out;
}

// The q-value of one Accept-Encoding element ("gzip;q=0.5"); 1 when absent.
double quality(const QByteArray &parameters)
{
    for (const QByteArray &parameter : parameters.split(';')) {
        const QByteArray trimmed = parameter.trimmed();
        if (trimmed.startsWith("q=") || trimmed.startsWith("Q=")) {
            bool ok = false;
            const double q = trimmed.mid(2).toDouble(&ok);
            // A q value that does not parse counts as 0, which refuses the coding.
            return ok ? q : 0.0;
        }
    }
    return 1.0;
}

} // namespace

Coding preferred(const QByteArray &acceptEncoding)
{
    double gzipQ = -1, deflateQ = -1, anyQ = -1;
    for (const QByteArray &element : acceptEncoding.split(',')) {
        const qsizetype semicolon = element.indexOf(';');
        const QByteArray coding = element.left(semicolon < 0 ? element.size() : semicolon).trimmed().toLower();
        const double q = quality(semicolon < 0 ? QByteArray() : element.mid(semicolon + 1));
        // gzip and x-gzip name the same coding, so the higher of their q values counts.
        if (coding == "gzip" || coding == "x-gzip")
            gzipQ = std::max(gzipQ, q);
        else if (coding == "deflate")
            deflateQ = q;
        else if (coding == "*")
            anyQ = q;
    }
    // A coding not named takes the q of "*", or stays -1 and is refused. Example: "gzip;q=0, *"
    // gives gzip 0 and deflate 1, so Deflate; an empty header gives Identity; equal q values go to
    // gzip.
    if (gzipQ < 0)
        gzipQ = anyQ;
    if (deflateQ < 0)
        deflateQ = anyQ;
    if (gzipQ > 0 && gzipQ >= deflateQ)
        return Coding::Gzip;
    if (deflateQ > 0)
        return Coding::Deflate;
    return Coding::Identity;
}

QByteArray gzip(const QByteArray &body)
{
    return compress(body, 16 + MAX_WBITS);
}

QByteArray deflate(const QByteArray &body)
{
    return compress(body, MAX_WBITS);
}

QByteArray name(Coding coding)
{
    switch (coding) {
    case Coding::Gzip:
        return "gzip";
    case Coding::Deflate:
        return "deflate";
    case Coding::Identity:
        break;
    }
    return {};
}

} // namespace HttpCompression
