/*
 * Speaks to a tray item over the session bus the way a host does. Properties are read with
 * org.freedesktop.DBus.Properties.Get on /StatusNotifierItem, the menu is read with the dbusmenu
 * GetLayout call and flattened into labelled entries, and a click is sent as a dbusmenu Event.
 * Every call blocks until the reply arrives.
 */
#include "TrayItem.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QVariantMap>

namespace TrayItem {

namespace {

const QString kInterface = QStringLiteral("com.canonical.dbusmenu");

// Each node is a structure of id, property map and an array of child variants. A node without a
// label is left out, but its children are still walked. A missing "enabled" counts as true.
void collect(const QDBusArgument &node, QList<Entry> &found)
{
    int id = 0;
    QVariantMap properties;
    // The begin and end calls must pair up, or the reader loses its place in the layout.
    node.beginStructure();
    node >> id >> properties;
    if (properties.contains(QStringLiteral("label")))
        found.append({id, properties.value(QStringLiteral("label")).toString(),
                      properties.value(QStringLiteral("enabled"), true).toBool()});
    node.beginArray();
    while (!node.atEnd()) {
        QDBusVariant child;
        node >> child;
        // Each child arrives as a variant holding another node structure, so recursion yields
        // entries depth first, each parent before its children.
        collect(child.variant().value<QDBusArgument>(), found);
    }
    node.endArray();
    node.endStructure();
}

} // namespace

QVariant property(const QString &service, const QString &name)
{
    QDBusMessage get
        = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                         QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
    // An error reply gives an invalid QVariant; otherwise the value is unwrapped from the variant
    // that Get returns.
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

QString menuPath(const QString &service)
{
    // A missing or non-path property gives an empty string.
    return property(service, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
}

QList<Entry> entries(const QDBusArgument &layout)
{
    QList<Entry> found;
    collect(layout, found);
    return found;
}

QList<Entry> read(const QString &service, const QString &menuPath)
{
    QDBusMessage getLayout = QDBusMessage::createMethodCall(service, menuPath, kInterface, QStringLiteral("GetLayout"));
    // Parent id 0 is the root, depth -1 asks for all levels, and an empty list asks for every
    // property. The reply's second argument is the layout.
    getLayout << 0 << -1 << QStringList();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(getLayout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        return {};
    return entries(reply.arguments().at(1).value<QDBusArgument>());
}

void click(const QString &service, const QString &menuPath, int id)
{
    QDBusMessage event = QDBusMessage::createMethodCall(service, menuPath, kInterface, QStringLiteral("Event"));
    // Event takes the item id, the event kind, a variant payload and a timestamp; the reply is not
    // looked at.
    event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QVariant(0))) << uint(0);
    QDBusConnection::sessionBus().call(event);
}

} // namespace TrayItem
