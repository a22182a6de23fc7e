#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>

class DashboardApi;
class Storage;

// The memory map, computed on a thread of its own and kept: computing it
// takes most of a second on a large archive, and the thread that serves
// requests must never be held that long. Maps are kept per key, an opaque
// text the caller chooses (whose archive it is), and made again when the
// archive they were made from has changed, checked at most every
// kRecheckMs while someone keeps asking.
class MapCache
{
public:
    // The map for a key (MemoryMap's object; "error" when the archive could
    // not be read), and a short text that changes whenever what the map
    // shows may have changed (none when the archive cannot be read).
    using Compute = std::function<QJsonObject(const QString &key)>;
    using Signature = std::function<std::optional<QString>(const QString &key)>;

    // The map of the storage's archive, read through its own reader
    // connections.
    explicit MapCache(const Storage &storage);
    MapCache(Compute compute, Signature signature);
    // Waits for a computation that is running.
    ~MapCache();

    MapCache(const MapCache &) = delete;
    MapCache &operator=(const MapCache &) = delete;

    struct Answer
    {
        enum class State { Ready, Preparing, Failed };
        State state = State::Preparing;
        // Ready: the map as JSON and, made once with it, the same compressed.
        QByteArray json;
        QByteArray gzip;
        QByteArray deflate;
        // Failed: what the archive answered (DashboardApi's error object).
        QJsonObject failure;
    };

    // Never waits. The newest map made for key; Preparing when there is
    // none yet (one is being made); Failed when the last attempt could not
    // read the archive (another attempt starts). Starts a check for changes
    // when the map is older than kRecheckMs; until it is done the older map
    // is answered.
    Answer current(const QString &key);
    // Starts making the map for key when there is none, so it is ready by
    // the time a page that shows it asks.
    void prepare(const QString &key);
    // Every map is made again at its next request: what they show changed
    // in a way the signature does not see (titles read anew).
    void invalidate();

    bool isComputing() const;
    // Runs on the map's thread before each check or computation; tests
    // hold it there to see that nobody else waits meanwhile.
    void setBeforeCompute(std::function<void()> hook);

    static constexpr qint64 kRecheckMs = 10'000;
    // Tests check at every request.
    void setRecheckInterval(qint64 ms);

private:
    struct Entry
    {
        bool hasMap = false;
        bool running = false;
        bool stale = false;
        QByteArray json;
        QByteArray gzip;
        QByteArray deflate;
        QJsonObject failure;
        std::optional<QString> signature;
        QElapsedTimer checked;
    };

    // Called with m_mutex held.
    void startIfDue(const QString &key, Entry &entry);
    void run(const QString &key);

    std::shared_ptr<DashboardApi> m_api;
    Compute m_compute;
    Signature m_signature;
    std::function<void()> m_beforeCompute;
    mutable QMutex m_mutex;
    QHash<QString, Entry> m_entries;
    int m_running = 0;
    qint64 m_recheckMs = kRecheckMs;
    // Declared last: destroyed first, so running work ends before the
    // members it uses go.
    QThreadPool m_pool;
};
