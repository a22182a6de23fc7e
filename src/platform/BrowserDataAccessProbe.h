#pragma once

#include "core/ports/FullDiskAccessProbe.h"

#include <QString>
#include <optional>

// Access to the browsers' profile folders on Linux, where only a sandbox
// (Flatpak) or file permissions stand in the way.
class BrowserDataAccessProbe : public FullDiskAccessProbe
{
public:
    // Flatpak puts its marker file at the root of every sandbox; tests name
    // another one.
    explicit BrowserDataAccessProbe(QString flatpakMarker = QStringLiteral("/.flatpak-info"));

    // Tries to list, in kind order, the user-data root of every browser that
    // has one on disk: true at the first that opens, false when some exist
    // and none opens, true when there is none (nothing is withheld).
    bool hasFullDiskAccess() override;

    // Inside a Flatpak sandbox, asks the software centre (GNOME Software, KDE
    // Discover) to show Halvest's page, where its sandbox permissions are
    // changed. Outside one only file permissions stand in the way: it opens
    // the folder that holds the first browser data folder Halvest cannot
    // read, where the file manager shows and changes its permissions.
    void openFullDiskAccessSettings(UrlOpener &opener) override;

    bool isInsideFlatpak() const;

    // The first browser user-data root that exists but cannot be listed.
    static std::optional<QString> firstUnreadableRoot();

private:
    QString m_flatpakMarker;
};
