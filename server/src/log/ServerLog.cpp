#include "log/ServerLog.h"

#include "core/common/IsoDate.h"

#include <QDateTime>
#include <QMutex>
#include <cstdio>

namespace ServerLog {

void line(const QString &text)
{
    static QMutex mutex;
    const QByteArray bytes
        = (IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc()) + QLatin1Char(' ') + text).toUtf8() + '\n';
    QMutexLocker lock(&mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace ServerLog
