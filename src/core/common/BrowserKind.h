#pragma once

#include <QList>
#include <QString>
#include <optional>

// The browsers Halvest knows. The order is the order of discovery. The raw
// values are what config.json, profile ids and the service see.
enum class BrowserKind {
    chrome,
    chromeCanary,
    chromeBeta,
    brave,
    arc,
    edge,
    chromium,
    safari,
    firefox,
};

namespace BrowserKinds {

const QList<BrowserKind> &allCases();
QString rawValue(BrowserKind kind);
std::optional<BrowserKind> fromRawValue(const QString &raw);
QString displayName(BrowserKind kind);
bool isChromiumFamily(BrowserKind kind);

} // namespace BrowserKinds
