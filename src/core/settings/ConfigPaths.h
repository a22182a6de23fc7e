#pragma once

#include <QString>

// ~/.halvest and what lives in it. Computed once per process: tests move the
// whole tree by setting HOME before the first use.
namespace Config {

// The directory is created on first use; a failure to create it is ignored and
// surfaces later as failed reads and writes.
const QString &configDir();
const QString &configFile();

} // namespace Config
