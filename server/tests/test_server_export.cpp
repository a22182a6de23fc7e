/*
 * Tests whole-account archive export and import from end to end. One test moves an account between
 * a SQLite-backed and a PostgreSQL-backed service through the server executable. Others cover the
 * dashboard's tar download, its cleanup when the client disconnects mid-transfer, and the
 * importer's refusal of damaged or foreign archives. The anonymous-namespace helpers build tar
 * bytes in memory (tar, lines, Fixture), take them apart again (untar, entry), and snapshot what a
 * TestServer stores (holdings), so a refused import can be compared with the state before it. Each
 * test starts its own TestServer; the cross-database test starts a second one and drives the
 * executable through settings files written by configFor.
 */
#include "TestPostgres.h"
#include "core/common/MimeType.h"
#include "core/common/MultipartWriter.h"
#include "routes/ArchiveDownload.h"
#include "server/ServerContext.h"
#include "storage/ImageFiles.h"
#include "storage/db/SqliteDatabase.h"
#include "storage/tables/NeverKeepRules.h"
#include "test_server_support.h"
#include "transfer/ArchiveExport.h"
#include "transfer/ArchiveImport.h"
#include "transfer/TarReader.h"
#include "transfer/TarWriter.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTest>

namespace {

using Entries = QList<QPair<QString, QByteArray>>;

// Reads the in-memory archive entry by entry until the reader reports anything other than another
// entry. Only a Damaged stop writes to error, so callers pass an empty string and treat a
// still-empty string as a clean end. An entry whose readAll, limited to 1 << 30 bytes, yields no
// value is recorded with empty bytes rather than ending the loop.
Entries untar(const QByteArray &bytes, QString *error = nullptr)
{
    // TarReader works on a QIODevice, so the bytes are wrapped in a read-only buffer that lives
    // only as long as this call.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    TarReader tar(buffer);
    Entries entries;
    for (;;) {
        const TarReader::Next next = tar.next();
        if (next != TarReader::Next::Entry) {
            if (error && next == TarReader::Next::Damaged)
                *error = tar.error();
            return entries;
        }
        entries.append({tar.name(), tar.readAll(1 << 30).value_or(QByteArray())});
    }
}

// Packs the entries into a tar archive in the order given, with duplicates and odd paths kept as
// they are. This lets the refusal tests build archives the exporter would never write.
QByteArray tar(const Entries &entries)
{
    QByteArray out;
    TarWriter writer(
        [&out](const char *data, qint64 size) {
            out.append(data, size);
            return true;
        },
        1700000000);
    for (const auto &[name, bytes] : entries)
        writer.addFile(name, bytes);
    // finish() runs before out is returned, so whatever it writes is part of the result.
    writer.finish();
    return out;
}

// Linear search that returns the first entry with exactly this name. A missing name gives an empty
// array, which callers cannot tell apart from an entry that is present but empty.
QByteArray entry(const Entries &entries, const QString &name)
{
    for (const auto &[n, bytes] : entries) {
        if (n == name)
            return bytes;
    }
    return {};
}

// Serialises the objects as JSON Lines: each compact object is followed by '\n', so two objects
// give two terminated lines and an empty list gives empty bytes. Line numbers in importer errors
// count from these lines.
QByteArray lines(const QList<QJsonObject> &objects)
{
    QByteArray out;
    for (const QJsonObject &object : objects)
        out += QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    return out;
}

// Lowercase hex SHA-256, 64 characters. The fixture uses it both as an image's file name stem and
// as the screenshot's sha256 field, which keeps the two in agreement.
QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// True only when the file opens and every byte is written. Opening WriteOnly truncates an existing
// file first.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An unopenable file reads as empty, the same as a file with no bytes.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Outcome of one run of the server executable.
struct Run
{
    // Exit code after a normal exit; -1 when the process crashed or was killed after the timeout.
    int status = -1;
    QByteArray output;
};

// Runs the server executable with these arguments and waits up to 120000 ms. On timeout it kills
// the process and waits again, so the process is reaped before its status is read. The output
// holds all of standard output followed by all of standard error, so the two streams are not
// interleaved.
Run runServer(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(HALVEST_SERVER_BINARY), arguments);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput() + process.readAllStandardError()};
}

// A settings file naming a TestServer's archive, for the executable.
QString configFor(const QTemporaryDir &dir, const QString &name, TestServer &server)
{
    // The file holds only dataDir and database, copied from the running server's settings. The
    // executable therefore works on the same storage the in-process server uses.
    const QString path = dir.filePath(name);
    const auto &settings = server.context().settings;
    writeFile(path,
              QJsonDocument(QJsonObject{{QStringLiteral("dataDir"), settings.dataDir},
                                        {QStringLiteral("database"), settings.database}})
                  .toJson());
    return path;
}

// Everything the archive holds, as rows counted and image files with their bytes' hashes.
struct Holdings
{
    // Row counts in the fixed order visits, screenshots, analyses, browser_profiles, so {2, 1, 1,
    // 1} reads position by position.
    QList<int> rows;
    // Each file appears as its path, a space and the hex hash of its bytes, so a renamed file and
    // a changed file both break equality.
    QStringList files;
    // Defaulted equality compares both lists element by element, so order matters; holdings sorts
    // files for that reason.
    bool operator==(const Holdings &) const = default;
};

// Takes a snapshot of one server's four tables and every file under its images directory, searched
// recursively.
Holdings holdings(TestServer &server)
{
    Holdings h;
    for (const char *table : {"visits", "screenshots", "analyses", "browser_profiles"})
        h.rows << server.count(table);
    QDirIterator it(server.context().storage->imagesDir(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        h.files << path + QLatin1Char(' ') + sha256(readFile(path));
    }
    // QDirIterator gives no fixed order, so the list is sorted before two snapshots are compared.
    h.files.sort();
    return h;
}

// Appended to bearer headers when a request body is JSON.
const TestServer::Headers kJson{{"Content-Type", "application/json"}};

// Builds a history upload body for device Desk, with every page under chrome/Default. The nth page
// gets visit_count n and has n put into the last digit of the seconds in last_visit_at. For
// example, the third page gets visit_count 3 and a seconds field ending in 3.
QByteArray historyJson(const QList<QPair<QString, QString>> &pages)
{
    QJsonArray visits;
    int n = 0;
    for (const auto &[url, title] : pages) {
        visits.append(
            QJsonObject{{QStringLiteral("browser"), QStringLiteral("chrome")},
                        {QStringLiteral("profile_dir"), QStringLiteral("Default")},
                        {QStringLiteral("url"), url},
                        {QStringLiteral("title"), title},
                        {QStringLiteral("visit_count"), ++n},
                        {QStringLiteral("last_visit_at"), QStringLiteral("2026-11-02T10:00:0%1.250Z").arg(n)}});
    }
    return QJsonDocument(
               QJsonObject{{QStringLiteral("device_id"), QStringLiteral("Desk")}, {QStringLiteral("visits"), visits}})
        .toJson(QJsonDocument::Compact);
}

// The first results of a search, as a person sees them (ids differ between archives).
QStringList firstResults(TestServer &server, const QByteArray &cookie, const QString &query)
{
    // The query is percent-encoded into the URL, and the cookie signs in the dashboard session.
    const auto reply = server.send("GET", QStringLiteral("/dashboard/api/search?q=") + QUrl::toPercentEncoding(query),
                                   {}, {{"Cookie", cookie}});
    QStringList seen;
    // A reply without a results array yields an empty list, so two servers that both find nothing
    // compare equal.
    for (const QJsonValue &result : reply.json().value(QStringLiteral("results")).toArray()) {
        const QJsonObject r = result.toObject();
        // Each result is reduced to kind, title and url joined by '|'. Two lists are then equal
        // when the same things appear in the same order.
        seen << r.value(QStringLiteral("kind")).toString() + QLatin1Char('|')
                + r.value(QStringLiteral("title")).toString() + QLatin1Char('|')
                + r.value(QStringLiteral("url")).toString();
    }
    return seen;
}

// A small archive file made by hand: two visits, a screenshot with its
// reading and image, a browser profile.
struct Fixture
{
    // Its counts must agree with the lists below; several refusal rows break that agreement on
    // purpose.
    QJsonObject manifest;
    QList<QJsonObject> visits;
    QList<QJsonObject> screenshots;
    QList<QJsonObject> profiles;
    // Arbitrary bytes. Only their hash matters, because the image's entry name and the
    // screenshot's sha256 are both derived from it.
    QByteArray image = "not really a png, but bytes named by their hash";
    // Entries appended after the standard ones, used to smuggle in stray or path-escaping files.
    Entries extra;

    Fixture()
    {
        // The counts 2, 1, 1 and 1 match two visits, one screenshot, one profile and one image
        // entry built below.
        manifest = QJsonObject{{QStringLiteral("format"), QStringLiteral("halvest-archive")},
                               {QStringLiteral("version"), 1},
                               {QStringLiteral("account"), QStringLiteral("ana")},
                               {QStringLiteral("exported_at"), QStringLiteral("2026-12-01T08:00:00Z")},
                               {QStringLiteral("counts"),
                                QJsonObject{{QStringLiteral("visits"), 2},
                                            {QStringLiteral("screenshots"), 1},
                                            {QStringLiteral("browser_profiles"), 1},
                                            {QStringLiteral("images"), 1}}}};
        // Both visits share device, browser and profile directory; they differ in url, title,
        // visit_count and day.
        for (int i = 1; i <= 2; ++i) {
            visits << QJsonObject{{QStringLiteral("device_id"), QStringLiteral("Desk")},
                                  {QStringLiteral("browser"), QStringLiteral("firefox")},
                                  {QStringLiteral("profile_dir"), QStringLiteral("abc.default")},
                                  {QStringLiteral("url"), QStringLiteral("https://wombat.example/%1").arg(i)},
                                  {QStringLiteral("title"), QStringLiteral("Wombat burrow %1").arg(i)},
                                  {QStringLiteral("visit_count"), i},
                                  {QStringLiteral("last_visit_at"), QStringLiteral("2026-10-0%1T09:00:00.500Z").arg(i)},
                                  {QStringLiteral("first_seen_at"), QStringLiteral("2026-10-01T09:00:00Z")}};
        }
        // sha256 and byte_size are computed from image, so the screenshot line and the image entry
        // agree until a test changes one of them.
        screenshots << QJsonObject{
            {QStringLiteral("sha256"), sha256(image)},
            {QStringLiteral("mime_type"), QStringLiteral("image/png")},
            {QStringLiteral("byte_size"), image.size()},
            {QStringLiteral("width"), 800},
            {QStringLiteral("height"), 600},
            {QStringLiteral("source_device"), QStringLiteral("Desk")},
            {QStringLiteral("taken_at"), QStringLiteral("2026-10-03T09:00:00Z")},
            {QStringLiteral("uploaded_at"), QStringLiteral("2026-10-03T09:00:05Z")},
            {QStringLiteral("title"), QStringLiteral("Wombat census")},
            {QStringLiteral("summary"), QStringLiteral("Wombat census results")},
            {QStringLiteral("source_app"), QStringLiteral("Firefox")},
            {QStringLiteral("ocr_text"), QStringLiteral("Wombat census results for the valley")},
            {QStringLiteral("topics"), QJsonArray{QStringLiteral("wombat")}},
            {QStringLiteral("urls"), QJsonArray{}},
            {QStringLiteral("embedding"), QJsonValue()},
            {QStringLiteral("analysis"),
             QJsonObject{{QStringLiteral("ocr_text"), QStringLiteral("Wombat census results for the valley")},
                         {QStringLiteral("summary"), QStringLiteral("Wombat census results")},
                         {QStringLiteral("title"), QStringLiteral("Wombat census")},
                         {QStringLiteral("topics"), QJsonArray{QStringLiteral("wombat")}},
                         {QStringLiteral("urls"), QJsonArray{}},
                         {QStringLiteral("app_name"), QStringLiteral("Firefox")},
                         {QStringLiteral("embedding"), QJsonValue()},
                         {QStringLiteral("width"), 800},
                         {QStringLiteral("height"), 600},
                         {QStringLiteral("created_at"), QStringLiteral("2026-10-03T09:00:04Z")}}}};
        // The profile uses the same device, browser and profile directory as the visits.
        profiles << QJsonObject{{QStringLiteral("device_id"), QStringLiteral("Desk")},
                                {QStringLiteral("browser"), QStringLiteral("firefox")},
                                {QStringLiteral("profile_dir"), QStringLiteral("abc.default")},
                                {QStringLiteral("display_name"), QStringLiteral("Personal")},
                                {QStringLiteral("enabled"), true},
                                {QStringLiteral("reported_at"), QStringLiteral("2026-10-01T09:00:00Z")}};
    }

    // Gives the path images/<hex sha256>.png, the only place an image entry is expected to sit.
    QString imageName() const { return QStringLiteral("images/%1.png").arg(sha256(image)); }

    // manifest.json comes first, because the importer requires the archive to begin with it. The
    // image comes last of the standard five, so e.last() is the image whenever extra is empty.
    Entries entries() const
    {
        Entries e{{QStringLiteral("manifest.json"), QJsonDocument(manifest).toJson()},
                  {QStringLiteral("visits.jsonl"), lines(visits)},
                  {QStringLiteral("screenshots.jsonl"), lines(screenshots)},
                  {QStringLiteral("browser-profiles.jsonl"), lines(profiles)},
                  {imageName(), image}};
        return e + extra;
    }
    // Rebuilt on each call, so changes made to fields after construction are reflected.
    QByteArray bytes() const { return tar(entries()); }
};

} // namespace

// Each private slot is run by QTest as one test case, and each case creates its own servers and
// temporary directories.
class TestServerExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An account's archive taken to a service on the other database and
    // back through the executable: the same counts, the same first search
    // results, the same image bytes; a second import doubles nothing.
    void exportThenImportOnTheOtherDatabase()
    {
        // The source runs on the current backend. The target must run on the other one, so a
        // SQLite run needs the shared PostgreSQL instance and is skipped without it.
        const bool fromPostgres = TestBackend::current() == TestBackend::Kind::Postgres;
        if (!fromPostgres && !TestPostgres::shared())
            QSKIP("PostgreSQL is not available");
        TestServer source;
        QVERIFY(source.isRunning());
        const TestServer::SignIn owner = source.signIn();
        Storage &from = *source.context().storage;
        const qint64 ana = source.context().accounts.owner()->id;

        // Kept so the target's stored files can be compared byte for byte with what was uploaded.
        QList<QByteArray> images;
        for (const QString &text :
             {QStringLiteral("Zeppelin hangar blueprint"), QStringLiteral("Quokka feeding rota")}) {
            images << renderScreenshot({text}, QSize(900, 300));
            MultipartWriter writer(MultipartWriter::newBoundary());
            // The MIME type is detected from the rendered bytes rather than declared.
            writer.appendFile(QStringLiteral("file"), QStringLiteral("shot.png"),
                              detectMimeType(images.last()).mimeType, images.last());
            writer.appendLineBreak();
            writer.appendField(QStringLiteral("source_device"), QStringLiteral("Desk"));
            writer.appendClosing();
            auto headers = source.bearer(owner.token);
            headers.append({"Content-Type", writer.contentType()});
            QCOMPARE(source.send("POST", QStringLiteral("/api/screenshots"), writer.body(), headers).status, 200);
        }
        // Three visits. The last has an empty title, so only its URL can match the plain.example
        // search.
        QCOMPARE(source
                     .send("POST", QStringLiteral("/api/memories/history"),
                           historyJson({{QStringLiteral("https://zeppelin.example/hangar"),
                                         QStringLiteral("Zeppelin hangar tour")},
                                        {QStringLiteral("https://quokka.example/"), QStringLiteral("Quokka island")},
                                        {QStringLiteral("https://plain.example/"), QString()}}),
                           source.bearer(owner.token) + kJson)
                     .status,
                 200);
        const QJsonObject profile{{QStringLiteral("device_id"), QStringLiteral("Desk")},
                                  {QStringLiteral("browser"), QStringLiteral("chrome")},
                                  {QStringLiteral("profile_dir"), QStringLiteral("Default")},
                                  {QStringLiteral("display_name"), QStringLiteral("Work")},
                                  {QStringLiteral("enabled"), true}};
        QCOMPARE(source
                     .send("POST", QStringLiteral("/api/memories/browser-profiles"),
                           QJsonDocument(QJsonObject{{QStringLiteral("profiles"), QJsonArray{profile}}}).toJson(),
                           source.bearer(owner.token) + kJson)
                     .status,
                 200);
        // The rules come along in the form they are kept in.
        QVERIFY(from.withAccount(ana, [ana](Database &db) {
            return NeverKeepRules::add(db, ana, {QStringLiteral("site"), QStringLiteral("bank.example"),
                                                 QStringLiteral("2026-11-02T08:00:00Z")});
        }));
        // Another account's memories stay where they are.
        QString error;
        // bea's visit must not appear in ana's export; the export file is later checked for
        // narwhal.
        const auto bea = source.context().accounts.ensure(QStringLiteral("bea"), &error);
        QVERIFY(bea);
        QVERIFY(from.upsertVisits(bea->id, QStringLiteral("Laptop"),
                                  {VisitRecord{QStringLiteral("chrome"), QStringLiteral("Default"),
                                               QStringLiteral("https://narwhal.example/"), QStringLiteral("Narwhal"), 1,
                                               QStringLiteral("2026-11-01T10:00:00.000Z")}}));

        // An empty database setting when the source is PostgreSQL, otherwise a fresh PostgreSQL
        // database, so the two services never share a database kind.
        TestServer target([fromPostgres](ServerSettings &s) {
            s.database = fromPostgres ? QString() : TestPostgres::shared()->createDatabase();
        });
        QVERIFY(target.isRunning());
        const TestServer::SignIn targetOwner = target.signIn();
        const QString name = source.context().accounts.owner()->name;
        // The import names the account by this name, so both services' owners must carry it.
        QCOMPARE(target.context().accounts.owner()->name, name);

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("ana.tar"));
        const Run exported = runServer({QStringLiteral("--config"), configFor(dir, QStringLiteral("from.json"), source),
                                        QStringLiteral("--export"), name, file});
        QVERIFY2(exported.status == 0, exported.output.constData());
        // Private, and written under another name until complete.
        QCOMPARE(QFile::permissions(file) & 0x0077, QFileDevice::Permissions());
        // Only ana.tar matches the pattern, so no temporary sibling was left beside it.
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("ana.tar*")}, QDir::Files),
                 QStringList{QStringLiteral("ana.tar")});
        QVERIFY(!readFile(file).contains("narwhal"));

        const QStringList import{QStringLiteral("--config"),  configFor(dir, QStringLiteral("to.json"), target),
                                 QStringLiteral("--import"),  file,
                                 QStringLiteral("--account"), name};
        // Imports twice. The second run must report all 3 visits as already present, which shows
        // that repeating an import adds no rows.
        for (int round = 0; round < 2; ++round) {
            const Run imported = runServer(import);
            QVERIFY2(imported.status == 0, imported.output.constData());
            if (round == 1)
                QVERIFY2(imported.output.contains("visits: 0 added, 3 already there"), imported.output.constData());
        }

        const qint64 targetAna = target.context().accounts.owner()->id;
        const auto before = source.context().accounts.counts(ana);
        const auto after = target.context().accounts.counts(targetAna);
        QVERIFY(before && after);
        QCOMPARE(after->screenshots, 2);
        QCOMPARE(after->visits, before->visits);
        QCOMPARE(after->screenshots, before->screenshots);
        // Counts every row in the target. All three are ana's, because bea's visit never left the
        // source.
        QCOMPARE(target.count("visits"), 3);
        QCOMPARE(target.count("browser_profiles"), 1);
        QCOMPARE(target.count("never_keep_rules"), 1);
        for (const QString &query :
             {QStringLiteral("zeppelin"), QStringLiteral("quokka"), QStringLiteral("hangar tour"),
              QStringLiteral("plain.example"), QStringLiteral("narwhal")}) {
            // Includes narwhal, bea's site, which ana's session should find equally on both
            // services.
            QCOMPARE(firstResults(target, targetOwner.cookie, query), firstResults(source, owner.cookie, query));
        }
        // Guards against the comparison passing only because both sides return nothing.
        QVERIFY(firstResults(target, targetOwner.cookie, QStringLiteral("zeppelin")).size() >= 2);
        Storage &to = *target.context().storage;
        for (const QByteArray &image : images) {
            const QString sha = sha256(image);
            QCOMPARE(readFile(to.storedImagePath(sha, QStringLiteral("image/png"))), image);
            // The reading came along; nothing was read again.
            QVERIFY(to.analysis(sha));
            // Equal OCR text on both sides means the imported reading was stored rather than
            // produced anew.
            QCOMPARE(to.analysis(sha)->ocrText, from.analysis(sha)->ocrText);
        }
    }

    // The dashboard's download is the signed-in account's archive only, and
    // needs a signed-in browser.
    void downloadIsTheSignedInAccountsOnly()
    {
        TestServer server;
        QVERIFY(server.isRunning());
        const TestServer::SignIn owner = server.signIn();
        Storage &storage = *server.context().storage;
        QString error;
        const auto bea = server.context().accounts.ensure(QStringLiteral("bea"), &error);
        QVERIFY(bea);
        const qint64 ana = server.context().accounts.owner()->id;
        const auto visit = [](const QString &url) {
            return VisitRecord{QStringLiteral("chrome"),
                               QStringLiteral("Default"),
                               url,
                               QStringLiteral("A page"),
                               1,
                               QStringLiteral("2026-11-01T10:00:00.000Z")};
        };
        QVERIFY(storage.upsertVisits(ana, QStringLiteral("Desk"), {visit(QStringLiteral("https://ana.example/"))}));
        QVERIFY(storage.upsertVisits(bea->id, QStringLiteral("Desk"), {visit(QStringLiteral("https://bea.example/"))}));
        QVERIFY(storage.replaceBrowserProfiles(
            bea->id,
            {BrowserProfileRecord{QStringLiteral("Desk"), QStringLiteral("chrome"), QStringLiteral("Default"),
                                  QStringLiteral("Bea's"), true}}));

        // Without a session cookie the archive is refused with 401.
        QCOMPARE(server.send("GET", QStringLiteral("/dashboard/api/archive")).status, 401);
        const auto reply = server.send("GET", QStringLiteral("/dashboard/api/archive"), {}, {{"Cookie", owner.cookie}});
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.header("Content-Type"), QByteArray("application/x-tar"));
        QVERIFY(reply.header("Content-Disposition").startsWith("attachment; filename=\"halvest-archive-"));
        QString damage;
        // damage stays empty unless the reader reports the stream as damaged.
        const Entries entries = untar(reply.body, &damage);
        QVERIFY2(damage.isEmpty(), qPrintable(damage));
        const QJsonObject manifest = QJsonDocument::fromJson(entry(entries, QStringLiteral("manifest.json"))).object();
        QCOMPARE(manifest.value(QStringLiteral("account")).toString(), server.context().accounts.owner()->name);
        // Only ana's one visit is counted, although the database holds two.
        QCOMPARE(manifest.value(QStringLiteral("counts")).toObject().value(QStringLiteral("visits")).toInt(), 1);
        QVERIFY(entry(entries, QStringLiteral("visits.jsonl")).contains("https://ana.example/"));
        // Searching the raw body rather than the parsed entries catches bea's data in any entry,
        // manifest included.
        QVERIFY(!reply.body.contains("bea.example"));
        QVERIFY(!reply.body.contains("Bea's"));
    }

    // A client that goes away mid-download stops the export: no file is
    // left, no transaction stays open, and the next download runs.
    void interruptedDownloadLeavesNothingBehind()
    {
        TestServer server;
        QVERIFY(server.isRunning());
        const TestServer::SignIn owner = server.signIn();
        Storage &storage = *server.context().storage;
        const qint64 ana = server.context().accounts.owner()->id;
        // Far more than the queue and the sockets' buffers hold together.
        for (int i = 0; i < 12; ++i) {
            // Twelve images of 2 MiB each give 24 MiB. Random contents give each one a distinct
            // hash and therefore a distinct screenshot.
            QByteArray image(2 * 1024 * 1024, Qt::Uninitialized);
            // 2 MiB divides evenly by 4, so size / 4 words of 32 bits fill every byte.
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(image.data()), image.size() / 4);
            ScreenshotRecord record;
            record.sha256 = sha256(image);
            record.mimeType = QStringLiteral("image/png");
            record.byteSize = image.size();
            // The row and the file are written directly, bypassing upload and analysis; the export
            // only needs both to exist.
            QVERIFY(storage.insertScreenshot(ana, record));
            QString error;
            QVERIFY(ImageFiles::write(storage.storedImagePath(record.sha256, record.mimeType), image, &error));
        }
        const auto files = [&server] {
            QStringList list;
            // Hidden files are included so any leftover dot-file would show up. Paths containing
            // archive.db are skipped and take no part in the before-and-after comparison.
            QDirIterator it(server.dataDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                if (!path.contains(QLatin1String("archive.db")))
                    list << path;
            }
            list.sort();
            return list;
        };
        const QStringList before = files();

        // A raw socket lets the test stop reading and drop the connection partway through the
        // response, which the send helper cannot do.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.server().serverPort());
        QVERIFY(client.waitForConnected(5000));
        client.write("GET /dashboard/api/archive HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + owner.cookie + "\r\n\r\n");
        QByteArray received;
        // Keeps accumulating until more than 100000 bytes have arrived, for up to 30 seconds, so
        // the download is well under way before the abort.
        QTRY_VERIFY_WITH_TIMEOUT((received += client.readAll()).size() > 100000, 30000);
        QVERIFY(received.startsWith("HTTP/1.1 200"));
        // abort() drops the connection immediately instead of closing it gracefully.
        client.abort();
        // The download is finished only once no ArchiveDownload object remains among the server's
        // children.
        QTRY_VERIFY_WITH_TIMEOUT(server.server().findChildren<ArchiveDownload *>().isEmpty(), 30000);

        QCOMPARE(files(), before);
        const bool noOpenTransaction = storage.withConnection([](Database &db) {
            // On PostgreSQL, any session in this database still idle inside a transaction counts
            // as one left open.
            if (db.isPostgres()) {
                SqlStatement open(db,
                                  "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                  "AND state LIKE 'idle in transaction%'");
                return open.next() && open.int64(0) == 0;
            }
            // A reader still in its snapshot would keep the log from being emptied.
            SqlStatement checkpoint(db, "PRAGMA wal_checkpoint(TRUNCATE)");
            // The first column of wal_checkpoint's result is the busy flag, and 0 means the
            // checkpoint was not blocked.
            return checkpoint.next() && checkpoint.int64(0) == 0;
        });
        QVERIFY(noOpenTransaction);
        const auto again = server.send("GET", QStringLiteral("/dashboard/api/archive"), {}, {{"Cookie", owner.cookie}});
        QCOMPARE(again.status, 200);
        // Twelve image entries plus five others show that the repeated download is complete.
        QCOMPARE(untar(again.body).size(), 5 + 12);
    }

    // A damaged or foreign file is refused with its reason, and nothing of
    // it is stored, neither rows nor image files.
    void refusesDamagedOrForeignFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("refusal"); // empty: imported

        const Fixture good;
        QTest::newRow("whole") << good.bytes() << QString();
        // A 23-byte CSV text repeated 40 times gives 920 bytes. Its expected reason differs from
        // the empty file's too short.
        QTest::newRow("not a tar") << QByteArray("visits,screenshots\n1,2\n").repeated(40)
                                   << QStringLiteral("not a tar file");
        QTest::newRow("empty file") << QByteArray() << QStringLiteral("too short");
        // Dropping the last 1500 bytes ends the stream partway through, which the reader reports
        // as ending inside.
        QTest::newRow("cut short") << good.bytes().left(good.bytes().size() - 1500) << QStringLiteral("ends inside");
        QTest::newRow("foreign tar") << tar({{QStringLiteral("notes.txt"), "hello"}})
                                     << QStringLiteral("does not begin with manifest.json");
        {
            Fixture f;
            f.manifest[QStringLiteral("format")] = QStringLiteral("photo-album");
            QTest::newRow("foreign manifest") << f.bytes() << QStringLiteral("format is not \"halvest-archive\"");
        }
        {
            Fixture f;
            f.manifest[QStringLiteral("version")] = 2;
            QTest::newRow("newer version") << f.bytes() << QStringLiteral("format version is 2");
        }
        {
            Fixture f;
            Entries e = f.entries();
            e[1].second += "{\"url\": \"https://x.example/\"\n";
            QTest::newRow("line does not parse") << tar(e) << QStringLiteral("visits.jsonl line 3 does not parse");
        }
        {
            Fixture f;
            f.visits[1].remove(QStringLiteral("url"));
            QTest::newRow("line without url") << f.bytes() << QStringLiteral("visits.jsonl line 2: \"url\" is missing");
        }
        {
            Fixture f;
            f.visits[0][QStringLiteral("last_visit_at")] = QStringLiteral("yesterday");
            QTest::newRow("date not a date") << f.bytes() << QStringLiteral("\"last_visit_at\" is not a date");
        }
        {
            Fixture f;
            // One visit remains while the manifest still says 2.
            f.visits.removeLast();
            QTest::newRow("fewer lines than the manifest")
                << f.bytes() << QStringLiteral("holds 1 items where the manifest says 2");
        }
        {
            Fixture f;
            Entries e = f.entries();
            // With extra empty, e.last() is the image. Changing its first byte leaves the name's
            // hash unchanged but stale.
            e.last().second[0] = 'N';
            QTest::newRow("image bytes changed") << tar(e) << QStringLiteral("does not match its sha256");
        }
        {
            Fixture f;
            f.extra << QPair<QString, QByteArray>(QStringLiteral("images/../../escape.png"), "x");
            QTest::newRow("path leaves images") << f.bytes() << QStringLiteral("leaves the images folder");
        }
        {
            Fixture f;
            f.extra << QPair<QString, QByteArray>(QStringLiteral("/etc/cron.d/job"), "x");
            QTest::newRow("absolute path") << f.bytes() << QStringLiteral("leaves the images folder");
        }
        {
            Fixture f;
            // The name and hash agree, but no screenshot line refers to this image.
            f.extra << QPair<QString, QByteArray>(QStringLiteral("images/%1.png").arg(sha256("other")), "other");
            QTest::newRow("image of no screenshot") << f.bytes() << QStringLiteral("no screenshot's");
        }
        {
            Fixture f;
            f.extra << QPair<QString, QByteArray>(
                QStringLiteral("rules.jsonl"), "{\"kind\": \"site\", \"value\": \"\", \"created_at\": \"2026-11-02T08:00:00Z\"}\n");
            QTest::newRow("rule for no site") << f.bytes() << QStringLiteral("rules.jsonl line 1: \"value\"");
        }
    }
    void refusesDamagedOrForeignFiles()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, refusal);
        TestServer server;
        QVERIFY(server.isRunning());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("archive.tar"));
        QVERIFY(writeFile(path, file));
        const Holdings before = holdings(server);
        QString error;
        // Runs the importer in-process against the owner, so the refusal message comes back
        // through error instead of process output.
        const auto result
            = ArchiveImport::run(*server.context().storage, server.context().accounts.owner()->id, path, &error);
        if (refusal.isEmpty()) {
            QVERIFY2(result, qPrintable(error));
            // The server starts empty, so after the import the counts are exactly the fixture's:
            // two visits, one screenshot, one analysis and one profile.
            QCOMPARE(holdings(server).rows, (QList<int>{2, 1, 1, 1}));
            QCOMPARE(holdings(server).files.size(), 1);
            return;
        }
        QVERIFY(!result);
        QVERIFY2(error.contains(refusal), qPrintable(error));
        // Compares rows and image file hashes with the snapshot taken before, so a refused import
        // must leave both untouched.
        QCOMPARE(holdings(server), before);
    }
};

HALVEST_TEST_MAIN_BOTH_BACKENDS(TestServerExport, QGuiApplication)

#include "test_server_export.moc"
