#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Who the service says the token signs in as.
struct SignedInAccount
{
    // None from a service from before accounts, which has no one to name.
    std::optional<QString> name;

    // The service's 200 answer. Throws ServiceError (decoding) for a body
    // that is not a JSON object or has no name; other keys are ignored.
    static SignedInAccount fromJson(const QByteArray &body);
};
