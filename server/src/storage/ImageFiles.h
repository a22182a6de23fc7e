#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

// Image files of the archive. Names come from content hashes, never from what
// a client called the file.
namespace ImageFiles {

// Who may read the archive's images and their folders: screenshots are
// private, so the service's own user only, wherever the folder lives; the
// group too only when the settings say so (service processes of several
// users sharing one images folder).
struct Access
{
    bool group = false;

    QFileDevice::Permissions folders() const;
    QFileDevice::Permissions files() const;
};

// Writes to a temporary file in the same folder and renames it into place, so
// a reader sees the whole image or none. An existing complete file is kept.
// Folders it makes, and the file, get access's modes.
bool write(const QString &path, const QByteArray &bytes, QString *error, Access access = {});

// Makes path and any missing folders above it with access's modes; folders
// that exist are left as they are.
bool makeFolder(const QString &path, Access access, QString *error);

// Gives the folders directly inside root access's modes: images written
// before the modes were set become unreachable to others whatever their own
// mode. A few hundred folders at most (named by two hex digits).
void restrictFolders(const QString &root, Access access);

} // namespace ImageFiles
