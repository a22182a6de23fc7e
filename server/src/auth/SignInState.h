#pragma once

#include <QString>

// The desktop app's own value for one sign-in, handed back in the callback so
// the app can tell its sign-in from one it never started. Opaque to the
// service; anything that is not short, URL-safe text is dropped rather than
// refused, so an odd value never blocks a sign-in.
namespace SignInState {

inline constexpr int kMaxLength = 128;

// The value when it may be echoed, else a null string.
QString accepted(const QString &value);

} // namespace SignInState
