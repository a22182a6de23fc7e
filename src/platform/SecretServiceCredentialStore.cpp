#include "SecretServiceCredentialStore.h"

#include <libsecret/secret.h>

#include <QStringDecoder>

namespace {

const char kService[] = "app.halvest.desktop";
const char kAccount[] = "api-token";

const SecretSchema *tokenSchema()
{
    static const SecretSchema schema = {
        "app.halvest.desktop.ApiToken",
        // Items are identified by the two attributes alone, whoever stored them.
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

} // namespace

std::optional<QString> SecretServiceCredentialStore::getToken()
{
    GError *error = nullptr;
    SecretValue *value = secret_password_lookup_binary_sync(tokenSchema(), nullptr, &error, "service", kService,
                                                            "account", kAccount, nullptr);
    if (error) {
        g_error_free(error);
        if (value)
            secret_value_unref(value);
        return std::nullopt;
    }
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    auto decode = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString token = decode(QByteArrayView(bytes, qsizetype(length)));
    const bool valid = !decode.hasError();
    secret_value_unref(value);
    if (!valid)
        return std::nullopt;
    return token;
}

bool SecretServiceCredentialStore::setToken(const QString &token)
{
    // The old item goes first, so at most one item ever holds a token; when
    // storing the new one then fails, none is left and the app reads as signed
    // out rather than keeping the token that was being replaced.
    deleteToken();
    if (!token.isValidUtf16())
        return false;
    const QByteArray bytes = token.toUtf8();
    SecretValue *value = secret_value_new(bytes.constData(), bytes.size(), "text/plain");
    GError *error = nullptr;
    const gboolean stored
        = secret_password_store_binary_sync(tokenSchema(), SECRET_COLLECTION_DEFAULT, "Halvest API token", value,
                                            nullptr, &error, "service", kService, "account", kAccount, nullptr);
    secret_value_unref(value);
    if (error) {
        g_error_free(error);
        return false;
    }
    return stored;
}

void SecretServiceCredentialStore::deleteToken()
{
    GError *error = nullptr;
    secret_password_clear_sync(tokenSchema(), nullptr, &error, "service", kService, "account", kAccount, nullptr);
    if (error)
        g_error_free(error);
}
