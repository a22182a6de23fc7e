#pragma once

#include "transfer/TarWriter.h"

#include <QDateTime>
#include <QString>

class Storage;

// One account's whole archive as one tar file: manifest.json, a JSON Lines
// file per kind (ArchiveKinds) and the images. Read from one snapshot of
// the database, a page of rows at a time, and written entry by entry, so
// memory stays flat whatever the archive's size.
namespace ArchiveExport {

// Writes the archive through sink; false with *error when the database or
// an image cannot be read, or the sink stops taking bytes (then nothing is
// left open: the snapshot ends and the connection goes back).
bool write(Storage &storage, qint64 account, const QString &accountName, const TarWriter::Sink &sink, QString *error);

// halvest-archive-NAME-2026-12-17.tar
QString fileName(const QString &accountName, const QDateTime &at);

} // namespace ArchiveExport
