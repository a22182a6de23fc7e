#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>

// A desktop's tray host, as far as an application sees it: the
// StatusNotifierWatcher that items register with.
class StatusNotifierWatcher
    : public QObject
    , protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    QStringList registeredItems() const { return m_items; }
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

    // Serves it at /StatusNotifierWatcher; the test then owns the well-known
    // name (registerService) whenever a host should be there.
    bool exportOn(QDBusConnection bus)
    {
        return bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                      | QDBusConnection::ExportAllProperties);
    }

    // The bus name of the last item that registered.
    QString itemService;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service)
    {
        // Items give their bus name, or just an object path on their connection.
        itemService = service.startsWith(u'/') ? message().service() : service;
        m_items.append(itemService);
        Q_EMIT StatusNotifierItemRegistered(itemService);
    }
    void RegisterStatusNotifierHost(const QString &) { }

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();

private:
    QStringList m_items;
};
