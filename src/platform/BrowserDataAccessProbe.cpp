/*
 * Decides whether the browsers' user-data roots can be read, and points the user at where that is
 * changed. Both checks walk BrowserKinds::allCases() in order, ask BrowserRoots for each root and
 * try to list it with canList. openFullDiskAccessSettings picks its target by isInsideFlatpak,
 * which only tests whether the marker path given at construction exists.
 */
#include "BrowserDataAccessProbe.h"

#include "DesktopIdentity.h"

#include "core/common/BrowserKind.h"
#include "core/history/BrowserRoots.h"
#include "core/ports/UrlOpener.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <dirent.h>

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

BrowserDataAccessProbe::BrowserDataAccessProbe(QString flatpakMarker)
    : m_flatpakMarker(std::move(flatpakMarker))
{ }

std::optional<QString> BrowserDataAccessProbe::firstUnreadableRoot()
{
    for (const BrowserKind kind : BrowserKinds::allCases()) {
        const auto root = BrowserRoots::userDataRoot(kind);
        // A kind with no root, or a root not on disk, cannot be withheld, so it is skipped.
        if (root && QFileInfo::exists(*root) && !canList(*root))
            return root;
    }
    return std::nullopt;
}

bool BrowserDataAccessProbe::hasFullDiskAccess()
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
    // Reached only when no existing root opened: false if one existed, true if none did.
    return !anyExists;
}

void BrowserDataAccessProbe::openFullDiskAccessSettings(UrlOpener &opener)
{
    if (!isInsideFlatpak()) {
        if (const std::optional<QString> root = firstUnreadableRoot())
            opener.openUrl(QUrl::fromLocalFile(QFileInfo(*root).absolutePath()));
        return;
    }
    const QUrl url(QStringLiteral("appstream://") + DesktopIdentity::id());
    if (url.isValid())
        opener.openUrl(url);
}

bool BrowserDataAccessProbe::isInsideFlatpak() const
{
    return QFileInfo::exists(m_flatpakMarker);
}
