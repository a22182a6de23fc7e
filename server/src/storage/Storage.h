#pragma once

#include "analysis/ImageAnalysis.h"
#include "storage/ImageFiles.h"
#include "storage/ImageHolds.h"
#include "storage/Migrations.h"
#include "storage/Records.h"
#include "storage/tables/ArchiveTables.h"

#include "storage/db/Database.h"
#include "storage/db/ReaderPool.h"

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <memory>
#include <optional>

// Where an archive lives.
struct StorageLocation
{
    QString dataDir;
    // Empty: the SQLite file in dataDir; else a postgresql:// URI
    // (DatabaseSetting).
    QString database;
    // Empty: dataDir/images. Several service processes on one PostgreSQL
    // database need one folder they all reach.
    QString imagesDir;
    // Whether the group may read the images too (ImageFiles::Access).
    bool imagesGroupAccess = false;
};

// The archive: one database (SQLite in WAL mode, so the dashboard can read
// while uploads write, or PostgreSQL) plus content-addressed image files. One
// connection shared by the request thread and the analysis workers,
// serialised by a mutex; each call holds it only for its own statements.
class Storage
{
public:
    // The archive's own tables, in the schema versions.
    static SchemaSteps schema();

    // Unreachable: the database server may answer later. Refused: it turned
    // this role away, or lets it connect but not create the tables; a
    // person must change something.
    enum class OpenFailure { None, Unreachable, Refused, Other };

    // Opens the archive and brings the tables of every owner in schema up
    // to date. A database server that cannot be reached or refuses is told
    // apart (*failure), and is found before anything is created on disk.
    static std::unique_ptr<Storage> open(const StorageLocation &location, const QList<SchemaSteps> &schema,
                                         QString *error, OpenFailure *failure = nullptr);
    static std::unique_ptr<Storage> open(const QString &dataDir, const QList<SchemaSteps> &schema, QString *error)
    {
        return open(StorageLocation{dataDir, {}, {}}, schema, error);
    }
    ~Storage();

    bool isPostgres() const { return m_db->isPostgres(); }
    // The table families as this archive's database keeps them; used under
    // withConnection or withAccount.
    const ArchiveTables &tables() const { return m_tables; }
    // The SQLite file; empty on PostgreSQL.
    QString databasePath() const;
    // Where the archive's rows are, as it may be logged (no password).
    QString databaseDescription() const;
    // A further connection for readers that must not wait for the writers'
    // lock (the dashboard): read-only on SQLite. Connections are reused
    // (ReaderPool); the caller lets go of it when its request is done.
    std::unique_ptr<Database> openReader(QString *error) const;
    QString dataDir() const { return m_location.dataDir; }
    QString imagesDir() const;
    // The modes images and their folders are written with.
    ImageFiles::Access imageAccess() const { return {m_location.imagesGroupAccess}; }
    // Derived from the images, made when first needed (Thumbnails).
    QString thumbnailsDir() const;

    // Where the image with this hash and extension lives (it may not exist yet).
    QString imagePath(const QString &sha256, const QString &extension) const;

    // Where the image of a stored screenshot with this hash and type lives.
    QString storedImagePath(const QString &sha256, const QString &mimeType) const;

    // Every memory belongs to an account: each call names it, and finds or
    // changes that account's rows only.

    // Insert-or-keep: a second insert of the same hash into one account
    // leaves the first row and reports its id. none on a database failure,
    // or when the account no longer exists (*accountGone, then nothing was
    // stored).
    std::optional<ScreenshotInsert> insertScreenshot(qint64 account, const ScreenshotRecord &record,
                                                     bool *accountGone = nullptr);
    // Held by an upload from writing its image file until its row is stored
    // (or it stored nothing): forgetUnheldImages() leaves the file alone
    // meanwhile. Let go of it before forgetting an unstored upload's file.
    ImageHolds::Hold holdImage(const QString &sha256) { return m_imageHolds.hold(sha256); }
    std::optional<qint64> screenshotIdForHash(qint64 account, const QString &sha256);
    std::optional<StoredImage> screenshotImage(qint64 account, qint64 id);
    // Removes the image files (and their thumbnails and analyses) of these
    // (sha256, MIME type) pairs that no account holds any more: files are
    // shared by content between accounts.
    void forgetUnheldImages(const QList<QPair<QString, QString>> &images);

    bool saveAnalysis(const QString &sha256, const ImageAnalysis &analysis);
    std::optional<ImageAnalysis> analysis(const QString &sha256);

    // One transaction: either every visit is counted and stored or none is.
    // Embeddings and search words are made before the transaction begins.
    // *accountGone as for insertScreenshot().
    std::optional<VisitUpsertCounts> upsertVisits(qint64 account, const QString &deviceId,
                                                  const QList<VisitRecord> &visits, bool *accountGone = nullptr);
    // Each device's report replaces what that device reported before.
    bool replaceBrowserProfiles(qint64 account, const QList<BrowserProfileRecord> &profiles,
                                bool *accountGone = nullptr);

    // The database's message for the most recent failed write of this
    // class, for the log.
    QString lastError() const;
    // False while the database server is out of reach (it tries to
    // reconnect); requests then answer 503 rather than a failure of their own.
    bool isReachable();
    // Grows whenever the database connection is found lost (Database).
    quint64 connectionLosses() const;

    // Runs f(Database &) under the connection lock, for the sign-in tables
    // and the service's own work across accounts.
    template<typename F>
    auto withConnection(F &&f)
    {
        QMutexLocker lock(&m_mutex);
        m_tables.scope(*m_db, std::nullopt);
        return f(*m_db);
    }
    // The same for one account's rows: on PostgreSQL the connection then
    // sees no other account's (ArchiveTables::scope).
    template<typename F>
    auto withAccount(qint64 account, F &&f)
    {
        QMutexLocker lock(&m_mutex);
        m_tables.scope(*m_db, account);
        return f(*m_db);
    }

private:
    Storage(StorageLocation location, std::unique_ptr<Database> db);

    StorageLocation m_location;
    std::unique_ptr<Database> m_db;
    // The table families as m_db's database keeps them.
    const ArchiveTables &m_tables;
    // Called with the mutex held, where a write has failed.
    void noteError();
    // Called with the mutex held, after a write of the account's failed.
    void noteIfAccountGone(Database &db, qint64 account, bool *accountGone);

    mutable QMutex m_mutex;
    QString m_lastError;
    ImageHolds m_imageHolds;
    std::shared_ptr<ReaderPool> m_readers;
};
