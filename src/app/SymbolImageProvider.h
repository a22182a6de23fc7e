#pragma once

#include <QQuickImageProvider>

// Serves "image://symbol/<symbol>/<rrggbb or aarrggbb>" to the views: the
// symbol in that colour, at the size asked for.
class SymbolImageProvider : public QQuickImageProvider
{
public:
    SymbolImageProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};
