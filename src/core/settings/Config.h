#pragma once

#include "ConfigData.h"
#include "ConfigPaths.h"

// The file is the state: every reader loads afresh, every writer loads,
// changes its fields and saves the whole record.
namespace Config {

// The defaults when the file is missing, unreadable or does not decode; a bad
// file is left as it is until the next save replaces it.
Data load();
// Replaces config.json atomically, so a crash mid-write never leaves a
// half-written file behind. Failures are silent.
void save(const Data &data);

} // namespace Config
