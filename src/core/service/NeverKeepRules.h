#pragma once

#include "ServiceAttempt.h"
#include "ServiceTimeouts.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

// Client of the account's never-keep rules. Halvest applies only the site
// rules itself (a site is a host and its subdomains): the word rules need
// the text the service reads, and the service applies them on arrival.
namespace NeverKeepRules {

// The sites as the service lists them; none when the service has no rules
// at all (it answers 404). The error is as for any call: unauthorized,
// busy, transport, invalidUrl, insecureTransport, badServerResponse or
// decoding.
QCoro::Task<ServiceAttempt<std::optional<QStringList>>> fetchSites(QString apiEndpoint, QString token,
                                                                   ServiceTimeouts timeouts = {});

} // namespace NeverKeepRules
