#pragma once

#include <QString>

namespace FileCopy {

// Copies one regular file to a new file (never overwriting one), with the
// kernel's in-kernel copy so that file systems that can share extents do.
// On failure the partial target is removed and error holds the reason.
bool copyFile(const QString &source, const QString &target, QString *error = nullptr);

} // namespace FileCopy
