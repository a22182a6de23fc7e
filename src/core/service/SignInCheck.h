#pragma once

#include "ServiceAttempt.h"
#include "ServiceTimeouts.h"

#include <QString>

#include <QCoroTask>

// Asks the service, as cheaply as it can be asked, whether it still takes
// the token: a GET of the browser-profiles endpoint carries the token and
// no body. The service checks the token before anything else, so 401 means
// revoked or expired and any other answer means the token is good.
namespace SignInCheck {

// The error is unauthorized on 401, transport when nothing answered,
// invalidUrl or insecureTransport before sending.
QCoro::Task<ServiceAttempt<void>> verify(QString apiEndpoint, QString token, ServiceTimeouts timeouts = {});

} // namespace SignInCheck
