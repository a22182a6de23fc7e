#include "storage/db/DatabaseSetting.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <libpq-fe.h>
#include <memory>

namespace {

struct ConninfoDeleter
{
    void operator()(PQconninfoOption *options) const { PQconninfoFree(options); }
};

const QString kHidden = QStringLiteral("***");

// What may be the password, found without libpq, which cannot be asked about
// a URI it cannot read: the user part's text after its first ':' up to the
// last '@' (a password may hold '@' and '/', which libpq would split at), and
// every "password" parameter. Each both as written and percent-decoded,
// and cut at the characters libpq may split at, since it may quote one piece.
QStringList secretsOf(const QString &value)
{
    QStringList raw;
    const qsizetype scheme = value.indexOf(QLatin1String("://"));
    if (scheme < 0)
        return {};
    const qsizetype start = scheme + 3;
    const qsizetype query = value.indexOf(QLatin1Char('?'), start);
    const QString authority = value.mid(start, query < 0 ? -1 : query - start);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    const qsizetype colon = authority.indexOf(QLatin1Char(':'));
    if (at > 0 && colon >= 0 && colon < at)
        raw << authority.mid(colon + 1, at - colon - 1);
    if (query >= 0) {
        for (const QString &pair : value.mid(query + 1).split(QLatin1Char('&'))) {
            if (pair.startsWith(QLatin1String("password=")))
                raw << pair.mid(9);
        }
    }
    QStringList secrets;
    static const QRegularExpression separators(QStringLiteral("[/@:?#&=,\\[\\]]"));
    for (const QString &text : std::as_const(raw)) {
        secrets << text << QUrl::fromPercentEncoding(text.toUtf8()) << text.split(separators);
    }
    secrets.removeAll(QString());
    secrets.removeDuplicates();
    // The longest first, so a piece never leaves the rest of a whole behind.
    std::sort(secrets.begin(), secrets.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return secrets;
}

} // namespace

namespace DatabaseSetting {

bool isPostgres(const QString &value)
{
    return value.startsWith(QLatin1String("postgresql://")) || value.startsWith(QLatin1String("postgres://"));
}

QString problem(const QString &value)
{
    if (value.isEmpty())
        return {};
    if (!isPostgres(value))
        return QStringLiteral("a postgresql:// URI, or empty for the archive file in the data folder");
    char *message = nullptr;
    const std::unique_ptr<PQconninfoOption, ConninfoDeleter> options(
        PQconninfoParse(value.toUtf8().constData(), &message));
    if (options)
        return {};
    const QString why = message ? QString::fromUtf8(message).trimmed() : QStringLiteral("out of memory");
    PQfreemem(message);
    return QStringLiteral("a postgresql:// URI libpq can read (%1)").arg(scrubbed(why, value));
}

bool holdsPassword(const QString &value)
{
    return isPostgres(value) && !secretsOf(value).isEmpty();
}

QString scrubbed(const QString &message, const QString &value)
{
    const QStringList secrets = secretsOf(value);
    if (secrets.isEmpty())
        return message;
    QString safeValue = value;
    for (const QString &secret : secrets) {
        if (secret.size() >= 3)
            safeValue.replace(secret, kHidden);
    }
    QString text = message;
    text.replace(value, safeValue);
    // libpq quotes what it echoes: within quotes every piece goes, a short
    // one only where it is all that is quoted, so "h" of a password does not
    // take the h out of a host name.
    static const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\""));
    QString result;
    qsizetype last = 0;
    for (auto it = quoted.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        QString span = match.captured(1);
        for (const QString &secret : secrets) {
            if (span == secret)
                span = kHidden;
            else if (secret.size() >= 3)
                span.replace(secret, kHidden);
        }
        result += QStringView(text).mid(last, match.capturedStart(1) - last);
        result += span;
        last = match.capturedEnd(1);
    }
    result += QStringView(text).mid(last);
    // Anything unquoted that is long enough to be a password and not a word.
    for (const QString &secret : secrets) {
        if (secret.size() >= 4)
            result.replace(secret, kHidden);
    }
    return result;
}

QString redacted(const QString &value)
{
    if (!isPostgres(value))
        return value;
    const std::unique_ptr<PQconninfoOption, ConninfoDeleter> options(
        PQconninfoParse(value.toUtf8().constData(), nullptr));
    if (!options)
        return QStringLiteral("postgresql://(unreadable)");
    QString user;
    QString host;
    QString port;
    QString dbname;
    for (const PQconninfoOption *option = options.get(); option->keyword; ++option) {
        if (!option->val)
            continue;
        const QString keyword = QString::fromLatin1(option->keyword);
        const QString val = QString::fromUtf8(option->val);
        if (keyword == QLatin1String("user"))
            user = val;
        else if (keyword == QLatin1String("host"))
            host = val;
        else if (keyword == QLatin1String("port"))
            port = val;
        else if (keyword == QLatin1String("dbname"))
            dbname = val;
    }
    // A URI libpq misreads may hold a piece of its password in any of them.
    const QStringList secrets = secretsOf(value);
    for (QString *part : {&user, &host, &port, &dbname}) {
        for (const QString &secret : secrets) {
            if (*part == secret || (secret.size() >= 3 && part->contains(secret)))
                *part = kHidden;
        }
    }
    QString text = QStringLiteral("postgresql://");
    if (!user.isEmpty())
        text += user + QLatin1Char('@');
    // A socket folder would read as a path; the URI form encodes it.
    text += host.contains(QLatin1Char('/')) ? QString::fromLatin1(QUrl::toPercentEncoding(host)) : host;
    if (!port.isEmpty())
        text += QLatin1Char(':') + port;
    if (!dbname.isEmpty())
        text += QLatin1Char('/') + dbname;
    return text;
}

} // namespace DatabaseSetting
