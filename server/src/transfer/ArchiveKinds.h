#pragma once

#include "transfer/ArchiveKind.h"

#include <QList>

// The kinds an archive file holds, in the order they are written. A kind
// added here is exported and imported with no other change.
namespace ArchiveKinds {

const QList<const ArchiveKind *> &all();
const ArchiveKind *byFileName(const QString &name);

} // namespace ArchiveKinds
