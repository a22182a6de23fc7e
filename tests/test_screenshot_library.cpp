/*
 * Checks the screenshot header reader and the folder-backed screenshot library against files built
 * in a temporary folder. Helpers encode small images in memory. byName maps each scanned shot back
 * to its file by comparing the bytes getImageData returns, so tests can assert by path. The tests
 * cover header parsing, which files count as screenshots, newest-first order, stable ids, the
 * since and limit filters, unreadable or replaced files, the access check and change reports from
 * another thread. Many tests assert on engine log lines, so init clears the log before each one.
 */
#include "core/common/MimeType.h"
#include "platform/ImageHeader.h"
#include "platform/ScreenshotFolderLibrary.h"
#include "support/EngineFixture.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <atomic>

#include <QCoroTask>

namespace {

// Writes the image into an in-memory QBuffer in the named Qt image format and returns the bytes
// written, so fixtures never touch the disk until a test writes them.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    return encoded(image, "PNG");
}

QByteArray jpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::gray);
    // The 3000-character text also places the frame header well past byte 100. The "jpeg cut in a
    // segment" row depends on that when it keeps only 100 bytes and expects an incomplete header.
    image.setText(QStringLiteral("Comment"), QString(3000, QLatin1Char('x'))); // segments before the frame
    return encoded(image, "JPEG");
}

// A complete 1x1 lossless WebP.
QByteArray webp()
{
    return QByteArray::fromBase64("UklGRhoAAABXRUJQVlA4TA0AAAAvAAAAEAcQERGIiP4HAA==");
}

// The header of an extended WebP of the given size (the body does not matter to a header read).
QByteArray webpExtended(int width, int height)
{
    // 24 fixed bytes: the RIFF tag, a zero size, WEBP, a VP8X tag with chunk length 10, then four
    // zero flag and reserved bytes. The loop appends the canvas width and then the height, each
    // stored minus one as a 24-bit little-endian value. For example, 3000 becomes 2999 = 0x000BB7,
    // giving the bytes B7 0B 00.
    QByteArray bytes("RIFF\0\0\0\0WEBPVP8X\x0a\0\0\0\0\0\0\0", 24);
    for (const int value : {width - 1, height - 1}) {
        bytes.append(char(value & 0xFF));
        bytes.append(char((value >> 8) & 0xFF));
        bytes.append(char((value >> 16) & 0xFF));
    }
    // Pads the 30 header bytes with 16 zero bytes, giving 46 bytes in all.
    return bytes + QByteArray(16, '\0');
}

// For each shot, fetches its bytes once and then walks every file under pictures, including hidden
// and nested ones. Each file whose content equals those bytes is recorded under its path relative
// to pictures. All shots whose data cannot be read share the single key "<unreadable>", so they
// collapse into one entry.
QMap<QString, ScannedScreenshot> byName(ScreenshotFolderLibrary &library, const QList<ScannedScreenshot> &shots,
                                        const QString &pictures)
{
    QMap<QString, ScannedScreenshot> named;
    for (const ScannedScreenshot &shot : shots) {
        const auto data = library.getImageData(shot.assetId);
        // Find the file by content: every fixture here has distinct bytes.
        QDirIterator it(pictures, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (data && TestSupport::readFile(path) == *data)
                named.insert(QDir(pictures).relativeFilePath(path), shot);
        }
        if (!data)
            named.insert(QStringLiteral("<unreadable>"), shot);
    }
    return named;
}

} // namespace

class TestScreenshotLibrary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Clearing the log here means logLines(...).first() and .last() in a test only see lines
    // written by that test.
    void init() { EngineTestSupport::clearLog(); }

    // Kind goes into an int column and is compared as an int. Every row that is not complete
    // expects a size of 0x0.
    void headers_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("width");
        QTest::addColumn<qint64>("height");
        using Kind = ImageHeader::Info::Kind;
        const int complete = int(Kind::complete);
        const int incomplete = int(Kind::incomplete);
        const int notAnImage = int(Kind::notAnImage);
        QTest::newRow("png") << png(321, 123) << complete << qint64(321) << qint64(123);
        QTest::newRow("jpeg after other segments") << jpeg(640, 48) << complete << qint64(640) << qint64(48);
        QTest::newRow("webp lossless") << webp() << complete << qint64(1) << qint64(1);
        QTest::newRow("webp extended") << webpExtended(3000, 2000) << complete << qint64(3000) << qint64(2000);
        QTest::newRow("empty") << QByteArray() << incomplete << qint64(0) << qint64(0);
        // left(5) stops inside the 8-byte PNG signature. left(20) keeps the signature and the IHDR
        // length and type, but cuts off the size: width sits at bytes 16-19 and height at 20-23.
        QTest::newRow("png cut in the signature") << png(10, 10).left(5) << incomplete << qint64(0) << qint64(0);
        QTest::newRow("png cut before the size") << png(10, 10).left(20) << incomplete << qint64(0) << qint64(0);
        QTest::newRow("jpeg cut in a segment") << jpeg(10, 10).left(100) << incomplete << qint64(0) << qint64(0);
        // These three rows have recognisable but unsupported content (plain text, a RIFF file that
        // is not WEBP, a GIF signature). They must come back as notAnImage rather than incomplete,
        // so the reader can tell "wait for more bytes" apart from "never an image".
        QTest::newRow("text") << QByteArray("just some notes, not a picture") << notAnImage << qint64(0) << qint64(0);
        QTest::newRow("riff but not webp")
            << QByteArray("RIFF\0\0\0\0WAVEfmt ", 16) << notAnImage << qint64(0) << qint64(0);
        QTest::newRow("gif") << QByteArray("GIF89a\x01\0\x01\0", 10) << notAnImage << qint64(0) << qint64(0);
    }

    // Compares the kind as an int and the width and height as qint64, matching the column types
    // declared in headers_data.
    void headers()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        QFETCH(qint64, width);
        QFETCH(qint64, height);
        const ImageHeader::Info info = ImageHeader::read(bytes);
        QCOMPARE(int(info.kind), kind);
        QCOMPARE(info.width, width);
        QCOMPARE(info.height, height);
    }

    // The screenshots map lists every file the scan must return. The others map holds decoys:
    // ordinary photo names, a screenshot-like name holding text, fake image bytes in the
    // Screenshots folder, image bytes behind a .txt name, a hidden file, a file one folder deeper,
    // and a top-level name that differs only slightly from an accepted one.
    void scanReturnsOnlyScreenshots()
    {
        QTemporaryDir dir;
        const QString pictures = dir.path();
        const QMap<QString, QByteArray> screenshots{
            {QStringLiteral("Screenshots/Screenshot From 2025-01-31 09-15-00.png"), png(320, 200)},
            {QStringLiteral("Screenshots/capture.jpg"), jpeg(640, 480)},
            {QStringLiteral("Screenshots/Spectacle.webp"), webp()},
            {QStringLiteral("Screenshot_20250131_091500.png"), png(100, 50)},
            {QStringLiteral("2025-01-31_09-15_2.png"), png(101, 51)},
            {QStringLiteral("20250131_09h15m00s_grim.png"), png(102, 52)},
        };
        const QMap<QString, QByteArray> others{
            {QStringLiteral("IMG_0001.jpg"), jpeg(400, 300)},
            {QStringLiteral("holiday.png"), png(401, 301)},
            {QStringLiteral("Screenshot renamed.png"), QByteArray("a text file renamed to look like a screenshot")},
            {QStringLiteral("Screenshots/fake.png"), QByteArray("<html>not an image</html>")},
            {QStringLiteral("Screenshots/notes.txt"), png(402, 302)},
            {QStringLiteral("Screenshots/.hidden.png"), png(403, 303)},
            {QStringLiteral("Screenshots/older/nested.png"), png(404, 304)},
            {QStringLiteral("2025-01-31_09-15.jpg"), jpeg(405, 305)},
        };
        for (auto it = screenshots.cbegin(); it != screenshots.cend(); ++it)
            QVERIFY(TestSupport::writeFile(QDir(pictures).filePath(it.key()), it.value()));
        for (auto it = others.cbegin(); it != others.cend(); ++it)
            QVERIFY(TestSupport::writeFile(QDir(pictures).filePath(it.key()), it.value()));
        // Adds a symbolic link inside Screenshots that points to a real JPEG. The expected key
        // list leaves it out, so a link is not listed even though its target reads as an image.
        QVERIFY(QFile::link(QDir(pictures).filePath(QStringLiteral("IMG_0001.jpg")),
                            QDir(pictures).filePath(QStringLiteral("Screenshots/link.jpg"))));

        ScreenshotFolderLibrary library(pictures);
        const QList<ScannedScreenshot> shots = library.scanScreenshots(std::nullopt, std::nullopt);
        const auto named = byName(library, shots, pictures);
        // QMap keys are sorted, so this comparison ignores scan order. It also proves that no
        // decoy and no "<unreadable>" entry slipped in.
        QCOMPARE(named.keys(), screenshots.keys());
        QCOMPARE(named.value(QStringLiteral("Screenshots/capture.jpg")).pixelWidth, 640);
        QCOMPARE(named.value(QStringLiteral("Screenshots/capture.jpg")).pixelHeight, 480);
        QCOMPARE(named.value(QStringLiteral("Screenshots/Spectacle.webp")).pixelWidth, 1);
        QCOMPARE(named.value(QStringLiteral("20250131_09h15m00s_grim.png")).pixelHeight, 52);

        // The list is ordered newest first: each creationDate is no later than the one before it.
        for (int i = 1; i < shots.size(); ++i)
            QVERIFY(shots[i - 1].creationDate >= shots[i].creationDate);
        for (const ScannedScreenshot &shot : shots) {
            // Each asset id must parse as a name-based SHA-1 UUID and be written in upper case.
            // Creation dates fall within a minute of now because every file was just written.
            const QUuid id(shot.assetId);
            QCOMPARE(id.version(), QUuid::Sha1);
            QCOMPARE(shot.assetId, shot.assetId.toUpper());
            QVERIFY(qAbs(shot.creationDate.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        }
        // The same files give the same ids to another instance (a restart).
        ScreenshotFolderLibrary again(pictures);
        // A second instance over the same files returns an equal list, ids included, so the ids do
        // not depend on per-instance state.
        QCOMPARE(again.scanScreenshots(std::nullopt, std::nullopt), shots);

        // returnCount 6 equals the size of the screenshots map. When both optional arguments are
        // empty, the call is logged with sinceDate "nil" and limit -1.
        const auto logged = EngineTestSupport::logLines(QStringLiteral("scanScreenshots result"));
        QCOMPARE(logged.last().value(QStringLiteral("data")).toObject().value(QStringLiteral("returnCount")).toInt(),
                 6);
        const auto called = EngineTestSupport::logLines(QStringLiteral("scanScreenshots called"));
        QCOMPARE(called.first().value(QStringLiteral("data")).toObject().value(QStringLiteral("sinceDate")).toString(),
                 QStringLiteral("nil"));
        QCOMPARE(called.first().value(QStringLiteral("data")).toObject().value(QStringLiteral("limit")).toInt(), -1);
    }

    // The first scan runs before any Screenshots folder exists and must return an empty list
    // rather than fail. Each file gets a different width, so every file has distinct content.
    void sinceIsStrictAndLimitKeepsTheNewest()
    {
        QTemporaryDir dir;
        ScreenshotFolderLibrary library(dir.path());
        QVERIFY(library.scanScreenshots(std::nullopt, std::nullopt).isEmpty()); // no folders at all
        for (int i = 0; i < 5; ++i) {
            const QString path = dir.filePath(QStringLiteral("Screenshots/%1.png").arg(i));
            QVERIFY(TestSupport::writeFile(path, png(10 + i, 10)));
            // File times are coarse (a clock tick): the next file is made in a later one.
            const qint64 made = QFileInfo(path).birthTime().toMSecsSinceEpoch();
            // Polls until the clock is more than 20 ms past this file's birth time, so the next
            // file gets a distinctly later one.
            QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() > made + 20);
        }
        const QList<ScannedScreenshot> all = library.scanScreenshots(std::nullopt, std::nullopt);
        QCOMPARE(all.size(), 5);
        // A limit of 2 returns the first two entries of the newest-first list, that is, the two
        // newest files. The result line logs fetchedCount 2.
        QCOMPARE(library.scanScreenshots(std::nullopt, 2), all.mid(0, 2));
        const auto limited = EngineTestSupport::logLines(QStringLiteral("scanScreenshots result")).last();
        QCOMPARE(limited.value(QStringLiteral("data")).toObject().value(QStringLiteral("fetchedCount")).toInt(), 2);

        // Uses the third-newest date as the since bound. Every returned shot must be strictly
        // newer, and the shot created at exactly that time must be excluded.
        const QDateTime middle = all[2].creationDate;
        const auto after = library.scanScreenshots(middle, std::nullopt);
        QVERIFY(!after.isEmpty());
        for (const ScannedScreenshot &shot : after)
            QVERIFY(shot.creationDate > middle);
        QVERIFY(!after.contains(all[2]));
        const auto logged = EngineTestSupport::logLines(QStringLiteral("scanScreenshots called")).last();
        // A given since date is logged in UTC as "yyyy-MM-dd HH:mm:ss" followed by " +0000".
        QCOMPARE(logged.value(QStringLiteral("data")).toObject().value(QStringLiteral("sinceDate")).toString(),
                 middle.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000"));
    }

    // Makes three PNG files: an empty one, one cut at 12 bytes (before the size), and one cut at
    // 40 bytes (the size is complete but the body is not). All three are listed. Only the two
    // without a complete header read as nothing and report width 0.
    void readingIsLeftForLaterWhenNotComplete()
    {
        QTemporaryDir dir;
        const QString shots = dir.filePath(QStringLiteral("Screenshots"));
        QVERIFY(TestSupport::writeFile(shots + QStringLiteral("/empty.png"), {}));
        QVERIFY(TestSupport::writeFile(shots + QStringLiteral("/cut-header.png"), png(50, 50).left(12)));
        const QByteArray cutBody = png(60, 60).left(40);
        QVERIFY(TestSupport::writeFile(shots + QStringLiteral("/cut-body.png"), cutBody));
        ScreenshotFolderLibrary library(dir.path());
        const auto listed = library.scanScreenshots(std::nullopt, std::nullopt);
        QCOMPARE(listed.size(), 3);
        int unreadable = 0;
        for (const ScannedScreenshot &shot : listed) {
            const auto data = library.getImageData(shot.assetId);
            if (!data) {
                ++unreadable;
                QCOMPARE(shot.pixelWidth, 0);
            } else {
                // A complete header is all a read asks for; the service judges the rest.
                QCOMPARE(*data, cutBody);
            }
        }
        QCOMPARE(unreadable, 2);
        // An id that no scan produced also reads as no data.
        QVERIFY(!library.getImageData(QStringLiteral("00000000-0000-5000-8000-000000000000")));
    }

    // The replacement is written first and the clock moves on before shot.png is written, so the
    // two files have different birth times as well as different content (70x70 against 80x80).
    void replacedOrRemovedFilesAreNotRead()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Screenshots/shot.png"));
        const QString replacement = dir.filePath(QStringLiteral("replacement.bin"));
        QVERIFY(TestSupport::writeFile(replacement, png(70, 70)));
        QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() > QFileInfo(replacement).birthTime().toMSecsSinceEpoch() + 20);
        QVERIFY(TestSupport::writeFile(path, png(80, 80)));
        ScreenshotFolderLibrary library(dir.path());
        const auto listed = library.scanScreenshots(std::nullopt, std::nullopt);
        QCOMPARE(listed.size(), 1);
        const QString id = listed.first().assetId;
        QCOMPARE(library.getImageData(id), std::optional<QByteArray>(png(80, 80)));

        // Another file moved into its place is another screenshot.
        QVERIFY(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(path).constData()) == 0);
        QVERIFY(!library.getImageData(id));
        const auto relisted = library.scanScreenshots(std::nullopt, std::nullopt);
        QCOMPARE(relisted.size(), 1);
        QVERIFY(relisted.first().assetId != id);

        // The folder disappearing mid-run.
        QVERIFY(QDir(dir.filePath(QStringLiteral("Screenshots"))).removeRecursively());
        QVERIFY(!library.getImageData(relisted.first().assetId));
        QVERIFY(library.scanScreenshots(std::nullopt, std::nullopt).isEmpty());
    }

    // requestAccess is a coroutine that waitFor drives to completion. It reports true when
    // Screenshots is missing or is a folder, and false only when that path is an ordinary file.
    void access()
    {
        QTemporaryDir dir;
        ScreenshotFolderLibrary library(dir.path());
        QVERIFY(QCoro::waitFor(library.requestAccess())); // not created yet
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Screenshots"))));
        QVERIFY(QCoro::waitFor(library.requestAccess()));
        QVERIFY(QDir(dir.filePath(QStringLiteral("Screenshots"))).removeRecursively());
        QVERIFY(TestSupport::writeFile(dir.filePath(QStringLiteral("Screenshots")), "not a folder"));
        QVERIFY(!QCoro::waitFor(library.requestAccess()));
    }

    // With a direct connection the lambda runs on whichever thread emits libraryChanged. The
    // counter and thread pointer are atomics because they are written on that thread and read
    // here.
    void changesAreReportedOffTheMainThread()
    {
        QTemporaryDir dir;
        ScreenshotFolderLibrary library(dir.path());
        std::atomic<int> changes{0};
        std::atomic<QThread *> reportedOn{nullptr};
        connect(
            &library, &ScreenshotLibrary::libraryChanged, &library,
            [&] {
                reportedOn = QThread::currentThread();
                ++changes;
            },
            Qt::DirectConnection);
        // The watch starts before Screenshots exists, so the library must notice the folder
        // appearing later. The 20 s timeouts allow for slow file-system notifications.
        library.startWatching();
        // The Screenshots folder appears after the watch began, then a file in it.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Screenshots"))));
        QTRY_VERIFY_WITH_TIMEOUT(changes > 0, 20000);
        QVERIFY(reportedOn.load() && reportedOn.load() != QThread::currentThread());
        // Records the count after the folder event, so a further increase can only come from the
        // new file.
        const int before = changes;
        QVERIFY(TestSupport::writeFile(dir.filePath(QStringLiteral("Screenshots/new.png")), png(5, 5)));
        QTRY_VERIFY_WITH_TIMEOUT(changes > before, 20000);
    }
};

// Runs the tests under a QCoreApplication. No GUI application is needed for QImage encoding or
// file watching.
QTEST_GUILESS_MAIN(TestScreenshotLibrary)
#include "test_screenshot_library.moc"
