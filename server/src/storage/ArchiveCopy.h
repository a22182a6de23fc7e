#pragma once

#include <QList>
#include <QString>
#include <optional>

class Storage;

// Moves an archive from its SQLite file to PostgreSQL: every table's rows,
// keeping their ids, and the image files when the two archives keep them in
// different folders. Run again, it brings the copy up to date with the
// archive without losing what the copy holds of its own: rows the archive
// changed are updated (a revocation, a later visit, a newer analysis),
// sessions it ended end, and a row whose id the copy has given to another is
// copied under a new id. The target must be empty or an earlier copy of the
// same archive; another archive there is refused.
namespace ArchiveCopy {

struct Count
{
    QString what; // a table, or "image files"
    qint64 copied = 0; // renumbered ones included
    qint64 renumbered = 0; // copied under a new id, theirs being taken in the copy
    qint64 updated = 0;
    qint64 present = 0; // already there as the archive has them
    qint64 removed = 0; // sessions ended, browser profiles no longer reported
};

std::optional<QList<Count>> run(Storage &from, Storage &to, QString *error);

} // namespace ArchiveCopy
