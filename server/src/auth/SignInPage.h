#pragma once

#include <QByteArray>
#include <QString>

// The sign-in pages. Self-contained HTML: no scripts, no external assets.
// They follow the system's light or dark appearance.
namespace SignInPage {

// What the sign-in form carries through to its answer.
struct Carried
{
    QString nextPath; // where the browser goes after; empty: the desktop app
    QString state; // the desktop app's, echoed in its callback
    // What the desktop app says it is (SignInClient).
    QString client;
    QString version;
    QString device;
};

// Someone the service knows (a local OS user, or a browser signed in
// already): one button for that account, posting the anti-forgery nonce.
// notice: a line shown first ("You are signed out.").
QByteArray oneClick(const QByteArray &nonce, const Carried &carried, const QString &account,
                    const QString &notice = {});
// Anyone else: only an admin's sign-in link lets them in.
QByteArray askForLink(const QString &notice = {});
// An opened magic link: one button that uses it.
QByteArray continueWithLink(const QByteArray &code);
QByteArray failure(const QString &message);

} // namespace SignInPage
