#pragma once

#include "core/ports/UrlOpener.h"

// Hands URLs to the desktop's default handler (xdg-open and friends).
class DesktopUrlOpener : public UrlOpener
{
public:
    void openUrl(const QUrl &url) override;
};
