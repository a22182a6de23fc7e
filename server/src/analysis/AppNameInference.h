#pragma once

#include "analysis/OcrLine.h"

#include <QString>
#include <QVector>
#include <optional>

// Names the application a screenshot shows, only when the picture says so
// plainly: a window title ending in a known application's name ("Notes -
// Visual Studio Code"), or the address of a well-known site in the top band
// of the screen, where a browser shows its address bar. Otherwise none: a
// guess would be worse than nothing for the archive's per-source counts.
namespace AppNameInference {

std::optional<QString> infer(const QVector<OcrLine> &lines, int imageHeight);

// What the window's title bar says it shows, without the application's name
// ("Quick Start Guide — Mozilla Firefox" → "Quick Start Guide"): a line in
// the top band ending in a known application's name. None without one.
std::optional<QString> windowTitle(const QVector<OcrLine> &lines, int imageHeight);

// The site name for a host of a well-known site ("gist.github.com" → "GitHub").
std::optional<QString> siteNameForHost(const QString &host);

} // namespace AppNameInference
