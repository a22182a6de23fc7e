#pragma once

#include <QList>
#include <QString>
#include <optional>

class Storage;

// Moves an archive from its SQLite file to PostgreSQL: every table's rows,
// keeping their ids, and the image files when the two archives keep them in
// different folders. A row or file already there is left as it is, so a second
// run adds only what is new and harms nothing. The target must be empty or
// an earlier copy of the same archive; another archive there is refused.
namespace ArchiveCopy {

struct Count
{
    QString what; // a table, or "image files"
    qint64 copied = 0;
    qint64 present = 0;
};

std::optional<QList<Count>> run(Storage &from, Storage &to, QString *error);

} // namespace ArchiveCopy
