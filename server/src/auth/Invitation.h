#pragma once

#include <QString>
#include <optional>

class AccountStore;
class MagicLinkStore;

// A one-time sign-in link for a named account, made by an admin (the
// dashboard's Accounts page, or `halvest-server --invite NAME` run by whoever
// may write the archive). It opens the dashboard; Halvest on that person's
// computer then signs in through the browser.
namespace Invitation {

struct Made
{
    QString account;
    QString link;
    int validMinutes = 0;
    bool accountCreated = false;
};

// Makes the account when there is none of that name. none with *error when
// the name will not do or the archive cannot be written.
std::optional<Made> create(AccountStore &accounts, MagicLinkStore &links, const QString &name, int validMinutes,
                           const QString &baseUrl, const QString &madeBy, QString *error);

} // namespace Invitation
