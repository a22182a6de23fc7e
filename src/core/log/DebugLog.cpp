#include "DebugLog.h"

#include "core/settings/ConfigPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMutex>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

void debugLog(const QString &message, const QJsonObject &data)
{
    QJsonObject line;
    line.insert(QStringLiteral("message"), message);
    line.insert(QStringLiteral("data"), data);
    line.insert(QStringLiteral("timestamp"), QDateTime::currentMSecsSinceEpoch());
    const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';

    static const QByteArray path = QFile::encodeName(QDir(Config::configDir()).filePath(QStringLiteral("debug.log")));

    // Several threads log at once (screenshot tasks, history scans): one
    // append-mode write per line, serialised in-process, keeps lines whole.
    static QMutex mutex;
    QMutexLocker locker(&mutex);
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        written += n;
    }
    ::close(fd);
}
