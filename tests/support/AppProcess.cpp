#include "AppProcess.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace AppProcess {

QString binary()
{
    return QStringLiteral(HALVEST_APP);
}

QProcessEnvironment environment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

void start(QProcess &app, const QStringList &arguments)
{
    start(app, environment(), arguments);
}

void start(QProcess &app, const QProcessEnvironment &environment, const QStringList &arguments)
{
    app.setProcessEnvironment(environment);
    app.start(binary(), arguments);
}

void stop(QProcess &process, int timeoutMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
}

QProcessEnvironment withRecordingOpener(const QString &binDir, const QString &recordFile)
{
    const QString script = binDir + QStringLiteral("/xdg-open");
    QDir().mkpath(binDir);
    QFile file(script);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(QByteArrayLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '") + QFile::encodeName(recordFile) + "'\n");
        file.close();
    }
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment result = environment();
    result.insert(QStringLiteral("PATH"), binDir + u':' + result.value(QStringLiteral("PATH")));
    return result;
}

int runToEnd(const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    start(process, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

static QString visibleWindow()
{
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                  QStringLiteral("^Halvest$")});
    if (!search.waitForFinished(5000))
        return {};
    return QString::fromLatin1(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).value(0);
}

QString waitForWindow(int timeoutMs)
{
    // xdotool keeps searching until the window is there; this process goes
    // on handling its events meanwhile (a tray host the test serves, D-Bus
    // calls the app makes to it).
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--name"), QStringLiteral("^Halvest$")});
    if (!search.waitForStarted()
        || !QTest::qWaitFor([&] { return search.state() == QProcess::NotRunning; }, timeoutMs)) {
        search.kill();
        search.waitForFinished();
        return {};
    }
    return QString::fromLatin1(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).value(0);
}

bool windowShown()
{
    return !visibleWindow().isEmpty();
}

QByteArray describe(QProcess &app)
{
    QByteArray state;
    if (app.state() != QProcess::NotRunning)
        state = "halvest is running";
    else if (app.exitStatus() == QProcess::CrashExit)
        state = "halvest crashed";
    else
        state = "halvest exited with " + QByteArray::number(app.exitCode());
    return state + "; its stderr:\n" + app.readAllStandardError();
}

QRect windowGeometry(const QString &window)
{
    QProcess query;
    query.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), window});
    query.waitForFinished(5000);
    const QString text = QString::fromLatin1(query.readAllStandardOutput());
    const auto position = QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(text);
    const auto size = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(text);
    return QRect(position.captured(1).toInt(), position.captured(2).toInt(), size.captured(1).toInt(),
                 size.captured(2).toInt());
}

} // namespace AppProcess
