#include "dashboard/DashboardPage.h"

#include <QCryptographicHash>
#include <QFile>

namespace DashboardPage {
namespace {

QByteArray resource(const char *name)
{
    QFile file(QStringLiteral(":/halvest/web/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray sourceHash(const QByteArray &text)
{
    return "'sha256-" + QCryptographicHash::hash(text, QCryptographicHash::Sha256).toBase64() + "'";
}

QByteArray assemble()
{
    // One script and one style, so the page's policy names one hash each.
    // The search's tools come first, as the page's script uses them; the
    // privacy page, day view and calendar build on the dashboard's helpers,
    // so their scripts run after it.
    const QByteArray style = resource("dashboard.css") + '\n' + resource("searchtools.css") + '\n' + resource("dayview.css");
    const QByteArray script = resource("searchtools.js") + '\n' + resource("dashboard.js") + '\n' + resource("privacy.js")
        + '\n' + resource("dayview.js");
    QByteArray page = resource("dashboard.html");
    const QByteArray policy = "default-src 'none'; script-src " + sourceHash(script) + "; style-src "
        + sourceHash(style) + "; img-src 'self' data:; connect-src 'self'; form-action 'self'; base-uri 'none'";
    page.replace("@CONTENT_SECURITY_POLICY@", policy);
    page.replace("@STYLE@", style);
    page.replace("@SCRIPT@", script);
    return page;
}

} // namespace

QByteArray html()
{
    static const QByteArray page = assemble();
    return page;
}

} // namespace DashboardPage
