/*
 * Splits the image id at its last slash into a symbol name and a hex colour, then returns that
 * symbol tinted; with no slash, or a colour QColor cannot read, it draws in black.
 */
#include "SymbolImageProvider.h"

#include "Symbols.h"

SymbolImageProvider::SymbolImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{ }

QImage SymbolImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const qsizetype slash = id.lastIndexOf(u'/');
    const QString symbol = slash < 0 ? id : id.left(slash);
    const QColor colour(slash < 0 ? QStringLiteral("#000000") : QStringLiteral("#") + id.mid(slash + 1));
    const QImage image = Symbols::tinted(symbol, requestedSize, colour.isValid() ? colour : QColor(Qt::black));
    if (size)
        *size = image.size();
    return image;
}
