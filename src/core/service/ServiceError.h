#pragma once

#include "HalvestError.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QString>

#include <chrono>
#include <exception>
#include <optional>

// Why a service call failed, as the error member of the ServiceAttempt every
// client returns (clients never throw). Only the JSON readers throw it, for a
// body that does not decode, and ServiceAttempts::decode turns that into the
// attempt's error. The kind lets callers tell a rejected token
// (unauthorized) from the rest; the description is the text that goes to the
// debug log's "error" values.
class ServiceError : public std::exception
{
public:
    enum class Kind {
        unauthorized,
        // A status the endpoint does not accept, or an answer that is not HTTP.
        badServerResponse,
        // Connection, TLS, timeout, ...: Qt's own error and text.
        transport,
        // A 2xx answer whose body is not what the endpoint promises.
        decoding,
        // apiEndpoint + path is not an http(s) URL; nothing was sent.
        invalidUrl,
        // A token would have crossed the network unencrypted; nothing was sent.
        insecureTransport,
        // The service answered 408, 429 or 503: a passing state, asked
        // again later (not before retryAfter when it said so).
        busy,
    };

    ServiceError(Kind kind, QString description);
    explicit ServiceError(HalvestError error);

    static ServiceError badServerResponse();
    static ServiceError transport(QNetworkReply::NetworkError code, const QString &text);
    static ServiceError decoding(const QString &detail);
    static ServiceError invalidUrl(const QString &url);
    static ServiceError insecureTransport(const QString &host);
    static ServiceError busy(int status, std::optional<std::chrono::seconds> retryAfter);

    Kind kind() const { return m_kind; }
    bool isUnauthorized() const { return m_kind == Kind::unauthorized; }
    bool isBusy() const { return m_kind == Kind::busy; }
    // How long a busy service asked to be left alone, when it said.
    std::optional<std::chrono::seconds> retryAfter() const { return m_retryAfter; }
    // Nothing answered: refused, host not found, timed out, network down.
    bool isUnreachable() const;
    // The service answered over HTTP, whatever it said.
    bool reachedService() const;
    // Set for unauthorized only.
    std::optional<HalvestError> halvestError() const;
    // Set for transport errors only.
    QNetworkReply::NetworkError networkError() const { return m_networkError; }
    const QString &description() const { return m_description; }

    const char *what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QString m_description;
    QByteArray m_what;
    QNetworkReply::NetworkError m_networkError = QNetworkReply::NoError;
    std::optional<std::chrono::seconds> m_retryAfter;
};
