#pragma once

#include <QString>

struct sqlite3;

// A read-only connection to the archive for the length of one dashboard call.
class ReadOnlyDatabase
{
public:
    explicit ReadOnlyDatabase(const QString &path);
    ~ReadOnlyDatabase();
    ReadOnlyDatabase(const ReadOnlyDatabase &) = delete;
    ReadOnlyDatabase &operator=(const ReadOnlyDatabase &) = delete;

    // nullptr when the file could not be opened; error() says why.
    sqlite3 *handle() const { return m_db; }
    QString error() const { return m_error; }

private:
    sqlite3 *m_db = nullptr;
    QString m_error;
};
