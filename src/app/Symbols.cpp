/*
 * Maps each known symbol name to a freedesktop theme icon name through one fixed table, and builds
 * icons and one-colour images from that table. Lookups walk the table in order with exact,
 * case-sensitive comparison. icon() asks the theme first and falls back to the bundled SVG at the
 * symbol's resource path. tinted() paints that icon and then replaces its colour.
 */
#include "Symbols.h"

#include <QPainter>

#include <array>

namespace Symbols {

namespace {

// One table row: the name callers use and the theme icon it maps to, both string literals that
// live for the whole program.
struct Entry
{
    const char *symbol;
    const char *themeName;
};

// Symbolic names first: they are single-colour, like the symbols they stand for.
constexpr std::array kTable{
    Entry{"arrow.triangle.2.circlepath", "emblem-synchronizing-symbolic"},
    Entry{"exclamationmark.triangle", "dialog-warning-symbolic"},
    Entry{"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
    Entry{"books.vertical", "accessories-dictionary-symbolic"},
    Entry{"arrow.up.right", "external-link-symbolic"},
    Entry{"slider.horizontal.3", "emblem-system-symbolic"},
    Entry{"camera.viewfinder", "camera-photo-symbolic"},
    Entry{"link", "insert-link-symbolic"},
    Entry{"rectangle.on.rectangle", "window-restore-symbolic"},
    Entry{"play.fill", "media-playback-start-symbolic"},
    Entry{"pause.fill", "media-playback-pause-symbolic"},
    Entry{"arrow.clockwise", "view-refresh-symbolic"},
    Entry{"lock.shield", "changes-prevent-symbolic"},
    Entry{"photo.fill.on.rectangle.fill", "image-x-generic-symbolic"},
    Entry{"chevron.left", "go-previous-symbolic"},
    // The onboarding window's pages.
    Entry{"sparkles.rectangle.stack", "starred-symbolic"},
    Entry{"safari", "web-browser-symbolic"},
    Entry{"safari.fill", "web-browser-symbolic"},
    Entry{"magnifyingglass", "system-search-symbolic"},
    Entry{"person.crop.circle.badge.checkmark", "avatar-default-symbolic"},
    Entry{"photo.on.rectangle.angled", "folder-pictures-symbolic"},
    Entry{"globe", "web-browser-symbolic"},
    // No common theme draws these; Halvest's own names keep ours in use.
    Entry{"1.circle.fill", "halvest-step-1-symbolic"},
    Entry{"2.circle.fill", "halvest-step-2-symbolic"},
    Entry{"3.circle.fill", "halvest-step-3-symbolic"},
    Entry{"questionmark.folder", "halvest-folder-unknown-symbolic"},
    Entry{"flame", "halvest-flame-symbolic"},
};

// A linear search that returns a pointer into the static table, or null when no row matches.
const Entry *find(const QString &symbol)
{
    for (const Entry &entry : kTable) {
        if (symbol == QLatin1String(entry.symbol))
            return &entry;
    }
    return nullptr;
}

} // namespace

QStringList names()
{
    QStringList result;
    for (const Entry &entry : kTable)
        result.append(QString::fromLatin1(entry.symbol));
    return result;
}

QString themeName(const QString &symbol)
{
    const Entry *entry = find(symbol);
    return entry ? QString::fromLatin1(entry->themeName) : QString();
}

QString fallbackPath(const QString &symbol)
{
    // The path is built from the symbol itself, so "flame" gives ":/symbols/flame.svg"; this
    // function does not check that the file exists.
    return find(symbol) ? QStringLiteral(":/symbols/%1.svg").arg(symbol) : QString();
}

QIcon icon(const QString &symbol)
{
    const Entry *entry = find(symbol);
    if (!entry)
        return {};
    return QIcon::fromTheme(QString::fromLatin1(entry->themeName), QIcon(fallbackPath(symbol)));
}

QImage tinted(const QString &symbol, const QSize &size, const QColor &colour)
{
    // An invalid or empty size, such as a request without a source size, gives a 32×32 image.
    QImage image(size.isValid() && !size.isEmpty() ? size : QSize(32, 32), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QIcon source = icon(symbol);
    if (source.isNull())
        return image;
    QPainter painter(&image);
    source.paint(&painter, image.rect());
    // SourceIn keeps the painted alpha but replaces every pixel's colour, so the icon's own
    // colours are lost.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    return image;
}

} // namespace Symbols
