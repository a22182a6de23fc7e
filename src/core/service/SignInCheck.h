#pragma once

#include "ServiceAttempt.h"
#include "ServiceTimeouts.h"
#include "SignedInAccount.h"

#include <QString>

#include <QCoroTask>

// Asks the service who the token signs in as: a GET of /api/account with
// the token and no body. 401 means revoked or expired. A service from before
// accounts has no such route (404 or 405): its token was good enough to be
// routed, so that is signed in without a name.
namespace SignInCheck {

// The error is unauthorized on 401, busy when the service asked for time,
// transport when nothing answered, invalidUrl or insecureTransport before
// sending, badServerResponse or decoding for any other answer (which still
// reached the service).
QCoro::Task<ServiceAttempt<SignedInAccount>> verify(QString apiEndpoint, QString token, ServiceTimeouts timeouts = {});

} // namespace SignInCheck
