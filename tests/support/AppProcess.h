#pragma once

#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

// The real `halvest` binary, started as a desktop would start it: on the X
// display the test runs under (DISPLAY), in the test's private HOME and
// D-Bus session.
namespace AppProcess {

QString binary();
QProcessEnvironment environment();
// Starts `halvest <arguments>` in `app`, in environment() or the one given.
void start(QProcess &app, const QStringList &arguments = {});
void start(QProcess &app, const QProcessEnvironment &environment, const QStringList &arguments = {});
// Ends a process a test started and left running (a panel, a compositor):
// asks it to quit, and kills it when it has not within timeoutMs.
void stop(QProcess &process, int timeoutMs = 10000);
// That environment with an `xdg-open` first on PATH that only appends its
// argument to a line of recordFile: the browser Halvest would start.
QProcessEnvironment withRecordingOpener(const QString &binDir, const QString &recordFile);
// Runs `halvest <arguments>` to its end; its exit code, or -1 when it hung.
int runToEnd(const QStringList &arguments, int timeoutMs = 15000);
// The id of a visible top-level window titled "Halvest", waiting for one
// up to timeoutMs; empty when none appeared. The sanitizer build on two
// cores shared with builds took up to 11 s from start to its window, and
// tests beside it make that longer: the wait ends as soon as it shows.
QString waitForWindow(int timeoutMs = 60000);
// Whether a visible "Halvest" window exists right now.
bool windowShown();
// For a failure message: whether the app still runs or how it ended, and
// what it wrote to stderr so far.
QByteArray describe(QProcess &app);
// Where an X window is on the screen (its id as xdotool gives it).
QRect windowGeometry(const QString &window);

} // namespace AppProcess
