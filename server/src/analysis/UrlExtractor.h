#pragma once

#include <QString>
#include <QStringList>

// Web addresses written in a screenshot's text, as absolute URLs.
namespace UrlExtractor {

inline constexpr int kMaxUrls = 20;

// http(s) URLs as written, and bare domains ("example.com/docs") with a
// well-known top-level domain, given the https scheme. Scheme and host are
// lower-cased, trailing punctuation dropped, duplicates removed; first
// appearance first.
QStringList extract(const QString &text);

} // namespace UrlExtractor
