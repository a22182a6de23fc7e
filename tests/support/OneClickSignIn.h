#pragma once

#include <QString>
#include <QUrl>

// What a browser on this machine does on the archive service's sign-in page:
// posts the one-click form and receives the redirect to the app's callback.
namespace OneClickSignIn {

// The halvest://auth-callback URL the service redirects to; empty on failure.
QString callbackFor(const QUrl &signInPage);

} // namespace OneClickSignIn
