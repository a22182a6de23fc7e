/*
 * Builds the sign-in pages as UTF-8 HTML: page wraps each body in one shared template, and the
 * helpers add a status notice and the hidden fields that carry a sign-in through to its form's
 * answer. Notices, account names, messages, codes and carried values are HTML-escaped before they
 * enter a page.
 */
#include "auth/SignInPage.h"

namespace {

QByteArray page(const QString &body)
{
    const QString html = QStringLiteral(R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>Sign in · Halvest</title>
<meta name="color-scheme" content="light dark">
<style>
:root{--bg:#f6f5f1;--panel:#fff;--ink:#1d1d1b;--text:#4a4943;--line:#e2e0d8;--button:#1d1d1b;--on-button:#fff;--notice:#e3efec;--link:#2f6f62}
@media (prefers-color-scheme: dark){:root{--bg:#16181b;--panel:#1e2125;--ink:#e6e4de;--text:#c4c2bc;--line:#30343a;--button:#e6e4de;--on-button:#16181b;--notice:#23332f;--link:#7cc1b1}}
body{font-family:system-ui,sans-serif;background:var(--bg);color:var(--ink);display:flex;min-height:100vh;margin:0;align-items:center;justify-content:center;padding:16px;box-sizing:border-box}
main{background:var(--panel);border:1px solid var(--line);border-radius:12px;padding:32px 36px;max-width:420px;box-sizing:border-box;width:100%}
h1{font-family:Georgia,serif;font-weight:500;margin:0 0 12px}
p{line-height:1.5;color:var(--text)}
a{color:var(--link)}
.notice{background:var(--notice);color:var(--ink);border-radius:8px;padding:10px 14px}
button{font:inherit;background:var(--button);color:var(--on-button);border:0;border-radius:8px;padding:10px 18px;cursor:pointer}
button:focus-visible{outline:2px solid var(--link);outline-offset:2px}
</style></head><body><main><h1>Halvest</h1>%1</main></body></html>
)HTML");
    // The body fills %1 in one arg call; the template's other percent signs, such as "100%", are
    // not place markers and stay.
    return html.arg(body).toUtf8();
}

QString hidden(const char *name, const QString &value)
{
    // An empty value writes no field at all, so the answer cannot tell an empty value from a
    // missing one.
    if (value.isEmpty())
        return {};
    return QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\">")
        .arg(QLatin1String(name), value.toHtmlEscaped());
}

// Where the sign-in leads afterwards, the app's state and what the app says
// it is travel with the form.
QString carriedFields(const SignInPage::Carried &carried)
{
    return hidden("next", carried.nextPath) + hidden("state", carried.state) + hidden("client", carried.client)
        + hidden("version", carried.version) + hidden("device", carried.device);
}

QString noticeLine(const QString &notice)
{
    // role="status" lets assistive technology announce the notice.
    return notice.isEmpty() ? QString()
                            : QStringLiteral("<p class=\"notice\" role=\"status\">%1</p>").arg(notice.toHtmlEscaped());
}

} // namespace

namespace SignInPage {

QByteArray oneClick(const QByteArray &nonce, const Carried &carried, const QString &account, const QString &notice)
{
    // An empty nextPath means the desktop app is signing in, so the text speaks of this computer.
    const QString what = carried.nextPath.isEmpty()
        ? QStringLiteral("Sign Halvest on this computer in to your archive.")
        : QStringLiteral("Sign in to open your archive's dashboard.");
    // The multi-argument arg fills %1 to %4 in one pass, so %4 may come first in the text, and an
    // account name that holds "%2" is never scanned again.
    return page(noticeLine(notice)
                + QStringLiteral("<p>%1</p><p>Account: <strong id=\"account\">%4</strong></p>"
                                 "<form method=\"post\" action=\"/auth/desktop\">"
                                 "<input type=\"hidden\" name=\"nonce\" value=\"%2\">%3"
                                 "<button type=\"submit\" id=\"sign-in\">Sign in</button></form>")
                      .arg(what, QString::fromLatin1(nonce), carriedFields(carried), account.toHtmlEscaped()));
}

QByteArray askForLink(const QString &notice)
{
    // Offers no form, only the instruction.
    return page(noticeLine(notice)
                + QStringLiteral("<p id=\"ask-for-link\">One-click sign-in is for the people who use the computer "
                                 "this archive runs on. To sign in from here, ask the person who runs this archive "
                                 "for a sign-in link, and open it in this browser. Once this browser is signed in, "
                                 "come back to this page.</p>"));
}

QByteArray continueWithLink(const QByteArray &code)
{
    // The code is escaped and posted back to /auth/magic/continue when the button is pressed.
    return page(QStringLiteral("<p>Continue to sign in with this one-time link.</p>"
                               "<form method=\"post\" action=\"/auth/magic/continue\">"
                               "<input type=\"hidden\" name=\"code\" value=\"%1\">"
                               "<button type=\"submit\" id=\"continue\">Continue</button></form>")
                    .arg(QString::fromLatin1(code).toHtmlEscaped()));
}

QByteArray failure(const QString &message)
{
    // The message is escaped, and the page links back to /auth/desktop to start over.
    return page(
        QStringLiteral("<p>%1</p><p><a href=\"/auth/desktop\">Start again</a></p>").arg(message.toHtmlEscaped()));
}

} // namespace SignInPage
