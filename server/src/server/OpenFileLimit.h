#pragma once

#include <QtGlobal>

// The process's limit on open files: every connection holds one.
namespace OpenFileLimit {

// Raises the soft limit to the hard one; the soft limit in force afterwards.
quint64 raise();
quint64 current();

} // namespace OpenFileLimit
