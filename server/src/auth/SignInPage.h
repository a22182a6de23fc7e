#pragma once

#include <QByteArray>
#include <QString>

// The sign-in pages. Self-contained HTML: no scripts, no external assets.
namespace SignInPage {

// The owner's own machine: one button, posting the anti-forgery nonce.
QByteArray oneClick(const QByteArray &nonce, const QString &nextPath, const QString &state);
// Any other machine: ask for a magic link.
QByteArray requestLink(const QString &nextPath, const QString &state);
QByteArray linkSent(int validMinutes);
QByteArray failure(const QString &message);

} // namespace SignInPage
