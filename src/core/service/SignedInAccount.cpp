#include "SignedInAccount.h"

#include "ServiceError.h"
#include "ServiceJson.h"

SignedInAccount SignedInAccount::fromJson(const QByteArray &body)
{
    const std::optional<QString> name
        = ServiceJson::optionalString(ServiceJson::objectFromBody(body), QStringLiteral("name"));
    // "Signed in as" followed by nothing would be worse than not naming anyone.
    if (!name || name->trimmed().isEmpty())
        throw ServiceError::decoding(QStringLiteral("the account has no name"));
    return {name};
}
