/*
 * Checks loading and saving of the settings file. A missing file gives defaults without creating
 * anything, and saving writes indented JSON holding only known keys. Optional keys may be absent
 * or null, and any file that cannot be fully decoded gives defaults and is left byte for byte as
 * it was. validFile is the baseline document, and withChange derives a variant with one key
 * replaced or removed. init deletes the file before every test, so each test starts from the
 * missing-file state.
 */
#include "core/settings/Config.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QTest>
#include <QTimeZone>

namespace {

// A complete document that loads without falling back to defaults. Most of the undecodable rows
// break one key of it.
QJsonObject validFile()
{
    return {
        {"apiEndpoint", "https://archive.example.com"},
        {"lastSyncDate", "2025-01-31T09:15:00Z"},
        {"deviceName", "desk"},
        {"hasCompletedOnboarding", true},
        {"enabledBrowserProfiles",
         QJsonArray{QJsonObject{
             {"browser", "chrome"}, {"profileDir", "Default"}, {"displayName", "Google Chrome \u2014 Person 1"}}}},
        {"lastHistorySyncPerProfile", QJsonObject{{"chrome:Default", "2025-01-30T08:00:00Z"}}},
        {"historyLookbackDays", 7},
    };
}

// An undefined value removes the key, and any other value replaces or adds it. The result is
// returned as indented JSON bytes.
QByteArray withChange(const QString &key, const QJsonValue &value)
{
    QJsonObject object = validFile();
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return QJsonDocument(object).toJson();
}

QDateTime utc(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

} // namespace

class TestConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QFile::remove(Config::configFile()); }

    void missingFileGivesDefaultsAndCreatesNothing()
    {
        const Config::Data data = Config::load();
        QVERIFY(!QFile::exists(Config::configFile()));
        QCOMPARE(data, Config::Data::defaults());
        QCOMPARE(data.apiEndpoint, QStringLiteral("http://127.0.0.1:8750"));
        const QString host = QSysInfo::machineHostName();
        // The default device name is the host name, or absent when the host name is empty.
        QCOMPARE(data.deviceName, host.isEmpty() ? std::nullopt : std::optional<QString>(host));
        QVERIFY(!data.lastSyncDate);
        QVERIFY(!data.hasCompletedOnboarding);
        QVERIFY(data.enabledBrowserProfiles.isEmpty());
        QVERIFY(data.lastHistorySyncPerProfile.isEmpty());
        QCOMPARE(data.historyLookbackDays, 30);

        // Saving the defaults is what first creates the file, and loading it back must equal what
        // was saved.
        Config::save(data);
        QVERIFY(QFile::exists(Config::configFile()));
        QCOMPARE(Config::load(), data);
    }

    void roundTripIsPrettyAndWritesOnlyKnownKeys()
    {
        Config::Data data = Config::Data::defaults();
        data.apiEndpoint = QStringLiteral("https://archive.example.com");
        data.lastSyncDate = utc(2025, 1, 31, 9, 15, 0);
        // The quotes and the non-ASCII letter in the device name exercise escaping and encoding
        // across the round trip.
        data.deviceName = QStringLiteral("Zoë's \"laptop\"");
        data.hasCompletedOnboarding = true;
        data.enabledBrowserProfiles = {
            {BrowserKind::firefox, QStringLiteral("abcd.default-release"), QStringLiteral("Firefox \u2014 default")},
            {BrowserKind::chromium, QStringLiteral("Profile 1"), QStringLiteral("Chromium \u2014 Work")},
        };
        data.lastHistorySyncPerProfile = {
            {QStringLiteral("firefox:abcd.default-release"), utc(2025, 2, 1, 0, 0, 1)},
            {QStringLiteral("chromium:Profile 1"), utc(2024, 12, 31, 23, 59, 59)},
        };
        // A negative lookback is saved and loaded unchanged, so neither direction range-checks it.
        data.historyLookbackDays = -5;
        Config::save(data);

        QCOMPARE(Config::load(), data);

        const QByteArray bytes = TestSupport::readFile(Config::configFile());
        // A newline followed by four-space indentation shows the file is written indented. The
        // date goes out with whole seconds and Z.
        QVERIFY(bytes.contains("\n    \"apiEndpoint\": \"https://archive.example.com\",\n"));
        QVERIFY(bytes.contains("\"lastSyncDate\": \"2025-01-31T09:15:00Z\""));
        const QStringList keys = QJsonDocument::fromJson(bytes).object().keys();
        // QJsonObject keys come back sorted, so the list is alphabetical. lastSyncedAt and
        // totalHistorySynced do not appear for this data.
        QCOMPARE(keys,
                 QStringList({"apiEndpoint", "deviceName", "enabledBrowserProfiles", "hasCompletedOnboarding",
                              "historyLookbackDays", "lastHistorySyncPerProfile", "lastSyncDate"}));
    }

    void optionalKeysAndUnknownKeys()
    {
        QJsonObject object = validFile();
        // A null optional date loads as absent instead of making the file undecodable, unlike the
        // null required key in the undecodable rows.
        object.insert(QStringLiteral("lastSyncDate"), QJsonValue::Null);
        object.remove(QStringLiteral("deviceName"));
        // Unknown keys, including one holding a token-like value, must load without error and then
        // vanish on the next save.
        object.insert(QStringLiteral("token"), QStringLiteral("hv_must_not_survive"));
        object.insert(QStringLiteral("futureSetting"), QJsonObject{{"nested", 1}});
        QVERIFY(TestSupport::writeFile(Config::configFile(), QJsonDocument(object).toJson()));

        const Config::Data data = Config::load();
        QCOMPARE(data.apiEndpoint, QStringLiteral("https://archive.example.com"));
        QVERIFY(!data.lastSyncDate);
        QVERIFY(!data.deviceName);
        QCOMPARE(data.historyLookbackDays, 7);
        QCOMPARE(data.enabledBrowserProfiles.size(), 1);
        QCOMPARE(data.lastHistorySyncPerProfile.value(QStringLiteral("chrome:Default")), utc(2025, 1, 30, 8, 0, 0));

        // Absent values are left out, not written as null; unknown keys are dropped.
        Config::save(data);
        const QByteArray saved = TestSupport::readFile(Config::configFile());
        QVERIFY(!saved.contains("lastSyncDate"));
        QVERIFY(!saved.contains("deviceName"));
        QVERIFY(!saved.contains("null"));
        QVERIFY(!saved.contains("hv_must_not_survive"));
        QVERIFY(!saved.contains("futureSetting"));
    }

    // The panel's "last sync" and visits total came later: a file without
    // them loads as before, and a value that cannot be read costs nothing else.
    void panelKeysAreOptional_data()
    {
        // Each row gives the two panel values to add to the valid file, with Undefined meaning the
        // key is left out. An unreadable date or a negative total falls back to empty or 0, while
        // the rest of the file still loads.
        QTest::addColumn<QJsonValue>("lastSyncedAt");
        QTest::addColumn<QJsonValue>("totalHistorySynced");
        QTest::addColumn<std::optional<QDateTime>>("expectedDate");
        QTest::addColumn<qint64>("expectedTotal");
        QTest::newRow("older file") << QJsonValue(QJsonValue::Undefined) << QJsonValue(QJsonValue::Undefined)
                                    << std::optional<QDateTime>() << qint64(0);
        QTest::newRow("both") << QJsonValue("2025-02-01T10:00:05Z") << QJsonValue(1234)
                              << std::optional<QDateTime>(utc(2025, 2, 1, 10, 0, 5)) << qint64(1234);
        QTest::newRow("unreadable") << QJsonValue("yesterday") << QJsonValue(-3) << std::optional<QDateTime>()
                                    << qint64(0);
    }

    void panelKeysAreOptional()
    {
        QFETCH(QJsonValue, lastSyncedAt);
        QFETCH(QJsonValue, totalHistorySynced);
        QFETCH(std::optional<QDateTime>, expectedDate);
        QFETCH(qint64, expectedTotal);
        QJsonObject object = validFile();
        if (!lastSyncedAt.isUndefined())
            object.insert(QStringLiteral("lastSyncedAt"), lastSyncedAt);
        if (!totalHistorySynced.isUndefined())
            object.insert(QStringLiteral("totalHistorySynced"), totalHistorySynced);
        QVERIFY(TestSupport::writeFile(Config::configFile(), QJsonDocument(object).toJson()));

        const Config::Data data = Config::load();
        QCOMPARE(data.apiEndpoint, QStringLiteral("https://archive.example.com"));
        QCOMPARE(data.historyLookbackDays, 7);
        QCOMPARE(data.lastSyncedAt, expectedDate);
        QCOMPARE(data.totalHistorySynced, expectedTotal);
        // Saving and reloading keeps the panel values too, whether read or defaulted.
        Config::save(data);
        QCOMPARE(Config::load(), data);
    }

    // Each row is a whole file that must fail to decode. The rows cover missing required keys, a
    // null required key, dates with a fraction or an offset, an unknown browser, wrong JSON types,
    // a fractional lookback, a file cut at 120 bytes, empty bytes and a top-level array.
    void undecodableFileGivesDefaultsAndStaysUntouched_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("no historyLookbackDays") << withChange("historyLookbackDays", QJsonValue::Undefined);
        QTest::newRow("no apiEndpoint") << withChange("apiEndpoint", QJsonValue::Undefined);
        QTest::newRow("no enabledBrowserProfiles") << withChange("enabledBrowserProfiles", QJsonValue::Undefined);
        QTest::newRow("required key null") << withChange("hasCompletedOnboarding", QJsonValue::Null);
        QTest::newRow("fractional seconds") << withChange("lastSyncDate", "2025-01-31T09:15:00.500Z");
        QTest::newRow("offset instead of Z") << withChange("lastSyncDate", "2025-01-31T09:15:00+00:00");
        QTest::newRow("profile date fractional")
            << withChange("lastHistorySyncPerProfile", QJsonObject{{"chrome:Default", "2025-01-30T08:00:00.1Z"}});
        QTest::newRow("unknown browser") << withChange(
            "enabledBrowserProfiles",
            QJsonArray{QJsonObject{{"browser", "netscape"}, {"profileDir", "x"}, {"displayName", "x"}}});
        QTest::newRow("bool as string") << withChange("hasCompletedOnboarding", "true");
        QTest::newRow("fractional lookback") << withChange("historyLookbackDays", 30.5);
        QTest::newRow("deviceName wrong type") << withChange("deviceName", 42);
        QTest::newRow("half-written") << QJsonDocument(validFile()).toJson().left(120);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not an object") << QByteArray("[]");
    }

    void undecodableFileGivesDefaultsAndStaysUntouched()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(TestSupport::writeFile(Config::configFile(), bytes));
        QCOMPARE(Config::load(), Config::Data::defaults());
        // load must not repair or rewrite the file, so the bytes on disk stay exactly as written.
        QCOMPARE(TestSupport::readFile(Config::configFile()), bytes);
    }
};

QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
