#include "platform/SecretServiceCredentialStore.h"

#include <libsecret/secret.h>

#include <QDir>
#include <QDirIterator>
#include <QTest>

namespace {

// Matches by the two attributes only, whatever schema name the store uses, so
// a stray second item of any kind would be counted too.
const SecretSchema *anyTokenSchema()
{
    static const SecretSchema schema = {
        "test.halvest.AnyToken",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

int storedItemCount()
{
    GError *error = nullptr;
    GList *items = secret_password_search_sync(anyTokenSchema(), SECRET_SEARCH_ALL, nullptr, &error, "service",
                                               "app.halvest.desktop", "account", "api-token", nullptr);
    if (error) {
        qWarning("search failed: %s", error->message);
        g_error_free(error);
        return -1;
    }
    const int count = int(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    return count;
}

bool storeRawItem(const QByteArray &bytes)
{
    SecretValue *value = secret_value_new(bytes.constData(), bytes.size(), "application/octet-stream");
    GError *error = nullptr;
    const gboolean stored
        = secret_password_store_binary_sync(anyTokenSchema(), SECRET_COLLECTION_DEFAULT, "raw", value, nullptr, &error,
                                            "service", "app.halvest.desktop", "account", "api-token", nullptr);
    secret_value_unref(value);
    if (error)
        g_error_free(error);
    return stored;
}

} // namespace

// Runs against a real gnome-keyring in a private D-Bus session.
class TestCredentials : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { m_store.deleteToken(); }

    void secondSetTokenReplacesTheFirst()
    {
        QVERIFY(m_store.setToken(QStringLiteral("hv_first")));
        QCOMPARE(m_store.getToken(), QStringLiteral("hv_first"));
        QVERIFY(m_store.setToken(QStringLiteral("hv_second_Zoë")));
        QCOMPARE(m_store.getToken(), QStringLiteral("hv_second_Zoë"));
        QCOMPARE(storedItemCount(), 1);
    }

    void deleteToken()
    {
        m_store.deleteToken();
        QCOMPARE(m_store.getToken(), std::nullopt);

        QVERIFY(m_store.setToken(QStringLiteral("hv_token")));
        m_store.deleteToken();
        QCOMPARE(m_store.getToken(), std::nullopt);
        QCOMPARE(storedItemCount(), 0);
    }

    void foreignItemsWithTheSameAttributes()
    {
        // Bytes that are not UTF-8 are no token.
        QVERIFY(storeRawItem(QByteArray("hv_\xff\xfe", 5)));
        QCOMPARE(m_store.getToken(), std::nullopt);

        // The foreign item has another schema name; setToken still removes it,
        // so no second item with the same attributes is left behind.
        QVERIFY(m_store.setToken(QStringLiteral("hv_mine")));
        QCOMPARE(storedItemCount(), 1);
        QCOMPARE(m_store.getToken(), QStringLiteral("hv_mine"));
    }

private:
    SecretServiceCredentialStore m_store;
};

// Runs with the session bus pointing nowhere: no Secret Service at all.
class TestCredentialsWithoutService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Set before anything talks to D-Bus, and never the user's real bus.
        const QString socket = QDir::temp().filePath(QStringLiteral("no-bus-here"));
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(socket));
    }

    void failsWithoutFallback()
    {
        SecretServiceCredentialStore store;
        QVERIFY(!store.setToken(QStringLiteral("hv_token")));
        QCOMPARE(store.getToken(), std::nullopt);
        store.deleteToken();
        QCOMPARE(store.getToken(), std::nullopt);
        // Nothing may have been written anywhere in its place.
        QDirIterator files(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QVERIFY2(!files.hasNext(), qPrintable(files.hasNext() ? files.next() : QString()));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--without-secret-service") == 0) {
        TestCredentialsWithoutService test;
        argv[1] = argv[0];
        return QTest::qExec(&test, argc - 1, argv + 1);
    }
    TestCredentials test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_credentials.moc"
