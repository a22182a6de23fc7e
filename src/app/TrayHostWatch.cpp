/*
 * Reports whether a tray host exists and watches the session bus for one appearing or vanishing.
 * start() records the initial state and routes the watcher service's ownership changes and its
 * host signals to check(). check() reports an appearance at once, but on a loss it only arms a
 * single-shot timer. When that timer fires, confirmLoss() reports the loss only if no tray of
 * either kind is found.
 */
#include "TrayHostWatch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusServiceWatcher>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

bool statusNotifierHostRegistered()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kWatcherService))
        return false;
    // A watcher without a host shows nothing; Qt asks the same question.
    QDBusInterface watcher(kWatcherService, kWatcherPath, kWatcherService, bus);
    return watcher.property("IsStatusNotifierHostRegistered").toBool();
}

// Asks the X server whether any window owns the tray selection for screen 0; without an X11
// connection the answer is false.
bool xembedTrayPresent()
{
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return false;
    xcb_connection_t *connection = x11->connection();
    const QByteArray name = "_NET_SYSTEM_TRAY_S0";
    // only_if_exists is set, so an atom that no client ever created comes back as none and nothing
    // can own it.
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, quint16(name.size()), name.constData()), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *owner
        = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool present = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return present;
}

} // namespace

TrayHostWatch::TrayHostWatch(QObject *parent)
    : QObject(parent)
{
    m_lossGrace.setSingleShot(true);
    m_lossGrace.setInterval(kLossGraceMs);
    connect(&m_lossGrace, &QTimer::timeout, this, &TrayHostWatch::confirmLoss);
}

TrayHostWatch::~TrayHostWatch() = default;

bool TrayHostWatch::trayAvailable()
{
    return statusNotifierHostRegistered() || xembedTrayPresent();
}

void TrayHostWatch::start(bool present)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The state is recorded even on a repeated call or without a bus, but the watcher is created
    // only once.
    m_present = present;
    if (m_watcher || !bus.isConnected())
        return;
    m_watcher = new QDBusServiceWatcher(
        kWatcherService, bus, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
        this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatch::check);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &TrayHostWatch::check);
    // The watcher may come up before its host registers with it, and may
    // stay when its host goes (KDE's kded5 keeps it without plasmashell).
    for (const char *signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        bus.connect(kWatcherService, kWatcherPath, kWatcherService, QString::fromLatin1(signal), this, SLOT(check()));
    check();
}

void TrayHostWatch::check()
{
    const bool registered = statusNotifierHostRegistered();
    // Any registration cancels a pending loss, so a host that restarts within the grace period
    // never causes hostLost().
    if (registered)
        m_lossGrace.stop();
    if (!m_present) {
        if (!registered)
            return;
        m_present = true;
        Q_EMIT hostAppeared();
        return;
    }
    // A timer that is already running is not restarted, so the grace period counts from the first
    // missed check.
    if (!registered && !m_lossGrace.isActive())
        m_lossGrace.start();
}

void TrayHostWatch::confirmLoss()
{
    // Both tray kinds are checked again, so on X11 an XEmbed tray keeps the host present even when
    // the D-Bus one is gone.
    if (!m_present || trayAvailable())
        return;
    m_present = false;
    Q_EMIT hostLost();
}
