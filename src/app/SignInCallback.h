#pragma once

#include <QString>
#include <optional>

// The one URL Halvest accepts from outside: halvest://auth-callback?token=…,
// with which the service's sign-in page hands the bearer token back.
namespace SignInCallback {

// The service issues tokens with this prefix.
inline constexpr char kTokenPrefix[] = "hv_";
// Far longer than any real callback; longer text is not looked at.
inline constexpr qsizetype kMaxLength = 8192;

struct Callback
{
    QString token;
    // The sign-in's "state" item when the service echoed it.
    std::optional<QString> state;
};

// Scheme exactly "halvest", host exactly "auth-callback", path ignored, the
// first "token" query item percent-decoded, carrying the prefix and made of
// bearer-token characters only. Anything else gives none.
std::optional<Callback> parse(const QString &text);

} // namespace SignInCallback
