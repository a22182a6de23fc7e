#include "analysis/Analyzer.h"
#include "analysis/AppNameInference.h"
#include "analysis/Embedding.h"
#include "analysis/SummaryExtractor.h"
#include "analysis/TopicExtractor.h"
#include "analysis/UrlExtractor.h"

#include "test_analysis_images.h"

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

double norm(const QVector<float> &v)
{
    double sum = 0;
    for (float x : v)
        sum += double(x) * x;
    return std::sqrt(sum);
}

OcrLine line(const QString &text, int top = 500, float confidence = 90)
{
    return OcrLine{text, confidence, QRect(10, top, 600, 30)};
}

// Lines as the summary may join them: each fragment between gap marks must be
// a run of whole OCR lines.
bool isExtractOf(const QString &summary, const QString &ocrText)
{
    const QString flat = ocrText.simplified();
    for (const QString &fragment : summary.split(QStringLiteral(" \u2026 "))) {
        QString piece = fragment;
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

    void findsUrls_data();
    void findsUrls();
    void summaryIsAnExtract();
    void topicsAreFrequentInformativeWords();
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
    QVERIFY(qint64(huge.width()) * huge.height() > Analyzer::kMaxPixels);
    QVERIFY(!bytes.isEmpty());
    AnalysisFailure failure = AnalysisFailure::notAnImage;
    QVERIFY(!Analyzer().analyze(bytes, &failure));
    QCOMPARE(failure, AnalysisFailure::tooLarge);

    // A readable picture without OCR data is told apart from a broken file.
    const QByteArray readable
        = TestImages::encode(TestImages::renderLines({QStringLiteral("Hello there")}), QStringLiteral("png"));
    failure = AnalysisFailure::notAnImage;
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
    const QList<QByteArray> work = images + images + images;
    const auto results = QtConcurrent::blockingMapped(work, [&analyzer](const QByteArray &bytes) {
        return analyzer.analyze(bytes).value_or(ImageAnalysis{}).ocrText;
    });
    QVERIFY(results[0].contains(QStringLiteral("consulting")));
    QVERIFY(results[1].contains(QStringLiteral("forecast")));
    for (qsizetype i = 2; i < results.size(); ++i)
        QCOMPARE(results[i], results[i % 2]);
}

void TestAnalysis::findsUrls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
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
    for (int i = 0; i < 80; ++i)
        longLine += QStringLiteral("lorem%1 ").arg(i);
    const QString cut = SummaryExtractor::extract({line(longLine)});
    QVERIFY(cut.size() <= SummaryExtractor::kMaxLength);
    QVERIFY(cut.endsWith(QChar(0x2026)));
    QVERIFY(longLine.startsWith(cut.chopped(1)));

    QCOMPARE(SummaryExtractor::extract({line(QStringLiteral("OK")), line(QStringLiteral("12:45"))}), QString());
}

void TestAnalysis::topicsAreFrequentInformativeWords()
{
    const QString text
        = QStringLiteral("Kubernetes cluster upgrade. The cluster nodes drain; the cluster returns.\n"
                         "Kubernetes version 1.29 and the ingress controller. File Edit View https www com");
    const QStringList topics = TopicExtractor::extract(text);
    QCOMPARE(topics.mid(0, 2), (QStringList{QStringLiteral("cluster"), QStringLiteral("kubernetes")}));
    for (const char *noise : {"the", "file", "https", "www", "1.29", "29"})
        QVERIFY2(!topics.contains(QLatin1String(noise)), noise);

    QString many;
    for (int i = 0; i < 30; ++i)
        many += QStringLiteral("topic%1word ").arg(QChar(u'a' + i % 26));
    QCOMPARE(TopicExtractor::extract(many).size(), TopicExtractor::kMaxTopics);
}

void TestAnalysis::infersAppNameOnlyFromPlainEvidence_data()
{
    QTest::addColumn<QVector<OcrLine>>("lines");
    QTest::addColumn<QString>("expected"); // empty: none
    QTest::newRow("title bar suffix") << QVector<OcrLine>{line(QStringLiteral("Inbox (3) \u2014 Mozilla Thunderbird"),
                                                               5)}
                                      << QStringLiteral("Thunderbird");
    QTest::newRow("title text lower on screen is content")
        << QVector<OcrLine>{line(QStringLiteral("notes - Visual Studio Code"), 600)} << QString();
    QTest::newRow("address bar of a known site")
        << QVector<OcrLine>{line(QStringLiteral("gist.github.com/alice/123"), 40)} << QStringLiteral("GitHub");
    QTest::newRow("longest site match wins")
        << QVector<OcrLine>{line(QStringLiteral("https://mail.google.com/mail/u/0"), 40)} << QStringLiteral("Gmail");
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
    QCOMPARE(app.has_value(), !expected.isEmpty());
}

void TestAnalysis::embeddingIsStableAndNormalised()
{
    const QVector<float> a = embedText(QStringLiteral("Deploy the archive service"));
    QCOMPARE(a.size(), kEmbeddingDimensions);
    QCOMPARE(a, embedText(QStringLiteral("deploy THE archive, service!")));
    QVERIFY(std::abs(norm(a) - 1.0) < 1e-5);

    // Stored vectors must stay comparable with new ones, across processes and
    // releases: the hashing is pinned by one known value.
    const QVector<float> single = embedText(QStringLiteral("archive"));
    QCOMPARE(std::count_if(single.begin(), single.end(), [](float v) { return v != 0; }), 1);
    const auto bucket = std::find_if(single.begin(), single.end(), [](float v) { return v != 0; }) - single.begin();
    QCOMPARE(bucket, 133); // FNV-1a("archive") mod 256
    QCOMPARE(std::abs(single[bucket]), 1.0f);

    for (const QString &empty : {QString(), QStringLiteral("  -- !! ")}) {
        const QVector<float> zeros = embedText(empty);
        QCOMPARE(zeros.size(), kEmbeddingDimensions);
        QCOMPARE(norm(zeros), 0.0);
        QCOMPARE(cosineSimilarity(zeros, a), 0.0f);
    }
    QCOMPARE(cosineSimilarity(a, QVector<float>(3, 1.0f)), 0.0f);
}

void TestAnalysis::similarTextsScoreHigher()
{
    const auto query = embedText(QStringLiteral("kubernetes cluster upgrade"));
    const auto close = embedText(QStringLiteral("Upgrading the kubernetes cluster to the next version"));
    const auto far = embedText(QStringLiteral("Grandma's apple pie recipe with cinnamon"));
    QVERIFY(cosineSimilarity(query, close) > cosineSimilarity(query, far) + 0.2f);
    QVERIFY(std::abs(cosineSimilarity(query, query) - 1.0f) < 1e-5f);
}

void TestAnalysis::embeddingBlobIsLittleEndianFloat32()
{
    const QVector<float> v = {1.0f, -2.5f, 0.0f};
    const QByteArray blob = embeddingToBlob(v);
    QCOMPARE(blob, QByteArray::fromHex("0000803f000020c000000000"));
    QCOMPARE(embeddingFromBlob(blob), v);
    QVERIFY(embeddingFromBlob(blob.left(5)).isEmpty());
}

QTEST_MAIN(TestAnalysis)
#include "test_analysis.moc"
