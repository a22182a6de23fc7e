/*
 * Turns what a sign-in said about itself into the label and device shown in the sign-ins list,
 * falling back to the user agent's system and to the peer address.
 */
#include "auth/SignInClient.h"

namespace {

constexpr qsizetype kMaxNameLength = 40;
constexpr qsizetype kMaxDeviceLength = 64;

QString printable(const QString &text, qsizetype maxLength)
{
    QString kept;
    // simplified turns runs of whitespace into single spaces; anything else not printable is
    // dropped, and the cut text is trimmed again so no space is left at its end.
    for (const QChar c : text.simplified()) {
        if (c.isPrint())
            kept.append(c);
    }
    return kept.left(maxLength).trimmed();
}

} // namespace

QString SignInClient::systemOf(const QByteArray &userAgent)
{
    // Order matters: Android agents say "Linux", iPhone ones "like Mac OS X".
    const struct
    {
        const char *marker;
        const char *name;
    } systems[] = {
        {"Android", "Android"}, {"iPhone", "iOS"},      {"iPad", "iOS"},        {"CrOS", "ChromeOS"},
        {"Windows", "Windows"}, {"Mac OS X", "macOS"},  {"Macintosh", "macOS"}, {"Linux", "Linux"},
        {"X11", "Linux"},       {"FreeBSD", "FreeBSD"},
    };
    // The first marker found wins: an iPad agent also says "like Mac OS X" but reads as iOS.
    for (const auto &system : systems) {
        if (userAgent.contains(system.marker))
            return QString::fromLatin1(system.name);
    }
    return QStringLiteral("an unknown system");
}

SignInClient SignInClient::describe(const QString &client, const QString &version, const QString &device,
                                    const QByteArray &userAgent, const QString &peer, bool peerIsThisComputer)
{
    SignInClient described;
    const QString name = printable(client, kMaxNameLength);
    if (!name.isEmpty()) {
        const QString number = printable(version, kMaxNameLength);
        // A version with no name is ignored.
        described.label = number.isEmpty() ? name : name + QLatin1Char(' ') + number;
    } else {
        described.label = QStringLiteral("Browser on ") + systemOf(userAgent);
    }
    described.device = printable(device, kMaxDeviceLength);
    if (described.device.isEmpty())
        described.device = peerIsThisComputer ? QStringLiteral("this computer") : peer;
    return described;
}
