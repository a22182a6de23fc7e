/*
 * Builds an invitation: it checks the name, finds or makes its account, stores a one-time link
 * code and returns the full link.
 */
#include "auth/Invitation.h"

#include "auth/AccountStore.h"
#include "auth/MagicLinkStore.h"

namespace Invitation {

std::optional<Made> create(AccountStore &accounts, MagicLinkStore &links, const QString &name, int validMinutes,
                           const QString &baseUrl, const QString &madeBy, QString *error)
{
    if (const QString problem = AccountStore::nameProblem(name); !problem.isEmpty()) {
        *error = problem;
        return std::nullopt;
    }
    // Looked up before ensure() so the result can tell whether this call made the account.
    const bool existed = accounts.byName(name).has_value();
    const auto account = accounts.ensure(name, error);
    if (!account)
        return std::nullopt;
    // The returned code is the only plain copy of the secret; the store keeps its hash.
    const auto code = links.create(account->id, QStringLiteral("/dashboard"), QStringLiteral("invitation"), {},
                                   madeBy, validMinutes);
    if (!code) {
        *error = QStringLiteral("the sign-in link could not be stored");
        return std::nullopt;
    }
    // The link is baseUrl followed by /auth/magic?code= and the code; accountCreated is true only
    // when no account of that name existed before this call.
    return Made{account->name, baseUrl + QStringLiteral("/auth/magic?code=") + QString::fromLatin1(*code),
                validMinutes, !existed};
}

} // namespace Invitation
