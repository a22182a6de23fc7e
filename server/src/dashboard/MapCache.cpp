/*
 * Keeps one memory map per key, made on a single worker thread so that callers never wait. current
 * and prepare look up the key's entry under the mutex and, through startIfDue, queue run when the
 * entry has no map, was marked stale, or was last checked longer ago than the recheck interval.
 * run reads the signature first and skips the work when it matches the one stored with a fresh
 * map; otherwise it computes the map, compresses it once, and writes the result back under the
 * same mutex. Entries are never removed, and the running flag lets each key have only one job
 * queued at a time.
 */
#include "dashboard/MapCache.h"

#include "dashboard/DashboardApi.h"
#include "http/HttpCompression.h"

#include <QJsonDocument>
#include <QMutexLocker>

MapCache::MapCache(const Storage &storage)
    : m_api(std::make_shared<DashboardApi>(storage))
{
    // The lambdas hold their own share of the DashboardApi instead of reaching it through this.
    const std::shared_ptr<DashboardApi> api = m_api;
    // The key is the account's id: each account has a map of its own.
    m_compute = [api](const QString &key) { return api->memoryMap(key.toLongLong()); };
    m_signature = [api](const QString &key) { return api->memoryMapSignature(key.toLongLong()); };
    // One thread, so maps are made one after another, never two at once, whatever their keys.
    m_pool.setMaxThreadCount(1);
}

MapCache::MapCache(Compute compute, Signature signature)
    : m_compute(std::move(compute))
    , m_signature(std::move(signature))
{
    m_pool.setMaxThreadCount(1);
}

MapCache::~MapCache()
{
    m_pool.waitForDone();
}

MapCache::Answer MapCache::current(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    // operator[] creates an empty entry for a new key, and startIfDue then finds it due because it
    // has no map.
    Entry &entry = m_entries[key];
    startIfDue(key, entry);
    Answer answer;
    if (entry.hasMap) {
        answer.state = Answer::State::Ready;
        answer.json = entry.json;
        answer.gzip = entry.gzip;
        answer.deflate = entry.deflate;
    } else if (!entry.failure.isEmpty()) {
        answer.state = Answer::State::Failed;
        answer.failure = entry.failure;
    }
    return answer;
}

void MapCache::prepare(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    Entry &entry = m_entries[key];
    if (!entry.hasMap)
        startIfDue(key, entry);
}

void MapCache::invalidate()
{
    QMutexLocker lock(&m_mutex);
    for (Entry &entry : m_entries)
        entry.stale = true;
}

bool MapCache::isComputing() const
{
    QMutexLocker lock(&m_mutex);
    return m_running > 0;
}

void MapCache::setBeforeCompute(std::function<void()> hook)
{
    QMutexLocker lock(&m_mutex);
    m_beforeCompute = std::move(hook);
}

void MapCache::setRecheckInterval(qint64 ms)
{
    QMutexLocker lock(&m_mutex);
    m_recheckMs = ms;
}

void MapCache::startIfDue(const QString &key, Entry &entry)
{
    if (entry.running)
        return;
    // The timer is invalid until the first run ends. With the default 10000 ms, a map checked 4 s
    // ago is not due, and one checked 12 s ago is.
    const bool due = !entry.hasMap || entry.stale || !entry.checked.isValid() || entry.checked.hasExpired(m_recheckMs);
    if (!due)
        return;
    entry.running = true;
    // m_running counts jobs queued or running, which is what isComputing reports.
    ++m_running;
    m_pool.start([this, key] { run(key); });
}

void MapCache::run(const QString &key)
{
    std::function<void()> hook;
    std::optional<QString> known;
    bool check = false;
    {
        QMutexLocker lock(&m_mutex);
        hook = m_beforeCompute;
        const Entry &entry = m_entries[key];
        known = entry.signature;
        check = entry.hasMap && !entry.stale;
    }
    // The hook runs without the mutex, so current and prepare keep answering while it holds this
    // thread.
    if (hook)
        hook();

    // Read before the map: a change made while it is computed shows at the
    // next check instead of being missed.
    const std::optional<QString> signature = m_signature(key);
    // Both signatures must be present: when the signature cannot be read, the map is computed
    // again rather than kept.
    const bool unchanged = check && signature && known && *signature == *known;

    QJsonObject map;
    QByteArray json, gzip, deflate;
    if (!unchanged) {
        map = m_compute(key);
        // Compressed once here, so each request only copies bytes that are ready.
        if (!map.contains(QStringLiteral("error"))) {
            json = QJsonDocument(map).toJson(QJsonDocument::Compact);
            gzip = HttpCompression::gzip(json);
            deflate = HttpCompression::deflate(json);
        }
    }

    QMutexLocker lock(&m_mutex);
    Entry &entry = m_entries[key];
    entry.running = false;
    --m_running;
    // The check time restarts after failures too, so a kept map waits a full interval before the
    // next attempt.
    entry.checked.start();
    if (unchanged)
        return;
    if (json.isEmpty()) {
        // An archive out of reach: the map made before stays (it was true a
        // moment ago); with none, the failure is the answer until it reads.
        if (!entry.hasMap)
            entry.failure = map;
        return;
    }
    entry.hasMap = true;
    entry.stale = false;
    entry.json = json;
    entry.gzip = gzip;
    entry.deflate = deflate;
    entry.failure = {};
    // The signature stored is the one read before computing, so a change made during the
    // computation does not match at the next check.
    entry.signature = signature;
}
