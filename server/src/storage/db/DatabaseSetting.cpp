#include "storage/db/DatabaseSetting.h"

#include <QUrl>
#include <libpq-fe.h>
#include <memory>

namespace {

struct ConninfoDeleter
{
    void operator()(PQconninfoOption *options) const { PQconninfoFree(options); }
};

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
    // libpq names the part it could not read, not the values around it.
    const QString why = message ? QString::fromUtf8(message).trimmed() : QStringLiteral("out of memory");
    PQfreemem(message);
    return QStringLiteral("a postgresql:// URI libpq can read (%1)").arg(why);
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
