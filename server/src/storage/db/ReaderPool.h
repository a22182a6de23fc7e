#pragma once

#include "storage/db/Database.h"

#include <QMutex>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

// Read connections kept open between requests. A PostgreSQL connection costs
// the server a new process and an authentication round trip, more than most
// of the dashboard's reads; a reused one costs nothing. A connection comes
// back to the pool when its holder lets it go, unless it was lost or left in
// a transaction on the way; the pool keeps at most maxIdle of them, and a
// connection let go after the pool is gone simply closes.
class ReaderPool : public std::enable_shared_from_this<ReaderPool>
{
public:
    using Open = std::function<std::unique_ptr<Database>(QString *error)>;

    static std::shared_ptr<ReaderPool> create(Open open, int maxIdle);

    // An idle connection if there is one, else a new one; null with *error
    // when none can be opened. connectionLosses() of what it returns counts
    // only the losses while it is held.
    std::unique_ptr<Database> take(QString *error);

private:
    ReaderPool(Open open, int maxIdle);
    friend class PooledDatabase;
    void giveBack(std::unique_ptr<Database> connection);

    Open m_open;
    int m_maxIdle;
    mutable QMutex m_mutex;
    std::vector<std::unique_ptr<Database>> m_idle;
};
