// Idle cost of a signed-in Halvest with its popover closed: CPU time,
// wake-ups (context switches of all its threads) and resident memory over
// 60 seconds, after the start-up sync has settled.
//
// Needs a private D-Bus session with a Secret Service and an X display:
//   tests/support/run-isolated.sh --keyring xvfb-run -a build/bench/idle_bench [seconds] [--after-open]
// With --after-open the popover is opened and closed once before measuring.
#include "support/AppProcess.h"
#include "support/OneClickSignIn.h"
#include "support/StatusNotifierWatcher.h"

#include "core/settings/Config.h"
#include "platform/SecretServiceCredentialStore.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <cstdio>
#include <unistd.h>

namespace {

struct Sample
{
    double cpuSeconds = 0;
    // Per thread: threads may come and go between two samples.
    QMap<QString, qint64> contextSwitches;
    qint64 rssKiB = 0;
};

// Context switches between two samples: a thread's own difference, or all of
// a thread that started in between. (A thread that ended in between is lost.)
qint64 wakeUps(const Sample &before, const Sample &after)
{
    qint64 total = 0;
    for (auto it = after.contextSwitches.cbegin(); it != after.contextSwitches.cend(); ++it)
        total += it.value() - before.contextSwitches.value(it.key(), 0);
    return total;
}

qint64 statusField(const QByteArray &status, const char *name)
{
    const QRegularExpression field(QStringLiteral("^%1:\\s+(\\d+)").arg(QLatin1String(name)),
                                   QRegularExpression::MultilineOption);
    return field.match(QString::fromLatin1(status)).captured(1).toLongLong();
}

QByteArray readProc(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Sample sample(qint64 pid)
{
    Sample s;
    const QString base = QStringLiteral("/proc/%1").arg(pid);
    // utime and stime are fields 14 and 15, after the parenthesised name.
    const QByteArray stat = readProc(base + QStringLiteral("/stat"));
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(sysconf(_SC_CLK_TCK));
    s.cpuSeconds = (fields.value(11).toLongLong() + fields.value(12).toLongLong()) / ticks;
    for (const QString &task : QDir(base + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray status = readProc(base + QStringLiteral("/task/") + task + QStringLiteral("/status"));
        s.contextSwitches.insert(
            task, statusField(status, "voluntary_ctxt_switches") + statusField(status, "nonvoluntary_ctxt_switches"));
    }
    s.rssKiB = statusField(readProc(base + QStringLiteral("/status")), "VmRSS");
    return s;
}

int fail(const char *what)
{
    std::fprintf(stderr, "idle_bench: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int seconds = arguments.size() > 1 && arguments.at(1).toInt() > 0 ? arguments.at(1).toInt() : 60;
    const bool afterOpen = arguments.contains(QStringLiteral("--after-open"));
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return fail("needs an X display (xvfb-run)");

    QTemporaryDir dir;
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral(HALVEST_SERVER),
                 {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"),
                  dir.filePath(QStringLiteral("archive"))});
    QByteArray log;
    const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
    for (int i = 0; i < 200 && !listening.match(QString::fromUtf8(log)).hasMatch(); ++i) {
        server.waitForReadyRead(100);
        log += server.readAll();
    }
    const QString baseUrl = listening.match(QString::fromUtf8(log)).captured(1);
    if (baseUrl.isEmpty())
        return fail("halvest-server did not start");

    // Signed in: a token the service issued, in the Secret Service.
    const QString callback = OneClickSignIn::callbackFor(QUrl(baseUrl + QStringLiteral("/auth/desktop")));
    const QString token = QUrlQuery(QUrl(callback)).queryItemValue(QStringLiteral("token"));
    if (token.isEmpty() || !SecretServiceCredentialStore().setToken(token))
        return fail("could not sign in");
    Config::Data config = Config::Data::defaults();
    config.apiEndpoint = baseUrl;
    config.hasCompletedOnboarding = true;
    Config::save(config);

    // A tray to live in, so the popover stays closed.
    StatusNotifierWatcher watcher;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                           | QDBusConnection::ExportAllProperties);
    if (!bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")))
        return fail("no D-Bus session");
    QSignalSpy registered(&watcher, &StatusNotifierWatcher::StatusNotifierItemRegistered);

    QProcess app;
    app.setProcessEnvironment(AppProcess::environment());
    app.start(AppProcess::binary());
    if (!registered.wait(20000))
        return fail("the tray item did not register");
    // Let the start-up sync run and settle.
    QTest::qWait(10000);
    if (afterOpen) {
        // Two clicks on the tray item: open, then close.
        for (int click = 0; click < 2; ++click) {
            QDBusMessage activate = QDBusMessage::createMethodCall(
                watcher.itemService, QStringLiteral("/StatusNotifierItem"),
                QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
            activate << 200 << 10;
            bus.call(activate);
            QTest::qWait(2000);
        }
    }

    const Sample before = sample(app.processId());
    QTest::qWait(seconds * 1000);
    const Sample after = sample(app.processId());
    const bool stillRunning = app.state() == QProcess::Running;

    std::printf("idle %d s, signed in, popover closed%s\n", seconds, afterOpen ? " (opened once before)" : "");
    std::printf("  cpu time       %.3f s (%.3f%% of one core)\n", after.cpuSeconds - before.cpuSeconds,
                100.0 * (after.cpuSeconds - before.cpuSeconds) / seconds);
    std::printf("  wake-ups       %lld context switches (%.2f per second)\n", wakeUps(before, after),
                double(wakeUps(before, after)) / seconds);
    std::printf("  resident       %.1f MB\n", after.rssKiB / 1024.0);
    app.terminate();
    app.waitForFinished(10000);
    server.terminate();
    server.waitForFinished(10000);
    return stillRunning ? 0 : fail("halvest exited during the measurement");
}
