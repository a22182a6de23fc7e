#pragma once

class ArchiveTables;
class Database;

// Which database's tables a connection speaks to.
namespace ArchiveBackend {

const ArchiveTables &tables(const Database &db);

} // namespace ArchiveBackend
