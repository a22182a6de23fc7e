#include "log/ServerLog.h"

#include "core/common/IsoDate.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <cstdio>
#include <memory>

namespace ServerLog {
namespace {

struct LogFile
{
    QMutex mutex;
    std::unique_ptr<QFile> file;
    QString path;
    qint64 maxBytes = kDefaultMaxFileBytes;
    int keptFiles = kDefaultKeptFiles;
    bool echo = true;
};

LogFile &state()
{
    static LogFile log;
    return log;
}

std::unique_ptr<QFile> openForAppend(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append))
        return nullptr;
    // Magic links are written here: for the owner's eyes only.
    file->setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return file;
}

// Called with the mutex held.
void rotateLocked(LogFile &log)
{
    log.file.reset();
    QFile::remove(log.path + QLatin1Char('.') + QString::number(log.keptFiles));
    for (int i = log.keptFiles - 1; i >= 1; --i)
        QFile::rename(log.path + QLatin1Char('.') + QString::number(i),
                      log.path + QLatin1Char('.') + QString::number(i + 1));
    if (log.keptFiles > 0)
        QFile::rename(log.path, log.path + QStringLiteral(".1"));
    else
        QFile::remove(log.path);
    log.file = openForAppend(log.path);
}

void qtMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const char *kind = type == QtDebugMsg || type == QtInfoMsg ? "" : "warning: ";
    line(QLatin1String(kind) + clip(message));
}

} // namespace

void line(const QString &text)
{
    const QByteArray bytes
        = (IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc()) + QLatin1Char(' ') + text).toUtf8() + '\n';
    LogFile &log = state();
    QMutexLocker lock(&log.mutex);
    if (log.echo || !log.file) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    }
    if (!log.file)
        return;
    if (log.file->size() > 0 && log.file->size() + bytes.size() > log.maxBytes)
        rotateLocked(log);
    if (log.file) {
        log.file->write(bytes);
        log.file->flush();
    }
}

bool openFile(const QString &path, qint64 maxBytes, int keptFiles, QString *error)
{
    auto file = openForAppend(path);
    if (!file) {
        *error = QStringLiteral("cannot open the log %1: %2").arg(path, QFile(path).errorString());
        return false;
    }
    LogFile &log = state();
    QMutexLocker lock(&log.mutex);
    log.file = std::move(file);
    log.path = path;
    log.maxBytes = maxBytes;
    log.keptFiles = keptFiles;
    return true;
}

void setEchoToStderr(bool echo)
{
    LogFile &log = state();
    QMutexLocker lock(&log.mutex);
    log.echo = echo;
}

void closeFile()
{
    LogFile &log = state();
    QMutexLocker lock(&log.mutex);
    log.file.reset();
    log.echo = true;
}

QString clip(QStringView text, int maxChars)
{
    if (text.size() <= maxChars)
        return text.toString();
    return text.first(maxChars).toString() + QStringLiteral("… (%1 more characters)").arg(text.size() - maxChars);
}

void takeQtMessages()
{
    qInstallMessageHandler(qtMessage);
}

} // namespace ServerLog
