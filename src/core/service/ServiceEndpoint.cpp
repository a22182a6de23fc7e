#include "ServiceEndpoint.h"

#include "core/log/DebugLog.h"

bool ServiceEndpoint::accepted(int status) const
{
    switch (accepts) {
    case Accepts::exactly200:
        return status == 200;
    case Accepts::success2xx:
        return status >= 200 && status <= 299;
    case Accepts::anyStatus:
        return true;
    }
    Q_UNREACHABLE();
}

std::optional<ServiceError> ServiceEndpoint::refusal(const ServiceResponse &response) const
{
    if (accepted(response.status))
        return std::nullopt;
    debugLog(QString::fromLatin1(refusalMessage), {{QStringLiteral("status"), response.status}});
    return ServiceError::badServerResponse();
}

namespace ServiceEndpoints {

const ServiceEndpoint &analyze()
{
    static const ServiceEndpoint endpoint{QStringLiteral("/api/ai/analyze"), ServiceEndpoint::Accepts::exactly200,
                                          "analyze error", &ServiceTimeouts::analysis};
    return endpoint;
}

const ServiceEndpoint &screenshots()
{
    static const ServiceEndpoint endpoint{QStringLiteral("/api/screenshots"), ServiceEndpoint::Accepts::anyStatus,
                                          nullptr, &ServiceTimeouts::upload};
    return endpoint;
}

const ServiceEndpoint &history()
{
    static const ServiceEndpoint endpoint{QStringLiteral("/api/memories/history"), ServiceEndpoint::Accepts::success2xx,
                                          "history upload failed", &ServiceTimeouts::historyBatch};
    return endpoint;
}

const ServiceEndpoint &browserProfiles()
{
    static const ServiceEndpoint endpoint{QStringLiteral("/api/memories/browser-profiles"),
                                          ServiceEndpoint::Accepts::anyStatus, nullptr,
                                          &ServiceTimeouts::profileReport};
    return endpoint;
}

const ServiceEndpoint &account()
{
    static const ServiceEndpoint endpoint{QStringLiteral("/api/account"), ServiceEndpoint::Accepts::exactly200,
                                          "account check failed", &ServiceTimeouts::signInCheck};
    return endpoint;
}

const ServiceEndpoint &rules()
{
    static const ServiceEndpoint endpoint{QStringLiteral("/api/rules"), ServiceEndpoint::Accepts::exactly200,
                                          "rules fetch failed", &ServiceTimeouts::rules};
    return endpoint;
}

} // namespace ServiceEndpoints
