/*
 * Stores image bytes under their content-hash paths, with owner-only or owner-and-group modes.
 * Access turns the group flag into one mode for folders and one for files. write() makes any
 * missing folders through makeFolder() with the folder mode, then writes the bytes through
 * QSaveFile with the file mode. restrictFolders() applies the folder mode again to the hash-prefix
 * folders under the images root.
 */
#include "storage/ImageFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace ImageFiles {

QFileDevice::Permissions Access::folders() const
{
    // Owner rwx, plus group rwx when group is set; folders need the execute bit to be entered at
    // all.
    QFileDevice::Permissions modes = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (group)
        modes |= QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup;
    return modes;
}

QFileDevice::Permissions Access::files() const
{
    // Files get no execute bit, and the group may read them but never write them.
    QFileDevice::Permissions modes = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (group)
        modes |= QFileDevice::ReadGroup;
    return modes;
}

bool makeFolder(const QString &path, Access access, QString *error)
{
    const QFileInfo info(path);
    if (info.isDir())
        return true;
    const QString parent = info.absolutePath();
    // Recurses upward until it reaches an existing folder; at the filesystem root the parent
    // equals the path itself, which ends the recursion.
    if (parent != info.absoluteFilePath() && !makeFolder(parent, access, error))
        return false;
    // Another process sharing the folder may have made it meanwhile.
    if (!QDir().mkdir(path) && !QFileInfo(path).isDir()) {
        *error = QStringLiteral("cannot create %1").arg(path);
        return false;
    }
    // Reached also when another process made the folder first, so that folder gets these modes as
    // well.
    if (!QFile::setPermissions(path, access.folders())) {
        *error = QStringLiteral("cannot set the permissions of %1").arg(path);
        return false;
    }
    return true;
}

void restrictFolders(const QString &root, Access access)
{
    const QFileInfoList folders = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &folder : folders) {
        // Only two-character names, the folders named by a hash's first two characters; a failure
        // to set the modes is ignored.
        if (folder.fileName().size() == 2 && !folder.isSymLink())
            QFile::setPermissions(folder.absoluteFilePath(), access.folders());
    }
}

bool write(const QString &path, const QByteArray &bytes, QString *error, Access access)
{
    const QFileInfo info(path);
    if (info.exists() && info.size() == bytes.size())
        return true;
    if (!makeFolder(info.absolutePath(), access, error))
        return false;
    QSaveFile file(path);
    // The modes go onto the temporary file before any bytes do, so the renamed file never has
    // wider modes.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(access.files()) || file.write(bytes) != bytes.size()
        || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace ImageFiles
