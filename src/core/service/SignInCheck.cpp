#include "SignInCheck.h"

#include "ServiceError.h"
#include "ServiceRequest.h"

using namespace std::chrono_literals;

namespace SignInCheck {

QCoro::Task<> verify(QString apiEndpoint, QString token)
{
    ServiceRequest request(apiEndpoint, QStringLiteral("/api/memories/browser-profiles"));
    request.setMethod("GET");
    request.setBearerToken(token);
    request.setTimeout(15s);
    const ServiceResponse response = co_await request.send();
    if (response.status == 401)
        throw ServiceError(HalvestError::unauthorized);
}

} // namespace SignInCheck
