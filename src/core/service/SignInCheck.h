#pragma once

#include <QString>

#include <QCoroTask>

// Asks the service, as cheaply as it can be asked, whether it still takes
// the token: a GET of the browser-profiles endpoint carries the token and
// no body. The service checks the token before anything else, so 401 means
// revoked or expired and any other answer means the token is good.
namespace SignInCheck {

// Throws ServiceError: unauthorized on 401, transport when nothing answered,
// invalidUrl or insecureTransport before sending.
QCoro::Task<> verify(QString apiEndpoint, QString token);

} // namespace SignInCheck
