#pragma once

#include "core/common/BrowserProfileRef.h"

#include <QList>

namespace BrowserHistoryScanner {

// All profiles on disk, grouped by browser in BrowserKinds::allCases() order.
QList<BrowserProfileRef> discoverProfiles();

} // namespace BrowserHistoryScanner
