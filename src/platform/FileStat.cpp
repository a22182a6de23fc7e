/*
 * Reads one file's size, times, device and inode with a single statx call that does not follow a
 * final symbolic link.
 */
#include "FileStat.h"

#include <QFile>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

QDateTime fromTimestamp(const struct statx_timestamp &time)
{
    // Whole seconds become milliseconds and the nanoseconds are truncated: tv_sec 5 with tv_nsec
    // 999999999 gives 5999.
    return QDateTime::fromMSecsSinceEpoch(qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000, QTimeZone::utc());
}

} // namespace

std::optional<FileStat> FileStat::of(const QString &path)
{
    struct statx info
    { };
    const QByteArray encoded = QFile::encodeName(path);
    if (::statx(AT_FDCWD, encoded.constData(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME | STATX_INO, &info)
        != 0)
        return std::nullopt;
    FileStat stat;
    stat.modificationDate = fromTimestamp(info.stx_mtime);
    // statx reports birth time only when STATX_BTIME is set in the returned mask.
    stat.creationDate = (info.stx_mask & STATX_BTIME) ? fromTimestamp(info.stx_btime) : stat.modificationDate;
    stat.size = qint64(info.stx_size);
    stat.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    stat.inode = info.stx_ino;
    stat.isRegularFile = S_ISREG(info.stx_mode);
    return stat;
}
