#include "ServiceError.h"

ServiceError::ServiceError(Kind kind, QString description)
    : m_kind(kind)
    , m_description(std::move(description))
    , m_what(m_description.toUtf8())
{ }

ServiceError::ServiceError(HalvestError error)
    : ServiceError(Kind::unauthorized, HalvestErrors::description(error))
{ }

ServiceError ServiceError::badServerResponse()
{
    return ServiceError(Kind::badServerResponse, QStringLiteral("The service sent a bad server response."));
}

ServiceError ServiceError::transport(QNetworkReply::NetworkError code, const QString &text)
{
    ServiceError error(Kind::transport, text);
    error.m_networkError = code;
    return error;
}

ServiceError ServiceError::decoding(const QString &detail)
{
    return ServiceError(Kind::decoding, QStringLiteral("The service's response could not be read: %1.").arg(detail));
}

ServiceError ServiceError::invalidUrl(const QString &url)
{
    return ServiceError(Kind::invalidUrl,
                        QStringLiteral("The service address \"%1\" is not a valid http or https URL.").arg(url));
}

ServiceError ServiceError::insecureTransport(const QString &host)
{
    return ServiceError(Kind::insecureTransport,
                        QStringLiteral("Refusing to send the sign-in token to %1 over unencrypted http. "
                                       "Use an https address, or a service on this computer.")
                            .arg(host));
}

ServiceError ServiceError::busy(int status, std::optional<std::chrono::seconds> retryAfter)
{
    ServiceError error(Kind::busy,
                       QStringLiteral("The service is busy (HTTP %1); it will be asked again later.").arg(status));
    error.m_retryAfter = retryAfter;
    return error;
}

std::optional<HalvestError> ServiceError::halvestError() const
{
    if (m_kind == Kind::unauthorized)
        return HalvestError::unauthorized;
    return std::nullopt;
}

bool ServiceError::isUnreachable() const
{
    if (m_kind != Kind::transport)
        return false;
    switch (m_networkError) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    // A transfer timeout aborts the reply, which reports it as cancelled.
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

bool ServiceError::reachedService() const
{
    return m_kind == Kind::unauthorized || m_kind == Kind::badServerResponse || m_kind == Kind::decoding
        || m_kind == Kind::busy;
}
