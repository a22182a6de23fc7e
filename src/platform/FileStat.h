#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// What a screenshot file's identity and completeness are judged by.
struct FileStat
{
    // Birth time where the file system records it, else modification time.
    QDateTime creationDate;
    QDateTime modificationDate;
    qint64 size = 0;
    quint64 device = 0;
    quint64 inode = 0;
    bool isRegularFile = false;

    // Follows no symbolic link. None when the file cannot be examined.
    static std::optional<FileStat> of(const QString &path);

    bool sameContentAs(const FileStat &other) const
    {
        return size == other.size && modificationDate == other.modificationDate && device == other.device
            && inode == other.inode;
    }
};
