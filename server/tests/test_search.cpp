#include "analysis/Embedding.h"
#include "core/common/SqliteStatement.h"
#include "dashboard/DashboardApi.h"
#include "dashboard/Projection.h"
#include "server/ServiceSchema.h"
#include "storage/Storage.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

ScreenshotRecord screenshot(const QString &summary, const QString &ocrText, const QStringList &topics = {},
                            const QStringList &urls = {}, const QString &app = {})
{
    ScreenshotRecord record;
    record.sha256 = QString::fromLatin1(
        QCryptographicHash::hash((summary + ocrText).toUtf8(), QCryptographicHash::Sha256).toHex());
    record.mimeType = QStringLiteral("image/png");
    record.byteSize = 1000;
    record.width = 1440;
    record.height = 900;
    record.sourceDevice = QStringLiteral("laptop");
    record.takenAt = QStringLiteral("2025-03-01T10:00:00Z");
    record.summary = summary;
    record.sourceApp = app;
    record.ocrText = ocrText;
    record.topics = topics;
    record.urls = urls;
    record.embedding = embedText(ocrText);
    return record;
}

VisitRecord visit(const QString &title, const QString &url,
                  const QString &at = QStringLiteral("2025-03-02T08:00:00.000Z"))
{
    VisitRecord record;
    record.browser = QStringLiteral("firefox");
    record.profileDir = QStringLiteral("abcd.default-release");
    record.url = url;
    record.title = title;
    record.visitCount = 1;
    record.lastVisitAt = at;
    return record;
}

QStringList titles(const QJsonObject &answer)
{
    QStringList list;
    for (const auto &value : answer.value(QStringLiteral("results")).toArray())
        list.append(value.toObject().value(QStringLiteral("title")).toString());
    return list;
}

} // namespace

class TestSearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void findsEveryIndexedField_data();
    void findsEveryIndexedField();
    void queryTextCannotChangeTheQuery_data();
    void queryTextCannotChangeTheQuery();
    void fallsBackToAnyWordAndHonoursLimit();
    void quotedWordsAreAPhrase_data();
    void quotedWordsAreAPhrase();
    void snippetShowsTheMatchedTextAsData();
    void meaningDecidesBetweenLexicalTies();

    void overviewCountsPerDeviceAndSource();
    void mapPlacesRelatedMemoriesTogether();
    void projectionOfDegenerateData();
    void unreadableArchiveIsAnError();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<Storage> m_storage;
    std::unique_ptr<DashboardApi> m_api;
};

void TestSearch::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    m_storage = Storage::open(m_dir.filePath(QStringLiteral("data")), serviceSchema(), &error);
    QVERIFY2(m_storage, qPrintable(error));

    QVERIFY(m_storage->insertScreenshot(
        screenshot(QStringLiteral("Quarterly budget review for the design team"),
                   QStringLiteral("Quarterly budget review\nThe zeppelin exhibit opens in spring"),
                   {QStringLiteral("budget"), QStringLiteral("astronomy")}, {QStringLiteral("https://docs.rs/tokio")},
                   QStringLiteral("LibreOffice Calc"))));
    QVERIFY(
        m_storage->insertScreenshot(screenshot(QStringLiteral("Kubernetes cluster upgrade checklist"),
                                               QStringLiteral("kubernetes cluster upgrade checklist nodes drain"))));
    QVERIFY(m_storage->insertScreenshot(screenshot(QStringLiteral("Kubernetes cluster node pools"),
                                                   QStringLiteral("kubernetes cluster node pools autoscaling"))));
    QVERIFY(m_storage->insertScreenshot(screenshot(QStringLiteral("Kubernetes cluster ingress rules"),
                                                   QStringLiteral("kubernetes cluster ingress rules controller"))));
    // No text at all: nothing to search or place on the map.
    QVERIFY(m_storage->insertScreenshot(screenshot(QString(), QString())));

    QVERIFY(m_storage->upsertVisits(QStringLiteral("laptop"),
                                    {
                                        visit(QStringLiteral("Sourdough bread starter recipe"),
                                              QStringLiteral("https://example-bakery.com/sourdough")),
                                        visit(QStringLiteral("Sourdough bread hydration guide"),
                                              QStringLiteral("https://example-bakery.com/hydration")),
                                        visit(QStringLiteral("Sourdough bread baking schedule"),
                                              QStringLiteral("https://example-bakery.com/schedule")),
                                    }));
    // Identical statistics for bm25 (same words, same lengths); only the word
    // order differs. The worse match for "cluster upgrade" is stored first,
    // so index order alone would put it on top.
    QVERIFY(m_storage->upsertVisits(
        QStringLiteral("desktop"),
        {
            visit(QStringLiteral("upgrade notes cluster"), QStringLiteral("https://wiki.example/a1")),
            visit(QStringLiteral("cluster upgrade notes"), QStringLiteral("https://wiki.example/b2")),
        }));
    QVERIFY(m_storage->replaceBrowserProfiles({
        {QStringLiteral("laptop"), QStringLiteral("firefox"), QStringLiteral("abcd.default-release"),
         QStringLiteral("default-release"), true},
        {QStringLiteral("desktop"), QStringLiteral("chrome"), QStringLiteral("Default"), QStringLiteral("Person 1"),
         true},
    }));
    m_api = std::make_unique<DashboardApi>(m_storage->databasePath());
}

void TestSearch::findsEveryIndexedField_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    const QString budget = QStringLiteral("Quarterly budget review for the design team");
    QTest::newRow("ocr text only") << QStringLiteral("zeppelin") << "screenshot" << budget;
    QTest::newRow("summary") << QStringLiteral("design team") << "screenshot" << budget;
    QTest::newRow("topics") << QStringLiteral("astronomy") << "screenshot" << budget;
    QTest::newRow("screenshot url") << QStringLiteral("docs.rs") << "screenshot" << budget;
    QTest::newRow("visit title") << QStringLiteral("starter") << "visit"
                                 << QStringLiteral("Sourdough bread starter recipe");
    QTest::newRow("visit url") << QStringLiteral("example-bakery.com/hydration") << "visit"
                               << QStringLiteral("Sourdough bread hydration guide");
    QTest::newRow("case and diacritics") << QStringLiteral("ZEPPÉLIN") << "screenshot" << budget;
    QTest::newRow("last word as prefix") << QStringLiteral("zeppe") << "screenshot" << budget;
}

void TestSearch::findsEveryIndexedField()
{
    QFETCH(QString, query);
    QFETCH(QString, kind);
    QFETCH(QString, title);
    const QJsonObject answer = m_api->search(query, 10);
    QVERIFY2(!answer.contains(QStringLiteral("error")), qPrintable(answer.value(QStringLiteral("error")).toString()));
    const QJsonArray results = answer.value(QStringLiteral("results")).toArray();
    QCOMPARE(results.size(), 1);
    const QJsonObject first = results.first().toObject();
    QCOMPARE(first.value(QStringLiteral("kind")).toString(), kind);
    QCOMPARE(first.value(QStringLiteral("title")).toString(), title);
    QVERIFY(first.value(QStringLiteral("id")).toInteger() > 0);
    QVERIFY(first.value(QStringLiteral("snippet")).toString().contains(QChar(u'\x02')));
    QVERIFY(first.value(QStringLiteral("score")).toDouble() > 0);
}

void TestSearch::queryTextCannotChangeTheQuery_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("partial");
    // Operators, column filters and stray quotes are searched as text: they
    // neither fail the query nor widen it. Words that are operators to FTS5
    // must be required like any other word, so those queries only reach
    // their items through the some-of-the-words pass.
    QTest::newRow("lone quote") << QStringLiteral("\"") << 0 << false;
    QTest::newRow("unbalanced quote") << QStringLiteral("zeppelin\"") << 1 << false;
    QTest::newRow("operator words") << QStringLiteral("zeppelin OR sourdough") << 4 << true;
    QTest::newRow("NOT") << QStringLiteral("NOT zeppelin") << 1 << true;
    QTest::newRow("column filter") << QStringLiteral("title:zeppelin") << 0 << false;
    QTest::newRow("near group") << QStringLiteral("NEAR(zeppelin exhibit)") << 1 << true;
    QTest::newRow("star") << QStringLiteral("*") << 0 << false;
    QTest::newRow("caret and minus") << QStringLiteral("^zeppelin -spring") << 1 << false;
    QTest::newRow("brackets") << QStringLiteral("((( ] {kind}: ref_id") << 0 << false;
    QTest::newRow("sql-ish") << QStringLiteral("'); DROP TABLE visits; --") << 0 << false;
    QTest::newRow("empty") << QString() << 0 << false;
    QTest::newRow("blank") << QStringLiteral("   \t ") << 0 << false;
}

void TestSearch::queryTextCannotChangeTheQuery()
{
    QFETCH(QString, query);
    QFETCH(int, expected);
    QFETCH(bool, partial);
    const QJsonObject answer = m_api->search(query, 10);
    QVERIFY2(!answer.contains(QStringLiteral("error")), qPrintable(answer.value(QStringLiteral("error")).toString()));
    QCOMPARE(answer.value(QStringLiteral("results")).toArray().size(), expected);
    QCOMPARE(answer.value(QStringLiteral("partial")).toBool(), partial);
    QCOMPARE(m_api->overview().value(QStringLiteral("counts")).toObject().value(QStringLiteral("visits")).toInteger(),
             5);
}

void TestSearch::fallsBackToAnyWordAndHonoursLimit()
{
    // No item holds both words: the items with either are shown, marked partial.
    const QJsonObject either = m_api->search(QStringLiteral("zeppelin hydration"), 10);
    QVERIFY(either.value(QStringLiteral("partial")).toBool());
    QCOMPARE(titles(either).size(), 2);

    const QJsonObject all = m_api->search(QStringLiteral("sourdough"), 10);
    QVERIFY(!all.contains(QStringLiteral("partial")));
    QCOMPARE(titles(all).size(), 3);
    QCOMPARE(titles(m_api->search(QStringLiteral("sourdough"), 2)).size(), 2);
    QCOMPARE(titles(m_api->search(QStringLiteral("sourdough"), 0)).size(), 1);
}

void TestSearch::quotedWordsAreAPhrase_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected"); // titles, any order
    const QString checklist = QStringLiteral("Kubernetes cluster upgrade checklist");
    const QString notes = QStringLiteral("cluster upgrade notes");
    QTest::newRow("words in order, together") << QStringLiteral("\"cluster upgrade\"") << QStringList{checklist, notes};
    QTest::newRow("other order is another phrase") << QStringLiteral("\"upgrade cluster\"") << QStringList{};
    QTest::newRow("unquoted words in any order")
        << QStringLiteral("upgrade cluster") << QStringList{checklist, notes, QStringLiteral("upgrade notes cluster")};
    QTest::newRow("phrase still being typed completes its last word")
        << QStringLiteral("\"cluster upgr") << QStringList{checklist, notes};
    QTest::newRow("closed phrase is exact") << QStringLiteral("\"cluster upgr\"") << QStringList{};
    QTest::newRow("phrase and word") << QStringLiteral("\"upgrade notes\" cluster")
                                     << QStringList{notes, QStringLiteral("upgrade notes cluster")};
    QTest::newRow("phrase across a line break of the text")
        << QStringLiteral("\"review the zeppelin\"")
        << QStringList{QStringLiteral("Quarterly budget review for the design team")};
    QTest::newRow("operators inside quotes are words") << QStringLiteral("\"zeppelin OR sourdough\"") << QStringList{};
}

void TestSearch::quotedWordsAreAPhrase()
{
    QFETCH(QString, query);
    QFETCH(QStringList, expected);
    const QJsonObject answer = m_api->search(query, 10);
    QVERIFY2(!answer.contains(QStringLiteral("error")), qPrintable(answer.value(QStringLiteral("error")).toString()));
    QStringList found = titles(answer);
    found.sort();
    expected.sort();
    QCOMPARE(found, expected);
}

void TestSearch::snippetShowsTheMatchedTextAsData()
{
    const auto firstSnippet = [this](const QString &query) {
        const QJsonArray results = m_api->search(query, 10).value(QStringLiteral("results")).toArray();
        return results.isEmpty() ? QString() : results.first().toObject().value(QStringLiteral("snippet")).toString();
    };
    // A screenshot's snippet comes from its text as read, which the title
    // (its summary) does not already show; a phrase is marked where it stands.
    const QString snippet = firstSnippet(QStringLiteral("\"zeppelin exhibit\""));
    QVERIFY2(snippet.contains(QStringLiteral("\x02zeppelin")) && snippet.contains(QStringLiteral("exhibit\x03")),
             qPrintable(snippet));
    QVERIFY2(snippet.contains(QStringLiteral("opens in spring")), qPrintable(snippet));
    const QString budget = firstSnippet(QStringLiteral("budget"));
    QVERIFY2(budget.contains(QStringLiteral("zeppelin")), qPrintable(budget));

    // Markup in the archive is returned as the characters it is; the page
    // shows it as text.
    QVERIFY(m_storage->upsertVisits(QStringLiteral("laptop"),
                                    {visit(QStringLiteral("<img src=x onerror=alert(1)> quokka & \"friends\""),
                                           QStringLiteral("https://example.org/quokka"))}));
    QCOMPARE(firstSnippet(QStringLiteral("quokka")),
             QStringLiteral("<img src=x onerror=alert(1)> \x02quokka\x03 & \"friends\""));
    QVERIFY(m_storage->withConnection(
        [](sqlite3 *db) { return sqliteExec(db, "DELETE FROM visits WHERE url = 'https://example.org/quokka'"); }));
}

void TestSearch::meaningDecidesBetweenLexicalTies()
{
    const QStringList ranked = titles(m_api->search(QStringLiteral("cluster upgrade notes"), 10));
    QVERIFY2(ranked.size() >= 2, qPrintable(ranked.join(u'|')));
    QCOMPARE(ranked.first(), QStringLiteral("cluster upgrade notes"));
    QVERIFY(ranked.indexOf(QStringLiteral("cluster upgrade notes"))
            < ranked.indexOf(QStringLiteral("upgrade notes cluster")));
}

void TestSearch::overviewCountsPerDeviceAndSource()
{
    const QJsonObject overview = m_api->overview();
    QVERIFY(!overview.contains(QStringLiteral("error")));
    const QJsonObject counts = overview.value(QStringLiteral("counts")).toObject();
    QCOMPARE(counts.value(QStringLiteral("screenshots")).toInteger(), 5);
    QCOMPARE(counts.value(QStringLiteral("visits")).toInteger(), 5);
    QCOMPARE(counts.value(QStringLiteral("browser_profiles")).toInteger(), 2);
    QCOMPARE(counts.value(QStringLiteral("devices")).toInteger(), 2);

    QHash<QString, QJsonObject> devices;
    for (const auto &value : overview.value(QStringLiteral("devices")).toArray())
        devices.insert(value.toObject().value(QStringLiteral("device")).toString(), value.toObject());
    QCOMPARE(devices.value(QStringLiteral("laptop")).value(QStringLiteral("screenshots")).toInteger(), 5);
    QCOMPARE(devices.value(QStringLiteral("laptop")).value(QStringLiteral("visits")).toInteger(), 3);
    QCOMPARE(devices.value(QStringLiteral("desktop")).value(QStringLiteral("visits")).toInteger(), 2);
    QCOMPARE(devices.value(QStringLiteral("desktop")).value(QStringLiteral("screenshots")).toInteger(), 0);

    QStringList sources;
    for (const auto &value : overview.value(QStringLiteral("sources")).toArray()) {
        const QJsonObject s = value.toObject();
        sources.append(s.value(QStringLiteral("kind")).toString() + u':'
                       + (s.value(QStringLiteral("name")).isNull() ? QStringLiteral("null")
                                                                   : s.value(QStringLiteral("name")).toString())
                       + u'=' + QString::number(s.value(QStringLiteral("count")).toInteger()));
    }
    QCOMPARE(sources,
             (QStringList{QStringLiteral("app:null=4"), QStringLiteral("app:LibreOffice Calc=1"),
                          QStringLiteral("browser:firefox=5")}));

    const QJsonArray shots = overview.value(QStringLiteral("screenshots")).toArray();
    QCOMPARE(shots.size(), 5);
    // Same upload second for all: the newest row comes first.
    QVERIFY(shots[0].toObject().value(QStringLiteral("id")).toInteger()
            > shots[1].toObject().value(QStringLiteral("id")).toInteger());
    const QJsonArray visits = overview.value(QStringLiteral("visits")).toArray();
    QCOMPARE(visits.size(), 5);
    QCOMPARE(visits[0].toObject().value(QStringLiteral("device")).toString(), QStringLiteral("desktop"));
    QCOMPARE(visits[0].toObject().value(QStringLiteral("browser")).toString(), QStringLiteral("firefox"));
}

void TestSearch::mapPlacesRelatedMemoriesTogether()
{
    const QJsonObject map = m_api->memoryMap();
    QVERIFY(!map.contains(QStringLiteral("error")));
    QCOMPARE(map, m_api->memoryMap());
    const QJsonArray points = map.value(QStringLiteral("points")).toArray();
    QCOMPARE(points.size(), 9); // every memory but the screenshot without text

    QList<QPointF> kubernetes, sourdough;
    for (const auto &value : points) {
        const QJsonObject p = value.toObject();
        const double x = p.value(QStringLiteral("x")).toDouble(), y = p.value(QStringLiteral("y")).toDouble();
        QVERIFY(x >= 0 && x <= 1 && y >= 0 && y <= 1);
        QVERIFY(!p.value(QStringLiteral("label")).toString().isEmpty());
        const QString label = p.value(QStringLiteral("label")).toString();
        if (label.startsWith(QStringLiteral("Kubernetes")))
            kubernetes.append({x, y});
        else if (label.startsWith(QStringLiteral("Sourdough")))
            sourdough.append({x, y});
    }
    QCOMPARE(kubernetes.size(), 3);
    QCOMPARE(sourdough.size(), 3);
    auto distance = [](QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); };
    double within = 0, between = 1e9;
    for (const auto &group : {kubernetes, sourdough}) {
        for (const QPointF &a : group)
            for (const QPointF &b : group)
                within = std::max(within, distance(a, b));
    }
    for (const QPointF &a : kubernetes)
        for (const QPointF &b : sourdough)
            between = std::min(between, distance(a, b));
    QVERIFY2(within < between, qPrintable(QStringLiteral("within %1, between %2").arg(within).arg(between)));
}

void TestSearch::projectionOfDegenerateData()
{
    QVERIFY(Projection::toPlane({}).isEmpty());
    const QVector<float> v = embedText(QStringLiteral("solitary point"));
    QCOMPARE(Projection::toPlane({v}), (QVector<QPointF>{{0.5, 0.5}}));
    QCOMPARE(Projection::toPlane({v, v, v}), (QVector<QPointF>(3, {0.5, 0.5})));
    // Two points spread along one axis only.
    const QVector<QPointF> two = Projection::toPlane({v, embedText(QStringLiteral("another thing"))});
    QCOMPARE(std::abs(two[0].x() - two[1].x()), 1.0);
    QCOMPARE(two[0].y(), 0.5);
}

void TestSearch::unreadableArchiveIsAnError()
{
    const QString missing = m_dir.filePath(QStringLiteral("nowhere/archive.db"));
    const DashboardApi api(missing);
    QVERIFY(api.overview().contains(QStringLiteral("error")));
    QVERIFY(api.search(QStringLiteral("zeppelin"), 5).contains(QStringLiteral("error")));
    QVERIFY(api.memoryMap().contains(QStringLiteral("error")));
    QVERIFY(!QFileInfo::exists(missing));
}

QTEST_MAIN(TestSearch)
#include "test_search.moc"
