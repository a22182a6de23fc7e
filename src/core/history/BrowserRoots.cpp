#include "BrowserRoots.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace BrowserRoots {

namespace {

QString configHome()
{
    // XDG says a relative value is invalid and must be ignored.
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::homePath() + QStringLiteral("/.config");
}

QStringList relativeToHome(BrowserKind kind)
{
    switch (kind) {
    case BrowserKind::chrome:
        return {QStringLiteral(".config/google-chrome"),
                QStringLiteral(".var/app/com.google.Chrome/config/google-chrome")};
    case BrowserKind::chromeCanary:
        return {QStringLiteral(".config/google-chrome-canary"), QStringLiteral(".config/google-chrome-unstable")};
    case BrowserKind::chromeBeta:
        return {QStringLiteral(".config/google-chrome-beta")};
    case BrowserKind::brave:
        return {QStringLiteral(".config/BraveSoftware/Brave-Browser"),
                QStringLiteral(".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser")};
    case BrowserKind::edge:
        return {QStringLiteral(".config/microsoft-edge"),
                QStringLiteral(".var/app/com.microsoft.Edge/config/microsoft-edge")};
    case BrowserKind::chromium:
        return {QStringLiteral(".config/chromium"), QStringLiteral("snap/chromium/common/chromium"),
                QStringLiteral(".var/app/org.chromium.Chromium/config/chromium")};
    case BrowserKind::firefox:
        // The XDG location sits second; it is filled in by candidates().
        return {QStringLiteral(".mozilla/firefox"), QString(), QStringLiteral("snap/firefox/common/.mozilla/firefox"),
                QStringLiteral(".var/app/org.mozilla.firefox/.mozilla/firefox"),
                QStringLiteral(".var/app/org.mozilla.firefox/config/mozilla/firefox")};
    case BrowserKind::arc:
    case BrowserKind::safari:
        break;
    }
    return {};
}

// The newest change to any profile's history database under root. The
// write-ahead log and journal count: a running browser writes there first.
QDateTime newestHistoryChange(const QString &root, const QString &fileName)
{
    QDateTime newest;
    const QDir dir(root);
    const QStringList profiles = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &profile : profiles) {
        const QString database = dir.filePath(profile + QLatin1Char('/') + fileName);
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-journal")}) {
            const QFileInfo info(database + suffix);
            if (!info.isFile())
                continue;
            const QDateTime modified = info.lastModified();
            if (!newest.isValid() || modified > newest)
                newest = modified;
        }
    }
    return newest;
}

} // namespace

QStringList candidates(BrowserKind kind)
{
    const QString home = QDir::homePath();
    QStringList paths;
    for (const QString &relative : relativeToHome(kind)) {
        if (relative.isEmpty())
            paths.append(configHome() + QStringLiteral("/mozilla/firefox"));
        else
            paths.append(home + QLatin1Char('/') + relative);
    }
    return paths;
}

std::optional<QString> userDataRoot(BrowserKind kind)
{
    const QStringList paths = candidates(kind);
    if (paths.isEmpty())
        return std::nullopt;

    const QString fileName = historyFileName(kind);
    std::optional<QString> chosen;
    QDateTime chosenChange;
    for (const QString &path : paths) {
        if (!QFileInfo(path).isDir())
            continue;
        const QDateTime change = newestHistoryChange(path, fileName);
        // The first existing root stands until one with a newer database turns up.
        if (!chosen || (change.isValid() && (!chosenChange.isValid() || change > chosenChange))) {
            chosen = path;
            chosenChange = change;
        }
    }
    return chosen ? *chosen : paths.first();
}

QString historyFileName(BrowserKind kind)
{
    switch (kind) {
    case BrowserKind::firefox:
        return QStringLiteral("places.sqlite");
    case BrowserKind::safari:
        return QStringLiteral("History.db");
    default:
        return QStringLiteral("History");
    }
}

} // namespace BrowserRoots
