#pragma once

#include <QList>
#include <QString>
#include <QVariant>

class QDBusArgument;

// What a tray host reads of a StatusNotifierItem and its menu
// (com.canonical.dbusmenu).
namespace TrayItem {

// One property of the item at /StatusNotifierItem; invalid when it has none.
QVariant property(const QString &service, const QString &name);
// The object path of the item's menu.
QString menuPath(const QString &service);

struct Entry
{
    int id = 0;
    QString label;
    bool enabled = true;
};

// The labelled entries of a GetLayout reply's layout (ia{sv}av), depth first.
QList<Entry> entries(const QDBusArgument &layout);
// The entries of the menu at menuPath of service, as GetLayout returns them.
QList<Entry> read(const QString &service, const QString &menuPath);
// Clicks the entry, as a host does when it is chosen.
void click(const QString &service, const QString &menuPath, int id);

} // namespace TrayItem
