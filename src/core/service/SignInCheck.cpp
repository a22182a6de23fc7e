#include "SignInCheck.h"

#include "ServiceRequest.h"

using namespace std::chrono_literals;

namespace SignInCheck {

QCoro::Task<ServiceAttempt<void>> verify(QString apiEndpoint, QString token)
{
    ServiceRequest request(apiEndpoint, QStringLiteral("/api/memories/browser-profiles"));
    request.setMethod("GET");
    request.setBearerToken(token);
    request.setTimeout(15s);
    const ServiceAttempt<ServiceResponse> answer = co_await request.send();
    if (answer.error)
        co_return ServiceAttempts::failedAs<void>(answer);
    co_return ServiceAttempt<void>::success();
}

} // namespace SignInCheck
