/*
 * Hands out read connections, reusing idle ones when it can. take pops the most recently returned
 * idle connection under the mutex, or else opens a new one through the Open callback, and wraps it
 * in a PooledDatabase that holds a weak pointer back to the pool. When that wrapper is destroyed
 * it gives the connection back through giveBack, unless it saw a transaction left open or a loss.
 * giveBack keeps at most maxIdle connections, so any extra one is destroyed.
 */
#include "storage/db/ReaderPool.h"

#include <QMutexLocker>

// A pooled connection as its holder sees it: the connection itself, handed
// back to the pool instead of closed.
class PooledDatabase final : public Database
{
public:
    PooledDatabase(std::unique_ptr<Database> connection, std::weak_ptr<ReaderPool> pool)
        : m_connection(std::move(connection))
        , m_pool(std::move(pool))
        , m_lossesBefore(m_connection->connectionLosses())
    { }

    ~PooledDatabase() override
    {
        // A connection still inside a transaction, or one that was lost while held, is destroyed
        // with the wrapper instead of being handed to the next reader in that state.
        if (m_inTransaction || connectionLosses() > 0)
            return;
        // Once the pool itself is gone the lock yields null, and the connection is destroyed here.
        if (const std::shared_ptr<ReaderPool> pool = m_pool.lock())
            pool->giveBack(std::move(m_connection));
    }

    Backend backend() const override { return m_connection->backend(); }
    std::unique_ptr<StatementBackend> prepare(const char *sql) override { return m_connection->prepare(sql); }

    bool exec(const char *sql, QString *error = nullptr) override
    {
        const bool ok = m_connection->exec(sql, error);
        // Trimmed and uppercased so that " begin" or "Begin immediate" also counts; a BEGIN that
        // fails leaves m_inTransaction false.
        const QByteArray statement = QByteArray(sql).trimmed().toUpper();
        if (statement.startsWith("BEGIN"))
            m_inTransaction = ok;
        else if (statement == "COMMIT" || statement == "ROLLBACK")
            m_inTransaction = false;
        return ok;
    }

    bool begin(QString *error = nullptr) override
    {
        m_inTransaction = m_connection->begin(error);
        return m_inTransaction;
    }

    QString errorMessage() const override { return m_connection->errorMessage(); }
    bool isReachable() override { return m_connection->isReachable(); }
    quint64 connectionLosses() const override { return m_connection->connectionLosses() - m_lossesBefore; }

private:
    std::unique_ptr<Database> m_connection;
    std::weak_ptr<ReaderPool> m_pool;
    quint64 m_lossesBefore;
    bool m_inTransaction = false;
};

std::shared_ptr<ReaderPool> ReaderPool::create(Open open, int maxIdle)
{
    return std::shared_ptr<ReaderPool>(new ReaderPool(std::move(open), maxIdle));
}

ReaderPool::ReaderPool(Open open, int maxIdle)
    : m_open(std::move(open))
    , m_maxIdle(maxIdle)
{ }

std::unique_ptr<Database> ReaderPool::take(QString *error)
{
    std::unique_ptr<Database> connection;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_idle.empty()) {
            connection = std::move(m_idle.back());
            m_idle.pop_back();
        }
    }
    // The new connection is opened outside the lock, so a slow connect does not hold up other
    // threads taking or giving back.
    if (!connection)
        connection = m_open(error);
    if (!connection)
        return nullptr;
    return std::make_unique<PooledDatabase>(std::move(connection), weak_from_this());
}

void ReaderPool::giveBack(std::unique_ptr<Database> connection)
{
    QMutexLocker lock(&m_mutex);
    // When maxIdle are already idle, the connection is not kept and is destroyed as it goes out of
    // scope.
    if (int(m_idle.size()) < m_maxIdle)
        m_idle.push_back(std::move(connection));
}
