#pragma once

#include "ServiceAttempt.h"
#include "ServiceResponse.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>

// One call to the archive service: apiEndpoint + path (plain concatenation, as
// the service's paths are documented), bearer token, headers, body, timeout.
// Checks that would make a request unsafe or meaningless run before anything
// leaves the process. The rules every endpoint shares (what counts as no
// answer, that 401 means the token is no longer taken) are applied here
// once; the clients only build bodies and decode what their endpoint accepts.
class ServiceRequest
{
public:
    ServiceRequest(const QString &apiEndpoint, const QString &path);
    // A POST of body, of the given Content-Type, carrying the bearer token.
    static ServiceRequest post(const QString &apiEndpoint, const QString &path, const QString &token,
                               const QByteArray &contentType, const QByteArray &body,
                               std::chrono::milliseconds timeout);
    // A GET carrying the bearer token.
    static ServiceRequest get(const QString &apiEndpoint, const QString &path, const QString &token,
                              std::chrono::milliseconds timeout);

    void setMethod(const QByteArray &method) { m_method = method; }
    void setBearerToken(const QString &token) { m_token = token; }
    void setHeader(const QByteArray &name, const QByteArray &value);
    void setBody(const QByteArray &body) { m_body = body; }
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // localhost or a literal loopback address: the service runs on this computer.
    static bool isLoopbackHost(const QString &host);

    // A Retry-After value (delay seconds or an HTTP date) as a delay from
    // now: never negative, at most kLongestRetryAfter (a service that
    // asks for days must not silence the app for that long); none when
    // it cannot be read.
    static std::optional<std::chrono::seconds> retryAfter(const QByteArray &value, const QDateTime &now);
    static constexpr std::chrono::seconds kLongestRetryAfter{6 * 3600};

    // The checked URL, or why it cannot be used (invalidUrl, insecureTransport).
    ServiceAttempt<QUrl> checkedUrl() const;

    // Resolves with any HTTP answer the shared rules leave to the endpoint.
    // The error is invalidUrl or insecureTransport before sending, transport
    // for network failures, badServerResponse for an answer that is not
    // HTTP, unauthorized for a 401, busy for 408, 429 and 503 (with the
    // answer's Retry-After). Never throws.
    // The request object may go away once this returns: nothing of it is used
    // after the first suspension.
    QCoro::Task<ServiceAttempt<ServiceResponse>> send() const;

private:
    QString m_urlText;
    QByteArray m_method = "POST";
    QString m_token;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QByteArray m_body;
    std::chrono::milliseconds m_timeout{60000};
};
