#pragma once

#include <QList>
#include <QString>
#include <optional>

class Storage;

// Brings an archive file (ArchiveExport) into one account of this archive.
// The whole file is checked first: a file that is not a tar, has no
// halvest-archive manifest of a version this service reads, holds a line
// that does not parse or lacks what an item needs, an entry that is not
// part of such an archive (a path leaving images/, a link), or an image
// whose bytes do not match its hash is refused with the reason, and nothing
// is changed. Then every row is written in one transaction, and the images
// go into the content-addressed store as uploads do; a failure then undoes
// both. Items already there (the keys uploads use) are not doubled.
namespace ArchiveImport {

struct Count
{
    QString what; // a kind's count name, or "images"
    qint64 added = 0;
    qint64 present = 0; // already in the archive
};

struct Result
{
    QString exportedAccount; // the account the file was exported from
    QString exportedAt;
    QList<Count> counts;
};

std::optional<Result> run(Storage &storage, qint64 account, const QString &path, QString *error);

} // namespace ArchiveImport
