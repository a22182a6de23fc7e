/*
 * Accepts a redirect target only when it is "/dashboard" itself or goes on past those ten
 * characters with "/", "?" or "#", so "/dashboardx" fails.
 */
#include "auth/NextPath.h"

bool isSafeNextPath(const QString &path)
{
    if (path.size() > 2048 || !path.startsWith(QLatin1String("/dashboard")))
        return false;
    const QStringView rest = QStringView(path).mid(10);
    if (!rest.isEmpty() && rest.front() != QLatin1Char('/') && rest.front() != QLatin1Char('?')
        && rest.front() != QLatin1Char('#'))
        return false;
    // Every character at or below the space fails, including the space itself, as do DEL and
    // backslash.
    for (const QChar c : path) {
        if (c.unicode() < 0x21 || c.unicode() == 0x7F || c == QLatin1Char('\\'))
            return false;
    }
    // Only the part before the first "?" or "#" is searched, so "/dashboard/../x" fails while
    // "/dashboard?q=a//b" passes.
    const QString pathPart = path.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0);
    return !pathPart.contains(QLatin1String("//")) && !pathPart.contains(QLatin1String("/.."));
}
