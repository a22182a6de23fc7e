/*
 * Keeps one process-wide log state behind a mutex. Each line is stamped and goes to stderr, either
 * journal-prefixed or plain when echoing or when no file is open, and is then appended to the
 * file. The file is rotated by size just before a write that would overflow it. Lines reach disk
 * only after openFile succeeds, and closeFile drops the file and turns echoing back on. Qt's own
 * messages join the same path once takeQtMessages has run.
 */
#include "log/ServerLog.h"

#include "core/common/IsoDate.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace ServerLog {
namespace {

// Every field is read and written only with mutex held. file is null before openFile, after
// closeFile, and when reopening after a rotation failed.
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
    // A function-local static is built on first use, and C++ makes that first construction
    // thread-safe.
    static LogFile log;
    return log;
}

std::unique_ptr<QFile> openForAppend(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    // Append mode keeps the lines of earlier runs; nullptr tells the caller the open failed.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append))
        return nullptr;
    // Magic links are written here: for the owner's eyes only.
    file->setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return file;
}

// Called with the mutex held.
void rotateLocked(LogFile &log)
{
    // Closed before the renames, so no write lands in a file being moved.
    log.file.reset();
    QFile::remove(log.path + QLatin1Char('.') + QString::number(log.keptFiles));
    // With keptFiles 3: path.3 is deleted, path.2 becomes path.3, path.1 becomes path.2, and then
    // path becomes path.1.
    for (int i = log.keptFiles - 1; i >= 1; --i)
        QFile::rename(log.path + QLatin1Char('.') + QString::number(i),
                      log.path + QLatin1Char('.') + QString::number(i + 1));
    if (log.keptFiles > 0)
        QFile::rename(log.path, log.path + QStringLiteral(".1"));
    else
        QFile::remove(log.path);
    // If this open fails, file stays null and later lines go to stderr only.
    log.file = openForAppend(log.path);
}

// syslog's levels, as the journal reads them from a "<N>" prefix.
enum Priority { Critical = 2, Error = 3, Warning = 4, Info = 6, Debug = 7 };

void writeStderr(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// Every physical line carries the prefix: the journal would take a second
// line without one as a notice of its own.
QByteArray journalLine(Priority priority, const QString &text)
{
    const QByteArray prefix = '<' + QByteArray::number(int(priority)) + '>';
    QByteArray bytes = text.toUtf8();
    // Priority Warning and text "a\nb" give "<4>a\n<4>b\n".
    bytes.replace('\n', '\n' + prefix);
    return prefix + bytes + '\n';
}

// journalText: what the journal gets in place of text, when text must stay
// in the file.
void writeLine(Priority priority, const QString &text, const QString *journalText = nullptr)
{
    // Formatted before the lock is taken, keeping the locked section short.
    const QByteArray bytes
        = (IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc()) + QLatin1Char(' ') + text).toUtf8() + '\n';
    const bool journal = stderrIsJournal();
    LogFile &log = state();
    QMutexLocker lock(&log.mutex);
    if (journal)
        writeStderr(journalLine(priority, journalText && log.file ? *journalText : text));
    else if (log.echo || !log.file)
        writeStderr(bytes);
    if (!log.file)
        return;
    // The size check lets one line longer than maxBytes go into an empty file instead of rotating
    // on every write. With 10 MiB as the limit, a file 50 bytes short of it and a 100-byte line
    // rotate first.
    if (log.file->size() > 0 && log.file->size() + bytes.size() > log.maxBytes)
        rotateLocked(log);
    if (log.file) {
        log.file->write(bytes);
        log.file->flush();
    }
}

void qtMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    Priority priority = Warning;
    if (type == QtDebugMsg || type == QtInfoMsg) {
        writeLine(type == QtDebugMsg ? Debug : Info, clip(message));
        return;
    }
    if (type == QtCriticalMsg)
        priority = Error;
    else if (type == QtFatalMsg)
        priority = Critical;
    // Critical becomes Error (3), fatal becomes Critical (2), and plain warnings stay Warning (4);
    // all of them get the "warning: " prefix.
    writeLine(priority, QStringLiteral("warning: ") + clip(message));
}

} // namespace

void line(const QString &text)
{
    // The priority follows the text's own prefix, so callers mark warnings only by wording.
    writeLine(text.startsWith(QLatin1String("warning: ")) ? Warning : Info, text);
}

void secretLine(const QString &text, const QString &journalText)
{
    writeLine(Info, text, &journalText);
}

bool stderrIsJournal()
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    // A missing colon, or one at position 0, means no usable device number.
    if (colon <= 0)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = stream.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeOk);
    struct stat status = {};
    // JOURNAL_STREAM "8:12345" matches only if stderr's st_dev is 8 and its st_ino is 12345. A
    // stderr redirected after the variable was inherited therefore fails the test.
    return deviceOk && inodeOk && ::fstat(STDERR_FILENO, &status) == 0 && qulonglong(status.st_dev) == device
        && qulonglong(status.st_ino) == inode;
}

bool openFile(const QString &path, qint64 maxBytes, int keptFiles, QString *error)
{
    // The open happens before the lock is taken; on failure the previous file and settings stay as
    // they were.
    auto file = openForAppend(path);
    if (!file) {
        *error = QStringLiteral("cannot open the log %1: %2").arg(path, QFile(path).errorString());
        return false;
    }
    LogFile &log = state();
    QMutexLocker lock(&log.mutex);
    // Assigning the new file destroys, and so closes, any file opened before.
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
    // Echo returns to true so that lines still reach stderr once there is no file.
    log.echo = true;
}

QString clip(QStringView text, int maxChars)
{
    if (text.size() <= maxChars)
        return text.toString();
    // With maxChars 300, a 350-character text keeps its first 300 characters and gains "… (50 more
    // characters)".
    return text.first(maxChars).toString() + QStringLiteral("… (%1 more characters)").arg(text.size() - maxChars);
}

void takeQtMessages()
{
    // Replaces Qt's default handler for the whole process, in every thread.
    qInstallMessageHandler(qtMessage);
}

} // namespace ServerLog
