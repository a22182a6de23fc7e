#include "SignInCheck.h"

#include "ServiceRequest.h"

namespace SignInCheck {

QCoro::Task<ServiceAttempt<void>> verify(QString apiEndpoint, QString token, ServiceTimeouts timeouts)
{
    ServiceRequest request(apiEndpoint, QStringLiteral("/api/memories/browser-profiles"));
    request.setMethod("GET");
    request.setBearerToken(token);
    request.setTimeout(timeouts.signInCheck);
    const ServiceAttempt<ServiceResponse> answer = co_await request.send();
    if (answer.error)
        co_return ServiceAttempts::failedAs<void>(answer);
    co_return ServiceAttempt<void>::success();
}

} // namespace SignInCheck
