#include "SignInCheck.h"

#include "ServiceEndpoint.h"
#include "ServiceRequest.h"

namespace SignInCheck {

QCoro::Task<ServiceAttempt<void>> verify(QString apiEndpoint, QString token, ServiceTimeouts timeouts)
{
    const ServiceEndpoint &endpoint = ServiceEndpoints::browserProfiles();
    ServiceRequest request(apiEndpoint, endpoint.path);
    request.setMethod("GET");
    request.setBearerToken(token);
    request.setTimeout(timeouts.signInCheck);
    const ServiceAttempt<ServiceResponse> answer = co_await request.send();
    if (answer.error)
        co_return ServiceAttempts::failedAs<void>(answer);
    if (const std::optional<ServiceError> refused = endpoint.refusal(*answer.value))
        co_return ServiceAttempt<void>::failure(*refused);
    co_return ServiceAttempt<void>::success();
}

} // namespace SignInCheck
