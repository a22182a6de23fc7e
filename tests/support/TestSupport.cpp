/*
 * Offers file helpers, event-loop waits that stand in for sleeps in "did not happen" checks, and a
 * blocking run of a child program that captures its output.
 */
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace TestSupport {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write returns false.
    return file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool postedEventsHandled()
{
    QObject context;
    bool handled = false;
    // The queued call lands behind every event already posted, so once it runs those have been
    // handled. It is dropped with the context if the 30 s limit passes.
    QMetaObject::invokeMethod(
        &context, [&handled] { handled = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&handled] { return handled; }, 30000);
}

bool waitPast(std::chrono::milliseconds delay)
{
    if (!postedEventsHandled())
        return false;
    QTimer later;
    // A coarse timer may fire a little early; a precise one never does.
    later.setTimerType(Qt::PreciseTimer);
    later.setSingleShot(true);
    QSignalSpy fired(&later, &QTimer::timeout);
    // For example, a delay of 100 ms runs a 200 ms timer, waited on for up to 30.2 s.
    later.start(2 * delay);
    return fired.wait(int((2 * delay).count()) + 30000);
}

Run run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A hang beyond 60 s returns the default Run, with exit code -1 and empty output. A crash also
    // gives -1.
    if (!process.waitForFinished(60000))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

} // namespace TestSupport
