#pragma once

#include "analysis/ImageAnalysis.h"
#include "storage/Migrations.h"
#include "storage/Records.h"

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <memory>
#include <optional>

struct sqlite3;

// The archive: one SQLite database (WAL, so the dashboard can read while
// uploads write) plus content-addressed image files. One connection shared by
// the request thread and the analysis workers, serialised by a mutex; each
// call holds it only for its own statements.
class Storage
{
public:
    // The archive's own tables, in the schema versions.
    static SchemaSteps schema();

    // Opens the archive and brings the tables of every owner in schema up
    // to date.
    static std::unique_ptr<Storage> open(const QString &dataDir, const QList<SchemaSteps> &schema, QString *error);
    ~Storage();

    QString databasePath() const;
    QString dataDir() const { return m_dataDir; }
    QString imagesDir() const;
    // Derived from the images, made when first needed (Thumbnails).
    QString thumbnailsDir() const;

    // Where the image with this hash and extension lives (it may not exist yet).
    QString imagePath(const QString &sha256, const QString &extension) const;

    // Insert-or-keep: a second insert of the same hash leaves the first row and
    // reports its id. none on a database failure.
    std::optional<ScreenshotInsert> insertScreenshot(const ScreenshotRecord &record);
    std::optional<qint64> screenshotIdForHash(const QString &sha256);
    std::optional<StoredImage> screenshotImage(qint64 id);

    bool saveAnalysis(const QString &sha256, const ImageAnalysis &analysis);
    std::optional<ImageAnalysis> analysis(const QString &sha256);

    // One transaction: either every visit is counted and stored or none is.
    std::optional<VisitUpsertCounts> upsertVisits(const QString &deviceId, const QList<VisitRecord> &visits);
    // Each device's report replaces what that device reported before.
    bool replaceBrowserProfiles(const QList<BrowserProfileRecord> &profiles);

    // SQLite's message for the most recent failed write of this class, for
    // the log.
    QString lastError() const;

    // Runs f(sqlite3 *) under the connection lock, for the sign-in tables.
    template<typename F>
    auto withConnection(F &&f)
    {
        QMutexLocker lock(&m_mutex);
        return f(m_db);
    }

private:
    Storage(QString dataDir, sqlite3 *db);

    QString m_dataDir;
    sqlite3 *m_db;
    // Called with the mutex held, where a write has failed.
    void noteError();

    mutable QMutex m_mutex;
    QString m_lastError;
};
