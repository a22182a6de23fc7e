/*
 * Records each URL in order, duplicates included; nothing is opened.
 */
#include "RecordingUrlOpener.h"

void RecordingUrlOpener::openUrl(const QUrl &url)
{
    m_openedUrls.append(url);
}
