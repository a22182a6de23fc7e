#pragma once

#include <QByteArray>
#include <QString>

// Image files of the archive. Names come from content hashes, never from what
// a client called the file.
namespace ImageFiles {

// Writes to a temporary file in the same folder and renames it into place, so
// a reader sees the whole image or none. An existing complete file is kept.
bool write(const QString &path, const QByteArray &bytes, QString *error);

} // namespace ImageFiles
