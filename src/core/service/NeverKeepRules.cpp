#include "NeverKeepRules.h"

#include "ServiceEndpoint.h"
#include "ServiceJson.h"
#include "ServiceRequest.h"

namespace NeverKeepRules {

QCoro::Task<ServiceAttempt<std::optional<QStringList>>> fetchSites(QString apiEndpoint, QString token,
                                                                   ServiceTimeouts timeouts)
{
    using Sites = std::optional<QStringList>;
    const ServiceEndpoint &endpoint = ServiceEndpoints::rules();
    const ServiceRequest request = ServiceRequest::get(apiEndpoint, endpoint.path, token, timeouts.*endpoint.timeout);
    const ServiceAttempt<ServiceResponse> answer = co_await request.send();
    if (answer.error)
        co_return ServiceAttempts::failedAs<Sites>(answer);
    if (answer.value->status == 404)
        co_return ServiceAttempt<Sites>::success(std::nullopt);
    if (const std::optional<ServiceError> refused = endpoint.refusal(*answer.value))
        co_return ServiceAttempt<Sites>::failure(*refused);
    co_return ServiceAttempts::decode(*answer.value, [](const ServiceResponse &response) -> Sites {
        return ServiceJson::stringArray(ServiceJson::objectFromBody(response.body), QStringLiteral("sites"));
    });
}

} // namespace NeverKeepRules
