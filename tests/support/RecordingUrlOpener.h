#pragma once

#include "core/ports/UrlOpener.h"

#include <QList>

// For tests: remembers every URL instead of starting a browser.
class RecordingUrlOpener : public UrlOpener
{
public:
    void openUrl(const QUrl &url) override;

    const QList<QUrl> &openedUrls() const { return m_openedUrls; }

private:
    QList<QUrl> m_openedUrls;
};
