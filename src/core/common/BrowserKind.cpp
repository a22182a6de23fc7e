/*
 * Maps each browser kind to its raw and display names through one table, whose row order is the
 * order allCases returns. Every lookup scans the table from the top.
 */
#include "core/common/BrowserKind.h"

namespace BrowserKinds {

namespace {
struct KindInfo
{
    BrowserKind kind;
    const char *raw;
    const char *display;
};

// Each enum value needs a row, or info() reaches Q_UNREACHABLE; raw values must stay distinct for
// fromRawValue to round-trip.
constexpr KindInfo kKinds[] = {
    {BrowserKind::chrome, "chrome", "Google Chrome"},
    {BrowserKind::chromeCanary, "chrome_canary", "Chrome Canary"},
    {BrowserKind::chromeBeta, "chrome_beta", "Chrome Beta"},
    {BrowserKind::brave, "brave", "Brave"},
    {BrowserKind::arc, "arc", "Arc"},
    {BrowserKind::edge, "edge", "Microsoft Edge"},
    {BrowserKind::chromium, "chromium", "Chromium"},
    {BrowserKind::safari, "safari", "Safari"},
    {BrowserKind::firefox, "firefox", "Firefox"},
};

const KindInfo &info(BrowserKind kind)
{
    for (const auto &entry : kKinds) {
        if (entry.kind == kind)
            return entry;
    }
    Q_UNREACHABLE();
}
} // namespace

const QList<BrowserKind> &allCases()
{
    // Built once, on the first call, from the table.
    static const QList<BrowserKind> cases = [] {
        QList<BrowserKind> list;
        for (const auto &entry : kKinds)
            list.append(entry.kind);
        return list;
    }();
    return cases;
}

QString rawValue(BrowserKind kind)
{
    return QString::fromLatin1(info(kind).raw);
}

std::optional<BrowserKind> fromRawValue(const QString &raw)
{
    for (const auto &entry : kKinds) {
        // The comparison is case-sensitive: "Chrome" gives none.
        if (raw == QLatin1String(entry.raw))
            return entry.kind;
    }
    return std::nullopt;
}

QString displayName(BrowserKind kind)
{
    return QString::fromLatin1(info(kind).display);
}

bool isChromiumFamily(BrowserKind kind)
{
    // Every kind but Safari and Firefox counts, so a new kind is Chromium-family unless it is
    // excluded here.
    return kind != BrowserKind::safari && kind != BrowserKind::firefox;
}

} // namespace BrowserKinds
