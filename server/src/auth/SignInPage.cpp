#include "auth/SignInPage.h"

namespace {

QByteArray page(const QString &body)
{
    const QString html = QStringLiteral(R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>Sign in · Halvest</title>
<style>
body{font-family:system-ui,sans-serif;background:#f6f5f1;color:#1d1d1b;display:flex;min-height:100vh;margin:0;align-items:center;justify-content:center}
main{background:#fff;border:1px solid #e2e0d8;border-radius:12px;padding:32px 36px;max-width:420px}
h1{font-family:Georgia,serif;font-weight:500;margin:0 0 12px}
p{line-height:1.5;color:#4a4943}
button{font:inherit;background:#1d1d1b;color:#fff;border:0;border-radius:8px;padding:10px 18px;cursor:pointer}
</style></head><body><main><h1>Halvest</h1>%1</main></body></html>
)HTML");
    return html.arg(body).toUtf8();
}

QString hidden(const char *name, const QString &value)
{
    if (value.isEmpty())
        return {};
    return QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\">")
        .arg(QLatin1String(name), value.toHtmlEscaped());
}

// Where the sign-in leads afterwards and the app's state travel with the form.
QString carried(const QString &nextPath, const QString &state)
{
    return hidden("next", nextPath) + hidden("state", state);
}

} // namespace

namespace SignInPage {

QByteArray oneClick(const QByteArray &nonce, const QString &nextPath, const QString &state)
{
    const QString what = nextPath.isEmpty() ? QStringLiteral("Sign Halvest on this computer in to your archive.")
                                            : QStringLiteral("Sign in to open your archive's dashboard.");
    return page(QStringLiteral("<p>%1</p><form method=\"post\" action=\"/auth/desktop\">"
                               "<input type=\"hidden\" name=\"nonce\" value=\"%2\">%3"
                               "<button type=\"submit\" id=\"sign-in\">Sign in</button></form>")
                    .arg(what, QString::fromLatin1(nonce), carried(nextPath, state)));
}

QByteArray requestLink(const QByteArray &nonce, const QString &nextPath, const QString &state)
{
    return page(QStringLiteral("<p>One-click sign-in is only for the account that runs this service, on its own "
                               "machine. Ask for a one-time sign-in link; it is delivered to the service's owner.</p>"
                               "<form method=\"post\" action=\"/auth/magic\">"
                               "<input type=\"hidden\" name=\"nonce\" value=\"%1\">%2"
                               "<button type=\"submit\" id=\"request-link\">Send sign-in link</button></form>")
                    .arg(QString::fromLatin1(nonce), carried(nextPath, state)));
}

QByteArray continueWithLink(const QByteArray &code)
{
    return page(QStringLiteral("<p>Continue to sign in with this one-time link.</p>"
                               "<form method=\"post\" action=\"/auth/magic/continue\">"
                               "<input type=\"hidden\" name=\"code\" value=\"%1\">"
                               "<button type=\"submit\" id=\"continue\">Continue</button></form>")
                    .arg(QString::fromLatin1(code).toHtmlEscaped()));
}

QByteArray linkSent(int validMinutes)
{
    return page(QStringLiteral("<p>A sign-in link was written to the service's log. It works once and expires "
                               "in %1 minutes.</p>")
                    .arg(validMinutes));
}

QByteArray failure(const QString &message)
{
    return page(
        QStringLiteral("<p>%1</p><p><a href=\"/auth/desktop\">Start again</a></p>").arg(message.toHtmlEscaped()));
}

} // namespace SignInPage
