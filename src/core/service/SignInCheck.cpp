#include "SignInCheck.h"

#include "ServiceEndpoint.h"
#include "ServiceRequest.h"

namespace SignInCheck {

QCoro::Task<ServiceAttempt<SignedInAccount>> verify(QString apiEndpoint, QString token, ServiceTimeouts timeouts)
{
    const ServiceEndpoint &endpoint = ServiceEndpoints::account();
    const ServiceRequest request = ServiceRequest::get(apiEndpoint, endpoint.path, token, timeouts.*endpoint.timeout);
    const ServiceAttempt<ServiceResponse> answer = co_await request.send();
    if (answer.error)
        co_return ServiceAttempts::failedAs<SignedInAccount>(answer);
    if (answer.value->status == 404 || answer.value->status == 405)
        co_return ServiceAttempt<SignedInAccount>::success({});
    if (const std::optional<ServiceError> refused = endpoint.refusal(*answer.value))
        co_return ServiceAttempt<SignedInAccount>::failure(*refused);
    co_return ServiceAttempts::decode(
        *answer.value, [](const ServiceResponse &response) { return SignedInAccount::fromJson(response.body); });
}

} // namespace SignInCheck
