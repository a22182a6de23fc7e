#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

// The symbols the tray and the views name, mapped to freedesktop icon names.
// Each has an SVG of our own for desktops without a matching icon theme.
namespace Symbols {

QStringList names();
// Empty for an unknown symbol.
QString themeName(const QString &symbol);
QString fallbackPath(const QString &symbol);

// The icon theme's icon, else our own; a null icon for an unknown symbol.
QIcon icon(const QString &symbol);

// The symbol drawn in one colour (its shape from the icon, its alpha kept),
// for the views. Transparent for an unknown symbol.
QImage tinted(const QString &symbol, const QSize &size, const QColor &colour);

} // namespace Symbols
