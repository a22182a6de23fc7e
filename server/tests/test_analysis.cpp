/*
 * Tests screenshot analysis both end to end and piece by piece. Images are rendered and encoded in
 * memory and passed to Analyzer, whose result carries OCR text, links, a summary, topics, an
 * application name and an embedding. Other cases call the extractors, page preparation, stemming,
 * the archive word corpus and the embedding helpers directly. Helpers in the anonymous namespace
 * build OcrLine values by hand, so extractor cases run without any OCR. Each case stands alone and
 * shares only constant text and fixture files.
 */
#include "analysis/Analyzer.h"
#include "analysis/AppNameInference.h"
#include "analysis/Embedding.h"
#include "analysis/OcrLanguages.h"
#include "analysis/PagePreparation.h"
#include "analysis/SummaryExtractor.h"
#include "analysis/TextWords.h"
#include "analysis/TopicExtractor.h"
#include "analysis/UrlExtractor.h"
#include "analysis/WordCorpus.h"
#include "analysis/WordStem.h"
#include "server/ServiceSchema.h"
#include "storage/ArchiveWordCorpus.h"
#include "storage/ScreenshotTitle.h"
#include "storage/Storage.h"

#include "test_analysis_images.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

#include <cmath>

namespace {

const QStringList kScreenLines = {
    QStringLiteral("release-notes.md - Visual Studio Code"),
    QStringLiteral("Archive service deployment checklist"),
    QStringLiteral("Configure the archive service before inviting the team."),
    QStringLiteral("Read the setup guide at https://example.org/docs/setup"),
    QStringLiteral("Backups rotate nightly; restore drills happen every quarter."),
    QStringLiteral("OK"),
};

// The Euclidean length, summed in double so float rounding does not disturb the 1e-5 checks below.
double norm(const QVector<float> &v)
{
    double sum = 0;
    for (float x : v)
        sum += double(x) * x;
    return std::sqrt(sum);
}

// A typed line with no letter height and no word list. Its top edge matters to application
// inference in the cases below, where 5 and 40 stand for window chrome and 600 for content.
OcrLine line(const QString &text, int top = 500, float confidence = 90)
{
    return OcrLine{text, confidence, QRect(10, top, 600, 30), 0, {}};
}

// A line as the engine reports it: letters of a height, words each with
// their own confidence ("word@40" is read with confidence 40, others 95).
OcrLine readLine(const QString &wordsRead, double letterHeight = 12)
{
    // The box is 1.5 times the letter height, so a height of 12 gives an 18-pixel box; the line's
    // own confidence stays at 95.
    OcrLine result{{}, 95, QRect(10, 100, 600, int(letterHeight * 1.5)), letterHeight, {}};
    QStringList texts;
    for (const QString &token : wordsRead.split(u' ', Qt::SkipEmptyParts)) {
        // Only the last @ splits a token, and at > 0 keeps a token that starts with @ whole;
        // "secre@38" becomes the word "secre" with confidence 38.
        const qsizetype at = token.lastIndexOf(u'@');
        const QString text = at > 0 ? token.left(at) : token;
        result.words.append({text, at > 0 ? token.mid(at + 1).toFloat() : 95.0f});
        texts.append(text);
    }
    // The line text is the words joined by single spaces, without the confidence markers.
    result.text = texts.join(u' ');
    return result;
}

QVector<OcrLine> typedLines(const QString &text)
{
    QVector<OcrLine> lines;
    // Each newline starts a separate line at the default top edge and confidence.
    for (const QString &l : text.split(u'\n'))
        lines.append(line(l));
    return lines;
}

// Which of these words the text holds, as a share.
double share(const QString &text, const QStringList &words)
{
    // Expected words are lower-cased before the lookup, so "Checklist" counts when the OCR found
    // "checklist". With 17 expected words and 16 found, the share is about 0.94.
    const QStringList found = TextWords::words(text);
    qsizetype hits = 0;
    for (const QString &word : words)
        hits += found.contains(word.toLower()) ? 1 : 0;
    return double(hits) / double(words.size());
}

// How often each word appears across a pretend archive.
class FixedCorpus : public WordCorpus
{
public:
    FixedCorpus(qint64 documents, QHash<QString, qint64> frequencies)
        : m_documents(documents)
        , m_frequencies(std::move(frequencies))
    { }
    qint64 documentCount() const override { return m_documents; }
    // A word missing from the table is left out of the result rather than given a count of 0, as
    // for words the archive does not hold.
    QHash<QString, qint64> documentFrequencies(const QStringList &words) const override
    {
        QHash<QString, qint64> result;
        for (const QString &word : words) {
            if (m_frequencies.contains(word))
                result.insert(word, m_frequencies.value(word));
        }
        return result;
    }

private:
    qint64 m_documents;
    QHash<QString, qint64> m_frequencies;
};

// Lines as the summary may join them: each fragment between gap marks must be
// a run of whole OCR lines.
bool isExtractOf(const QString &summary, const QString &ocrText)
{
    // simplified() turns line breaks into single spaces, so a fragment that spans two OCR lines
    // can still be found.
    const QString flat = ocrText.simplified();
    // Fragments are split on the spaced ellipsis the summary puts between runs that were not
    // adjacent.
    for (const QString &fragment : summary.split(QStringLiteral(" \u2026 "))) {
        QString piece = fragment;
        // A trailing ellipsis marks a cut and is not in the OCR text, so it is removed before the
        // lookup.
        if (piece.endsWith(QChar(0x2026)))
            piece.chop(1);
        if (!flat.contains(piece.trimmed()))
            return false;
    }
    return true;
}

} // namespace

class TestAnalysis : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsScreenshotsInEachFormat_data();
    void readsScreenshotsInEachFormat();
    void refusesWhatIsNotAnImage_data();
    void refusesWhatIsNotAnImage();
    void refusesDecompressionBomb();
    void concurrentCallsAgree();
    void darkThemeReadsAsWellAsLight();
    void textHeightChoosesTheScale_data();
    void textHeightChoosesTheScale();
    void readsInTheConfiguredLanguages();
    void languageSettingIsCheckedAtStart();

    void findsUrls_data();
    void findsUrls();
    void summaryIsAnExtract();
    void summaryStartsWithHeadingAndKeepsOnlyCleanLines();
    void titlesPeopleRecognise_data();
    void titlesPeopleRecognise();
    void titlesLeaveStraySymbolsOff_data();
    void titlesLeaveStraySymbolsOff();
    void summaryTokens_data();
    void summaryTokens();
    void topicsAreFrequentInformativeWords();
    void topicsMergeFormsAndFavourRareWords();
    void archiveCountsWordsPerScreenshot();
    void infersAppNameOnlyFromPlainEvidence_data();
    void infersAppNameOnlyFromPlainEvidence();

    void embeddingIsStableAndNormalised();
    void similarTextsScoreHigher();
    void embeddingBlobIsLittleEndianFloat32();
};

void TestAnalysis::readsScreenshotsInEachFormat_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("darkTheme");
    QTest::newRow("png") << QStringLiteral("png") << false;
    QTest::newRow("jpeg") << QStringLiteral("jpeg") << false;
    QTest::newRow("webp") << QStringLiteral("webp") << false;
    QTest::newRow("png, dark theme") << QStringLiteral("png") << true;
}

void TestAnalysis::readsScreenshotsInEachFormat()
{
    QFETCH(QString, format);
    QFETCH(bool, darkTheme);
    // A 1400 by 700 page with 24-pixel text, light or dark as the row asks.
    const QByteArray bytes
        = TestImages::encode(TestImages::renderLines(kScreenLines, {1400, 700}, 24, darkTheme), format);
    QVERIFY(!bytes.isEmpty());

    const auto result = Analyzer().analyze(bytes);
    QVERIFY(result);
    QCOMPARE(result->width, 1400);
    QCOMPARE(result->height, 700);
    const QString text = result->ocrText.toLower();
    for (const char *word : {"deployment", "checklist", "backups", "quarter", "inviting"})
        QVERIFY2(text.contains(QLatin1String(word)), qPrintable(result->ocrText));

    QVERIFY2(result->urls.contains(QStringLiteral("https://example.org/docs/setup")),
             qPrintable(result->urls.join(u' ')));
    QVERIFY(!result->summary.isEmpty());
    QVERIFY(result->summary.size() <= SummaryExtractor::kMaxLength + 1);
    QVERIFY2(isExtractOf(result->summary, result->ocrText), qPrintable(result->summary));
    QVERIFY2(result->topics.contains(QStringLiteral("archive")), qPrintable(result->topics.join(u' ')));
    QCOMPARE(result->appName, std::optional<QString>(QStringLiteral("Visual Studio Code")));
    // The stored embedding must equal embedText of the OCR text, so it depends on that text alone.
    QCOMPARE(result->embedding, embedText(result->ocrText));
}

void TestAnalysis::refusesWhatIsNotAnImage_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray png
        = TestImages::encode(TestImages::renderLines({QStringLiteral("Hello")}, {200, 100}), QStringLiteral("png"));
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("just some words, not a picture at all");
    QTest::newRow("pdf") << QByteArray("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n");
    QTest::newRow("truncated png") << png.left(png.size() / 3);
    QTest::newRow("png magic, garbage after") << QByteArray("\x89PNG\r\n\x1a\n").append(QByteArray(400, '\x5a'));
    QTest::newRow("riff that is audio") << QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ").append(QByteArray(64, '\0'));
    QTest::newRow("jpeg magic only") << QByteArray("\xff\xd8\xff\xe0").append(QByteArray(300, '\x01'));
}

void TestAnalysis::refusesWhatIsNotAnImage()
{
    QFETCH(QByteArray, bytes);
    // failure starts at a different value, so the comparison below shows that analyze wrote
    // notAnImage.
    AnalysisFailure failure = AnalysisFailure::ocrUnavailable;
    QVERIFY(!Analyzer().analyze(bytes, &failure));
    QCOMPARE(failure, AnalysisFailure::notAnImage);
}

void TestAnalysis::refusesDecompressionBomb()
{
    // A few hundred kilobytes that would expand past a gigabyte of grey pixels.
    QImage huge(12000, 9000, QImage::Format_Mono);
    huge.fill(1);
    const QByteArray bytes = TestImages::encode(huge, QStringLiteral("png"));
    // 12000 by 9000 is 108 million pixels; one flat colour compresses to little as PNG, yet the
    // pixel count exceeds kMaxPixels.
    QVERIFY(qint64(huge.width()) * huge.height() > Analyzer::kMaxPixels);
    QVERIFY(!bytes.isEmpty());
    // Started at notAnImage, so a match with tooLarge shows which refusal analyze chose.
    AnalysisFailure failure = AnalysisFailure::notAnImage;
    QVERIFY(!Analyzer().analyze(bytes, &failure));
    QCOMPARE(failure, AnalysisFailure::tooLarge);

    // A readable picture without OCR data is told apart from a broken file.
    const QByteArray readable
        = TestImages::encode(TestImages::renderLines({QStringLiteral("Hello there")}), QStringLiteral("png"));
    failure = AnalysisFailure::notAnImage;
    // A language data folder that does not exist makes OCR impossible for an image that decodes
    // fine.
    QVERIFY(!Analyzer(QStringLiteral("/nonexistent/tessdata")).analyze(readable, &failure));
    QCOMPARE(failure, AnalysisFailure::ocrUnavailable);
}

void TestAnalysis::concurrentCallsAgree()
{
    const Analyzer analyzer;
    const QList<QByteArray> images = {
        TestImages::encode(TestImages::renderLines({QStringLiteral("Invoice for consulting services"),
                                                    QStringLiteral("Payment terms thirty days")}),
                           QStringLiteral("png")),
        TestImages::encode(TestImages::renderLines({QStringLiteral("Mountain weather forecast"),
                                                    QStringLiteral("Snowfall expected overnight")}),
                           QStringLiteral("png")),
    };
    // Three copies of the two images in order, so index i holds image i % 2: result 4 must equal
    // result 0 and result 5 must equal result 1.
    const QList<QByteArray> work = images + images + images;
    const auto results = QtConcurrent::blockingMapped(work, [&analyzer](const QByteArray &bytes) {
        // A failed analysis gives an empty text, which the comparisons below then catch.
        return analyzer.analyze(bytes).value_or(ImageAnalysis{}).ocrText;
    });
    QVERIFY(results[0].contains(QStringLiteral("consulting")));
    QVERIFY(results[1].contains(QStringLiteral("forecast")));
    for (qsizetype i = 2; i < results.size(); ++i)
        QCOMPARE(results[i], results[i % 2]);
}

void TestAnalysis::darkThemeReadsAsWellAsLight()
{
    // Small text in a light-on-dark sidebar beside the content: the case a
    // whole-page threshold loses.
    const QStringList sidebar = {QStringLiteral("Overview"), QStringLiteral("Installation"),
                                 QStringLiteral("Configuration"), QStringLiteral("Troubleshooting")};
    const QStringList content = {QStringLiteral("Mirrors synchronise every evening"),
                                 QStringLiteral("Checksums protect against corrupted downloads"),
                                 QStringLiteral("Volunteers maintain regional servers")};
    QStringList expected;
    // The expected words are the four sidebar entries plus 13 content words; with 17 in all, a
    // share of at least 0.9 allows one word to be missed (16/17 is 0.94, 15/17 is 0.88).
    for (const QString &l : sidebar + content)
        expected += l.split(u' ');
    const Analyzer analyzer;
    double light = 0;
    for (const bool dark : {false, true}) {
        const QByteArray png = TestImages::encode(TestImages::renderSidebarPage(sidebar, content, {760, 240}, 13, dark),
                                                  QStringLiteral("png"));
        const auto result = analyzer.analyze(png);
        QVERIFY(result);
        const double read = share(result->ocrText, expected);
        QVERIFY2(read >= 0.9, qPrintable(QStringLiteral("%1 theme: %2").arg(dark ? "dark" : "light", result->ocrText)));
        // Light is read first in the loop, so light already holds its share when the dark theme is
        // allowed to fall at most 0.03 below it.
        if (dark)
            QVERIFY2(read >= light - 0.03, qPrintable(result->ocrText));
        else
            light = read;
    }

    // Only dark panels are turned: a light page is left as it is.
    Pix *white = pixCreate(64, 64, 8);
    pixSetAllArbitrary(white, 230);
    bool inverted = true;
    // inverted starts at true, so reading false afterwards shows that darkOnLight cleared it.
    const PixPointer same = PagePreparation::darkOnLight(white, &inverted);
    QVERIFY(!inverted);
    l_uint32 value = 0;
    pixGetPixel(same.get(), 10, 10, &value);
    QCOMPARE(value, l_uint32(230));
    // The result is held by a PixPointer; only the input made here with pixCreate is freed by
    // hand.
    pixDestroy(&white);
}

void TestAnalysis::textHeightChoosesTheScale_data()
{
    QTest::addColumn<int>("pixelSize");
    QTest::newRow("small 1x text") << 11;
    QTest::newRow("1x text") << 15;
    QTest::newRow("2x text") << 30;
    QTest::newRow("large 2x text") << 44;
}

void TestAnalysis::textHeightChoosesTheScale()
{
    QFETCH(int, pixelSize);
    // The page is 30 pixels wide per pixel of text size, so both lines fit at every size: 330
    // pixels wide at size 11, 1320 at 44.
    const QByteArray png
        = TestImages::encode(TestImages::renderLines({QStringLiteral("measured letters decide the reading scale"),
                                                      QStringLiteral("screens come in many densities nowadays")},
                                                     {pixelSize * 30, 200}, pixelSize),
                             QStringLiteral("png"));
    // Decoded and converted to 8-bit grey before prepare, as Analyzer is shown only as taking
    // encoded bytes.
    PixPointer decoded(pixReadMem(reinterpret_cast<const l_uint8 *>(png.constData()), size_t(png.size())));
    PixPointer grey(pixConvertTo8(decoded.get(), 0));
    const auto page = PagePreparation::prepare(grey.get());
    QVERIFY(page);
    // Letters grow with the font: about half the pixel size for this text.
    QVERIFY2(page->glyphHeight >= pixelSize * 0.4 && page->glyphHeight <= pixelSize * 0.75,
             qPrintable(QString::number(page->glyphHeight)));
    // Every size is read at about the same letter height.
    const double read = page->glyphHeight * page->scale;
    QVERIFY2(read >= 10 && read <= 16, qPrintable(QStringLiteral("%1 x %2").arg(page->glyphHeight).arg(page->scale)));
    QCOMPARE(int(pixGetWidth(page->image.get())), int(std::lround(pixelSize * 30 * page->scale)));
    // A glyph height of 0 leaves the scale at 1.
    QCOMPARE(PagePreparation::scaleFor(0, 1000), 1.0);
    // Tiny text on a huge picture is enlarged only as far as memory allows.
    const double huge = PagePreparation::scaleFor(5, 30'000'000);
    // The scaled area (pixels times the scale squared) must stay within kMaxScaledPixels, with a
    // 0.1% margin for rounding.
    QVERIFY(huge > 1.0 && 30'000'000 * huge * huge <= PagePreparation::kMaxScaledPixels * 1.001);
    // At 90 million pixels, tiny text is not enlarged at all, while large text is shrunk.
    QCOMPARE(PagePreparation::scaleFor(5, 90'000'000), 1.0);
    QVERIFY(PagePreparation::scaleFor(40, 90'000'000) < 1.0);

    // Boxes come back in the screenshot's own pixels whatever the scale.
    const auto result = Analyzer().analyze(png);
    QVERIFY(result);
    QVERIFY2(share(result->ocrText, {QStringLiteral("measured"), QStringLiteral("densities"), QStringLiteral("scale")})
                 == 1,
             qPrintable(result->ocrText));
}

void TestAnalysis::readsInTheConfiguredLanguages()
{
    const QString tessdata = Analyzer().tessdataDir();
    QVERIFY2(OcrLanguages::installed(tessdata).contains(QStringLiteral("deu")),
             "install tesseract-ocr-deu (listed in scripts/debian-packages.txt)");
    const QByteArray png
        = TestImages::encode(TestImages::renderLines({QStringLiteral("Größenänderung der Straßenkarte"),
                                                      QStringLiteral("Übersicht für Bürger")},
                                                     {900, 200}, 26),
                             QStringLiteral("png"));
    // With deu+eng, the umlaut and sharp-s words must come back exactly as written.
    const auto german = Analyzer(QString(), QStringLiteral("deu+eng")).analyze(png);
    QVERIFY(german);
    for (const char *word : {"Straßenkarte", "Übersicht", "Bürger"})
        QVERIFY2(german->ocrText.contains(QString::fromUtf8(word)), qPrintable(german->ocrText));

    QString error;
    // check keeps the order of the setting: "eng+deu" gives eng, then deu.
    QCOMPARE(OcrLanguages::check(QStringLiteral("eng+deu"), tessdata, &error),
             std::optional<QStringList>({QStringLiteral("eng"), QStringLiteral("deu")}));
    QVERIFY(!OcrLanguages::check(QStringLiteral("eng+xyz"), tessdata, &error));
    // The error names both the missing code and the package that would supply it.
    QVERIFY2(error.contains(QStringLiteral("xyz")) && error.contains(QStringLiteral("tesseract-ocr-xyz")),
             qPrintable(error));
    // The orientation data file is not offered as a reading language.
    QVERIFY(!OcrLanguages::installed(tessdata).contains(QStringLiteral("osd")));
    // parse refuses an empty setting, a trailing plus, path parts, spaces, capitals, duplicates
    // and absolute paths, and each refusal must fill error.
    for (const char *bad : {"", "eng+", "../eng", "eng deu", "ENG", "eng+eng", "/usr/share/eng"}) {
        error.clear();
        QVERIFY2(!OcrLanguages::parse(QString::fromLatin1(bad), &error), bad);
        QVERIFY(!error.isEmpty());
    }
}

void TestAnalysis::languageSettingIsCheckedAtStart()
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("server.json"));
    const auto start = [&](const QByteArray &languages, QProcess &process) {
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"ocrLanguages\": \"" + languages + "\"}");
        file.close();
        process.start(QStringLiteral(HALVEST_SERVER_BINARY),
                      {QStringLiteral("--config"), config, QStringLiteral("--port"), QStringLiteral("0"),
                       QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("data"))});
    };

    QProcess refused;
    start("eng+xyz", refused);
    QVERIFY(refused.waitForFinished(30000));
    // An unknown language stops start-up with exit code 2, before the server listens.
    QCOMPARE(refused.exitCode(), 2);
    const QByteArray why = refused.readAllStandardError();
    QVERIFY2(why.contains("xyz") && why.contains("installed in") && why.contains("eng"), why.constData());

    QProcess running;
    start("eng+deu", running);
    QByteArray log;
    // Each pass appends what has arrived, since reading drains the pipe; the wait ends on the
    // listening line or after 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT((log += running.readAllStandardError()).contains("listening on"), 30000);
    running.kill();
    running.waitForFinished();
    // The start-up log names the languages as "deu, eng" and repeats the setting as it was
    // written.
    QVERIFY2(log.contains("deu, eng") && log.contains("reading screenshots in eng+deu"), log.constData());
}

void TestAnalysis::findsUrls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    // Scheme and host are lower-cased, but the path and query keep their case.
    QTest::newRow("scheme kept, host lower-cased") << QStringLiteral("Open HTTPS://Docs.Example.COM/Guide?x=1 now")
                                                   << QStringList{QStringLiteral("https://docs.example.com/Guide?x=1")};
    QTest::newRow("bare domain gets https, root slash dropped")
        << QStringLiteral("see github.com/ and news.ycombinator.com")
        << QStringList{QStringLiteral("https://github.com"), QStringLiteral("https://news.ycombinator.com")};
    QTest::newRow("trailing punctuation and unmatched bracket")
        << QStringLiteral("(read https://example.org/a/b.) and https://en.wikipedia.org/wiki/Foo_(bar).")
        << QStringList{QStringLiteral("https://example.org/a/b"),
                       QStringLiteral("https://en.wikipedia.org/wiki/Foo_(bar)")};
    QTest::newRow("duplicates once, first appearance order")
        << QStringLiteral("example.org then http://a.io/x then https://example.org/")
        << QStringList{QStringLiteral("https://example.org"), QStringLiteral("http://a.io/x")};
    QTest::newRow("file names and e-mail addresses are not addresses")
        << QStringLiteral("main.cpp notes.txt README.md alice@example.com v1.2.3") << QStringList{};
    // This row and the ones after it repair OCR damage to the scheme separator and spaces read
    // into hosts.
    QTest::newRow("space after the scheme's colon") << QStringLiteral("Docs: https: //docs.example.org/start here")
                                                    << QStringList{QStringLiteral("https://docs.example.org/start")};
    QTest::newRow("one slash lost") << QStringLiteral("see http:/www.example.com/a")
                                    << QStringList{QStringLiteral("http://www.example.com/a")};
    QTest::newRow("colon lost") << QStringLiteral("https//example.net/x")
                                << QStringList{QStringLiteral("https://example.net/x")};
    QTest::newRow("spaces around the dots of a host") << QStringLiteral("mirror at sub. example. com/files today")
                                                      << QStringList{QStringLiteral("https://sub.example.com/files")};
    QTest::newRow("spaced host after a scheme") << QStringLiteral("http://wiki .example .org/Main_Page")
                                                << QStringList{QStringLiteral("http://wiki.example.org/Main_Page")};
    QTest::newRow("underline before a link, www misread")
        << QStringLiteral("Source _https://gitlab.example.org/x and http://wvww.gnome.org or vww.kde.org")
        << QStringList{QStringLiteral("https://gitlab.example.org/x"), QStringLiteral("http://www.gnome.org"),
                       QStringLiteral("https://www.kde.org")};
    QTest::newRow("spaced www host") << QStringLiteral("visit www. example. org")
                                     << QStringList{QStringLiteral("https://www.example.org")};
    // A dot followed by a space and a word in running prose must not be joined into a host.
    QTest::newRow("sentences are not hosts")
        << QStringLiteral("It works. so. it goes. We met in paris. de facto it is done. com is short for commerce.")
        << QStringList{};
    QTest::newRow("abbreviations are not hosts")
        << QStringLiteral("Use e.g. it or i.e. de. Also vs. co. op") << QStringList{};
    QTest::newRow("e-mail addresses, spaced or not, are not addresses")
        << QStringLiteral("mail alice@example.com or bob@ example.org or carol @ mail. example. com") << QStringList{};
    QTest::newRow("scheme without a plausible host")
        << QStringLiteral("https://exa mple and http://2 and HTTP/2") << QStringList{};
    QTest::newRow("addresses written out")
        << QStringLiteral("http://192.168.1.20:8080/ui and http://[::1]:8750/x")
        << QStringList{QStringLiteral("http://192.168.1.20:8080/ui"), QStringLiteral("http://[::1]:8750/x")};
    // The host of an address that has a scheme is not reported a second time as a bare domain.
    QTest::newRow("host of a scheme url not counted twice")
        << QStringLiteral("http://localhost:8750/dashboard https://example.com/path")
        << QStringList{QStringLiteral("http://localhost:8750/dashboard"), QStringLiteral("https://example.com/path")};
}

void TestAnalysis::findsUrls()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(UrlExtractor::extract(text), expected);
}

void TestAnalysis::summaryIsAnExtract()
{
    // Only the two content lines survive: the menu bar, the line of symbols, the line read at
    // confidence 20 and the one-word button are dropped, and because dropped lines lie between the
    // two kept ones, a gap mark joins them.
    const QVector<OcrLine> lines = {
        line(QStringLiteral("File Edit View")),
        line(QStringLiteral("Quarterly revenue grew across European markets")),
        line(QStringLiteral("%%$ ### ||| ~~")),
        line(QStringLiteral("Shipping delays affected northern warehouses"), 500, 20), // low confidence
        line(QStringLiteral("Cancel")),
        line(QStringLiteral("Marketing spend shifted toward online channels")),
    };
    QCOMPARE(SummaryExtractor::extract(lines),
             QStringLiteral("Quarterly revenue grew across European markets \u2026 "
                            "Marketing spend shifted toward online channels"));

    // Adjacent lines read on without a gap mark.
    QCOMPARE(SummaryExtractor::extract({line(QStringLiteral("Database migration plan drafted")),
                                        line(QStringLiteral("Rollback steps reviewed carefully"))}),
             QStringLiteral("Database migration plan drafted Rollback steps reviewed carefully"));

    // A single very long line is cut at a word and marked as cut.
    QString longLine;
    // lorem0 to lorem9 take 7 characters each and lorem10 to lorem79 take 8, so the line is 630
    // characters long and must be cut.
    for (int i = 0; i < 80; ++i)
        longLine += QStringLiteral("lorem%1 ").arg(i);
    const QString cut = SummaryExtractor::extract({line(longLine)});
    QVERIFY(cut.size() <= SummaryExtractor::kMaxLength);
    QVERIFY(cut.endsWith(QChar(0x2026)));
    // Without its final mark, the cut is a prefix of the line, so no word was changed.
    QVERIFY(longLine.startsWith(cut.chopped(1)));

    // Lines that are only a short word and a time give an empty summary, not a fragment.
    QCOMPARE(SummaryExtractor::extract({line(QStringLiteral("OK")), line(QStringLiteral("12:45"))}), QString());
}

void TestAnalysis::summaryStartsWithHeadingAndKeepsOnlyCleanLines()
{
    // The menu line is 10 high, the heading 19 and the buttons 18, so height alone singles out the
    // heading among lines with more than one word.
    const QVector<OcrLine> lines = {
        readLine(QStringLiteral("Overview Download"), 10),
        readLine(QStringLiteral("Copy"), 18), // a button, taller, one word
        readLine(QStringLiteral("Password storage in desktop sessions"), 19),
        readLine(QStringLiteral("¢ The keyring daemon unlocks collections at login."), 12),
        readLine(QStringLiteral("OF@41 secre@38 vice_unlock()@52 clears the session key"), 12),
        readLine(QStringLiteral("Applications call secret_service_unlock() before reading items."), 12),
        readLine(QStringLiteral("Copy"), 18),
    };
    const QString summary = SummaryExtractor::extract(lines);
    // The heading leads. The menu line and buttons are left out, the cent sign is stripped from
    // the next line, and the line with words read at confidence 38 to 52 is dropped, so a gap mark
    // stands where it was.
    QCOMPARE(summary,
             QStringLiteral("Password storage in desktop sessions The keyring daemon unlocks collections at "
                            "login. \u2026 Applications call secret_service_unlock() before reading items."));

    // Cut at a word, never inside one, and marked as cut.
    QVector<OcrLine> many = {readLine(QStringLiteral("Release notes for the archive"), 20)};
    for (int i = 0; i < 12; ++i)
        many.append(
            readLine(QStringLiteral("Paragraph %1 explains the storage migrations and the ranking changes").arg(i)));
    const QString cut = SummaryExtractor::extract(many);
    QVERIFY2(cut.size() <= SummaryExtractor::kMaxLength, qPrintable(cut));
    // Landing within 40 characters of the limit shows the summary was filled rather than stopped
    // early.
    QVERIFY2(cut.size() > SummaryExtractor::kMaxLength - 40, qPrintable(cut));
    QVERIFY(cut.startsWith(QStringLiteral("Release notes for the archive ")));
    QVERIFY(cut.endsWith(QChar(0x2026)));
    const QString lastWord = cut.chopped(1).section(u' ', -1);
    // The last word must be a whole word of the paragraph lines or its number, so the cut fell
    // between words.
    QVERIFY2(QStringList({QStringLiteral("Paragraph"), QStringLiteral("explains"), QStringLiteral("storage"),
                          QStringLiteral("migrations"), QStringLiteral("and"), QStringLiteral("ranking"),
                          QStringLiteral("changes")})
                     .contains(lastWord)
                 || lastWord.toInt() > 0 || lastWord == QLatin1String("0"),
             qPrintable(cut));
}

// Small real screens rendered by Chromium from the .html beside them.
void TestAnalysis::titlesPeopleRecognise_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("title");
    // The site's name in a dark sidebar is the largest text on screen.
    QTest::newRow("docs page with a sidebar") << QStringLiteral("docs-sidebar.png") << QStringLiteral("File system");
    QTest::newRow("dark page") << QStringLiteral("dark-chapter.png") << QStringLiteral("Chapter 2. Users and Groups");
    // A 2x screen: the heading's strokes are as wide as a block of the page
    // preparation, and the word is the page's entry in the menu too.
    QTest::newRow("bold one-word heading on a 2x screen")
        << QStringLiteral("bold-heading.png") << QStringLiteral("Reboot");
    QTest::newRow("window title bar and address")
        << QStringLiteral("window-title.png") << QStringLiteral("The Valgrind Quick Start Guide");
}

void TestAnalysis::titlesPeopleRecognise()
{
    QFETCH(QString, fixture);
    QFETCH(QString, title);
    QFile file(QStringLiteral(HALVEST_FIXTURES_DIR "/titles/") + fixture);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const auto analysis = Analyzer().analyze(file.readAll());
    QVERIFY(analysis);
    // The title is chosen from the heading the analysis found together with the OCR text, as the
    // archive would store it.
    QCOMPARE(ScreenshotTitle::choose(analysis->title, analysis->ocrText), title);
}

void TestAnalysis::titlesLeaveStraySymbolsOff_data()
{
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("ocrText");
    QTest::addColumn<QString>("title");
    QTest::newRow("cent sign glued on") << QStringLiteral("¢Reboot the machine") << QStringLiteral("")
                                        << QStringLiteral("Reboot the machine");
    QTest::newRow("copyright sign alone")
        << QStringLiteral("© Installing packages") << QStringLiteral("") << QStringLiteral("Installing packages");
    // With no heading, the first OCR line supplies the title, and its stray brace is dropped.
    QTest::newRow("lone brace from the text")
        << QStringLiteral("") << QStringLiteral("{ Click, or press 's' to search\nmore")
        << QStringLiteral("Click, or press 's' to search");
    QTest::newRow("bullets at both ends")
        << QStringLiteral("• Release notes »") << QStringLiteral("") << QStringLiteral("Release notes");
    QTest::newRow("a language name keeps its pluses")
        << QStringLiteral("Learning C++") << QStringLiteral("") << QStringLiteral("Learning C++");
    QTest::newRow("closed brackets are the title's")
        << QStringLiteral("(draft) Migration plan") << QStringLiteral("") << QStringLiteral("(draft) Migration plan");
    QTest::newRow("quoted title") << QStringLiteral("“Users” and groups") << QStringLiteral("")
                                  << QStringLiteral("“Users” and groups");
}

void TestAnalysis::titlesLeaveStraySymbolsOff()
{
    QFETCH(QString, heading);
    QFETCH(QString, ocrText);
    QFETCH(QString, title);
    QCOMPARE(ScreenshotTitle::choose(heading, ocrText), title);
}

void TestAnalysis::summaryTokens_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("clean");
    // The first twenty rows are tokens a summary may keep; from the cent sign on they mix stray
    // symbols, runs of one letter and broken fragments with tokens that look odd but are kept.
    const QList<QPair<const char *, bool>> cases = {
        {"word", true},
        {"Word,", true},
        {"don't", true},
        {"real-time", true},
        {"(see", true},
        {"it:", true},
        {"3", true},
        {"1.29", true},
        {"12:45", true},
        {"40%", true},
        {"a", true},
        {"I", true},
        {"secret_service_unlock()", true},
        {"std::vector", true},
        {"imports.gi.Secret;", true},
        {"/usr/share/doc", true},
        {"libsecret-1", true},
        {"Straße", true},
        {"¢", false},
        {"e", false},
        {"@#!", false},
        {"—EE—EE", false},
        {"x_", true},
        {"lo||l", false},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"<libse", false},
        {"https://example.org/a?b=c", true},
        {"https://", false},
        {"a.b)", true},
    };
    for (const auto &[token, clean] : cases)
        QTest::newRow(token) << QString::fromUtf8(token) << clean;
}

void TestAnalysis::summaryTokens()
{
    QFETCH(QString, token);
    QFETCH(bool, clean);
    QCOMPARE(SummaryExtractor::isCleanToken(token), clean);
}

void TestAnalysis::topicsAreFrequentInformativeWords()
{
    // "cluster" appears three times and "kubernetes" twice, so they must lead in that order.
    const QString text
        = QStringLiteral("Kubernetes cluster upgrade. The cluster nodes drain; the cluster returns.\n"
                         "Kubernetes version 1.29 and the ingress controller. File Edit View https www com");
    const QStringList topics = TopicExtractor::extract(typedLines(text));
    QCOMPARE(topics.mid(0, 2), (QStringList{QStringLiteral("cluster"), QStringLiteral("kubernetes")}));
    for (const char *noise : {"the", "file", "https", "www", "1.29", "29", "version"})
        QVERIFY2(!topics.contains(QLatin1String(noise)), noise);

    QString many;
    // i % 26 repeats a to d after z, giving 26 distinct words, four of them twice; the list must
    // stop at kMaxTopics.
    for (int i = 0; i < 30; ++i)
        many += QStringLiteral("topic%1word ").arg(QChar(u'a' + i % 26));
    QCOMPARE(TopicExtractor::extract(typedLines(many)).size(), TopicExtractor::kMaxTopics);
    // No lines give no topics.
    QVERIFY(TopicExtractor::extract({}).isEmpty());
}

void TestAnalysis::topicsMergeFormsAndFavourRareWords()
{
    // Forms of one word count together and show as the form seen most;
    // generic prose and code words never become topics; misread words do not
    // count at all.
    const QVector<OcrLine> lines = {
        readLine(QStringLiteral("daemons daemon daemons whether bool int usr const")),
        readLine(QStringLiteral("keyring keyrings storing stored store agon@40 agon@45 agon@50")),
        readLine(QStringLiteral("whether bool int usr gboolean example following")),
    };
    const QStringList plain = TopicExtractor::extract(lines);
    // The daemon forms count 3 and the store forms 3, keyring and keyrings 2. "agon", read at
    // confidence 40 to 50, is not counted, and words like "whether" or "bool" are never topics.
    QCOMPARE(plain, (QStringList{QStringLiteral("daemons"), QStringLiteral("store"), QStringLiteral("keyring")}));

    // Across the archive "daemon" is on every screen and "keyring" on few:
    // the rare word now leads.
    const FixedCorpus corpus(1000,
                             {{QStringLiteral("daemons"), 990},
                              {QStringLiteral("daemon"), 1000},
                              {QStringLiteral("keyring"), 3},
                              {QStringLiteral("store"), 400}});
    // Out of 1000 screens, keyring is on 3 while the daemon forms are on 990 and 1000, so rarity
    // outweighs the plain counts and keyring moves first.
    QCOMPARE(TopicExtractor::extract(lines, &corpus).first(), QStringLiteral("keyring"));
    // An empty archive weighs every word alike.
    const FixedCorpus empty(0, {});
    // With zero documents, no word is rarer than another and the plain order returns.
    QCOMPARE(TopicExtractor::extract(lines, &empty), plain);

    const QList<QPair<const char *, const char *>> stems = {
        {"daemons", "daemon"}, {"libraries", "library"}, {"processes", "process"}, {"running", "run"},
        {"stored", "store"},   {"storing", "store"},     {"matches", "match"},     {"services", "service"},
        {"status", "status"},  {"analysis", "analysis"}, {"embedded", "embed"},    {"class", "classes"},
    };
    // eng comes first in "eng+deu", so the English stemmer is picked.
    WordStem english(QStringLiteral("eng+deu"));
    QCOMPARE(english.algorithm(), QStringLiteral("english"));
    for (const auto &[a, b] : stems)
        QVERIFY2(english.stem(QLatin1String(a)) == english.stem(QLatin1String(b)), a);
    // Pairs that must stay apart, so stemming does not cut real words down to shared prefixes.
    for (const auto &[a, b] :
         QList<QPair<const char *, const char *>>{{"used", "us"}, {"string", "str"}, {"need", "ne"}})
        QVERIFY2(english.stem(QLatin1String(a)) != english.stem(QLatin1String(b)), a);
    // A token with digits comes back unchanged.
    QCOMPARE(english.stem(QStringLiteral("agon40")), QStringLiteral("agon40"));

    // The first language read picks the stemmer; one Snowball lacks keeps
    // every form apart rather than applying another language's rules.
    WordStem german(QStringLiteral("deu_latf+eng"));
    QCOMPARE(german.stem(QStringLiteral("katzen")), german.stem(QStringLiteral("katze")));
    QCOMPARE(german.stem(QString::fromUtf8("häuser")), german.stem(QStringLiteral("haus")));
    WordStem none(QStringLiteral("jpn+eng"));
    QVERIFY(none.algorithm().isEmpty());
    QCOMPARE(none.stem(QStringLiteral("daemons")), QStringLiteral("daemons"));
    const QVector<OcrLine> germanLines = {readLine(QStringLiteral("katzen katze katzen hunde"))};
    // Under German stemming katzen and katze merge and leave two topics; jpn has no stemmer, so
    // katzen, katze and hunde stay three.
    QCOMPARE(TopicExtractor::extract(germanLines, nullptr, QStringLiteral("deu")).size(), 2);
    QCOMPARE(TopicExtractor::extract(germanLines, nullptr, QStringLiteral("jpn")).size(), 3);
}

void TestAnalysis::archiveCountsWordsPerScreenshot()
{
    QTemporaryDir dir;
    QString error;
    auto storage = Storage::open(dir.filePath(QStringLiteral("data")), serviceSchema(), &error);
    QVERIFY2(storage, qPrintable(error));
    const QStringList texts = {QStringLiteral("Zeppelin hangar tour, zeppelin tickets"),
                               QStringLiteral("Zeppelin museum"), QStringLiteral("Kubernetes cluster")};
    for (const QString &text : texts) {
        ScreenshotRecord record;
        // The hash of the text gives each record a distinct sha256.
        record.sha256
            = QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
        record.mimeType = QStringLiteral("image/png");
        record.byteSize = 10;
        record.ocrText = text;
        QVERIFY(storage->insertScreenshot(1, record));
    }
    // A visit title is not a screenshot's text.
    VisitRecord visit;
    visit.browser = QStringLiteral("firefox");
    visit.profileDir = QStringLiteral("p");
    visit.url = QStringLiteral("https://example.org/");
    visit.title = QStringLiteral("Kubernetes zeppelin");
    visit.visitCount = 1;
    visit.lastVisitAt = QStringLiteral("2025-03-02T08:00:00.000Z");
    // The visit's title holds both words, yet the counts below must stay those of the three
    // screenshots.
    QVERIFY(storage->upsertVisits(1, QStringLiteral("laptop"), {visit}));

    const ArchiveWordCorpus corpus(*storage, 1);
    // Three screenshots inserted for user 1, so the corpus counts three documents.
    QCOMPARE(corpus.documentCount(), 3);
    const auto counts = corpus.documentFrequencies({QStringLiteral("zeppelin"), QStringLiteral("zeppélin"),
                                                    QStringLiteral("kubernetes"), QStringLiteral("absent")});
    QCOMPARE(counts.value(QStringLiteral("zeppelin")), 2);
    // Two screenshots contain zeppelin (the first twice, counted once), and the accented form and
    // the capital letter do not change the count.
    QCOMPARE(counts.value(QStringLiteral("zeppélin")), 2);
    QCOMPARE(counts.value(QStringLiteral("kubernetes")), 1);
    // A word on no screenshot is left out rather than counted as 0.
    QVERIFY(!counts.contains(QStringLiteral("absent")));
}

void TestAnalysis::infersAppNameOnlyFromPlainEvidence_data()
{
    QTest::addColumn<QVector<OcrLine>>("lines");
    QTest::addColumn<QString>("expected"); // empty: none
    // The suffix after the dash on a line at top 5 is read as a title bar and names the
    // application.
    QTest::newRow("title bar suffix") << QVector<OcrLine>{line(QStringLiteral("Inbox (3) \u2014 Mozilla Thunderbird"),
                                                               5)}
                                      << QStringLiteral("Thunderbird");
    // The same kind of text at top 600 is body content and names nothing.
    QTest::newRow("title text lower on screen is content")
        << QVector<OcrLine>{line(QStringLiteral("notes - Visual Studio Code"), 600)} << QString();
    QTest::newRow("address bar of a known site")
        << QVector<OcrLine>{line(QStringLiteral("gist.github.com/alice/123"), 40)} << QStringLiteral("GitHub");
    // The longer, more specific site name wins over a shorter one that also matches the host.
    QTest::newRow("longest site match wins")
        << QVector<OcrLine>{line(QStringLiteral("https://mail.google.com/mail/u/0"), 40)} << QStringLiteral("Gmail");
    // A host that merely ends in a known name does not match it.
    QTest::newRow("lookalike host") << QVector<OcrLine>{line(QStringLiteral("https://notgithub.com/login"), 40)}
                                    << QString();
    QTest::newRow("unknown application") << QVector<OcrLine>{line(QStringLiteral("Budget - Some Editor"), 5)}
                                         << QString();
    QTest::newRow("known site mentioned in body text")
        << QVector<OcrLine>{line(QStringLiteral("Meeting notes"), 5),
                            line(QStringLiteral("see youtube.com/watch"), 500)}
        << QString();
}

void TestAnalysis::infersAppNameOnlyFromPlainEvidence()
{
    QFETCH(QVector<OcrLine>, lines);
    QFETCH(QString, expected);
    const auto app = AppNameInference::infer(lines, 1000);
    QCOMPARE(app.value_or(QString()), expected);
    // Both the value and its presence are checked, so an empty string is never returned in place
    // of no answer.
    QCOMPARE(app.has_value(), !expected.isEmpty());
}

void TestAnalysis::embeddingIsStableAndNormalised()
{
    const QVector<float> a = embedText(QStringLiteral("Deploy the archive service"));
    QCOMPARE(a.size(), kEmbeddingDimensions);
    // Case and punctuation do not change the vector.
    QCOMPARE(a, embedText(QStringLiteral("deploy THE archive, service!")));
    QVERIFY(std::abs(norm(a) - 1.0) < 1e-5);

    // Stored vectors must stay comparable with new ones, across processes and
    // releases: the hashing is pinned by one known value.
    const QVector<float> single = embedText(QStringLiteral("archive"));
    // A single word fills exactly one of the dimensions, and normalising makes that value 1 or -1.
    QCOMPARE(std::count_if(single.begin(), single.end(), [](float v) { return v != 0; }), 1);
    const auto bucket = std::find_if(single.begin(), single.end(), [](float v) { return v != 0; }) - single.begin();
    QCOMPARE(bucket, 133); // FNV-1a("archive") mod 256
    QCOMPARE(std::abs(single[bucket]), 1.0f);

    // Text with no words gives all zeros, and cosine similarity with a zero vector is 0 rather
    // than a division by zero.
    for (const QString &empty : {QString(), QStringLiteral("  -- !! ")}) {
        const QVector<float> zeros = embedText(empty);
        QCOMPARE(zeros.size(), kEmbeddingDimensions);
        QCOMPARE(norm(zeros), 0.0);
        QCOMPARE(cosineSimilarity(zeros, a), 0.0f);
    }
    // Vectors of different lengths compare as 0.
    QCOMPARE(cosineSimilarity(a, QVector<float>(3, 1.0f)), 0.0f);
}

void TestAnalysis::similarTextsScoreHigher()
{
    const auto query = embedText(QStringLiteral("kubernetes cluster upgrade"));
    const auto close = embedText(QStringLiteral("Upgrading the kubernetes cluster to the next version"));
    const auto far = embedText(QStringLiteral("Grandma's apple pie recipe with cinnamon"));
    // The related sentence must beat the unrelated one by a margin of 0.2, not merely score
    // higher.
    QVERIFY(cosineSimilarity(query, close) > cosineSimilarity(query, far) + 0.2f);
    QVERIFY(std::abs(cosineSimilarity(query, query) - 1.0f) < 1e-5f);
}

void TestAnalysis::embeddingBlobIsLittleEndianFloat32()
{
    const QVector<float> v = {1.0f, -2.5f, 0.0f};
    const QByteArray blob = embeddingToBlob(v);
    // Three floats give 12 bytes, four per value, in little-endian order whatever the host.
    QCOMPARE(blob, QByteArray::fromHex("0000803f000020c000000000"));
    QCOMPARE(embeddingFromBlob(blob), v);
    // Five bytes are not a whole number of floats, so decoding gives an empty vector.
    QVERIFY(embeddingFromBlob(blob.left(5)).isEmpty());
}

QTEST_MAIN(TestAnalysis)
#include "test_analysis.moc"
