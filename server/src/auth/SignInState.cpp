/*
 * Passes the app's state on only when it is 1 to 128 characters, all letters, digits, "-", "_",
 * "." or "~"; otherwise it gives a null string.
 */
#include "auth/SignInState.h"

namespace SignInState {

QString accepted(const QString &value)
{
    if (value.isEmpty() || value.size() > kMaxLength)
        return {};
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        const bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-'
            || u == '_' || u == '.' || u == '~';
        if (!unreserved)
            return {};
    }
    return value;
}

} // namespace SignInState
