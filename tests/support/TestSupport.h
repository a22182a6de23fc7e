#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>

namespace TestSupport {

// Writes bytes to a file, creating parent folders; fails the caller's QVERIFY on false.
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

// For checks that something did not happen, in place of a sleep after which
// it should have: each returns once it surely would have.
//
// Once every event posted to this thread so far has been handled (a queued
// call, a deferred delete).
bool postedEventsHandled();
// Once those events have been handled and then a timer of twice `delay` has
// fired: a timer of at most `delay` started before, or by those events, has
// fired first, however slowly the machine runs.
bool waitPast(std::chrono::milliseconds delay);

struct Run
{
    // -1 when the program hung (a minute) or crashed.
    int exitCode = -1;
    // Its stdout and stderr together.
    QByteArray output;
};
Run run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment);

} // namespace TestSupport
