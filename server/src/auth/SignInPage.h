#pragma once

#include <QByteArray>
#include <QString>

// The sign-in pages. Self-contained HTML: no scripts, no external assets.
namespace SignInPage {

// The service's own user on its own machine: one button, posting the
// anti-forgery nonce.
QByteArray oneClick(const QByteArray &nonce, const QString &nextPath, const QString &state);
// Anyone else: ask for a magic link, with the anti-forgery nonce.
QByteArray requestLink(const QByteArray &nonce, const QString &nextPath, const QString &state);
// An opened magic link: one button that uses it.
QByteArray continueWithLink(const QByteArray &code);
QByteArray linkSent(int validMinutes);
QByteArray failure(const QString &message);

} // namespace SignInPage
