/*
 * Parses a multipart/form-data body into named parts. boundaryOf checks that the Content-Type
 * names this media type and carries exactly one valid boundary. parse walks the body from
 * delimiter to delimiter, hands each header block to parseHeaders, and slices each part's data up
 * to the next delimiter. Header values with parameters pass through splitParameters,
 * parameterValue and parseParameters, and lookup flags repeated names. Every failure returns
 * nullopt with a reason in *error. The part count, the header size and duplicate field names are
 * checked as parts are read.
 */
#include "http/MultipartParser.h"

namespace {

constexpr int kMaxParts = 64;
constexpr int kMaxHeaderBytes = 8192;

bool isBoundaryChar(char c)
{
    // Boundary characters are letters, digits, the listed punctuation and space.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
        || QByteArrayView("'()+_,-./:=? ").contains(c);
}

// Splits "a; b=c; d=\"e;f\"" at semicolons outside quotes.
QList<QByteArray> splitParameters(const QByteArray &value, bool *ok)
{
    QList<QByteArray> items;
    QByteArray current;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // Inside quotes a backslash and the character after it are copied together, so an escaped
        // quote does not end the quoted text.
        if (quoted && c == '\\' && i + 1 < value.size()) {
            current += c;
            current += value[++i];
            continue;
        }
        // The quote characters are kept for parameterValue to remove, and one left open makes ok
        // false. Example: form-data; name="a;b" splits into form-data and name="a;b".
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            items << current.trimmed();
            current.clear();
            continue;
        }
        current += c;
    }
    *ok = !quoted;
    // The last item is pushed even when empty, so a trailing semicolon yields an empty item, which
    // parseParameters rejects.
    items << current.trimmed();
    return items;
}

// The value of a token or quoted-string parameter, unescaped.
std::optional<QByteArray> parameterValue(const QByteArray &raw)
{
    // An unquoted value is a token: it must be non-empty and contain no quote.
    if (!raw.startsWith('"'))
        return raw.isEmpty() || raw.contains('"') ? std::nullopt : std::optional<QByteArray>(raw);
    if (raw.size() < 2 || !raw.endsWith('"'))
        return std::nullopt;
    QByteArray value;
    for (qsizetype i = 1; i < raw.size() - 1; ++i) {
        // A backslash escapes the next character unless it is the one just before the closing
        // quote; an unescaped quote inside ends the value early and rejects it. Example: "a\"b"
        // yields a"b.
        if (raw[i] == '\\' && i + 1 < raw.size() - 1)
            ++i;
        else if (raw[i] == '"')
            return std::nullopt;
        value += raw[i];
    }
    return value;
}

struct Parameters
{
    QByteArray head; // the part before the first ';', lower-cased
    QList<std::pair<QByteArray, QByteArray>> values; // names lower-cased
};

std::optional<Parameters> parseParameters(const QByteArray &headerValue)
{
    bool ok = false;
    const QList<QByteArray> items = splitParameters(headerValue, &ok);
    if (!ok || items.isEmpty())
        return std::nullopt;
    Parameters result;
    result.head = items.first().toLower();
    for (qsizetype i = 1; i < items.size(); ++i) {
        const qsizetype eq = items[i].indexOf('=');
        // Every item after the head must be name=value with a non-empty name, and one bad item
        // rejects the whole header.
        if (eq <= 0)
            return std::nullopt;
        const auto value = parameterValue(items[i].mid(eq + 1).trimmed());
        if (!value)
            return std::nullopt;
        result.values.append({items[i].left(eq).trimmed().toLower(), *value});
    }
    return result;
}

std::optional<QByteArray> lookup(const Parameters &parameters, const QByteArray &name, bool *duplicate)
{
    std::optional<QByteArray> found;
    for (const auto &[key, value] : parameters.values) {
        if (key != name)
            continue;
        // The last value is kept, but duplicate is set and callers reject it; the flag is never
        // cleared, so one flag can cover several lookups.
        if (found)
            *duplicate = true;
        found = value;
    }
    return found;
}

bool parseHeaders(const QByteArray &block, MultipartParser::Part *part, QString *error)
{
    bool haveDisposition = false;
    qsizetype start = 0;
    // Lines are split at CRLF. The block holds no trailing CRLF, so its last line ends at the
    // block's end, and start then passes the size to stop the loop.
    while (start <= block.size()) {
        qsizetype end = block.indexOf("\r\n", start);
        if (end < 0)
            end = block.size();
        const QByteArray text = block.mid(start, end - start);
        start = end + 2;
        // A bare CR or LF inside a line is refused rather than taken as a line end.
        if (text.contains('\r') || text.contains('\n')) {
            *error = QStringLiteral("part header line not ended by CRLF");
            return false;
        }
        const qsizetype colon = text.indexOf(':');
        // A line starting with a space or tab would be a folded continuation and is refused, as is
        // a line with no name before its colon.
        if (colon <= 0 || text.front() == ' ' || text.front() == '\t') {
            *error = QStringLiteral("malformed part header");
            return false;
        }
        const QByteArray name = text.left(colon).trimmed().toLower();
        const QByteArray value = text.mid(colon + 1).trimmed();
        if (name == "content-disposition") {
            if (haveDisposition) {
                *error = QStringLiteral("part has two Content-Disposition headers");
                return false;
            }
            haveDisposition = true;
            const auto parameters = parseParameters(value);
            bool duplicate = false;
            // duplicate is shared by both lookups, so a repeated name or a repeated filename
            // rejects the part.
            const auto fieldName = parameters ? lookup(*parameters, "name", &duplicate) : std::nullopt;
            const auto filename = parameters ? lookup(*parameters, "filename", &duplicate) : std::nullopt;
            if (!parameters || parameters->head != "form-data" || !fieldName || fieldName->isEmpty() || duplicate) {
                *error = QStringLiteral("part is not form-data with a name");
                return false;
            }
            part->name = QString::fromUtf8(*fieldName);
            if (filename)
                part->filename = QString::fromUtf8(*filename);
        } else if (name == "content-type") {
            // The Content-Type value is stored untouched; headers other than these two are
            // ignored.
            part->contentType = value;
        }
    }
    if (!haveDisposition) {
        *error = QStringLiteral("part without Content-Disposition");
        return false;
    }
    return true;
}

} // namespace

std::optional<QByteArray> MultipartParser::boundaryOf(const QByteArray &contentType, QString *error)
{
    const auto parameters = parseParameters(contentType.trimmed());
    if (!parameters || parameters->head != "multipart/form-data") {
        *error = QStringLiteral("Content-Type must be multipart/form-data");
        return std::nullopt;
    }
    bool duplicate = false;
    const auto boundary = lookup(*parameters, "boundary", &duplicate);
    // The boundary must appear once, be 1 to 70 characters, not end in a space and use only
    // boundary characters.
    if (!boundary || duplicate || boundary->isEmpty() || boundary->size() > 70 || boundary->endsWith(' ')
        || !std::all_of(boundary->begin(), boundary->end(), isBoundaryChar)) {
        *error = QStringLiteral("missing or invalid multipart boundary");
        return std::nullopt;
    }
    return *boundary;
}

std::optional<QList<MultipartParser::Part>> MultipartParser::parse(const QByteArray &contentType,
                                                                   const QByteArray &body, QString *error)
{
    const auto boundary = boundaryOf(contentType, error);
    if (!boundary)
        return std::nullopt;
    const QByteArray dashBoundary = "--" + *boundary;
    const QByteArray delimiter = "\r\n" + dashBoundary;

    // The first delimiter opens the body or follows a preamble's CRLF.
    qsizetype position;
    // Example: with boundary xyz, a body beginning --xyz starts there; otherwise the first
    // CRLF--xyz ends a preamble, which is discarded.
    if (body.startsWith(dashBoundary)) {
        position = dashBoundary.size();
    } else {
        const qsizetype found = body.indexOf(delimiter);
        if (found < 0) {
            *error = QStringLiteral("multipart body does not contain its boundary");
            return std::nullopt;
        }
        position = found + delimiter.size();
    }

    QList<Part> parts;
    while (true) {
        // After a delimiter: "--" closes the body; otherwise optional padding and CRLF.
        if (body.mid(position, 2) == "--")
            break;
        // Reached when the delimiter was not followed by "--", since anything after a closing "--"
        // is ignored. Spaces and tabs are skipped before the required CRLF, and running off the
        // end reports truncation.
        while (position < body.size() && (body[position] == ' ' || body[position] == '\t'))
            ++position;
        if (body.mid(position, 2) != "\r\n") {
            *error = position >= body.size() ? QStringLiteral("multipart body is truncated")
                                             : QStringLiteral("malformed multipart delimiter line");
            return std::nullopt;
        }
        position += 2;

        Part part;
        // A part with no header lines gets no name and is refused just below.
        if (body.mid(position, 2) == "\r\n") {
            position += 2; // a part with no header lines
        } else {
            const qsizetype headerEnd = body.indexOf("\r\n\r\n", position);
            // A header block longer than kMaxHeaderBytes is refused before it is parsed.
            if (headerEnd < 0 || headerEnd - position > kMaxHeaderBytes) {
                *error = headerEnd < 0 ? QStringLiteral("multipart body is truncated")
                                       : QStringLiteral("part headers are too long");
                return std::nullopt;
            }
            if (!parseHeaders(body.mid(position, headerEnd - position), &part, error))
                return std::nullopt;
            position = headerEnd + 4;
        }
        // An empty name reaches here only for a part with no header lines, since parseHeaders
        // fails for any other part without a name.
        if (part.name.isEmpty()) {
            *error = QStringLiteral("part without Content-Disposition");
            return std::nullopt;
        }

        // The CRLF before the next delimiter belongs to the delimiter, so the data ends just
        // before it; a part with no following delimiter counts as truncated.
        const qsizetype next = body.indexOf(delimiter, position);
        if (next < 0) {
            *error = QStringLiteral("multipart body is truncated");
            return std::nullopt;
        }
        part.data = body.mid(position, next - position);
        position = next + delimiter.size();

        // Field names must be unique, so find can return the single part for a name.
        if (find(parts, part.name)) {
            *error = QStringLiteral("field \"%1\" appears twice").arg(part.name);
            return std::nullopt;
        }
        // Checked after the part is read, so this refuses the 65th part.
        if (parts.size() == kMaxParts) {
            *error = QStringLiteral("too many parts");
            return std::nullopt;
        }
        parts.append(std::move(part));
    }
    // A body whose first delimiter is closed at once has no parts and is refused.
    if (parts.isEmpty()) {
        *error = QStringLiteral("multipart body has no parts");
        return std::nullopt;
    }
    return parts;
}

const MultipartParser::Part *MultipartParser::find(const QList<Part> &parts, const QString &name)
{
    for (const Part &part : parts) {
        if (part.name == name)
            return &part;
    }
    return nullptr;
}
