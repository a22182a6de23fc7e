/*
 * Imports an archive file into one account by going through the tar file twice with Pass: a Check
 * pass with no database runs every check, then a Store pass repeats the same checks while writing
 * rows through each kind's Writer inside one transaction and writing images into the store. The
 * manifest must be the first entry, and its counts are compared with the lines and images actually
 * found. When the store pass fails, the transaction is rolled back and the image files it created
 * are removed. The result takes the exported account and time from the check pass's manifest and
 * the counts from the store pass.
 */
#include "transfer/ArchiveImport.h"

#include "storage/ImageFiles.h"
#include "storage/Storage.h"
#include "transfer/ArchiveFormat.h"
#include "transfer/ArchiveKinds.h"
#include "transfer/TarReader.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

namespace ArchiveImport {
namespace {

// The ceiling handed to readAll for manifest.json.
constexpr qint64 kMaxManifestBytes = 1024 * 1024;
// Far above any screenshot's text; a longer line is not one this service wrote.
constexpr qint64 kMaxLineBytes = 32 * 1024 * 1024;
// Far above any screenshot; an image is held whole while it is stored.
constexpr qint64 kMaxImageBytes = 256 * 1024 * 1024;
// Size of each read from a kind's file; lines are cut out of these chunks, so one line may span
// several reads.
constexpr qint64 kReadBytes = 256 * 1024;

// Goes through the file once, entry by entry: first only to check it, then
// to store it. Both goes see the same checks.
class Pass
{
public:
    // In Check mode no Writer exists, so a line stops after its checks, and image() returns before
    // touching the store.
    enum class Mode { Check, Store };

    // The counts start as every kind in ArchiveKinds order followed by "images", so the result
    // lists them in that order with zeros where nothing was found.
    Pass(Mode mode, Storage &storage, qint64 account)
        : m_mode(mode)
        , m_storage(storage)
        , m_account(account)
    {
        // Every kind is reported, those the file has none of too.
        for (const ArchiveKind *kind : ArchiveKinds::all())
            m_counts.append(Count{kind->countName()});
        m_counts.append(Count{QStringLiteral("images")});
    }

    // In Store mode db is the connection holding the import's transaction.
    bool run(const QString &path, Database *db, QString *error)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            return false;
        }
        TarReader tar(file);
        // Stays null in Check mode; only lines() in Store mode dereferences it.
        m_db = db;
        bool first = true;
        for (;;) {
            const TarReader::Next next = tar.next();
            if (next == TarReader::Next::Damaged)
                return fail(error, QStringLiteral("the file is damaged or not an archive: ") + tar.error());
            if (next == TarReader::Next::End)
                break;
            const QString name = tar.name();
            // The first entry must be a regular file (tar type '0') named manifest.json, so every
            // later check can rely on the manifest's counts.
            if (first) {
                first = false;
                if (name != ArchiveFormat::kManifest || tar.type() != '0')
                    return fail(error,
                                QStringLiteral("this is not a Halvest archive: it does not begin with %1")
                                    .arg(ArchiveFormat::kManifest));
                if (!readManifest(tar, error))
                    return false;
                // Skips entry(): the manifest is no kind's file and would be refused there.
                continue;
            }
            if (!entry(tar, name, error))
                return false;
        }
        // Still true only when End came before any entry.
        if (first)
            return fail(error, QStringLiteral("this is not a Halvest archive: it is an empty tar file"));
        return finish(error);
    }

    const QJsonObject &manifest() const { return m_manifest; }
    const QList<Count> &counts() const { return m_counts; }
    const QStringList &createdFiles() const { return m_created; }

private:
    // Sets the message and returns false, so each check can end with a single return.
    static bool fail(QString *error, const QString &why)
    {
        *error = why;
        return false;
    }

    // Returns a reference into m_counts, held across a whole kind's lines by lines().
    Count &count(const QString &what)
    {
        for (Count &c : m_counts) {
            if (c.what == what)
                return c;
        }
        m_counts.append(Count{what});
        return m_counts.last();
    }

    // What the manifest says there is of this kind; -1 when it does not say.
    qint64 announced(const QString &what) const
    {
        // A missing "counts" object or key gives an undefined value, hence -1; {"visits": 3} gives
        // 3. A fractional count such as 2.5 is truncated to 2.
        const QJsonValue value = m_manifest.value(QLatin1String("counts")).toObject().value(what);
        return value.isDouble() ? qint64(value.toDouble()) : -1;
    }

    bool readManifest(TarReader &tar, QString *error)
    {
        const auto bytes = tar.readAll(kMaxManifestBytes);
        if (!bytes)
            return fail(error, QStringLiteral("the manifest cannot be read: ") + tar.error());
        QJsonParseError parse;
        const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parse);
        // A parse failure gives a null document, so this one test also covers JSON that does not
        // parse.
        if (!document.isObject())
            return fail(error, QStringLiteral("this is not a Halvest archive: the manifest is not a JSON object"));
        m_manifest = document.object();
        if (m_manifest.value(QLatin1String("format")).toString() != QLatin1String(ArchiveFormat::kName))
            return fail(error,
                        QStringLiteral("this is not a Halvest archive: the manifest's format is not \"%1\"")
                            .arg(QLatin1String(ArchiveFormat::kName)));
        const QJsonValue version = m_manifest.value(QLatin1String("version"));
        // toInt(-1) gives -1 for a missing value, a string or a non-whole number, so "1" and 1.5
        // are refused as well as 2.
        if (version.toInt(-1) != ArchiveFormat::kVersion) {
            return fail(error,
                        QStringLiteral("the archive's format version is %1; this service reads version %2")
                            .arg(version.isDouble() ? QString::number(version.toDouble()) : QStringLiteral("missing"))
                            .arg(ArchiveFormat::kVersion));
        }
        const QJsonObject counts = m_manifest.value(QLatin1String("counts")).toObject();
        QStringList expected{QStringLiteral("images")};
        for (const ArchiveKind *kind : ArchiveKinds::all())
            expected << kind->countName();
        for (const QString &what : expected) {
            const QJsonValue value = counts.value(what);
            // A count may be left out, but when present it must be a non-negative number; keys
            // other than the images and the kinds' count names are not looked at.
            if (!value.isUndefined() && (!value.isDouble() || value.toDouble() < 0))
                return fail(error, QStringLiteral("the manifest's count of %1 is not a number").arg(what));
        }
        return true;
    }

    bool entry(TarReader &tar, const QString &name, QString *error)
    {
        // Computed before the directory test so the path checks below know whether the one-level
        // limit applies.
        const bool inImages = name.startsWith(ArchiveFormat::kImagesFolder);
        // Only what this service writes: files, and the images folder itself.
        if (tar.type() == '5' && (name == QLatin1String("images") || name == ArchiveFormat::kImagesFolder))
            return true;
        const QStringList parts = name.split(QLatin1Char('/'));
        // Refuses absolute paths, any ".." part, and anything nested inside images/:
        // "images/a/b.png" splits into three parts and is refused.
        if (name.startsWith(QLatin1Char('/')) || parts.contains(QLatin1String("..")) || (inImages && parts.size() > 2))
            return fail(error, QStringLiteral("the entry \"%1\" leaves the images folder; refused").arg(name));
        // Any other directory, a link or a device is refused here.
        if (tar.type() != '0')
            return fail(error, QStringLiteral("the entry \"%1\" is a link or special file; refused").arg(name));
        if (inImages)
            return image(tar, name, error);
        // Every other name must equal a kind's file name exactly.
        const ArchiveKind *kind = ArchiveKinds::byFileName(name);
        if (!kind)
            return fail(error, QStringLiteral("the entry \"%1\" is not part of a Halvest archive").arg(name));
        // A second copy of a kind's file would add its lines and its count a second time.
        if (m_seenKinds.contains(name))
            return fail(error, QStringLiteral("%1 is in the archive twice").arg(name));
        m_seenKinds.insert(name);
        return lines(tar, *kind, error);
    }

    bool lines(TarReader &tar, const ArchiveKind &kind, QString *error)
    {
        // Left null in Check mode, which is what makes take() stop after the checks.
        std::unique_ptr<ArchiveKind::Writer> writer;
        if (m_mode == Mode::Store)
            writer = kind.writer(*m_db, m_account);
        Count &counted = count(kind.countName());
        // Lines taken so far; messages number lines from 1. An empty line, as from "\n\n", is
        // taken too and fails to parse.
        qint64 number = 0;
        QByteArray pending;
        // Allocated once per kind and overwritten by every read, so it needs no initialising.
        QByteArray buffer(kReadBytes, Qt::Uninitialized);
        const auto take = [&](const QByteArray &line) {
            ++number;
            QJsonParseError parse;
            const QJsonDocument document = QJsonDocument::fromJson(line, &parse);
            if (!document.isObject()) {
                return fail(error,
                            QStringLiteral("%1 line %2 does not parse: %3")
                                .arg(kind.fileName())
                                .arg(number)
                                .arg(document.isNull() ? parse.errorString() : QStringLiteral("not a JSON object")));
            }
            const QJsonObject object = document.object();
            if (const QString problem = kind.problem(object); !problem.isEmpty())
                return fail(error, QStringLiteral("%1 line %2: %3").arg(kind.fileName()).arg(number).arg(problem));
            // Images become wanted only here, so an image entry is accepted only after the kind
            // file whose line names it.
            if (const QString image = kind.imageName(object); !image.isEmpty())
                m_wantedImages.insert(image);
            if (!writer)
                return true;
            QString storeError;
            const auto added = writer->add(object, &storeError);
            if (!added)
                return fail(error,
                            QStringLiteral("%1 line %2 could not be stored: %3")
                                .arg(kind.fileName())
                                .arg(number)
                                .arg(storeError));
            // add gives true for a new item and false for one that was already there; the failure
            // case has already returned above.
            ++(*added ? counted.added : counted.present);
            return true;
        };
        for (;;) {
            // Negative when the entry is damaged, zero at its end.
            const qint64 n = tar.read(buffer.data(), buffer.size());
            if (n < 0)
                return fail(error, QStringLiteral("the file is damaged: ") + tar.error());
            if (n == 0)
                break;
            qsizetype from = 0;
            // Wraps buffer without copying; valid only until the next read overwrites it.
            const QByteArray chunk = QByteArray::fromRawData(buffer.constData(), n);
            // pending carries the unfinished tail of the previous chunk: chunks "a\nbc" then "d\n"
            // take "a" and then "bcd".
            for (qsizetype end = chunk.indexOf('\n'); end >= 0; end = chunk.indexOf('\n', from)) {
                pending.append(chunk.constData() + from, end - from);
                if (!take(pending))
                    return false;
                pending.clear();
                from = end + 1;
            }
            pending.append(chunk.constData() + from, n - from);
            // Checked only on the leftover tail after each chunk, so pending can grow to at most
            // kMaxLineBytes plus one chunk before it is refused; number + 1 names the line still
            // being gathered.
            if (pending.size() > kMaxLineBytes)
                return fail(error,
                            QStringLiteral("%1 line %2 is longer than %3 bytes")
                                .arg(kind.fileName())
                                .arg(number + 1)
                                .arg(kMaxLineBytes));
        }
        // A last line with no newline is still taken, while a final newline leaves pending empty
        // and adds no line.
        if (!pending.isEmpty() && !take(pending))
            return false;
        // Checked only when the manifest gives this kind's count.
        if (const qint64 expected = announced(kind.countName()); expected >= 0 && expected != number) {
            return fail(error,
                        QStringLiteral("%1 holds %2 items where the manifest says %3; the file is damaged")
                            .arg(kind.fileName())
                            .arg(number)
                            .arg(expected));
        }
        return true;
    }

    bool image(TarReader &tar, const QString &name, QString *error)
    {
        // Accepts only a 64-character lowercase hex name with one of three extensions; static, so
        // it is compiled once.
        static const QRegularExpression named(QStringLiteral("^images/([0-9a-f]{64})\\.(png|jpg|webp)$"));
        const auto match = named.match(name);
        if (!match.hasMatch())
            return fail(error, QStringLiteral("the entry \"%1\" is not an image named by its hash").arg(name));
        if (!m_wantedImages.contains(name))
            return fail(error, QStringLiteral("the image \"%1\" is no screenshot's in the archive").arg(name));
        if (m_seenImages.contains(name))
            return fail(error, QStringLiteral("the image \"%1\" is in the archive twice").arg(name));
        m_seenImages.insert(name);
        // The whole image is held in memory so its hash can be checked before anything is written.
        const auto bytes = tar.readAll(kMaxImageBytes);
        if (!bytes)
            return fail(error, QStringLiteral("the image \"%1\" cannot be read: %2").arg(name, tar.error()));
        const QString sha = match.captured(1);
        // toHex gives lowercase, which matches the lowercase the pattern demands.
        if (QString::fromLatin1(QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256).toHex()) != sha)
            return fail(error,
                        QStringLiteral("the image \"%1\" does not match its sha256; the file is damaged").arg(name));
        if (m_mode == Mode::Check)
            return true;
        Count &counted = count(QStringLiteral("images"));
        const QString path = m_storage.imagePath(sha, match.captured(2));
        // An image already in the store is counted as present and left out of m_created, so a
        // failed import never deletes it.
        if (QFileInfo::exists(path)) {
            ++counted.present;
            return true;
        }
        QString writeError;
        if (!ImageFiles::write(path, *bytes, &writeError, m_storage.imageAccess()))
            return fail(error, QStringLiteral("cannot store the image %1: %2").arg(path, writeError));
        // Recorded so that run() can remove it if the transaction fails.
        m_created << path;
        ++counted.added;
        return true;
    }

    bool finish(QString *error)
    {
        // A kind's file may be absent only when the manifest leaves its count out or gives zero.
        for (const ArchiveKind *kind : ArchiveKinds::all()) {
            if (!m_seenKinds.contains(kind->fileName()) && announced(kind->countName()) > 0)
                return fail(error, QStringLiteral("the archive has no %1; the file is damaged").arg(kind->fileName()));
        }
        // Compared with the distinct images seen, which are also the only ones stored.
        if (const qint64 images = announced(QStringLiteral("images")); images >= 0 && images != m_seenImages.size())
            return fail(error,
                        QStringLiteral("the archive holds %1 images where the manifest says %2; the file is "
                                       "damaged")
                            .arg(m_seenImages.size())
                            .arg(images));
        return true;
    }

    Mode m_mode;
    Storage &m_storage;
    qint64 m_account;
    Database *m_db = nullptr;
    QJsonObject m_manifest;
    // File names of the kinds already read; used to refuse duplicates and, in finish, missing
    // files.
    QSet<QString> m_seenKinds;
    // Image entry names that lines of kinds already read have asked for.
    QSet<QString> m_wantedImages;
    QSet<QString> m_seenImages;
    QList<Count> m_counts;
    QStringList m_created;
};

} // namespace

// The file is read twice; only the second pass changes anything, so a file refused by the check
// leaves the account untouched.
std::optional<Result> run(Storage &storage, qint64 account, const QString &path, QString *error)
{
    Pass check(Pass::Mode::Check, storage, account);
    if (!check.run(path, nullptr, error))
        return std::nullopt;

    Pass store(Pass::Mode::Store, storage, account);
    // withAccount hands over the account's connection; returning false from the lambda makes
    // stored false.
    const bool stored = storage.withAccount(account, [&](Database &db) {
        if (!db.begin(error))
            return false;
        if (!store.run(path, &db, error)) {
            // Rolls back the rows; the image files are removed below, once the transaction is
            // over.
            db.rollback();
            return false;
        }
        // A failed commit is rolled back too, so no part of the rows remains.
        if (!db.commit(error)) {
            db.rollback();
            return false;
        }
        return true;
    });
    if (!stored) {
        // Images this import brought are taken back with its rows.
        for (const QString &created : store.createdFiles())
            QFile::remove(created);
        return std::nullopt;
    }
    Result result;
    // Both passes read the same manifest; the check pass's copy is the one used.
    result.exportedAccount = check.manifest().value(QLatin1String("account")).toString();
    result.exportedAt = check.manifest().value(QLatin1String("exported_at")).toString();
    // Only the store pass counts anything, so its counts are the ones reported.
    result.counts = store.counts();
    return result;
}

} // namespace ArchiveImport
