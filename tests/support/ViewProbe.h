#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

class QQuickItem;
class QQuickWindow;

// Looks at a rendered view the way a person would: which texts are visible,
// what an element shows, where to click.
namespace ViewProbe {

// The visible item with this objectName, depth-first; null when none is.
QQuickItem *find(QQuickItem *root, const QString &objectName);
// Also finds hidden ones.
QQuickItem *findAny(QQuickItem *root, const QString &objectName);
// Every text of visible Text items, in tree order.
QStringList visibleTexts(QQuickItem *root);
QString text(QQuickItem *root, const QString &objectName);
bool isShown(QQuickItem *root, const QString &objectName);
void click(QQuickWindow *window, QQuickItem *item);
void hover(QQuickWindow *window, QQuickItem *item);
// Saves the window under <build>/screens/<name>.png for a person to look at.
bool saveScreen(QQuickWindow *window, const QString &name);

} // namespace ViewProbe
