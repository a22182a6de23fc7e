#pragma once

#include <QUrl>

// Hands a URL to the desktop (default browser, settings). Behind an interface
// so tests can record what would have been opened.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    virtual void openUrl(const QUrl &url) = 0;
};
