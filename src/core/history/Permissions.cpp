#include "Permissions.h"

#include "BrowserRoots.h"
#include "core/common/BrowserKind.h"
#include "core/ports/UrlOpener.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <dirent.h>

namespace Permissions {

namespace {

// Listing, not existence or permission bits, is the test: a sandbox may show
// a folder it will not let us read.
bool canList(const QString &path)
{
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return false;
    ::closedir(dir);
    return true;
}

} // namespace

std::optional<QString> firstUnreadableRoot()
{
    for (const BrowserKind kind : BrowserKinds::allCases()) {
        const auto root = BrowserRoots::userDataRoot(kind);
        if (root && QFileInfo::exists(*root) && !canList(*root))
            return root;
    }
    return std::nullopt;
}

bool hasFullDiskAccess()
{
    bool anyExists = false;
    for (const BrowserKind kind : BrowserKinds::allCases()) {
        const auto root = BrowserRoots::userDataRoot(kind);
        if (!root || !QFileInfo::exists(*root))
            continue;
        anyExists = true;
        if (canList(*root))
            return true;
    }
    return !anyExists;
}

void openFullDiskAccessSettings(UrlOpener &opener)
{
    openFullDiskAccessSettings(opener, isInsideFlatpak());
}

void openFullDiskAccessSettings(UrlOpener &opener, bool insideFlatpak)
{
    if (!insideFlatpak) {
        if (const std::optional<QString> root = firstUnreadableRoot())
            opener.openUrl(QUrl::fromLocalFile(QFileInfo(*root).absolutePath()));
        return;
    }
    const QUrl url(QStringLiteral("appstream://app.halvest.desktop"));
    if (url.isValid())
        opener.openUrl(url);
}

bool isInsideFlatpak(const QString &markerFile)
{
    return QFileInfo::exists(markerFile);
}

} // namespace Permissions
