#include "storage/Storage.h"

#include "storage/ArchiveBackend.h"
#include "storage/Migrations.h"
#include "storage/PageTitles.h"
#include "storage/Thumbnails.h"
#include "storage/db/DatabaseSetting.h"
#include "storage/db/PostgresDatabase.h"
#include "storage/db/SqliteDatabase.h"
#include "storage/postgres/PostgresArchiveSchema.h"
#include "storage/sqlite/SqliteArchiveSchema.h"
#include "storage/tables/BrowserProfileTable.h"
#include "storage/tables/ScreenshotTable.h"
#include "storage/tables/VisitTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>


SchemaSteps Storage::schema()
{
    return {SqliteArchiveSchema::steps(), PostgresArchiveSchema::steps()};
}

std::unique_ptr<Storage> Storage::open(const StorageLocation &location, const QList<SchemaSteps> &schema,
                                       QString *error, OpenFailure *failure)
{
    OpenFailure ignored;
    OpenFailure &why = failure ? *failure : ignored;
    why = OpenFailure::Other;
    // The database server is asked first, and its tables are made before
    // any folder: a start it turns away leaves nothing behind.
    std::unique_ptr<Database> db;
    if (DatabaseSetting::isPostgres(location.database)) {
        const QString description = DatabaseSetting::redacted(location.database);
        QString connectError;
        PostgresDatabase::Failure refusal = PostgresDatabase::Failure::Unreachable;
        auto server = PostgresDatabase::connect(location.database, &connectError, &refusal);
        if (!server) {
            const bool refused = refusal == PostgresDatabase::Failure::Refused;
            why = refused ? OpenFailure::Refused : OpenFailure::Unreachable;
            *error = QStringLiteral("%1 the database %2: %3")
                         .arg(refused ? QStringLiteral("refused by") : QStringLiteral("cannot reach"), description,
                              connectError);
            return nullptr;
        }
        QString sqlError;
        if (!Migrations::migrate(*server, schema, &sqlError)) {
            // PostgreSQL 15 lets only a database's owner create tables in
            // its public schema; the upgrade's transaction left nothing.
            if (server->lastSqlState() == QLatin1String("42501")) {
                why = OpenFailure::Refused;
                *error = QStringLiteral("the database %1 lets this role connect but not create the archive's tables "
                                        "(%2); make the role the database's owner, or grant it CREATE on the schema")
                             .arg(description, sqlError);
            } else {
                *error = QStringLiteral("cannot prepare %1: %2").arg(description, sqlError);
            }
            return nullptr;
        }
        db = std::move(server);
    }
    const QString &dataDir = location.dataDir;
    // The archive holds browsing history and screenshots: a folder created
    // here is readable by its owner only. An existing folder is left as the
    // owner set it up.
    if (!QFileInfo::exists(dataDir)) {
        if (!QDir().mkpath(dataDir)
            || !QFile::setPermissions(dataDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            *error = QStringLiteral("cannot create the data directory %1").arg(dataDir);
            return nullptr;
        }
    }
    const QString images
        = location.imagesDir.isEmpty() ? QDir(dataDir).filePath(QStringLiteral("images")) : location.imagesDir;
    // Screenshots are private wherever their folder lives: the images
    // folder and the folders in it are the service's own, and restricting
    // them hides images stored before too. (A folder shared with processes
    // of other users may belong to one of them; then its owner sets it up.)
    const ImageFiles::Access access{location.imagesGroupAccess};
    QString folderError;
    if (!ImageFiles::makeFolder(images, access, &folderError)) {
        *error = QStringLiteral("cannot create the images folder %1: %2").arg(images, folderError);
        return nullptr;
    }
    QFile::setPermissions(images, access.folders());
    ImageFiles::restrictFolders(images, access);
    ImageFiles::restrictFolders(QDir(dataDir).filePath(QStringLiteral("thumbnails")), {});
    if (!db) {
        const QString path = QDir(dataDir).filePath(QStringLiteral("archive.db"));
        QString openError;
        auto file = SqliteDatabase::open(path, SqliteDatabase::Mode::ReadWrite, &openError);
        if (!file) {
            *error = QStringLiteral("cannot open %1: %2").arg(path, openError);
            return nullptr;
        }
        QString sqlError;
        if (!file->exec("PRAGMA journal_mode = WAL", &sqlError) || !file->exec("PRAGMA foreign_keys = ON", &sqlError)
            || !file->exec("PRAGMA synchronous = NORMAL", &sqlError)
            // What a person deletes is overwritten, not left in freed pages.
            || !file->exec("PRAGMA secure_delete = ON", &sqlError)
            || !Migrations::migrate(*file, schema, &sqlError)
            || !SqliteArchiveSchema::backfillTitles(*file, &sqlError)) {
            *error = QStringLiteral("cannot prepare %1: %2").arg(path, sqlError);
            return nullptr;
        }
        db = std::move(file);
    }
    why = OpenFailure::None;
    StorageLocation kept = location;
    kept.imagesDir = images;
    return std::unique_ptr<Storage>(new Storage(std::move(kept), std::move(db)));
}

// Enough for the dashboard's requests in flight at once; more idle
// connections would only hold server processes for nothing.
constexpr int kIdleReaders = 4;

Storage::Storage(StorageLocation location, std::unique_ptr<Database> db)
    : m_location(std::move(location))
    , m_db(std::move(db))
    , m_tables(ArchiveBackend::tables(*m_db))
{
    m_readers = ReaderPool::create(
        [this](QString *error) -> std::unique_ptr<Database> {
            if (isPostgres())
                return PostgresDatabase::connect(m_location.database, error);
            return SqliteDatabase::open(databasePath(), SqliteDatabase::Mode::ReadOnly, error);
        },
        kIdleReaders);
}

Storage::~Storage() = default;

QString Storage::lastError() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastError;
}

void Storage::noteError()
{
    m_lastError = m_db->errorMessage();
}

bool Storage::isReachable()
{
    QMutexLocker lock(&m_mutex);
    return m_db->isReachable();
}

quint64 Storage::connectionLosses() const
{
    QMutexLocker lock(&m_mutex);
    return m_db->connectionLosses();
}

QString Storage::databasePath() const
{
    return isPostgres() ? QString() : QDir(m_location.dataDir).filePath(QStringLiteral("archive.db"));
}

QString Storage::databaseDescription() const
{
    return isPostgres() ? DatabaseSetting::redacted(m_location.database) : databasePath();
}

std::unique_ptr<Database> Storage::openReader(QString *error) const
{
    return m_readers->take(error);
}

QString Storage::imagesDir() const
{
    return m_location.imagesDir;
}

QString Storage::thumbnailsDir() const
{
    // Derived and cheap to make again: each process keeps its own.
    return QDir(m_location.dataDir).filePath(QStringLiteral("thumbnails"));
}

QString Storage::imagePath(const QString &sha256, const QString &extension) const
{
    return QDir(imagesDir()).filePath(sha256.left(2) + QLatin1Char('/') + sha256 + QLatin1Char('.') + extension);
}

std::optional<ScreenshotInsert> Storage::insertScreenshot(qint64 account, const ScreenshotRecord &record,
                                                          bool *accountGone)
{
    // A page this account visited is called what its browser called it.
    // Looked up here, per account: the analysis the title came from is
    // shared by every account that uploads the same image.
    ScreenshotRecord titled = record;
    if (!record.urls.isEmpty()) {
        if (const auto pageTitle
            = withAccount(account, [&](Database &db) { return PageTitles().of(db, account, record.urls); }))
            titled.title = *pageTitle;
    }
    const ScreenshotTable &screenshots = m_tables.screenshots();
    const ScreenshotTable::Prepared row = screenshots.prepare(titled);
    return withAccount(account, [&](Database &db) -> std::optional<ScreenshotInsert> {
        ScreenshotInsert stored;
        switch (screenshots.insert(db, account, titled, row, &stored)) {
        case ScreenshotTable::Outcome::Stored:
            return stored;
        case ScreenshotTable::Outcome::AccountGone:
            m_lastError = QStringLiteral("the account was removed");
            if (accountGone)
                *accountGone = true;
            return std::nullopt;
        case ScreenshotTable::Outcome::Failed:
            break;
        }
        noteError();
        return std::nullopt;
    });
}

std::optional<qint64> Storage::screenshotIdForHash(qint64 account, const QString &sha256)
{
    return withAccount(account, [&](Database &db) { return m_tables.screenshots().idForHash(db, account, sha256); });
}

QString Storage::storedImagePath(const QString &sha256, const QString &mimeType) const
{
    const QString extension = mimeType == QLatin1String("image/jpeg") ? QStringLiteral("jpg")
                                                                       : mimeType.section(QLatin1Char('/'), 1);
    return imagePath(sha256, extension);
}

std::optional<StoredImage> Storage::screenshotImage(qint64 account, qint64 id)
{
    const auto image
        = withAccount(account, [&](Database &db) { return m_tables.screenshots().image(db, account, id); });
    if (!image)
        return std::nullopt;
    const auto &[sha, mime] = *image;
    return StoredImage{storedImagePath(sha, mime), mime, sha};
}

void Storage::forgetUnheldImages(const QList<QPair<QString, QString>> &images)
{
    for (const auto &[sha, mime] : images) {
        m_imageHolds.forgetUnlessHeld(sha, [&, &sha = sha, &mime = mime] {
            if (withConnection([&](Database &db) { return m_tables.screenshots().keepImage(db, sha); }))
                return;
            QFile::remove(storedImagePath(sha, mime));
            QFile::remove(Thumbnails::pathFor(thumbnailsDir(), sha));
        });
    }
}

bool Storage::saveAnalysis(const QString &sha256, const ImageAnalysis &analysis)
{
    return withConnection([&](Database &db) { return m_tables.screenshots().saveAnalysis(db, sha256, analysis); });
}

std::optional<ImageAnalysis> Storage::analysis(const QString &sha256)
{
    return withConnection([&](Database &db) { return m_tables.screenshots().analysis(db, sha256); });
}

std::optional<VisitUpsertCounts> Storage::upsertVisits(qint64 account, const QString &deviceId,
                                                       const QList<VisitRecord> &visits, bool *accountGone)
{
    const VisitTable &table = m_tables.visits();
    const QList<VisitTable::Prepared> prepared = table.prepare(visits);
    return withAccount(account, [&](Database &db) {
        auto counts = table.upsert(db, account, deviceId, visits, prepared, &m_lastError);
        if (!counts)
            noteIfAccountGone(db, account, accountGone);
        return counts;
    });
}

bool Storage::replaceBrowserProfiles(qint64 account, const QList<BrowserProfileRecord> &profiles,
                                     bool *accountGone)
{
    return withAccount(account, [&](Database &db) {
        const bool stored = m_tables.browserProfiles().replace(db, account, profiles, &m_lastError);
        if (!stored)
            noteIfAccountGone(db, account, accountGone);
        return stored;
    });
}

void Storage::noteIfAccountGone(Database &db, qint64 account, bool *accountGone)
{
    // A write refused because its account was removed meanwhile (the
    // foreign key, or another service process on the same database) is
    // told from a failing database: the sign-in it came with is gone too.
    if (ArchiveTables::accountExists(db, account) == false) {
        m_lastError = QStringLiteral("the account was removed");
        if (accountGone)
            *accountGone = true;
    }
}
