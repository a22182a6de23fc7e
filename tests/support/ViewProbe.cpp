/*
 * Inspects a rendered Qt Quick item tree the way a person sees it. Searches walk the tree depth
 * first and optionally skip anything that cannot be seen. Text is read from QQuickText items,
 * clicks and hovers are aimed at an item's centre in window coordinates, and a window can be saved
 * as a PNG.
 */
#include "ViewProbe.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace ViewProbe {

namespace {

bool effectivelyVisible(const QQuickItem *item)
{
    // The item and every ancestor must be visible with opacity above zero. A child of a
    // transparent parent is hidden even when its own opacity is 1.
    for (const QQuickItem *i = item; i; i = i->parentItem()) {
        if (!i->isVisible() || i->opacity() <= 0.0)
            return false;
    }
    return true;
}

QQuickItem *search(QQuickItem *item, const QString &objectName, bool visibleOnly)
{
    // In visible mode a hidden item prunes its whole subtree.
    if (!item || (visibleOnly && !item->isVisible()))
        return nullptr;
    // A matching item under a transparent ancestor is skipped, but its children are still
    // searched; the first match in pre-order wins.
    if (item->objectName() == objectName && (!visibleOnly || effectivelyVisible(item)))
        return item;
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = search(child, objectName, visibleOnly))
            return found;
    }
    return nullptr;
}

void collectTexts(QQuickItem *item, QStringList &texts)
{
    if (!item->isVisible() || item->opacity() <= 0.0)
        return;
    // Only QQuickText items are read, by class name, and empty texts are skipped.
    if (item->inherits("QQuickText")) {
        const QString text = item->property("text").toString();
        if (!text.isEmpty())
            texts.append(text);
    }
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        collectTexts(child, texts);
}

QPoint centre(QQuickItem *item)
{
    // Scene coordinates are the window coordinates that QTest mouse events expect.
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

} // namespace

QQuickItem *find(QQuickItem *root, const QString &objectName)
{
    return search(root, objectName, true);
}

QQuickItem *findAny(QQuickItem *root, const QString &objectName)
{
    return search(root, objectName, false);
}

QStringList visibleTexts(QQuickItem *root)
{
    QStringList texts;
    if (root)
        collectTexts(root, texts);
    return texts;
}

QString text(QQuickItem *root, const QString &objectName)
{
    // findAny is used, so hidden items also give their text; with no item the result is an empty
    // string.
    QQuickItem *item = findAny(root, objectName);
    return item ? item->property("text").toString() : QString();
}

bool isShown(QQuickItem *root, const QString &objectName)
{
    return find(root, objectName) != nullptr;
}

void click(QQuickWindow *window, QQuickItem *item)
{
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item));
}

void hover(QQuickWindow *window, QQuickItem *item)
{
    QTest::mouseMove(window, centre(item));
}

bool saveScreen(QQuickWindow *window, const QString &name)
{
    // HALVEST_SCREENS_DIR is fixed at build time. If mkpath fails, save fails and returns false.
    const QString dir = QStringLiteral(HALVEST_SCREENS_DIR);
    QDir().mkpath(dir);
    return window->grabWindow().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace ViewProbe
