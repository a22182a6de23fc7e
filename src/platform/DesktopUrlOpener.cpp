/*
 * Forwards each URL to QDesktopServices, dropping its success flag.
 */
#include "DesktopUrlOpener.h"

#include <QDesktopServices>

void DesktopUrlOpener::openUrl(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}
