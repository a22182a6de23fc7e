#pragma once

#include <QByteArray>
#include <QString>

// What signed in, as the sign-ins list shows it. The desktop app says what it
// is (name, version, the computer's name) in the sign-in link; a browser is
// known only by its user agent, of which the list shows the system alone:
// the full string makes every row look the same.
struct SignInClient
{
    QString label; // "Halvest 0.1.0", "Browser on Linux"
    QString device; // the computer's name, "this computer" or an address

    // client, version, device: what the app put in the sign-in link, empty
    // when it came from elsewhere. Text from outside is cut short and kept
    // to printable characters.
    static SignInClient describe(const QString &client, const QString &version, const QString &device,
                                 const QByteArray &userAgent, const QString &peer, bool peerIsThisComputer);

    // "Linux", "Windows", "macOS", "Android", "iOS", "ChromeOS", or "an
    // unknown system".
    static QString systemOf(const QByteArray &userAgent);
};
