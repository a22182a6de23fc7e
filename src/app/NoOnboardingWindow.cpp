/*
 * Implements show() as one debug log line and opens nothing.
 */
#include "NoOnboardingWindow.h"

#include "core/log/DebugLog.h"

void NoOnboardingWindow::show()
{
    debugLog(QStringLiteral("onboarding requested; no onboarding window in this build"));
}
